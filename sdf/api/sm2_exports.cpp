// The exported SM2 functions: the session (kept alive for the call) and
// every record pointer are checked before anything else, then the fronts of
// api/sm2.h choose the key and send the request.
#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/sm2.h"

using namespace ztkdm;

namespace {

// Service name given to Sm2Encrypt by the external-key function; the internal-key functions use
// the shorter one below. The decrypt, sign and verify fronts take no such argument, so the two
// names matter to encryption only.
constexpr char kService[] = "ZTCSM_ProcessingService";
// Shared by both internal encrypt functions. Keep the two spellings apart: they are separate
// arguments to the same front, chosen by where the key comes from.
constexpr char kShortService[] = "ProcessingService";

}  // namespace

extern "C" {

SDF_API unsigned int SDF_ExportSignPublicKey_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                 ECCrefPublicKey* pucPublicKey) {
    static const char kName[] = "SDF_ExportSignPublicKey_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr) return RefuseArguments(kName);
    // Sm2SignKey turns the caller's index into the signing pair of that index.
    // SDF_InternalSign_ECC and SDF_InternalVerify_ECC use the same conversion, so the key exported
    // here is the one that checks their signatures.
    return Sm2ExportPublicKey(s.get(), kName, Sm2SignKey(uiKeyIndex), pucPublicKey);
}

SDF_API unsigned int SDF_ExportEncPublicKey_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                ECCrefPublicKey* pucPublicKey) {
    static const char kName[] = "SDF_ExportEncPublicKey_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr) return RefuseArguments(kName);
    // Same front as the signing export, with the index resolved to the encryption pair instead.
    // The key-agreement wrappers fetch their own public key through this same front and
    // conversion, so a peer can be given the key exported here.
    return Sm2ExportPublicKey(s.get(), kName, Sm2EncKey(uiKeyIndex), pucPublicKey);
}

SDF_API unsigned int SDF_GenerateKeyPair_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             unsigned int uiKeyBits, ECCrefPublicKey* pucPublicKey,
                                             ECCrefPrivateKey* pucPrivateKey) {
    static const char kName[] = "SDF_GenerateKeyPair_ECC";
    (void)uiAlgID;  // the card makes a pair on its working curve
    (void)uiKeyBits;
    const SessionRef s = FindSession(hSessionHandle);
    // Both records are outputs and both are required; there is no way to ask for the public half
    // alone.
    if (s == nullptr || pucPublicKey == nullptr || pucPrivateKey == nullptr)
        return RefuseArguments(kName);
    // The private key is written to the caller's record, so protecting and wiping it is up to the
    // caller. The external sign and decrypt functions accept such a record.
    return Sm2GenerateKeyPair(s.get(), kName, pucPublicKey, pucPrivateKey);
}

SDF_API unsigned int SDF_ExternalEncrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             ECCrefPublicKey* pucPublicKey, unsigned char* pucData,
                                             unsigned int uiDataLength, ECCCipher* pucEncData) {
    static const char kName[] = "SDF_ExternalEncrypt_ECC";
    (void)uiAlgID;
    const SessionRef s = FindSession(hSessionHandle);
    // The data pointer is not among the checks. It goes to the front together with its length, as
    // in the other encrypt, sign and verify functions here.
    if (s == nullptr || pucPublicKey == nullptr || pucEncData == nullptr)
        return RefuseArguments(kName);
    // Sm2External tells the front that the key is the record passed next to it. The internal
    // variants do the reverse: they choose a card key and pass null in the record's place.
    return Sm2Encrypt(s.get(), kName, kService, Sm2External(), pucPublicKey, pucData,
                      uiDataLength, pucEncData);
}

SDF_API unsigned int SDF_InternalEncrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiAlgID, unsigned char* pucData,
                                             unsigned int uiDataLength, ECCCipher* pucEncData) {
    static const char kName[] = "SDF_InternalEncrypt_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucEncData == nullptr) return RefuseArguments(kName);
    // Here the algorithm identifier counts: together with the index it decides which card key is
    // used, whereas the external functions discard it. The null stands where an external public
    // key would go.
    return Sm2Encrypt(s.get(), kName, kShortService, Sm2ByAlgorithm(uiKeyIndex, uiAlgID), nullptr,
                      pucData, uiDataLength, pucEncData);
}

SDF_API unsigned int SDF_InternalEncrypt_ECC_General(SGD_HANDLE hSessionHandle,
                                                     unsigned int uiKeyNumber,
                                                     unsigned char* pucData,
                                                     unsigned int uiDataLength,
                                                     ECCCipher* pucEncData) {
    static const char kName[] = "SDF_InternalEncrypt_ECC_General";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucEncData == nullptr) return RefuseArguments(kName);
    // The number is handed over as a key number, not as an index that still has to be resolved to
    // a signing or encryption pair. Do not mix the two: per the agreement handle's notes, the
    // encryption pair of index 3 is card key 6.
    return Sm2Encrypt(s.get(), kName, kShortService, Sm2Number(uiKeyNumber), nullptr, pucData,
                      uiDataLength, pucEncData);
}

SDF_API unsigned int SDF_ExternalDecrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             ECCrefPrivateKey* pucPrivateKey,
                                             ECCCipher* pucEncData, unsigned char* pucData,
                                             unsigned int* puiDataLength) {
    static const char kName[] = "SDF_ExternalDecrypt_ECC";
    (void)uiAlgID;
    const SessionRef s = FindSession(hSessionHandle);
    // The length pointer is required, while the data pointer is passed on unchecked and left to
    // the front.
    if (s == nullptr || pucPrivateKey == nullptr || pucEncData == nullptr ||
        puiDataLength == nullptr)
        return RefuseArguments(kName);
    // The counterpart of SDF_ExternalEncrypt_ECC: the private key comes in with the call, so no
    // key index is involved.
    return Sm2Decrypt(s.get(), kName, Sm2External(), pucPrivateKey, pucEncData, pucData,
                      puiDataLength);
}

SDF_API unsigned int SDF_InternalDecrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiAlgID, ECCCipher* pucEncData,
                                             unsigned char* pucData, unsigned int* puiDataLength) {
    static const char kName[] = "SDF_InternalDecrypt_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucEncData == nullptr || puiDataLength == nullptr)
        return RefuseArguments(kName);
    // To undo SDF_InternalEncrypt_ECC, pass the same index and algorithm identifier; both
    // functions choose their key through the same Sm2ByAlgorithm call.
    return Sm2Decrypt(s.get(), kName, Sm2ByAlgorithm(uiKeyIndex, uiAlgID), nullptr, pucEncData,
                      pucData, puiDataLength);
}

SDF_API unsigned int SDF_InternalDecrypt_ECC_General(SGD_HANDLE hSessionHandle,
                                                     unsigned int uiKeyNumber,
                                                     ECCCipher* pucEncData, unsigned char* pucData,
                                                     unsigned int* puiDataLength) {
    static const char kName[] = "SDF_InternalDecrypt_ECC_General";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucEncData == nullptr || puiDataLength == nullptr)
        return RefuseArguments(kName);
    // Pairs with SDF_InternalEncrypt_ECC_General: the same key number leads to the same choice of
    // card key.
    return Sm2Decrypt(s.get(), kName, Sm2Number(uiKeyNumber), nullptr, pucEncData, pucData,
                      puiDataLength);
}

SDF_API unsigned int SDF_ExternalSign_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                          ECCrefPrivateKey* pucPrivateKey, unsigned char* pucData,
                                          unsigned int uiDataLength, ECCSignature* pucSignature) {
    static const char kName[] = "SDF_ExternalSign_ECC";
    (void)uiAlgID;
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPrivateKey == nullptr || pucSignature == nullptr)
        return RefuseArguments(kName);
    // The private key record is the caller's and is only passed through; this function makes no
    // copy of it that would need wiping.
    return Sm2Sign(s.get(), kName, Sm2External(), pucPrivateKey, pucData, uiDataLength,
                   pucSignature);
}

SDF_API unsigned int SDF_InternalSign_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                          unsigned char* pucData, unsigned int uiDataLength,
                                          ECCSignature* pucSignature) {
    static const char kName[] = "SDF_InternalSign_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucSignature == nullptr) return RefuseArguments(kName);
    // Takes no algorithm identifier, because the choice is fixed to the signing pair of the index.
    // Use the variant below when the identifier should take part in the choice.
    return Sm2Sign(s.get(), kName, Sm2SignKey(uiKeyIndex), nullptr, pucData, uiDataLength,
                   pucSignature);
}

SDF_API unsigned int SDF_InternalSign_ECC_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiAlgID, unsigned char* pucData,
                                             unsigned int uiDataLength,
                                             ECCSignature* pucSignature) {
    static const char kName[] = "SDF_InternalSign_ECC_Ex";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucSignature == nullptr) return RefuseArguments(kName);
    // The same front as SDF_InternalSign_ECC; only the key selection differs, with index and
    // algorithm identifier resolved together.
    return Sm2Sign(s.get(), kName, Sm2ByAlgorithm(uiKeyIndex, uiAlgID), nullptr, pucData,
                   uiDataLength, pucSignature);
}

SDF_API unsigned int SDF_InternalSign_ECC_General(SGD_HANDLE hSessionHandle,
                                                  unsigned int uiKeyNumber,
                                                  unsigned char* pucData,
                                                  unsigned int uiDataLength,
                                                  ECCSignature* pucSignature) {
    static const char kName[] = "SDF_InternalSign_ECC_General";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucSignature == nullptr) return RefuseArguments(kName);
    // Skips the index rules altogether: the caller names the card key directly, so it must know
    // the numbering of the pairs.
    return Sm2Sign(s.get(), kName, Sm2Number(uiKeyNumber), nullptr, pucData, uiDataLength,
                   pucSignature);
}

SDF_API unsigned int SDF_ExternalVerify_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                            ECCrefPublicKey* pucPublicKey,
                                            unsigned char* pucDataInput,
                                            unsigned int uiInputLength,
                                            ECCSignature* pucSignature) {
    static const char kName[] = "SDF_ExternalVerify_ECC";
    (void)uiAlgID;
    const SessionRef s = FindSession(hSessionHandle);
    // The signature is an input here although its type is not const; the function has no output
    // parameter, and the outcome is the return code alone.
    if (s == nullptr || pucPublicKey == nullptr || pucSignature == nullptr)
        return RefuseArguments(kName);
    // The public key record takes the place that is null in the internal variants, matching the
    // Sm2External selection.
    return Sm2Verify(s.get(), kName, Sm2External(), pucPublicKey, pucDataInput, uiInputLength,
                     pucSignature);
}

SDF_API unsigned int SDF_InternalVerify_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                            unsigned char* pucData, unsigned int uiDataLength,
                                            ECCSignature* pucSignature) {
    static const char kName[] = "SDF_InternalVerify_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucSignature == nullptr) return RefuseArguments(kName);
    // Resolves the index exactly as SDF_InternalSign_ECC does. If one of the two were changed to
    // another selection, signatures made under an index would no longer be checked against the
    // matching key.
    return Sm2Verify(s.get(), kName, Sm2SignKey(uiKeyIndex), nullptr, pucData, uiDataLength,
                     pucSignature);
}

SDF_API unsigned int SDF_InternalVerify_ECC_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                               unsigned int uiAlgID, unsigned char* pucData,
                                               unsigned int uiDataLength,
                                               ECCSignature* pucSignature) {
    static const char kName[] = "SDF_InternalVerify_ECC_Ex";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucSignature == nullptr) return RefuseArguments(kName);
    // Must stay in step with SDF_InternalSign_ECC_Ex: the same index and algorithm identifier have
    // to choose the same pair on both sides.
    return Sm2Verify(s.get(), kName, Sm2ByAlgorithm(uiKeyIndex, uiAlgID), nullptr, pucData,
                     uiDataLength, pucSignature);
}

SDF_API unsigned int SDF_InternalVerify_ECC_General(SGD_HANDLE hSessionHandle,
                                                    unsigned int uiKeyNumber,
                                                    unsigned char* pucData,
                                                    unsigned int uiDataLength,
                                                    ECCSignature* pucSignature) {
    static const char kName[] = "SDF_InternalVerify_ECC_General";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucSignature == nullptr) return RefuseArguments(kName);
    // The caller must give the key number that was used for signing, as nothing here derives it
    // from the signature.
    return Sm2Verify(s.get(), kName, Sm2Number(uiKeyNumber), nullptr, pucData, uiDataLength,
                     pucSignature);
}

}  // extern "C"
