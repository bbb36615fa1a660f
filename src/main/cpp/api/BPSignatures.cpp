// The BP API's signatures and verifications, of data and of hash values.
// The ECC side signs a 32-byte value with SM2 through the container or the
// external-key service; the RSA side makes and reads the PKCS #1 type-1
// block (BPPadded.cpp) and compares the value it carries.
#include <cstring>

#include "api/AsymKeys.h"
#include "api/BPAsym.h"
#include "api/BPContext.h"
#include "api/BPHash.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AXS.h"

namespace {

using bp::asym::CopyOut;
using bp::asym::Key;
using bp::asym::kHashValueRoom;
using bp::asym::kSignature;
using bp::asym::kWork;
using bp::asym::Missing;
using bp::asym::Refuse;
using bp::asym::Room;
using bp::asym::Side;

// The SM2 signature into a buffer of 64 bytes, copied out on success.
bool SignEcc(const Key& key, const uint8_t* data, uint32_t n, uint8_t* sig, uint32_t* length) {
    if (!Room(kSignature, sig, length)) return false;
    uint8_t signature[kSignature] = {};
    uint32_t made = 0;
    const bool ok =
        key.supplied()
            ? AXS_SignHashEx(bp::ServiceHandle(bp::Service::AXS), key.container, key.blob,
                             key.blobLength, data, n, signature, &made)
            : ACS_SignHash(bp::ServiceHandle(bp::Service::ACS), key.handle, data, n, signature,
                           &made);
    if (!ok) return false;
    if (made != kSignature) return Refuse(bp::CardStatusError(0));
    return CopyOut(signature, kSignature, sig, length);
}

bool Sign(const Key& key, const uint8_t* data, uint32_t n, uint8_t* sig, uint32_t* length) {
    if (!bp::asym::PaddedArguments(data, n, sig, length)) return false;
    if (key.family == bp::KeyFamily::kEcc) return SignEcc(key, data, n, sig, length);
    return bp::asym::SignBlock(key, data, n, sig, length);
}

// RSA: true only when the signature's value is the data; a value that
// differs leaves the error store as it was.
bool Verify(const Key& key, const uint8_t* data, uint32_t n, const uint8_t* sig,
            uint32_t sigLength) {
    if (Missing(data, n) || Missing(sig, sigLength)) return Refuse(bp::kApiBadLength);
    if (key.family == bp::KeyFamily::kEcc) {
        return key.supplied()
                   ? AXS_VerifySignEx(bp::ServiceHandle(bp::Service::AXS), key.container,
                                      key.blob, key.blobLength, data, n, sig, sigLength)
                   : ACS_VerifySign(bp::ServiceHandle(bp::Service::ACS), key.handle, data, n,
                                    sig, sigLength);
    }
    const uint32_t before = DAS_GetError();
    bp::asym::WipedBytes<kWork> value;
    if (!bp::asym::ExtractValue(key, sig, sigLength, value.bytes, &value.length)) return false;
    const bool same = value.length == n && (n == 0 || std::memcmp(value.bytes, data, n) == 0);
    // The card's good answer may have touched the store: a mismatch leaves it as it was.
    if (!same) DAS_SetError(before);
    return same;
}

// The output arguments of a signature, checked before a hash value is read.
bool SignatureRoom(const uint8_t* sig, const uint32_t* length) {
    return bp::asym::PaddedArguments(nullptr, 0, sig, length);
}
bool SignatureIn(const uint8_t* sig, uint32_t sigLength) {
    return !Missing(sig, sigLength) || Refuse(bp::kApiBadLength);
}

// A hash handle's value in place of the data.
struct HashValue : bp::asym::WipedBytes<kHashValueRoom> {
    bool Read(uint32_t context, uint32_t hHash) {
        return BP_GetHashValue(context, hHash, bytes, &length);
    }
};

}  // namespace

extern "C" {

bool BP_Sign(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n, uint8_t* sig,
             uint32_t* length) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           Sign(key, data, n, sig, length);
}

bool BP_SignEx(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
               const uint8_t* data, uint32_t n, uint8_t* sig, uint32_t* length) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, privateKey, privateKeyLength, &key) &&
           Sign(key, data, n, sig, length);
}

bool BP_VerifyEx(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n,
                 const uint8_t* sig, uint32_t sigLength) {
    Key key;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           Verify(key, data, n, sig, sigLength);
}

bool BP_Verify(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
               const uint8_t* data, uint32_t n, const uint8_t* sig, uint32_t sigLength) {
    Key key;
    return bp::asym::CheckSupplied(context, Side::kEither, publicKey, publicKeyLength, &key) &&
           Verify(key, data, n, sig, sigLength);
}

bool BP_SignHash(uint32_t context, uint32_t keyPair, uint32_t hHash, uint8_t* sig,
                 uint32_t* length) {
    Key key;
    HashValue value;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           SignatureRoom(sig, length) && value.Read(context, hHash) && Sign(key, value.bytes, value.length, sig, length);
}

bool BP_SignHashEx(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                   uint32_t hHash, uint8_t* sig, uint32_t* length) {
    Key key;
    HashValue value;
    return bp::asym::CheckSupplied(context, Side::kEither, privateKey, privateKeyLength, &key) &&
           SignatureRoom(sig, length) && value.Read(context, hHash) && Sign(key, value.bytes, value.length, sig, length);
}

bool BP_VerifySignatureEx(uint32_t context, uint32_t keyPair, uint32_t hHash, const uint8_t* sig,
                          uint32_t sigLength) {
    Key key;
    HashValue value;
    return bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key) &&
           SignatureIn(sig, sigLength) && value.Read(context, hHash) && Verify(key, value.bytes, value.length, sig, sigLength);
}

bool BP_VerifySignature(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                        uint32_t hHash, const uint8_t* sig, uint32_t sigLength) {
    Key key;
    HashValue value;
    return bp::asym::CheckSupplied(context, Side::kEither, publicKey, publicKeyLength, &key) &&
           SignatureIn(sig, sigLength) && value.Read(context, hHash) && Verify(key, value.bytes, value.length, sig, sigLength);
}

}  // extern "C"
