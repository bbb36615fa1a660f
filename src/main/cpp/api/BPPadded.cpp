// The checks and padded operations of the BP API's public-key functions,
// and the exported padded functions over them.
//
// A padded operation works in a 256-byte work buffer of its own and copies
// its result out only on success, so a failed call leaves the caller's
// output as it was and never a block in clear. Every work buffer is wiped
// on every path.
#include <cstring>

#include "api/AsymKeys.h"
#include "api/BPAsym.h"
#include "api/BPContext.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AXS.h"
#include "soft/EDS.h"

namespace bp::asym {
namespace {

constexpr uint32_t kRsaPublicBlob = 140;
// The PKCS #1 type-2 block's fixed bytes: 00 02 .. 00.
constexpr uint32_t kEncryptOverhead = 3;

using Work = WipedBytes<kWork>;

// The block of a public-key transform: the block the key takes and the
// bytes the card answers. Only the keys whose raw command carries the
// block: an RSA-1024 public key (140 bytes) and an SM2 one (68 bytes).
struct Geometry {
    KeyFamily family;
    uint32_t publicLength;
    uint32_t k;
    uint32_t output;
};
constexpr Geometry kPublicGeometry[] = {
    {KeyFamily::kRsa, kRsaPublicBlob, kRawBlock, kRawBlock},
    {KeyFamily::kEcc, kSm2PublicBlob, kEccPlainBlock, kRawBlock},
};

const Geometry* GeometryOf(KeyFamily family, uint32_t publicLength) {
    for (const Geometry& g : kPublicGeometry)
        if (g.family == family && g.publicLength == publicLength) return &g;
    return nullptr;
}

// Private-key blobs of 2048-bit keys, whose 256-byte blocks no raw
// command carries.
bool LongPrivateKey(uint32_t length) { return length == 528 || length == 1168; }
constexpr uint32_t kLongPublicKey = 268;

// The length of the key's public key: the supplied blob's, or the
// container key pair's as the card reports it.
bool PublicLength(const Key& key, uint32_t* length) {
    if (key.supplied()) {
        *length = key.blobLength;
        return true;
    }
    *length = kBlobRoom;
    return ACS_GetPK(ServiceHandle(Service::ACS), key.handle, nullptr, length);
}

// A private-key transform with an RSA key takes a 128-byte block: refused
// for the 2048-bit keys.
bool RawBlockKey(const Key& key) {
    if (key.supplied()) {
        if (LongPrivateKey(key.blobLength)) return Refuse(kApiBadLength);
    } else {
        uint32_t length = 0;
        if (!PublicLength(key, &length)) return false;
        if (length == kLongPublicKey) return Refuse(kApiBadLength);
    }
    return true;
}

using Transform = bool (*)(const Key& key, uint8_t* data);
using Decode = bool (*)(uint32_t k, const uint8_t* block, uint8_t* out, uint32_t* outLength);

// One raw block in, through the key's transform, then the padding of its
// k-byte block taken off and the rest copied out. A block the decoder
// refuses fails with the error store as it was on entry: the encodings
// leave no code.
bool Unpad(const Key& key, uint32_t k, Transform transform, Decode decode, const uint8_t* in,
           uint32_t n, uint8_t* out, uint32_t* length) {
    if (n != kRawBlock) return Refuse(kApiBadLength);
    const uint32_t before = DAS_GetError();
    Work block, message;
    std::memcpy(block.bytes, in, n);
    if (!transform(key, block.bytes)) return false;
    uint32_t m = kWork;
    if (!decode(k, block.bytes, message.bytes, &m)) {
        DAS_SetError(before);
        return false;
    }
    return CopyOut(message.bytes, m, out, length);
}

}  // namespace

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

bool Room(uint32_t need, const void* out, uint32_t* length) {
    if (*length >= need && out != nullptr) return true;
    *length = need;
    return Refuse(kApiCapacityTooSmall);
}

bool CopyOut(const uint8_t* result, uint32_t n, uint8_t* out, uint32_t* length) {
    if (!Room(n, out, length)) return false;
    std::memcpy(out, result, n);
    *length = n;
    return true;
}

bool CheckContext(uint32_t context, Side side, Key* key) {
    uint32_t container = kNoContainer;
    if (!ContextOf(context, &container, key->pairs)) return false;
    // Containers 0-9 (handles 1-10) are RSA; everything else, no container
    // included, is the ECC side.
    const KeyFamily family = container - 1u < kFirstEccContainer ? KeyFamily::kRsa : KeyFamily::kEcc;
    if ((side == Side::kRsaOnly && family != KeyFamily::kRsa) ||
        (side == Side::kEccOnly && family != KeyFamily::kEcc))
        return Refuse(kApiBadContext);
    key->container = container;
    key->family = family;
    return true;
}

bool CheckKeyPair(uint32_t context, Side side, uint32_t kp, Key* key) {
    if (!CheckContext(context, side, key)) return false;
    if (kp >= kAcsKeyPairs) return Refuse(kApiBadKeyPairIndex);
    key->handle = key->pairs[kp];
    return true;
}

bool CheckSupplied(uint32_t context, Side side, const uint8_t* blob, uint32_t length, Key* key) {
    if (!CheckContext(context, side, key)) return false;
    if (blob == nullptr) return Refuse(kApiBadLength);
    key->blob = blob;
    key->blobLength = length;
    return true;
}

bool PaddedArguments(const uint8_t* in, uint32_t n, const uint8_t* out, const uint32_t* length) {
    if (Missing(in, n) || length == nullptr || Missing(out, *length)) return Refuse(kApiBadLength);
    return true;
}

bool RawPrivate(const Key& key, uint8_t* data) {
    if (key.supplied())
        return AXS_ISK(ServiceHandle(Service::AXS), key.container, key.blob, key.blobLength, data);
    return ACS_SK(ServiceHandle(Service::ACS), key.handle, data);
}

bool RawPublic(const Key& key, uint8_t* data) {
    if (key.supplied())
        return AXS_IPK(ServiceHandle(Service::AXS), key.container, key.blob, key.blobLength, data);
    return ACS_PK(ServiceHandle(Service::ACS), key.handle, data);
}

bool SignBlock(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    if (!RawBlockKey(key) || !Room(kRawBlock, out, length)) return false;
    Work block;
    if (!RSASignEncode(kRawBlock, in, n, block.bytes)) return Refuse(kApiBadLength);
    if (!RawPrivate(key, block.bytes)) return false;
    return CopyOut(block.bytes, kRawBlock, out, length);
}

bool EncryptBlock(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    uint32_t publicLength = 0;
    if (!PublicLength(key, &publicLength)) return false;
    const Geometry* g = GeometryOf(key.family, publicLength);
    if (g == nullptr) return Refuse(kApiBadLength);
    if (!Room(g->output, out, length)) return false;
    if (n >= g->k - kEncryptOverhead) return Refuse(kApiBadLength);
    Work block;
    // The type-2 block fills the first k bytes; the card answers 128.
    if (!RSAEncryptEncode(g->k, in, n, block.bytes)) return Refuse(kApiBadLength);
    if (!RawPublic(key, block.bytes)) return false;
    return CopyOut(block.bytes, g->output, out, length);
}

// A 128-byte RSA value, or the SM2 ciphertext of a 32-byte block, whose
// type-2 block holds the message.
bool DecryptBlock(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    const uint32_t k = key.family == KeyFamily::kEcc ? kEccPlainBlock : kRawBlock;
    return Unpad(key, k, RawPrivate, RSAEncryptDecode, in, n, out, length);
}

// A 128-byte type-1 block under the public key, whose value comes out.
bool ExtractValue(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    return Unpad(key, kRawBlock, RawPublic, RSASignDecode, in, n, out, length);
}

}  // namespace bp::asym

using bp::asym::Key;
using bp::asym::Side;

extern "C" {

bool BP_SKE(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n, uint8_t* out,
            uint32_t* length) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kRsaOnly, keyPair, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::SignBlock(key, in, n, out, length);
}

bool BP_PKE(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n, uint8_t* out,
            uint32_t* length) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::EncryptBlock(key, in, n, out, length);
}

bool BP_SKD(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n, uint8_t* out,
            uint32_t* length) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::DecryptBlock(key, in, n, out, length);
}

bool BP_PKD(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n, uint8_t* out,
            uint32_t* length) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kRsaOnly, keyPair, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::ExtractValue(key, in, n, out, length);
}

bool BP_ISKE(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
             const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kRsaOnly, privateKey, privateKeyLength, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::SignBlock(key, in, n, out, length);
}

bool BP_IPKE(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
             const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, publicKey, publicKeyLength, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::EncryptBlock(key, in, n, out, length);
}

bool BP_ISKD(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
             const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, privateKey, privateKeyLength, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::DecryptBlock(key, in, n, out, length);
}

bool BP_IPKD(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
             const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kRsaOnly, publicKey, publicKeyLength, &key) &&
           bp::asym::PaddedArguments(in, n, out, length) &&
           bp::asym::ExtractValue(key, in, n, out, length);
}

}  // extern "C"
