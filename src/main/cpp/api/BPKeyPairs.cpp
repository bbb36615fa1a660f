// The BP API's container key pairs, their certificates, the trust lists,
// free-standing key pairs and the raw key operations.
#include "api/AsymKeys.h"
#include "api/BPAsym.h"
#include "api/BPContext.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AXS.h"

namespace {

using bp::asym::Key;
using bp::asym::Missing;
using bp::asym::Refuse;
using bp::asym::Side;

// Checks the caller's context and key pair number, then passes the work to the container service,
// to the AXS service or to the raw transforms. Generating or storing a pair returns a service
// handle that is recorded in the context, and later reads, certificate writes and deletion find
// the pair through it. The exported functions are thin: shared routines do the checks and take the
// service function as a parameter. Trust lists and free-standing pairs leave the context's key
// pair handles alone.
uint32_t Acs() { return bp::ServiceHandle(bp::Service::ACS); }
uint32_t Axs() { return bp::ServiceHandle(bp::Service::AXS); }

// The writers of a key pair: the container service makes or stores it and
// hands out its handle, which the context then keeps.
using Writer = bool (*)(uint32_t h, uint32_t container, uint32_t kp, const uint8_t* blob,
                        uint32_t length, uint32_t* handle);

// Generation comes through here with a null blob of length 0, so Missing has to accept that
// combination, or BP_GenKP could not reach its writer.
bool WriteKeyPair(uint32_t context, uint32_t kp, Writer write, const uint8_t* blob,
                  uint32_t length) {
    Key key;
    if (!bp::asym::CheckKeyPair(context, Side::kEither, kp, &key)) return false;
    if (Missing(blob, length)) return Refuse(bp::kApiBadLength);
    uint32_t handle = bp::kNoKeyPair;
    // The context is updated only after the service has succeeded, so a failed write leaves the
    // handle it held before.
    return write(Acs(), key.container, kp, blob, length, &handle) &&
           bp::SetContextKeyPair(context, kp, handle);
}

// Gives ACS_GenKey the shape of a Writer by dropping the blob, so that generation shares the
// checks and the recording of the handle with the two store calls.
bool Generate(uint32_t h, uint32_t container, uint32_t kp, const uint8_t*, uint32_t,
              uint32_t* handle) {
    return ACS_GenKey(h, container, kp, handle);
}

// The readers of a key pair's data: a null out asks for the length.
using Reader = bool (*)(uint32_t h, uint32_t handle, uint8_t* out, uint32_t* length);

bool ReadKeyPair(uint32_t context, uint32_t kp, Reader read, uint8_t* out, uint32_t* length) {
    Key key;
    if (!bp::asym::CheckKeyPair(context, Side::kEither, kp, &key)) return false;
    // The length pointer is required even when out is null, because a length query has nowhere
    // else to put its answer.
    if (length == nullptr) return Refuse(bp::kApiBadLength);
    return read(Acs(), key.handle, out, length);
}

// A raw transform in place with a container key pair or a supplied blob.
bool RawWithPair(uint32_t context, uint32_t kp, uint8_t* data, bool usePrivate) {
    Key key;
    if (!bp::asym::CheckKeyPair(context, Side::kEither, kp, &key)) return false;
    if (data == nullptr) return Refuse(bp::kApiBadLength);
    // No length goes with the data, so the transform itself settles how many bytes it changes, and
    // the caller's buffer must hold that many.
    return usePrivate ? bp::asym::RawPrivate(key, data) : bp::asym::RawPublic(key, data);
}

bool RawWithBlob(uint32_t context, const uint8_t* blob, uint32_t length, uint8_t* data,
                 bool usePrivate) {
    // Differs from RawWithPair only in where the key comes from: the blob is checked and loaded
    // into key, and no key pair number is involved.
    Key key;
    if (!bp::asym::CheckSupplied(context, Side::kEither, blob, length, &key)) return false;
    if (data == nullptr) return Refuse(bp::kApiBadLength);
    return usePrivate ? bp::asym::RawPrivate(key, data) : bp::asym::RawPublic(key, data);
}

}  // namespace

extern "C" {

bool BP_GenKP(uint32_t context, uint32_t keyPair) {
    return WriteKeyPair(context, keyPair, Generate, nullptr, 0);
}

// ACS_SetKP and ACS_SetPK already match Writer, so they are passed without an adapter; the handle
// either returns replaces the one the context held for this pair.
bool BP_SetKP(uint32_t context, uint32_t keyPair, const uint8_t* blob, uint32_t length) {
    return WriteKeyPair(context, keyPair, ACS_SetKP, blob, length);
}

bool BP_SetPK(uint32_t context, uint32_t keyPair, const uint8_t* blob, uint32_t length) {
    return WriteKeyPair(context, keyPair, ACS_SetPK, blob, length);
}

// This and the next two getters differ only in the service function they pass, so a change to the
// checks in ReadKeyPair affects all three.
bool BP_GetKP(uint32_t context, uint32_t keyPair, uint8_t* out, uint32_t* length) {
    return ReadKeyPair(context, keyPair, ACS_GetKP, out, length);
}

bool BP_GetPK(uint32_t context, uint32_t keyPair, uint8_t* out, uint32_t* length) {
    return ReadKeyPair(context, keyPair, ACS_GetPK, out, length);
}

bool BP_GetCertificate(uint32_t context, uint32_t keyPair, uint8_t* out, uint32_t* length) {
    return ReadKeyPair(context, keyPair, ACS_GetCertificate, out, length);
}

bool BP_DelKP(uint32_t context, uint32_t keyPair) {
    Key key;
    if (!bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key)) return false;
    // No key pair in the context: the code of a key handle that names none.
    if (key.handle == bp::kNoKeyPair) return Refuse(bp::kApiUnknownKeyTag);
    return ACS_DestroyKey(Acs(), key.handle);
}

// Attaches the certificate to the pair's existing handle. No new handle comes back, so the context
// is not updated as it is in WriteKeyPair.
bool BP_SetCertificate(uint32_t context, uint32_t keyPair, const uint8_t* cert,
                       uint32_t length) {
    Key key;
    if (!bp::asym::CheckKeyPair(context, Side::kEither, keyPair, &key)) return false;
    if (Missing(cert, length)) return Refuse(bp::kApiBadLength);
    return ACS_SetCertificate(Acs(), key.handle, cert, length);
}

// The context is ignored and no container is passed on: the list number alone selects what is
// written, and BP_GetCTL reads by the same number.
bool BP_SetCTL(uint32_t, uint32_t list, const uint8_t* data, uint32_t length) {
    if (Missing(data, length)) return Refuse(bp::kApiBadLength);
    return ACS_SetCTL(Acs(), list, data, length);
}

bool BP_GetCTL(uint32_t, uint32_t list, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return Refuse(bp::kApiBadLength);
    return ACS_GetCTL(Acs(), list, out, length);
}

// Needs a valid context for its container but no key pair number. The output goes to the caller's
// buffer and no handle is recorded, so the new pair can't be reached later through the context.
bool BP_GenKPEx(uint32_t context, uint8_t* out, uint32_t* length) {
    Key key;
    if (!bp::asym::CheckContext(context, Side::kEither, &key)) return false;
    if (length == nullptr) return Refuse(bp::kApiBadLength);
    return AXS_GenKPEx(Axs(), key.container, out, length);
}

// The last argument picks the half of the pair: true runs the private transform, false in BP_PK
// the public one. The caller's data is overwritten with the result.
bool BP_SK(uint32_t context, uint32_t keyPair, uint8_t* data) {
    return RawWithPair(context, keyPair, data, true);
}

bool BP_PK(uint32_t context, uint32_t keyPair, uint8_t* data) {
    return RawWithPair(context, keyPair, data, false);
}

// The private transform on a key the caller brings; the context is still checked together with the
// blob.
bool BP_ISK(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
            uint8_t* data) {
    return RawWithBlob(context, privateKey, privateKeyLength, data, true);
}

bool BP_IPK(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
            uint8_t* data) {
    return RawWithBlob(context, publicKey, publicKeyLength, data, false);
}

}  // extern "C"
