// The exported key functions: handle and pointer checks, then the fronts of
// api/keys.h. Key handles handed out are registered, so a destroyed or
// foreign key handle is refused instead of followed.
#include "api/front_log.h"
#include "api/handles.h"
#include "api/keys.h"

using namespace ztkdm;

namespace {

uint32_t Refuse(const char* function, const char* what = "Invalid argument") {
    ZT_FRONT_FAIL(function, SDR_LIB_INVALIDARG, what);
    return SDR_LIB_INVALIDARG;
}

// Hands a new handle to the caller; a handle that cannot be registered is
// freed and the call fails.
uint32_t Publish(const char* function, KeyHandle* key, SGD_HANDLE* out) {
    if (!RegisterKey(key)) {
        FreeKeyHandle(key);
        ZT_FRONT_FAIL(function, SDR_UNKNOWERR, "calloc error");
        return SDR_UNKNOWERR;
    }
    *out = key;
    return SDR_OK;
}

uint32_t Release(const char* function, SGD_HANDLE hSession, SGD_HANDLE hKey, bool deleteAlways) {
    SessionContext* session = SessionFromHandle(hSession);
    if (session == nullptr) return Refuse(function, "Invalid session handle");
    KeyHandle* key = TakeKey(hKey);
    if (key == nullptr) return Refuse(function, "Invalid key handle");
    return deleteAlways ? DelKey(session, key) : DestroyKey(session, key, function);
}

}  // namespace

extern "C" {

SDF_API unsigned int SDF_ImportKey(SGD_HANDLE hSessionHandle, unsigned char* pucKey,
                                   unsigned int uiKeyLength, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKey";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || phKeyHandle == nullptr || (pucKey == nullptr && uiKeyLength != 0))
        return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = ImportKey(session, pucKey, uiKeyLength, &key);
    return rc != SDR_OK ? rc : Publish(kName, key, phKeyHandle);
}

SDF_API unsigned int SDF_GetSymmKeyHandle(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                          SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GetSymmKeyHandle";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || phKeyHandle == nullptr) return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = GetSymmKeyHandle(session, kName, true, uiKEKIndex, &key);
    return rc != SDR_OK ? rc : Publish(kName, key, phKeyHandle);
}

SDF_API unsigned int SDF_GetSymmKeyHandle_Ex(SGD_HANDLE hSessionHandle, unsigned int uiCheck,
                                             unsigned int uiKEKIndex, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GetSymmKeyHandle_Ex";
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || phKeyHandle == nullptr) return Refuse(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = GetSymmKeyHandle(session, kName, uiCheck != 0, uiKEKIndex, &key);
    return rc != SDR_OK ? rc : Publish(kName, key, phKeyHandle);
}

SDF_API unsigned int SDF_DestroyKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle) {
    return Release("SDF_DestroyKey", hSessionHandle, hKeyHandle, false);
}

SDF_API unsigned int SDF_DestoryKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle) {
    return Release("SDF_DestoryKey", hSessionHandle, hKeyHandle, false);
}

SDF_API unsigned int SDF_DelKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle) {
    return Release("SDF_DelKey", hSessionHandle, hKeyHandle, true);
}

SDF_API unsigned int SDF_GetKeyStatus(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                      void* pKeyStatus, unsigned int* puiCount) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || puiCount == nullptr) return Refuse("SDF_GetKeyStatus");
    return GetKeyStatusChecked(session, uiKeyType, pKeyStatus, puiCount);
}

SDF_API unsigned int ZTCSM_GetKeyStatus(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                        void* pKeyStatus) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pKeyStatus == nullptr) return Refuse("ZTCSM_GetKeyStatus");
    return GetKeyStatus(session, uiKeyType, pKeyStatus, kKeyStatusBytes);
}

SDF_API unsigned int ZTCSM_GetKeyStatus_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                           void* pKeyStatus, unsigned int* puiCount) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || puiCount == nullptr) return Refuse("ZTCSM_GetKeyStatus_Ex");
    return GetKeyStatusEx(session, uiKeyType, pKeyStatus, kKeyStatusBytes, puiCount);
}

SDF_API unsigned int SDF_GenerateRandom(SGD_HANDLE hSessionHandle, unsigned int uiLength,
                                        unsigned char* pucRandom) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pucRandom == nullptr) return Refuse("SDF_GenerateRandom");
    return GenerateRandom(session, uiLength, pucRandom);
}

SDF_API unsigned int ZTMF_GenerateKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                      unsigned int uiKeyLength) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr) return Refuse("ZTMF_GenerateKEK");
    return GenerateKek(session, uiKEKIndex, uiKeyLength);
}

SDF_API unsigned int ZTMF_InputKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                   unsigned char* pucKey, unsigned int uiKeyLength) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || (pucKey == nullptr && uiKeyLength != 0))
        return Refuse("ZTMF_InputKEK");
    static const uint8_t kNoKey[1] = {};
    return InputKek(session, uiKEKIndex, pucKey != nullptr ? pucKey : kNoKey, uiKeyLength);
}

SDF_API unsigned int ZTMF_DeleteKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr) return Refuse("ZTMF_DeleteKEK");
    return DeleteKek(session, uiKEKIndex);
}

}  // extern "C"
