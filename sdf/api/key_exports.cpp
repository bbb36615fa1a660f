// The exported key functions: handle and pointer checks, then the fronts of
// api/keys.h. Key handles handed out are registered as keys of their
// session, so a destroyed key, or a key used through another session, is
// refused instead of followed.
#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/keys.h"

using namespace ztkdm;

namespace {

// Shared path of the exports that end a key. The key leaves the registry first and the card is
// asked afterwards, so the handle is spent even when the card call reports an error, and a second
// call with it gets "Invalid key handle". With deleteAlways the back-end is called whatever onCard
// says; otherwise DestroyKey calls it just for a key whose onCard is not 0.
uint32_t Release(const char* function, SGD_HANDLE hSession, SGD_HANDLE hKey, bool deleteAlways) {
    const SessionRef session = FindSession(hSession);
    if (session == nullptr) return RefuseArguments(function, "Invalid session handle");
    // hSession takes part in the lookup, and the KeyRef keeps the key object alive through the
    // card call below.
    const KeyRef key = TakeSessionKey(hSession, hKey);
    if (key == nullptr) return RefuseArguments(function, "Invalid key handle");
    return deleteAlways ? DelKey(session.get(), key.get())
                        : DestroyKey(session.get(), key.get(), function);
}

}  // namespace

extern "C" {

// ImportKey makes a raw handle and PublishKey registers it as the last step, so *phKeyHandle keeps
// its old value on every failure.
SDF_API unsigned int SDF_ImportKey(SGD_HANDLE hSessionHandle, unsigned char* pucKey,
                                   unsigned int uiKeyLength, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKey";
    const SessionRef session = FindSession(hSessionHandle);
    // A null pucKey passes only with length 0, which ImportKey takes as an empty key. Null with
    // length 16 is refused here, since ImportKey would copy from it.
    if (session == nullptr || phKeyHandle == nullptr || (pucKey == nullptr && uiKeyLength != 0))
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = ImportKey(session.get(), pucKey, uiKeyLength, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_GetSymmKeyHandle(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                          SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GetSymmKeyHandle";
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || phKeyHandle == nullptr) return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // The true asks for the card's KEK status: an index within 1..100 whose status byte is 0 ends
    // in SDR_KEYNOTEXIST and no handle is made.
    const uint32_t rc = GetSymmKeyHandle(session.get(), kName, true, uiKEKIndex, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

// Here the caller decides about the status check. With uiCheck 0 the card's status is not read, so
// a handle can be given out for an index that holds no KEK, and a missing key does not show in
// this call.
SDF_API unsigned int SDF_GetSymmKeyHandle_Ex(SGD_HANDLE hSessionHandle, unsigned int uiCheck,
                                             unsigned int uiKEKIndex, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GetSymmKeyHandle_Ex";
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || phKeyHandle == nullptr) return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = GetSymmKeyHandle(session.get(), kName, uiCheck != 0, uiKEKIndex, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_DestroyKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle) {
    return Release("SDF_DestroyKey", hSessionHandle, hKeyHandle, false);
}

SDF_API unsigned int SDF_DestoryKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle) {
    return Release("SDF_DestoryKey", hSessionHandle, hKeyHandle, false);
}

// Unlike SDF_DestroyKey, this calls the delKey back-end even for a key that has no card slot, and
// returns that back-end's answer.
SDF_API unsigned int SDF_DelKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle) {
    return Release("SDF_DelKey", hSessionHandle, hKeyHandle, true);
}

// A null pKeyStatus is allowed: GetKeyStatusChecked then writes just the count. A non-null one is
// filled with count elements of one or four bytes, depending on uiKeyType.
SDF_API unsigned int SDF_GetKeyStatus(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                      void* pKeyStatus, unsigned int* puiCount) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || puiCount == nullptr) return RefuseArguments("SDF_GetKeyStatus");
    return GetKeyStatusChecked(session.get(), uiKeyType, pKeyStatus, puiCount);
}

// The caller cannot tell the size of its array, so the room is given as kKeyStatusBytes:
// pKeyStatus must have 400 bytes whatever the key type.
SDF_API unsigned int ZTCSM_GetKeyStatus(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                        void* pKeyStatus) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || pKeyStatus == nullptr) return RefuseArguments("ZTCSM_GetKeyStatus");
    return GetKeyStatus(session.get(), uiKeyType, pKeyStatus, kKeyStatusBytes);
}

SDF_API unsigned int ZTCSM_GetKeyStatus_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                           void* pKeyStatus, unsigned int* puiCount) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || puiCount == nullptr) return RefuseArguments("ZTCSM_GetKeyStatus_Ex");
    return GetKeyStatusEx(session.get(), uiKeyType, pKeyStatus, kKeyStatusBytes, puiCount);
}

SDF_API unsigned int SDF_GenerateRandom(SGD_HANDLE hSessionHandle, unsigned int uiLength,
                                        unsigned char* pucRandom) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || pucRandom == nullptr) return RefuseArguments("SDF_GenerateRandom");
    return GenerateRandom(session.get(), uiLength, pucRandom);
}

SDF_API unsigned int ZTMF_GenerateKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                      unsigned int uiKeyLength) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr) return RefuseArguments("ZTMF_GenerateKEK");
    return GenerateKek(session.get(), uiKEKIndex, uiKeyLength);
}

SDF_API unsigned int ZTMF_InputKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                   unsigned char* pucKey, unsigned int uiKeyLength) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || (pucKey == nullptr && uiKeyLength != 0))
        return RefuseArguments("ZTMF_InputKEK");
    // Gives InputKek a non-null pointer to go with a zero length; the length passed on is still 0,
    // so this byte does not count as key data.
    static const uint8_t kNoKey[1] = {};
    return InputKek(session.get(), uiKEKIndex, pucKey != nullptr ? pucKey : kNoKey, uiKeyLength);
}

SDF_API unsigned int ZTMF_DeleteKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr) return RefuseArguments("ZTMF_DeleteKEK");
    return DeleteKek(session.get(), uiKEKIndex);
}

}  // extern "C"
