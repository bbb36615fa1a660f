// The exported RSA session-key and envelope functions: the session (kept
// alive for the call) and every pointer are checked first, the fronts of
// api/rsa_session_keys.h do the work, and the key handles they make are
// registered here under the session.
#include <cstring>

#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/keys.h"
#include "api/rsa_session_keys.h"

using namespace ztkdm;

namespace {

// The wrapped key goes to the caller only with its registered handle.
uint32_t Hand(const char* function, uint32_t rc, const SessionRef& session, SGD_HANDLE handle,
              KeyHandle* key, const uint8_t* wrapped, uint32_t wrappedLength, uint8_t* out,
              unsigned int* outLength, SGD_HANDLE* outHandle) {
    // The fronts set the key pointer only when they succeed, so a failed call leaves no handle to
    // release here.
    if (rc != SDR_OK) return rc;
    rc = PublishKey(function, session, handle, key, outHandle);
    if (rc != SDR_OK) return rc;
    // An import passes null for both out and outLength; this one test guards the two writes.
    if (out != nullptr) {
        // The API carries no buffer size: *outLength is written, never read as a capacity, so the
        // caller must provide room for the whole wrapped key, up to 256 bytes.
        std::memcpy(out, wrapped, wrappedLength);
        *outLength = wrappedLength;
    }
    return SDR_OK;
}

// Must be no smaller than kMaxWrapped in rsa_session_keys.cpp, because the fronts are told no size
// for this buffer. It is also one block of a 2048-bit key: 2048 / 8 = 256.
constexpr uint32_t kWrappedMax = 256;

}  // namespace

extern "C" {

SDF_API unsigned int SDF_GenerateKeyWithIPK_RSA(SGD_HANDLE hSessionHandle, unsigned int uiIPKIndex,
                                                unsigned int uiKeyBits, unsigned char* pucKey,
                                                unsigned int* puiKeyLength,
                                                SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithIPK_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucKey == nullptr || puiKeyLength == nullptr || phKeyHandle == nullptr)
        return RefuseArguments(kName);
    // The front writes here and not into pucKey, so that Hand can leave the caller's buffer and
    // length alone when PublishKey fails. The array starts uninitialised and is read only after
    // success.
    uint8_t wrapped[kWrappedMax];
    uint32_t length = 0;
    KeyHandle* key = nullptr;
    const uint32_t rc =
        GenerateKeyWithIpkRsa(s.get(), uiIPKIndex, uiKeyBits, wrapped, &length, &key);
    return Hand(kName, rc, s, hSessionHandle, key, wrapped, length, pucKey, puiKeyLength,
                phKeyHandle);
}

// Two sizes meet here: uiKeyBits is the session key's, while pucPublicKey->bits must be 1024 or
// 2048. With uiKeyBits 128 the handle stands for a 16-byte key.
SDF_API unsigned int SDF_GenerateKeyWithEPK_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                                RSArefPublicKey* pucPublicKey,
                                                unsigned char* pucKey, unsigned int* puiKeyLength,
                                                SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithEPK_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucKey == nullptr || puiKeyLength == nullptr ||
        phKeyHandle == nullptr)
        return RefuseArguments(kName);
    uint8_t wrapped[kWrappedMax];
    uint32_t length = 0;
    KeyHandle* key = nullptr;
    const uint32_t rc =
        GenerateKeyWithEpkRsa(s.get(), uiKeyBits, pucPublicKey, wrapped, &length, &key);
    return Hand(kName, rc, s, hSessionHandle, key, wrapped, length, pucKey, puiKeyLength,
                phKeyHandle);
}

SDF_API unsigned int SDF_ImportKeyWithISK_RSA(SGD_HANDLE hSessionHandle, unsigned int uiISKIndex,
                                              unsigned char* pucKey, unsigned int uiKeyLength,
                                              SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKeyWithISK_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucKey == nullptr || phKeyHandle == nullptr) return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // The front checks the length: 1 to 256 bytes, and a multiple of 4 where the layout regroups
    // words. So 130 is refused for Words32 and Words16 but passes for Reversed and AsIs.
    const uint32_t rc = ImportKeyWithIskRsa(s.get(), uiISKIndex, pucKey, uiKeyLength, &key);
    return Hand(kName, rc, s, hSessionHandle, key, nullptr, 0, nullptr, nullptr, phKeyHandle);
}

SDF_API unsigned int SDF_ExchangeDigitEnvelopeBaseOnRSA(
    SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex, RSArefPublicKey* pucPublicKey,
    unsigned char* pucDEInput, unsigned int uiDELength, unsigned char* pucDEOutput,
    unsigned int* puiDELength) {
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucDEInput == nullptr ||
        pucDEOutput == nullptr || puiDELength == nullptr)
        return RefuseArguments("SDF_ExchangeDigitEnvelopeBaseOnRSA");
    // An exchange makes no key handle, so Hand isn't needed and the front writes straight to
    // pucDEOutput, after its last check. An envelope layout of L15 gets SDR_NOTSUPPORT, although
    // session keys have a family for it.
    return ExchangeDigitEnvelopeRsa(s.get(), uiKeyIndex, pucPublicKey, pucDEInput, uiDELength,
                                    pucDEOutput, puiDELength);
}

}  // extern "C"
