// The exported SM2 key-agreement and session-key functions: the session
// (kept alive for the call) and every record pointer are checked first, the
// fronts of api/sm2_exchange.h do the work, and the key and agreement
// handles they make are registered here under the session.
#include <utility>

#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/keys.h"
#include "api/sm2_exchange.h"

using namespace ztkdm;

namespace {

// A key handle made by a front goes to the caller through the registry.
uint32_t Hand(const char* function, uint32_t rc, const SessionRef& session, SGD_HANDLE handle,
              KeyHandle* key, SGD_HANDLE* out) {
    // The front's own code goes back unchanged, and neither the key pointer nor the output is
    // touched. This lets each caller pass the front's result here without testing it first.
    if (rc != SDR_OK) return rc;
    return PublishKey(function, session, handle, key, out);
}

// Registers an agreement handle under its session; one whose session closed
// meanwhile is taken back (and freed).
uint32_t PublishAgreement(const char* function, const SessionRef& session, SGD_HANDLE handle,
                          AgreementRef agreement, SGD_HANDLE* out) {
    // Kept local until the session has been checked again, so the caller never receives a handle
    // that is about to be withdrawn.
    SGD_HANDLE made = nullptr;
    if (!PublishHandle(HandleKind::Agreement, std::move(agreement), handle, &made))
        return FrontFail(function, SDR_UNKNOWERR, "calloc memory error");
    // The session may have been closed by another thread while the card was working. Comparing
    // with the reference held since the start, not just with null, also catches a handle value
    // that now stands for a different session.
    if (FindSession(handle) != session) {
        // The returned reference is dropped at once. If it is the last one, the agreement's
        // deleter wipes the temporary private key and frees the record.
        TakeOwnedHandle(HandleKind::Agreement, handle, made);
        return RefuseArguments(function, "Invalid session handle");
    }
    *out = made;
    return SDR_OK;
}

}  // namespace

extern "C" {

SDF_API unsigned int SDF_GenerateAgreementDataWithECC(
    SGD_HANDLE hSessionHandle, unsigned int uiISKIndex, unsigned int uiKeyBits,
    unsigned char* pucSponsorID, unsigned int uiSponsorIDLength,
    ECCrefPublicKey* pucSponsorPublicKey, ECCrefPublicKey* pucSponsorTmpPublicKey,
    SGD_HANDLE* phAgreementHandle) {
    static const char kName[] = "SDF_GenerateAgreementDataWithECC";
    // This reference lives until the function returns, so the raw pointer given to the front stays
    // valid even if the session is closed meanwhile.
    const SessionRef s = FindSession(hSessionHandle);
    // The sponsor's identifier is left out of these checks on purpose of the interface: a null one
    // is legal and selects the default identifier in the front.
    if (s == nullptr || pucSponsorPublicKey == nullptr || pucSponsorTmpPublicKey == nullptr ||
        phAgreementHandle == nullptr)
        return RefuseArguments(kName);
    AgreementRef agreement;
    const uint32_t rc =
        GenerateAgreementData(s.get(), uiISKIndex, uiKeyBits, pucSponsorID, uiSponsorIDLength,
                              pucSponsorPublicKey, pucSponsorTmpPublicKey, &agreement);
    if (rc != SDR_OK) return rc;
    // Ownership moves on to the registry here. The second step gets the agreement back by its
    // handle, and until then the registry keeps the temporary private key alive.
    return PublishAgreement(kName, s, hSessionHandle, std::move(agreement), phAgreementHandle);
}

SDF_API unsigned int SDF_GenerateKeyWithECC(SGD_HANDLE hSessionHandle, unsigned char* pucResponseID,
                                            unsigned int uiResponseIDLength,
                                            ECCrefPublicKey* pucResponsePublicKey,
                                            ECCrefPublicKey* pucResponseTmpPublicKey,
                                            SGD_HANDLE hAgreementHandle, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithECC";
    // The agreement is taken out first: whatever happens below, it is used
    // at most once and freed when this returns.
    AgreementRef agreement = std::static_pointer_cast<AgreementHandle>(
        TakeOwnedHandle(HandleKind::Agreement, hSessionHandle, hAgreementHandle));
    const SessionRef s = FindSession(hSessionHandle);
    // A null agreement means that the handle did not yield one, for example because an earlier
    // call already took it. Since it is taken out before these checks, a call refused for a null
    // key pointer uses it up as well, and the sponsor must start again from the first step.
    if (agreement == nullptr || s == nullptr || pucResponsePublicKey == nullptr ||
        pucResponseTmpPublicKey == nullptr || phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // Moving the reference in leaves none behind here, so the agreement is wiped and freed before
    // the new key is published.
    const uint32_t rc =
        GenerateKeyWithAgreement(s.get(), pucResponseID, uiResponseIDLength, pucResponsePublicKey,
                                 pucResponseTmpPublicKey, std::move(agreement), &key);
    return Hand(kName, rc, s, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_GenerateAgreementDataAndKeyWithECC(
    SGD_HANDLE hSessionHandle, unsigned int uiISKIndex, unsigned int uiKeyBits,
    unsigned char* pucResponseID, unsigned int uiResponseIDLength, unsigned char* pucSponsorID,
    unsigned int uiSponsorIDLength, ECCrefPublicKey* pucSponsorPublicKey,
    ECCrefPublicKey* pucSponsorTmpPublicKey, ECCrefPublicKey* pucResponsePublicKey,
    ECCrefPublicKey* pucResponseTmpPublicKey, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateAgreementDataAndKeyWithECC";
    const SessionRef s = FindSession(hSessionHandle);
    // Both sponsor keys are inputs and both responder keys are outputs, yet all four are required.
    // The two identifiers may be null.
    if (s == nullptr || pucSponsorPublicKey == nullptr || pucSponsorTmpPublicKey == nullptr ||
        pucResponsePublicKey == nullptr || pucResponseTmpPublicKey == nullptr ||
        phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // One call does what the sponsor needs two for, because the sponsor's public keys are already
    // known here. No agreement handle is made; only the key goes to the registry.
    const uint32_t rc = GenerateAgreementDataAndKey(
        s.get(), uiISKIndex, uiKeyBits, pucResponseID, uiResponseIDLength, pucSponsorID,
        uiSponsorIDLength, pucSponsorPublicKey, pucSponsorTmpPublicKey, pucResponsePublicKey,
        pucResponseTmpPublicKey, &key);
    return Hand(kName, rc, s, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDIF_KeyAgreement_ECC(
    SGD_HANDLE hSessionHandle, unsigned int uiRole, unsigned int uiKeyIndex,
    ECCrefPublicKey* pucOwnTmpPublicKey, ECCrefPrivateKey* pucOwnTmpPrivateKey,
    ECCrefPublicKey* pucPeerPublicKey, ECCrefPublicKey* pucPeerTmpPublicKey, unsigned int uiKeyBits,
    unsigned int uiOwnIDLength, unsigned char* pucOwnID, unsigned int uiPeerIDLength,
    unsigned char* pucPeerID, unsigned char* pucKey) {
    const SessionRef s = FindSession(hSessionHandle);
    // Identifiers are not looked at here. KeyAgreement refuses a null one itself, as it has no
    // default to fall back on, unlike the wrappers.
    if (s == nullptr || pucOwnTmpPublicKey == nullptr || pucOwnTmpPrivateKey == nullptr ||
        pucPeerPublicKey == nullptr || pucPeerTmpPublicKey == nullptr || pucKey == nullptr)
        return RefuseArguments("SDIF_KeyAgreement_ECC");
    // The agreed bytes go straight into the caller's buffer and no handle is made, so nothing is
    // published. The buffer must have room for the key length rounded up to whole bytes: 200 bytes
    // for the maximum of 1600 bits.
    return KeyAgreement(s.get(), uiRole, uiKeyIndex, pucOwnTmpPublicKey, pucOwnTmpPrivateKey,
                        pucPeerPublicKey, pucPeerTmpPublicKey, uiKeyBits, uiOwnIDLength, pucOwnID,
                        uiPeerIDLength, pucPeerID, pucKey);
}

SDF_API unsigned int SDF_GenerateKeyWithIPK_ECC(SGD_HANDLE hSessionHandle, unsigned int uiIPKIndex,
                                                unsigned int uiKeyBits, ECCCipher* pucKey,
                                                SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithIPK_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucKey == nullptr || phKeyHandle == nullptr) return RefuseArguments(kName);
    // Starts as null and is set by the front on success only; Hand looks at the result code before
    // it uses the pointer.
    KeyHandle* key = nullptr;
    // The key stays in a card slot and the caller gets it twice: wrapped in the cipher record, and
    // as a handle.
    const uint32_t rc = GenerateKeyWithIpk(s.get(), uiIPKIndex, uiKeyBits, pucKey, &key);
    return Hand(kName, rc, s, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_GenerateKeyWithEPK_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                                unsigned int uiAlgID, ECCrefPublicKey* pucPublicKey,
                                                ECCCipher* pucKey, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_GenerateKeyWithEPK_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucKey == nullptr || phKeyHandle == nullptr)
        return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // Differs from the function above in where the wrapping key comes from: a public key record
    // supplied by the caller instead of a key index. The algorithm identifier is passed on here.
    const uint32_t rc = GenerateKeyWithEpk(s.get(), uiKeyBits, uiAlgID, pucPublicKey, pucKey, &key);
    return Hand(kName, rc, s, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_ImportKeyWithISK_ECC(SGD_HANDLE hSessionHandle, unsigned int uiISKIndex,
                                              ECCCipher* pucKey, SGD_HANDLE* phKeyHandle) {
    static const char kName[] = "SDF_ImportKeyWithISK_ECC";
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucKey == nullptr || phKeyHandle == nullptr) return RefuseArguments(kName);
    KeyHandle* key = nullptr;
    // The receiving side of the two functions above: the cipher record is an input here, and the
    // handle is the only output.
    const uint32_t rc = ImportKeyWithIsk(s.get(), uiISKIndex, pucKey, &key);
    return Hand(kName, rc, s, hSessionHandle, key, phKeyHandle);
}

SDF_API unsigned int SDF_ExchangeDigitEnvelopeBaseOnECC(
    SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex, unsigned int uiAlgID,
    ECCrefPublicKey* pucPublicKey, ECCCipher* pucEncDataIn, ECCCipher* pucEncDataOut) {
    (void)uiAlgID;
    const SessionRef s = FindSession(hSessionHandle);
    if (s == nullptr || pucPublicKey == nullptr || pucEncDataIn == nullptr ||
        pucEncDataOut == nullptr)
        return RefuseArguments("SDF_ExchangeDigitEnvelopeBaseOnECC");
    // The result is another cipher record, not a usable key, so there is no handle to register and
    // the front's code is returned directly.
    return ExchangeEnvelope(s.get(), uiKeyIndex, pucPublicKey, pucEncDataIn, pucEncDataOut);
}

SDF_API unsigned int SDF_ImportEncKeyPair_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned char* pucEnvelopedKey,
                                              unsigned int uiEnvelopedKeyLength) {
    const SessionRef s = FindSession(hSessionHandle);
    // Only the pointer is checked here; the length goes to the front together with it, and the DER
    // content is not looked at in this function.
    if (s == nullptr || pucEnvelopedKey == nullptr)
        return RefuseArguments("SDF_ImportEncKeyPair_ECC");
    // The imported pair is stored under the given index and is addressed by that index from then
    // on, which is why no handle comes back.
    return ImportEncKeyPair(s.get(), uiKeyIndex, pucEnvelopedKey, uiEnvelopedKeyLength);
}

}  // extern "C"
