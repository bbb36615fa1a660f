// The exported RSA functions: the session (kept alive for the call) and
// every record and buffer pointer are checked first, then the fronts of
// api/rsa.h choose the request family. The private-key access right needs
// no card command.
#include <mutex>

#include "api/front_log.h"
#include "api/handles.h"
#include "api/rsa.h"
#include "backends/rsa_commands.h"

using namespace ztkdm;

namespace {

constexpr uint32_t kAccessFlags = sizeof(SessionContext::pkAccess);

uint32_t Refuse(const char* function) {
    ZT_FRONT_FAIL(function, SDR_LIB_INVALIDARG, "Invalid argument");
    return SDR_LIB_INVALIDARG;
}

}  // namespace

extern "C" {

SDF_API unsigned int SDF_GenerateKeyPair_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                             RSArefPublicKey* pucPublicKey,
                                             RSArefPrivateKey* pucPrivateKey) {
    static const char kName[] = "SDF_GenerateKeyPair_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucPrivateKey == nullptr) return Refuse(kName);
    return GenerateKeyPairRsa(s.get(), uiKeyBits, pucPublicKey, pucPrivateKey);
}

SDF_API unsigned int SDF_ExportSignPublicKey_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                 RSArefPublicKey* pucPublicKey) {
    static const char kName[] = "SDF_ExportSignPublicKey_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr) return Refuse(kName);
    return ExportSignPublicKeyRsa(s.get(), uiKeyIndex, pucPublicKey);
}

SDF_API unsigned int SDF_ExportEncPublicKey_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                RSArefPublicKey* pucPublicKey) {
    static const char kName[] = "SDF_ExportEncPublicKey_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr) return Refuse(kName);
    return ExportEncPublicKeyRsa(s.get(), uiKeyIndex, pucPublicKey);
}

SDF_API unsigned int SDF_ExternalPublicKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                        RSArefPublicKey* pucPublicKey,
                                                        unsigned char* pucDataInput,
                                                        unsigned int uiInputLength,
                                                        unsigned char* pucDataOutput,
                                                        unsigned int* puiOutputLength) {
    static const char kName[] = "SDF_ExternalPublicKeyOperation_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucDataInput == nullptr ||
        pucDataOutput == nullptr || puiOutputLength == nullptr)
        return Refuse(kName);
    return ExternalPublicKeyOperationRsa(s.get(), pucPublicKey, pucDataInput, uiInputLength,
                                         pucDataOutput, puiOutputLength);
}

SDF_API unsigned int SDF_ExternalPrivateKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                         RSArefPrivateKey* pucPrivateKey,
                                                         unsigned char* pucDataInput,
                                                         unsigned int uiInputLength,
                                                         unsigned char* pucDataOutput,
                                                         unsigned int* puiOutputLength) {
    static const char kName[] = "SDF_ExternalPrivateKeyOperation_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPrivateKey == nullptr || pucDataInput == nullptr ||
        pucDataOutput == nullptr || puiOutputLength == nullptr)
        return Refuse(kName);
    return ExternalPrivateKeyOperationRsa(s.get(), pucPrivateKey, pucDataInput, uiInputLength,
                                          pucDataOutput, puiOutputLength);
}

SDF_API unsigned int SDF_InternalPublicKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                        unsigned int uiKeyIndex,
                                                        unsigned int uiKeyUsage,
                                                        unsigned char* pucDataInput,
                                                        unsigned int uiInputLength,
                                                        unsigned char* pucDataOutput,
                                                        unsigned int* puiOutputLength) {
    static const char kName[] = "SDF_InternalPublicKeyOperation_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucDataInput == nullptr || pucDataOutput == nullptr ||
        puiOutputLength == nullptr)
        return Refuse(kName);
    return InternalPublicKeyOperationRsa(s.get(), uiKeyIndex, uiKeyUsage, pucDataInput,
                                         uiInputLength, pucDataOutput, puiOutputLength);
}

SDF_API unsigned int SDF_InternalPrivateKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                         unsigned int uiKeyIndex,
                                                         unsigned int uiKeyUsage,
                                                         unsigned char* pucDataInput,
                                                         unsigned int uiInputLength,
                                                         unsigned char* pucDataOutput,
                                                         unsigned int* puiOutputLength) {
    static const char kName[] = "SDF_InternalPrivateKeyOperation_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucDataInput == nullptr || pucDataOutput == nullptr ||
        puiOutputLength == nullptr)
        return Refuse(kName);
    return InternalPrivateKeyOperationRsa(s.get(), uiKeyIndex, uiKeyUsage, pucDataInput,
                                          uiInputLength, pucDataOutput, puiOutputLength);
}

// Granted to any live session: no card command presents a password, so
// neither the index nor the password is looked at and nothing is logged.
SDF_API unsigned int SDF_GetPrivateKeyAccessRight(SGD_HANDLE hSessionHandle,
                                                  unsigned int uiKeyIndex,
                                                  unsigned char* pucPassword,
                                                  unsigned int uiPwdLength) {
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr) return SDR_LIB_INVALIDARG;
    return PrivateKeyAccessRight(s.get(), uiKeyIndex, pucPassword, uiPwdLength);
}

SDF_API unsigned int SDF_ReleasePrivateKeyAccessRight(SGD_HANDLE hSessionHandle,
                                                      unsigned int uiKeyIndex) {
    static const char kName[] = "SDF_ReleasePrivateKeyAccessRight";
    ZT_FRONT_ENTRY(kName);
    const SessionRef s = FindSession(hSessionHandle);
    // Flags exist for key indexes 1..100 only.
    if (s == nullptr || uiKeyIndex == 0 || uiKeyIndex > kAccessFlags) return Refuse(kName);
    {
        std::lock_guard<std::mutex> guard(s->stateLock);
        s->pkAccess[uiKeyIndex - 1] = 0;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // extern "C"
