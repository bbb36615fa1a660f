// The container service's key pairs: generation, blobs written and read,
// destruction, the raw operations and the SM2 signatures.
#include <cstring>

#include "services/ACS.h"
#include "services/ACSKeyPair.h"
#include "platform/Arguments.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "soft/EDS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace {

using bp::KeyFamily;
using bp::KeyPairAddress;
using bp::Secrets;

// A raw operation: its command and the bytes that go in and come back.
struct RawCommand {
    bp::Command code;
    uint32_t in;
    uint32_t out;
};

// The commands that depend on the family; 0 where the family has none.
struct FamilyCommands {
    RawCommand privateOp;
    RawCommand publicOp;
    bp::Command generate;
    bp::Command writePair;
    bp::Command readPair;
    bp::Command writePublic;
    bp::Command readPublic;
    uint32_t pairBlob;    // the blobs the reads answer
    uint32_t publicBlob;
};

// What of them the traces mask: a private key pair written or read; the
// value and the result of the private operations; the plain value of the
// public ones (a key being wrapped).
constexpr FamilyCommands kFamilies[] = {
    // RSA: values of 128 bytes both ways.
    {.privateOp = {{0xA3, Secrets::kBoth}, bp::kAcsRsaValue, bp::kAcsRsaValue},
     .publicOp = {{0xA4, Secrets::kRequest}, bp::kAcsRsaValue, bp::kAcsRsaValue},
     .generate = {0xA7, Secrets::kNone},
     .writePair = {0xAB, Secrets::kRequest},
     .readPair = {0xAC, Secrets::kReply},
     .writePublic = {0xAD, Secrets::kNone},
     .readPublic = {0xAE, Secrets::kNone},
     .pairBlob = 588,
     .publicBlob = 140},
    // SM2: decryption of 128 bytes into 32, encryption of 32 into 128; no
    // command writes a public key alone.
    {.privateOp = {{0xB2, Secrets::kBoth}, bp::kAcsEccCipher, bp::kAcsEccPlain},
     .publicOp = {{0xB1, Secrets::kRequest}, bp::kAcsEccPlain, bp::kAcsEccCipher},
     .generate = {0xB0, Secrets::kNone},
     .writePair = {0xBC, Secrets::kRequest},
     .readPair = {0xBB, Secrets::kReply},
     .writePublic = {0x00, Secrets::kNone},
     .readPublic = {0xB9, Secrets::kNone},
     .pairBlob = 104,
     .publicBlob = 68},
};
static_assert(static_cast<size_t>(KeyFamily::kRsa) == 0 &&
              static_cast<size_t>(KeyFamily::kEcc) == 1);

constexpr const FamilyCommands& CommandsOf(KeyFamily family) {
    return kFamilies[static_cast<size_t>(family)];
}

constexpr bp::Command kDestroy{0xA8, Secrets::kNone};
constexpr bp::Command kSignHash{0xB3, Secrets::kNone};
constexpr bp::Command kVerifySign{0xB4, Secrets::kNone};
// The frame data of a blob write besides the blob: c, k, 0, 0; its write
// has the header's four bytes more.
constexpr uint32_t kAddressBytes = 4;

bool Fail(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// The request data that address a key pair, with the two zero bytes that
// most key commands carry.
ztkdm::ByteWriter& PutAddress(bp::CommandFrame& frame, const KeyPairAddress& a, bool reserved) {
    frame.data().U8(a.container).U8(a.key);
    if (reserved) frame.data().Zeros(2);
    return frame.data();
}

// A command without reply data on a key pair: generation or destruction.
bool KeyPairCommand(uint32_t h, bp::Command code, const KeyPairAddress& a) {
    bp::CommandFrame frame(code, 0);
    PutAddress(frame, a, false);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}

// A blob write (key pair or public key): c, k, 0, 0, the blob.
bool SetBlob(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, const uint8_t* blob,
             uint32_t length, uint32_t* keyHandle, bool pair) {
    KeyPairAddress a;
    if (!bp::KeyPairOf(containerHandle, keyIndex, &a)) return false;
    const FamilyCommands& commands = CommandsOf(a.family);
    const bp::Command code = pair ? commands.writePair : commands.writePublic;
    if (code.code == 0 || keyHandle == nullptr || (blob == nullptr && length != 0) ||
        length > bp::kShortDataMax - kAddressBytes)
        return Fail(bp::kAcsBadLength);
    bp::CommandFrame frame(code, 0);
    PutAddress(frame, a, true).Bytes(blob, length);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    *keyHandle = bp::AcsKeyHandle(containerHandle, keyIndex);
    return true;
}

// A blob read: the reply, of any length, under the readers' rule.
bool GetBlob(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length, bool pair) {
    if (!bp::PointersGiven(bp::kAcsBadLength, {bp::Needed(length)})) return false;
    KeyPairAddress a;
    if (!bp::KeyPairOfHandle(keyHandle, &a)) return false;
    const FamilyCommands& commands = CommandsOf(a.family);
    bp::CommandFrame frame(pair ? commands.readPair : commands.readPublic, bp::kAnyReplyLength);
    frame.RequireAtLeast(pair ? commands.pairBlob : commands.publicBlob);
    PutAddress(frame, a, true);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    const auto size = static_cast<uint32_t>(reply.size());
    if (out == nullptr) {
        *length = size;
        return true;
    }
    const bool fits = *length >= size;
    *length = size;
    if (!fits) return Fail(bp::kAcsBufferTooSmall);
    if (!reply.Copy(out, size)) return Fail(bp::CardStatusError(0));
    return true;
}

// A raw operation in place. RSA values travel as their 4-byte groups in
// reverse order. The input's room is cleared before the result goes to the
// start of the buffer (the SM2 decryption leaves 32 bytes and 96 zeros).
bool RawOperation(uint32_t h, uint32_t keyHandle, uint8_t* data, bool usePrivate) {
    if (!bp::PointersGiven(bp::kAcsBadLength, {bp::Needed(data)})) return false;
    KeyPairAddress a;
    if (!bp::KeyPairOfHandle(keyHandle, &a)) return false;
    const FamilyCommands& commands = CommandsOf(a.family);
    const RawCommand& op = usePrivate ? commands.privateOp : commands.publicOp;
    const bool groups = a.family == KeyFamily::kRsa;

    uint8_t value[bp::kAcsRsaValue];
    static_assert(bp::kAcsRsaValue >= bp::kAcsEccCipher);
    std::memcpy(value, data, op.in);
    if (groups) Reverse(value, op.in, 4);
    bp::CommandFrame frame(op.code, op.out, bp::kWholeFrame);
    PutAddress(frame, a, true).Bytes(value, op.in);
    ztkdm::SecureWipeObject(value);

    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    ztkdm::SecureWipe(data, op.in);
    if (!reply.Copy(data, op.out)) return Fail(bp::CardStatusError(0));
    if (groups) Reverse(data, op.out, 4);
    return true;
}

}  // namespace

extern "C" {

bool ACS_GenKey(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, uint32_t* keyHandle) {
    KeyPairAddress a;
    if (!bp::KeyPairOf(containerHandle, keyIndex, &a)) return false;
    if (keyHandle == nullptr) return Fail(bp::kAcsBadLength);
    if (!KeyPairCommand(h, CommandsOf(a.family).generate, a)) return false;
    *keyHandle = bp::AcsKeyHandle(containerHandle, keyIndex);
    return true;
}

bool ACS_GetKey(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, uint32_t* keyHandle) {
    KeyPairAddress a;
    if (!bp::KeyPairOf(containerHandle, keyIndex, &a)) return false;
    if (keyHandle == nullptr) return Fail(bp::kAcsBadLength);
    const uint32_t handle = bp::AcsKeyHandle(containerHandle, keyIndex);
    uint32_t length = bp::kShortFrameSize;
    if (!ACS_GetPK(h, handle, nullptr, &length)) return false;
    *keyHandle = handle;
    return true;
}

bool ACS_DestroyKey(uint32_t h, uint32_t keyHandle) {
    KeyPairAddress a;
    if (!bp::KeyPairOfHandle(keyHandle, &a)) return false;
    return KeyPairCommand(h, kDestroy, a);
}

bool ACS_SetKP(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, const uint8_t* blob,
               uint32_t length, uint32_t* keyHandle) {
    return SetBlob(h, containerHandle, keyIndex, blob, length, keyHandle, true);
}

bool ACS_GetKP(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length) {
    return GetBlob(h, keyHandle, out, length, true);
}

bool ACS_SetPK(uint32_t h, uint32_t containerHandle, uint32_t keyIndex, const uint8_t* blob,
               uint32_t length, uint32_t* keyHandle) {
    return SetBlob(h, containerHandle, keyIndex, blob, length, keyHandle, false);
}

bool ACS_GetPK(uint32_t h, uint32_t keyHandle, uint8_t* out, uint32_t* length) {
    return GetBlob(h, keyHandle, out, length, false);
}

bool ACS_SK(uint32_t h, uint32_t keyHandle, uint8_t* data) {
    return RawOperation(h, keyHandle, data, true);
}

bool ACS_PK(uint32_t h, uint32_t keyHandle, uint8_t* data) {
    return RawOperation(h, keyHandle, data, false);
}

bool ACS_SignHash(uint32_t h, uint32_t keyHandle, const uint8_t* hash, uint32_t hashLength,
                  uint8_t* signature, uint32_t* signatureLength) {
    if (!bp::PointersGiven(bp::kAcsBadLength, {bp::Sized(hash, hashLength), bp::Needed(signature),
                                               bp::Needed(signatureLength)}))
        return false;
    KeyPairAddress a;
    if (!bp::KeyPairOfHandle(keyHandle, &a)) return false;
    if (hashLength != bp::kAcsHashLength) return Fail(bp::kAcsBadLength);
    bp::CommandFrame frame(kSignHash, bp::kAcsSignatureLength, bp::kWholeFrame);
    PutAddress(frame, a, true).Bytes(hash, hashLength);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    if (!reply.Copy(signature, bp::kAcsSignatureLength)) return Fail(bp::CardStatusError(0));
    *signatureLength = bp::kAcsSignatureLength;
    return true;
}

bool ACS_VerifySign(uint32_t h, uint32_t keyHandle, const uint8_t* hash, uint32_t hashLength,
                    const uint8_t* signature, uint32_t signatureLength) {
    if (!bp::PointersGiven(bp::kAcsBadLength,
                           {bp::Sized(hash, hashLength), bp::Sized(signature, signatureLength)}))
        return false;
    KeyPairAddress a;
    if (!bp::KeyPairOfHandle(keyHandle, &a)) return false;
    if (hashLength != bp::kAcsHashLength || signatureLength != bp::kAcsSignatureLength)
        return Fail(bp::kAcsBadLength);
    bp::CommandFrame frame(kVerifySign, 0);
    PutAddress(frame, a, true).Bytes(hash, hashLength).Bytes(signature, signatureLength);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}

}  // extern "C"
