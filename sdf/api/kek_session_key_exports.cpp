// The exported functions of session keys under a KEK: handle and pointer
// checks, then the fronts of api/kek_session_keys.h. The new key handle is
// registered before the caller gets it.
#include "api/front_log.h"
#include "api/handles.h"
#include "api/kek_session_keys.h"
#include "api/keys.h"

using namespace ztkdm;

namespace {

uint32_t Refuse(const char* function) {
    ZT_FRONT_FAIL(function, SDR_LIB_INVALIDARG, "Invalid argument");
    return SDR_LIB_INVALIDARG;
}

// Hands the new key to the caller. A key that cannot be registered is
// deleted from the card again (which frees its handle) and the call fails.
uint32_t Publish(const char* function, SessionContext* session, uint32_t rc, KeyHandle* key,
                 SGD_HANDLE* out) {
    if (rc != SDR_OK) return rc;
    if (!RegisterKey(key)) {
        DelKey(session, key);
        ZT_FRONT_FAIL(function, SDR_UNKNOWERR, "calloc error");
        return SDR_UNKNOWERR;
    }
    *out = key;
    return SDR_OK;
}

}  // namespace

extern "C" {

SDF_API unsigned int SDF_GenerateKeyWithKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                            unsigned int uiAlgID, unsigned int uiKEKIndex,
                                            unsigned char* pucKey, unsigned int* puiKeyLength,
                                            SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithKEK";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pucKey == nullptr || puiKeyLength == nullptr ||
        phKeyHandle == nullptr)
        return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc =
        GenerateKeyWithKek(session, uiKeyBits, uiAlgID, uiKEKIndex, pucKey, puiKeyLength, &key);
    return Publish(kName, session, rc, key, phKeyHandle);
}

SDF_API unsigned int SDF_GenerateKeyWithKEK_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                               unsigned int uiAlgID, unsigned char* pucIV,
                                               unsigned int uiKEKIndex, unsigned char* pucKey,
                                               unsigned int* puiKeyLength,
                                               SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithKEK_Ex";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pucKey == nullptr || puiKeyLength == nullptr ||
        phKeyHandle == nullptr)
        return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = GenerateKeyWithKekEx(session, uiKeyBits, uiAlgID, pucIV, uiKEKIndex,
                                             pucKey, puiKeyLength, &key);
    return Publish(kName, session, rc, key, phKeyHandle);
}

SDF_API unsigned int SDF_ImportKeyWithKEK(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                          unsigned int uiKEKIndex, unsigned char* pucKey,
                                          unsigned int uiKeyLength, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKeyWithKEK";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pucKey == nullptr || phKeyHandle == nullptr) return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = ImportKeyWithKek(session, uiAlgID, uiKEKIndex, pucKey, uiKeyLength, &key);
    return Publish(kName, session, rc, key, phKeyHandle);
}

SDF_API unsigned int SDF_ImportKeyWithKEK_Ex(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             unsigned char* pucIV, unsigned int uiKEKIndex,
                                             unsigned char* pucKey, unsigned int uiKeyLength,
                                             SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKeyWithKEK_Ex";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pucKey == nullptr || phKeyHandle == nullptr) return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc =
        ImportKeyWithKekEx(session, uiAlgID, pucIV, uiKEKIndex, pucKey, uiKeyLength, &key);
    return Publish(kName, session, rc, key, phKeyHandle);
}

}  // extern "C"
