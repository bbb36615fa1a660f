// The exported symmetric functions: handle and pointer checks, then the
// fronts of api/symmetric.h.
#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/symmetric.h"

using namespace ztkdm;

namespace {

// The session and key behind the handles, and buffers for n bytes (an empty
// input may come without buffers: a byte of the caller's frame stands in).
// The session and key stay alive while the call runs, whatever other
// threads close meanwhile; a key of another session is not found.
struct CipherArguments {
    SessionRef session;
    KeyRef key;
    bool ok;
};

CipherArguments Check(SGD_HANDLE hSession, SGD_HANDLE hKey, const void* in, const void* out,
                      uint32_t n, const void* length) {
    CipherArguments a{FindSession(hSession), FindSessionKey(hSession, hKey), false};
    a.ok = a.session != nullptr && a.key != nullptr && length != nullptr &&
           (n == 0 || (in != nullptr && out != nullptr));
    return a;
}

}  // namespace

extern "C" {

SDF_API unsigned int SDF_Encrypt(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle,
                                 unsigned int uiAlgID, unsigned char* pucIV, unsigned char* pucData,
                                 unsigned int uiDataLength, unsigned char* pucEncData,
                                 unsigned int* puiEncDataLength) {
    const CipherArguments a =
        Check(hSessionHandle, hKeyHandle, pucData, pucEncData, uiDataLength, puiEncDataLength);
    if (!a.ok) return RefuseArguments("SDF_Encrypt");
    uint8_t none = 0;
    return Encrypt(a.session.get(), a.key.get(), uiAlgID, pucIV,
                   pucData != nullptr ? pucData : &none, uiDataLength,
                   pucEncData != nullptr ? pucEncData : &none, puiEncDataLength);
}

SDF_API unsigned int SDF_Decrypt(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle,
                                 unsigned int uiAlgID, unsigned char* pucIV,
                                 unsigned char* pucEncData, unsigned int uiEncDataLength,
                                 unsigned char* pucData, unsigned int* puiDataLength) {
    const CipherArguments a =
        Check(hSessionHandle, hKeyHandle, pucEncData, pucData, uiEncDataLength, puiDataLength);
    if (!a.ok) return RefuseArguments("SDF_Decrypt");
    uint8_t none = 0;
    return Decrypt(a.session.get(), a.key.get(), uiAlgID, pucIV,
                   pucEncData != nullptr ? pucEncData : &none, uiEncDataLength,
                   pucData != nullptr ? pucData : &none, puiDataLength);
}

SDF_API unsigned int SDF_CalculateMAC(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle,
                                      unsigned int uiAlgID, unsigned char* pucIV,
                                      unsigned char* pucData, unsigned int uiDataLength,
                                      unsigned char* pucMAC, unsigned int* puiMACLength) {
    const CipherArguments a =
        Check(hSessionHandle, hKeyHandle, pucData, pucMAC, uiDataLength, puiMACLength);
    if (!a.ok || pucMAC == nullptr) return RefuseArguments("SDF_CalculateMAC");
    uint8_t none = 0;
    return CalculateMac(a.session.get(), a.key.get(), uiAlgID, pucIV,
                        pucData != nullptr ? pucData : &none, uiDataLength, pucMAC, puiMACLength);
}

}  // extern "C"
