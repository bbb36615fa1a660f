// The exported functions of session keys under a KEK: handle and pointer
// checks, then the fronts of api/kek_session_keys.h. The new key handle is
// registered before the caller gets it.
#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/kek_session_keys.h"
#include "api/keys.h"

using namespace ztkdm;

extern "C" {

// Turns raw session handles and pointers into a call on the matching front, and the key object
// that comes back into a handle for the caller. The four functions run the same steps: look up the
// session, refuse null pointers, call the front with a local KeyHandle pointer, and go on to
// PublishKey only when the front returned SDR_OK. Key bits, algorithm identifiers, KEK indexes and
// wrapped lengths pass through as they are; the layers below judge them.
SDF_API unsigned int SDF_GenerateKeyWithKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                            unsigned int uiAlgID, unsigned int uiKEKIndex,
                                            unsigned char* pucKey, unsigned int* puiKeyLength,
                                            SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithKEK";
    // Stays in scope until the return, so the raw pointer from session.get() is used only while
    // this reference is held.
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || pucKey == nullptr || puiKeyLength == nullptr ||
        phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // The front gets the local key, not phKeyHandle, so the caller's variable is out of its reach.
    // On failure PublishKey is skipped and rc goes back unchanged.
    const uint32_t rc = GenerateKeyWithKek(session.get(), uiKeyBits, uiAlgID, uiKEKIndex, pucKey,
                                           puiKeyLength, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_GenerateKeyWithKEK_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                               unsigned int uiAlgID, unsigned char* pucIV,
                                               unsigned int uiKEKIndex, unsigned char* pucKey,
                                               unsigned int* puiKeyLength,
                                               SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithKEK_Ex";
    const SessionRef session = FindSession(hSessionHandle);
    // pucIV is left out of the null test because identifiers that read no IV may come with a null
    // one.
    if (session == nullptr || pucKey == nullptr || puiKeyLength == nullptr ||
        phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc = GenerateKeyWithKekEx(session.get(), uiKeyBits, uiAlgID, pucIV, uiKEKIndex,
                                             pucKey, puiKeyLength, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_ImportKeyWithKEK(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                          unsigned int uiKEKIndex, unsigned char* pucKey,
                                          unsigned int uiKeyLength, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKeyWithKEK";
    const SessionRef session = FindSession(hSessionHandle);
    // The wrapped key is input here and its length comes by value, so there is no length pointer
    // to test as in the generate functions.
    if (session == nullptr || pucKey == nullptr || phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc =
        ImportKeyWithKek(session.get(), uiAlgID, uiKEKIndex, pucKey, uiKeyLength, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_ImportKeyWithKEK_Ex(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             unsigned char* pucIV, unsigned int uiKEKIndex,
                                             unsigned char* pucKey, unsigned int uiKeyLength,
                                             SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKeyWithKEK_Ex";
    const SessionRef session = FindSession(hSessionHandle);
    // As in the other _Ex function, a null pucIV is let through.
    if (session == nullptr || pucKey == nullptr || phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    const uint32_t rc =
        ImportKeyWithKekEx(session.get(), uiAlgID, pucIV, uiKEKIndex, pucKey, uiKeyLength, &key);
    return rc != SDR_OK ? rc : PublishKey(kName, session, hSessionHandle, key, phKeyHandle);
}

}  // extern "C"
