// The exported RSA functions: the session (kept alive for the call) and
// every record and buffer pointer are checked first, then the fronts of
// api/rsa.h choose the request family. The private-key access right needs
// no card command.
#include <mutex>

#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/rsa.h"
#include "backends/rsa_commands.h"

using namespace ztkdm;

namespace {

// sizeof counts bytes, so this is the number of flags only while a pkAccess element is one byte
// wide. With a wider element the bound in SDF_ReleasePrivateKeyAccessRight would reach past the
// end of the array.
constexpr uint32_t kAccessFlags = sizeof(SessionContext::pkAccess);

// A card key: its index and usage.
struct KeyByIndex {
    // Both members have the same type, so the order in KeyByIndex{uiKeyIndex, uiKeyUsage} matters:
    // swapped values would still compile and reach the front as another key.
    uint32_t index, usage;
};

// Operation is written once for both kinds of key, and overloading on the key argument picks the
// call shape. A record pointer can only match this form; a KeyByIndex is no pointer, so it takes
// the next one.
template <typename Front, typename Key>
uint32_t Call(Front front, SessionContext* s, const Key* key, const uint8_t* in, uint32_t length,
              uint8_t* out, uint32_t* outLength) {
    return front(s, key, in, length, out, outLength);
}
template <typename Front>
uint32_t Call(Front front, SessionContext* s, KeyByIndex key, const uint8_t* in, uint32_t length,
              uint8_t* out, uint32_t* outLength) {
    // The pair is unpacked because the fronts for card keys take index and usage separately: seven
    // arguments go out where a key record needs six.
    return front(s, key.index, key.usage, in, length, out, outLength);
}
inline bool Present(const void* record) { return record != nullptr; }
// A card key has no pointer that could be null. Returning true only lets the shared test in
// Operation go on; it says nothing about whether the index exists.
inline bool Present(KeyByIndex) { return true; }

// The four operations: the session, the caller's key record (external
// operations), the input, the output and its length must all be there.
template <typename Front, typename Key>
uint32_t Operation(const char* name, Front front, SGD_HANDLE session, Key key, const uint8_t* input,
                   uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    // s has to outlive the front's call, since Call passes on only the raw pointer from s.get().
    const SessionRef s = FindSession(session);
    // Only pointers are tested here. A zero inputLength, or an unknown index or usage, goes on to
    // the front, whose result is then returned unchanged.
    if (s == nullptr || !Present(key) || input == nullptr || output == nullptr ||
        outputLength == nullptr)
        return RefuseArguments(name);
    return Call(front, s.get(), key, input, inputLength, output, outputLength);
}

}  // namespace

extern "C" {

// Both records are required, so a caller can't ask for the public half alone. uiKeyBits isn't
// checked here and reaches the front as given.
SDF_API unsigned int SDF_GenerateKeyPair_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                             RSArefPublicKey* pucPublicKey,
                                             RSArefPrivateKey* pucPrivateKey) {
    static const char kName[] = "SDF_GenerateKeyPair_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucPrivateKey == nullptr)
        return RefuseArguments(kName);
    return GenerateKeyPairRsa(s.get(), uiKeyBits, pucPublicKey, pucPrivateKey);
}

SDF_API unsigned int SDF_ExportSignPublicKey_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                 RSArefPublicKey* pucPublicKey) {
    static const char kName[] = "SDF_ExportSignPublicKey_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr) return RefuseArguments(kName);
    return ExportSignPublicKeyRsa(s.get(), uiKeyIndex, pucPublicKey);
}

SDF_API unsigned int SDF_ExportEncPublicKey_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                RSArefPublicKey* pucPublicKey) {
    static const char kName[] = "SDF_ExportEncPublicKey_RSA";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr) return RefuseArguments(kName);
    return ExportEncPublicKeyRsa(s.get(), uiKeyIndex, pucPublicKey);
}

// Key is deduced as RSArefPublicKey*, so Present makes a null record end the call before the front
// runs. The record and input pointers gain const on the way.
SDF_API unsigned int SDF_ExternalPublicKeyOperation_RSA(
    SGD_HANDLE hSessionHandle, RSArefPublicKey* pucPublicKey, unsigned char* pucDataInput,
    unsigned int uiInputLength, unsigned char* pucDataOutput, unsigned int* puiOutputLength) {
    return Operation("SDF_ExternalPublicKeyOperation_RSA", ExternalPublicKeyOperationRsa,
                     hSessionHandle, pucPublicKey, pucDataInput, uiInputLength, pucDataOutput,
                     puiOutputLength);
}

SDF_API unsigned int SDF_ExternalPrivateKeyOperation_RSA(
    SGD_HANDLE hSessionHandle, RSArefPrivateKey* pucPrivateKey, unsigned char* pucDataInput,
    unsigned int uiInputLength, unsigned char* pucDataOutput, unsigned int* puiOutputLength) {
    return Operation("SDF_ExternalPrivateKeyOperation_RSA", ExternalPrivateKeyOperationRsa,
                     hSessionHandle, pucPrivateKey, pucDataInput, uiInputLength, pucDataOutput,
                     puiOutputLength);
}

SDF_API unsigned int SDF_InternalPublicKeyOperation_RSA(
    SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex, unsigned int uiKeyUsage,
    unsigned char* pucDataInput, unsigned int uiInputLength, unsigned char* pucDataOutput,
    unsigned int* puiOutputLength) {
    return Operation("SDF_InternalPublicKeyOperation_RSA", InternalPublicKeyOperationRsa,
                     hSessionHandle, KeyByIndex{uiKeyIndex, uiKeyUsage}, pucDataInput,
                     uiInputLength, pucDataOutput, puiOutputLength);
}

SDF_API unsigned int SDF_InternalPrivateKeyOperation_RSA(
    SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex, unsigned int uiKeyUsage,
    unsigned char* pucDataInput, unsigned int uiInputLength, unsigned char* pucDataOutput,
    unsigned int* puiOutputLength) {
    return Operation("SDF_InternalPrivateKeyOperation_RSA", InternalPrivateKeyOperationRsa,
                     hSessionHandle, KeyByIndex{uiKeyIndex, uiKeyUsage}, pucDataInput,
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
    if (s == nullptr || uiKeyIndex == 0 || uiKeyIndex > kAccessFlags) return RefuseArguments(kName);
    {
        // The inner braces end the lock before ZT_FRONT_RETURN runs, so stateLock is held for the
        // one write only.
        std::lock_guard<std::mutex> guard(s->stateLock);
        // Index 1 clears element 0 and index 100 clears element 99. The flag isn't read first, so
        // releasing a right that was never taken, or releasing it twice, also ends in SDR_OK.
        s->pkAccess[uiKeyIndex - 1] = 0;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // extern "C"
