// The card-management functions of the elliptic-curve side: the card's
// working curve, its ten curve slots, and SM2 key pairs under card key
// numbers. 32-bit frames on every card generation; changes reach every module.
#include <cstring>

#include "api/front_log.h"
#include "api/handles.h"
#include "api/sm2.h"
#include "backends/ecc_commands.h"
#include "channel/channel.h"
#include "crypto/card_records.h"
#include "crypto/convert.h"
#include "runtime/wipe.h"

using namespace ztkdm;

namespace {

// Slots are numbered from 1, so 0 and 11 both fail IsSlot; 0 is left free for ZTCSM_InitECCParam
// to mean a curve given by the caller. The built-in numbers form a separate range that only that
// function accepts.
constexpr uint32_t kCurveSlots = 10;
constexpr uint32_t kBuiltInFirst = 0x10001;
constexpr uint32_t kBuiltInLast = 0x10007;

bool IsSlot(uint32_t index) { return index >= 1 && index <= kCurveSlots; }

// One request of the form; a failure is logged as
// "name->ZTCSM_ProcessingService". data (when not null) gets the form's reply
// data.
uint32_t Request(const char* name, SessionContext* session, const EccRequestForm& form,
                 uint32_t parameter, const uint8_t* fields, uint32_t selector,
                 uint8_t* data = nullptr) {
    EccReply reply;
    const uint32_t rc = EccRequest(session, form, parameter, selector, fields, nullptr, &reply);
    // The caller's buffer must hold form.replyDataBytes; it is written only on success. The local
    // reply is wiped on both paths before the result is examined.
    if (rc == SDR_OK && data != nullptr) std::memcpy(data, reply.data, form.replyDataBytes);
    SecureWipeObject(reply);
    if (rc != SDR_OK) return FrontFail(name, rc, "ZTCSM_ProcessingService");
    ZT_FRONT_RETURN(name);
    return SDR_OK;
}

// The session of a call, the ability gate, and the entry trace; null (after
// logging) when the call cannot go on, *rc its code.
SessionRef Enter(const char* name, SGD_HANDLE handle, uint32_t* rc) {
    ZT_FRONT_ENTRY(name);
    // The returned reference keeps the session alive for the whole exported call, even if another
    // thread closes its handle meanwhile. *rc is set here only on failure, so callers start it at
    // SDR_OK.
    SessionRef session = FindSession(handle);
    if (session == nullptr) {
        *rc = FrontFail(name, SDR_LIB_INVALIDARG, "Invalid session handle");
    } else if (!Sm2Gate(session.get(), name, rc)) {
        session = nullptr;
    }
    return session;
}

// Common path of every key pair import: checks the pair, converts it to the card's record and
// stores it under keyNumber. The caller must already have passed the session and ability checks,
// because they are not repeated here.
uint32_t ImportKeyPair(const char* name, SessionContext* session, uint32_t keyNumber,
                       const ECCrefPublicKey* pub, const ECCrefPrivateKey* priv) {
    if (pub == nullptr || priv == nullptr)
        return FrontFail(name, SDR_LIB_INVALIDARG, "Invalid argument");
    // Both halves must state the same bit length before they are combined into one record; a
    // mismatch is reported as a key error, just like a failed conversion.
    if (pub->bits != priv->bits) return FrontFail(name, SDR_KEYERR, "ECC key pair error");
    CardEccKeyPair card{};
    uint32_t rc = EccKeyPairToCard(pub, priv, &card);
    if (rc != SDR_OK) {
        // The conversion may have filled in part of the private key before failing, so the record
        // is wiped on this path as well.
        SecureWipeObject(card);
        return FrontFail(name, SDR_KEYERR, "ECC key pair error");
    }
    // The record is sent as raw bytes, so its size is part of the frame format; added padding or a
    // new member would stop the build here.
    static_assert(sizeof(CardEccKeyPair) == 100);
    rc = Request(name, session, kEccStoreKeyPair, keyNumber,
                 reinterpret_cast<const uint8_t*>(&card), WorkModeSelector(*session));
    SecureWipeObject(card);
    return rc;
}

// Generates a pair under a card key number in one of two ways. Normally the card creates and
// stores it in a single request, and the private key never enters this process. When the pair has
// to be copied to every module, it is generated outside the slot and then imported.
uint32_t GenerateKeyPair(const char* name, SGD_HANDLE hSession, uint32_t keyNumber) {
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(name, hSession, &rc);
    if (session == nullptr) return rc;
    // The single request goes to the first module only. Sent to several modules, it would let each
    // generate its own pair, and the same key number would then hold different keys.
    if (!CopiesToEveryModule(*session))
        return Request(name, session.get(), kEccGenerateStoredKeyPair, keyNumber, nullptr,
                       SEL_FIRST);

    // Work mode on several modules: one pair, returned by any module, then
    // written to every module, so that all hold the same pair.
    ECCrefPublicKey pub{};
    ECCrefPrivateKey priv{};
    rc = Sm2GenerateKeyPair(session.get(), "SDF_GenerateKeyPair_ECC", &pub, &priv);
    if (rc != SDR_OK) {
        FrontFail(name, rc, "SDF_GenerateKeyPair_ECC");
    } else {
        // The import selects its modules by work mode, which is what spreads the one pair. A
        // failure is logged twice, once under the import's name and once under the calling
        // function's.
        rc = ImportKeyPair("ZTCSM_ImportECCKeyPair", session.get(), keyNumber, &pub, &priv);
        if (rc != SDR_OK) FrontFail(name, rc, "ZTCSM_ImportECCKeyPair");
    }
    // The private key was in host memory on this path, so it is wiped whether or not generation
    // and import succeeded.
    SecureWipeObject(priv);
    if (rc == SDR_OK) ZT_FRONT_RETURN(name);
    return rc;
}

}  // namespace

extern "C" {

SDF_API unsigned int ZTCSM_InitECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                        ECCrefCurveParam* pucCurveParam) {
    static const char kName[] = "ZTCSM_InitECCParam";
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(kName, hSessionHandle, &rc);
    if (session == nullptr) return rc;
    // Three kinds of index pass: 0 for the caller's own curve, 1 to 10 for a stored slot, and
    // 0x10001 to 0x10007 for a built-in curve. For example, 11 and 0x10008 are refused before
    // anything is sent.
    if (uiIndex != 0 && !IsSlot(uiIndex) && (uiIndex < kBuiltInFirst || uiIndex > kBuiltInLast))
        return FrontFail(kName, SDR_NOTSUPPORT, "Invalid Index Param");
    // With an index the curve record is ignored and may be null. The choice goes to all modules,
    // so that they keep working on the same curve.
    if (uiIndex != 0)
        return Request(kName, session.get(), kEccChooseCurve, uiIndex, nullptr, SEL_ALL);
    if (pucCurveParam == nullptr)
        return FrontFail(kName, SDR_NOTSUPPORT, "Invalid ECCrefCurveParam pointer");
    uint8_t card[kCurveRecordBytes];
    // The record is converted to the card's layout first; the request uses a different form from
    // the indexed one, with 0 as its parameter.
    CurveRecordToCard(*pucCurveParam, card);
    return Request(kName, session.get(), kEccChooseCurveRecord, 0, card, SEL_ALL);
}

SDF_API unsigned int ZTCSM_ImportECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                          ECCrefCurveParam* pucCurveParam) {
    static const char kName[] = "ZTCSM_ImportECCParam";
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(kName, hSessionHandle, &rc);
    if (session == nullptr) return rc;
    // Only the ten slots can be written; 0 and the built-in numbers, which ZTCSM_InitECCParam
    // accepts, are refused here.
    if (!IsSlot(uiIndex)) return FrontFail(kName, SDR_NOTSUPPORT, "Invalid Index Param");
    if (pucCurveParam == nullptr)
        return FrontFail(kName, SDR_NOTSUPPORT, "Invalid ECCrefCurveParam pointer");
    uint8_t card[kCurveRecordBytes];
    CurveRecordToCard(*pucCurveParam, card);
    return Request(kName, session.get(), kEccStoreCurve, uiIndex, card, SEL_ALL);
}

SDF_API unsigned int ZTCSM_ExportECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                          ECCrefCurveParam* pucCurveParam) {
    static const char kName[] = "ZTCSM_ExportECCParam";
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(kName, hSessionHandle, &rc);
    if (session == nullptr) return rc;
    if (!IsSlot(uiIndex)) return FrontFail(kName, SDR_NOTSUPPORT, "Invalid Index Param");
    if (pucCurveParam == nullptr)
        return FrontFail(kName, SDR_NOTSUPPORT, "Invalid ECCrefCurveParam Pointer");
    uint8_t card[kCurveRecordBytes];
    // Any module can answer, because curves are stored and cleared on all of them. The caller's
    // structure is filled only after a successful read and is otherwise left as it was.
    rc = Request(kName, session.get(), kEccReadCurve, uiIndex, nullptr, SEL_ANY, card);
    if (rc == SDR_OK) CurveRecordFromCard(card, pucCurveParam);
    return rc;
}

SDF_API unsigned int ZTCSM_DestroyECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex) {
    static const char kName[] = "ZTCSM_DestroyECCParam";
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(kName, hSessionHandle, &rc);
    if (session == nullptr) return rc;
    if (!IsSlot(uiIndex)) return FrontFail(kName, SDR_NOTSUPPORT, "Invalid Index Param");
    // Clearing must reach every module: one that kept the old curve could still answer a later
    // export.
    return Request(kName, session.get(), kEccClearCurve, uiIndex, nullptr, SEL_ALL);
}

SDF_API unsigned int ZTCSM_ImportECCKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyNumber,
                                            ECCrefPublicKey* pucPublicKey,
                                            ECCrefPrivateKey* pucPrivateKey) {
    static const char kName[] = "ZTCSM_ImportECCKeyPair";
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(kName, hSessionHandle, &rc);
    if (session == nullptr) return rc;
    return ImportKeyPair(kName, session.get(), uiKeyNumber, pucPublicKey, pucPrivateKey);
}

SDF_API unsigned int ZTMF_InputECCKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyNumber,
                                          ECCrefPublicKey* pucPublicKey,
                                          ECCrefPrivateKey* pucPrivateKey) {
    // A plain alias: log entries appear under the ZTCSM name, not this one.
    return ZTCSM_ImportECCKeyPair(hSessionHandle, uiKeyNumber, pucPublicKey, pucPrivateKey);
}

SDF_API unsigned int ZTCSM_DestroyECCKeyPair(SGD_HANDLE hSessionHandle,
                                             unsigned int uiKeyNumber) {
    static const char kName[] = "ZTCSM_DestroyECCKeyPair";
    uint32_t rc = SDR_OK;
    const SessionRef session = Enter(kName, hSessionHandle, &rc);
    if (session == nullptr) return rc;
    // Deletion uses the same module selection as the import, so a pair is removed from the modules
    // it was written to.
    return Request(kName, session.get(), kEccDeleteKeyPair, uiKeyNumber, nullptr,
                   WorkModeSelector(*session));
}

SDF_API unsigned int ZTCSM_GenerateECCKeyPair(SGD_HANDLE hSessionHandle,
                                              unsigned int uiKeyNumber) {
    return GenerateKeyPair("ZTCSM_GenerateECCKeyPair", hSessionHandle, uiKeyNumber);
}

SDF_API unsigned int ZTMF_GenerateECCKeyPair(SGD_HANDLE hSessionHandle,
                                             unsigned int uiKeyNumber) {
    return ZTCSM_GenerateECCKeyPair(hSessionHandle, uiKeyNumber);
}

}  // extern "C"

namespace ztkdm {

// Lets other library code store a pair with a session it already holds. It bypasses Enter, so the
// session must be valid and the SM2 ability already checked; function is the name that failures
// are logged under.
uint32_t StoreEccKeyPair(SessionContext* session, const char* function, uint32_t keyNumber,
                         const ECCrefPublicKey* publicKey, const ECCrefPrivateKey* privateKey) {
    return ImportKeyPair(function, session, keyNumber, publicKey, privateKey);
}

}  // namespace ztkdm
