// SM2 key agreement: the one card request and the sponsor's and responder's
// wrappers around it.
#include <cstring>
#include <new>
#include <string_view>

#include "api/front_log.h"
#include "api/sm2.h"
#include "api/sm2_exchange.h"
#include "backends/ecc_commands.h"
#include "backends/key_numbers.h"
#include "channel/channel.h"
#include "runtime/byte_cursor.h"
#include "crypto/convert.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// Service name that both key-making wrappers hand to FrontFail when KeyAgreement fails, so a
// failure is reported under the wrapper's own name and also tells which inner step stopped it.
constexpr char kAgreementService[] = "SDIF_KeyAgreement_ECC";

// Rounds up to whole bytes: 128 bits give 16, 129 give 17. Callers have bounded keyBits before
// they get here, so adding 7 cannot wrap.
uint32_t KeyBytesOf(uint32_t keyBits) { return (keyBits + 7) / 8; }

// An identifier of the wrappers: the caller's, or the default for a null
// one or one of length 0.
struct Identifier {
    // Borrowed, never freed: it points into the caller's buffer or at the static default, so an
    // Identifier must not outlive the call that built it.
    const uint8_t* bytes;
    uint32_t length;
};
Identifier IdentifierOr(const uint8_t* id, uint32_t length) {
    // Either condition alone selects the default, so a null pointer with a nonzero length is
    // accepted too. What leaves here is never null, which KeyAgreement requires of both
    // identifiers.
    if (id == nullptr || length == 0)
        return {reinterpret_cast<const uint8_t*>(kDefaultSm2Id), kDefaultSm2IdLength};
    return {id, length};
}

// The wrappers' identifier rule: a given identifier of 65 bytes or more.
bool IdentifierTooLong(const uint8_t* id, uint32_t length) {
    // A null pointer passes whatever its length says, because IdentifierOr will drop that length
    // and use the default. A length of 64 passes and 65 does not.
    return id != nullptr && length > kMaxSm2IdBytes;
}

// The bit length and the 64-byte field of an identifier: zero-filled, then
// reversed in 4-byte groups.
void PutIdentifier(ByteWriter& w, const uint8_t* id, uint32_t length) {
    // The zero fill gives the unused tail a fixed value, since all 64 bytes are sent. The copy
    // below relies on KeyAgreement having refused any length above 64.
    uint8_t plain[kMaxSm2IdBytes] = {};
    uint8_t card[kMaxSm2IdBytes];
    if (length != 0) std::memcpy(plain, id, length);
    // Padding has to come before the swap, because the last group may be partly filled: the five
    // bytes 1 2 3 4 5 go out as 4 3 2 1, then 0 0 0 5.
    SwapBytes32(card, plain, sizeof plain);
    // The length travels in bits: the 16-byte default is sent as 128 and a full 64-byte identifier
    // as 512. The field behind it has the same size in both cases.
    w.U32Le(static_cast<uint64_t>(length) * 8).Bytes(card, sizeof card);
}

// The agreed key into a handle that holds its bytes (keyId 0, onCard 0).
uint32_t KeyHandleOf(SessionContext* session, const char* function, const uint8_t* bytes,
                     uint32_t length, KeyHandle** key) {
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) return FrontFail(function, SDR_UNKNOWERR, "Alloc mem error");
    // Both callers pass at most 32 bytes, because the wrappers cap a session key at 256 bits. The
    // handle gets its own copy, which leaves the callers free to wipe theirs.
    std::memcpy(made->key, bytes, length);
    made->keyLength = length;
    *key = made;
    return SDR_OK;
}

// Ability and agreement gates, then the session-key length rule of the
// wrappers; tooLong names the identifier check's outcome.
bool WrapperChecks(const SessionContext* session, const char* function, bool tooLong,
                   uint32_t keyBits, const char* lengthText, uint32_t* rc) {
    // The gates come before the argument checks, so a card without key agreement answers
    // SDR_NOTSUPPORT even when the identifier or the key length is bad as well.
    if (!Sm2Gate(session, function, rc) || !AgreementGate(session, function, rc)) return false;
    if (tooLong) {
        *rc = FrontFail(function, SDR_UNKNOWERR, "ID Param Invalid");
        return false;
    }
    // Both limits apply: 256 passes, 264 is too large, and 100 is refused because it is not a
    // whole number of bytes.
    if (keyBits > kMaxSessionKeyBits || keyBits % 8 != 0) {
        *rc = FrontFail(function, SDR_FILESIZEERR, lengthText);
        return false;
    }
    return true;
}

// The own public key (encryption pair of the index) and a temporary pair.
uint32_t OwnKeys(SessionContext* session, const char* function, uint32_t keyIndex,
                 ECCrefPublicKey* own, ECCrefPublicKey* tmpPublic, ECCrefPrivateKey* tmpPrivate) {
    // The export runs first, so an index that it refuses ends the call before any temporary
    // private key exists.
    uint32_t rc =
        Sm2ExportPublicKey(session, "SDF_ExportEncPublicKey_ECC", Sm2EncKey(keyIndex), own);
    if (rc != SDR_OK) return FrontFail(function, rc, "SDF_ExportEncPublicKey_ECC");
    // The private half lands in storage that the caller owns, and wiping it is the caller's duty:
    // one wrapper does so through its handle's deleter, the other explicitly.
    rc = Sm2GenerateKeyPair(session, "SDF_GenerateKeyPair_ECC", tmpPublic, tmpPrivate);
    if (rc != SDR_OK) return FrontFail(function, rc, "SDF_GenerateKeyPair_ECC");
    return SDR_OK;
}

// Deleter of every AgreementRef made here. It must overwrite the whole record before freeing it,
// because the record holds the temporary private key between the sponsor's two steps.
void WipeAgreement(AgreementHandle* a) {
    SecureWipe(a, sizeof *a);
    delete a;
}

}  // namespace

bool AgreementGate(const SessionContext* session, const char* function, uint32_t* rc) {
    // Only reads a flag already worked out for the device; no request goes to the card, so asking
    // again in each function costs next to nothing.
    if (session->device->traits.sm2Agreement) return true;
    *rc = FrontFail(function, SDR_NOTSUPPORT, "Not support");
    return false;
}

uint32_t KeyAgreement(SessionContext* session, uint32_t role, uint32_t keyIndex,
                      const ECCrefPublicKey* ownTmpPublic, const ECCrefPrivateKey* ownTmpPrivate,
                      const ECCrefPublicKey* peerPublic, const ECCrefPublicKey* peerTmpPublic,
                      uint32_t keyBits, uint32_t ownIdLength, const uint8_t* ownId,
                      uint32_t peerIdLength, const uint8_t* peerId, uint8_t* keyOut) {
    static const char kName[] = "SDIF_KeyAgreement_ECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    // The wrappers have passed these gates already, but SDIF_KeyAgreement_ECC calls this function
    // directly, so they are needed here too.
    if (!Sm2Gate(session, kName, &rc) || !AgreementGate(session, kName, &rc)) return rc;
    // Wider than the wrappers' rule: up to 1600 bits, which is 200 bytes, and no need for a
    // multiple of 8.
    if (keyBits > kMaxAgreementBits)
        return FrontFail(kName, SDR_FILESIZEERR, "Invalid length of Agreement Data");
    // A null identifier is refused even with length 0. The wrappers never trip this, because
    // IdentifierOr has replaced such a one. The length limit also guards the copy in
    // PutIdentifier.
    if (ownId == nullptr || peerId == nullptr || ownIdLength > kMaxSm2IdBytes ||
        peerIdLength > kMaxSm2IdBytes)
        return FrontFail(kName, SDR_UNKNOWERR, "ID Param Invalid");
    uint32_t ownNumber = 0;
    if (!PairKeyNumber(keyIndex, PairUse::Encrypt, &ownNumber))
        return FrontFail(kName, SDR_LIB_INVALIDARG, "Invalid key index");

    // Only x of the own temporary public key travels; the card recomputes
    // the point from the temporary private key.
    uint8_t fields[kEccAgreementFieldBytes];
    uint8_t tmpX[ECCref_MAX_LEN];
    ECCrefPrivateKey cardPrivate = {};
    ECCrefPublicKey cardPeer = {};
    ECCrefPublicKey cardPeerTmp = {};
    // The card takes byte strings with every 4-byte group reversed, so 01 02 03 04 is sent as 04
    // 03 02 01. The keys below and the identifiers get the same treatment, and the reply is turned
    // back the same way.
    SwapBytes32(tmpX, ownTmpPublic->x, sizeof tmpX);
    EccPrivateKeySwap32(&cardPrivate, ownTmpPrivate);
    EccPublicKeySwap32(&cardPeer, peerPublic);
    EccPublicKeySwap32(&cardPeerTmp, peerTmpPublic);
    ByteWriter w(fields, sizeof fields);
    // The order of these writes is the layout of the request. Errors are not looked at per write;
    // the writer's state is tested once, after the last field.
    w.U32Le(ownNumber)
        .Bytes(tmpX, sizeof tmpX)
        .Bytes(&cardPrivate, sizeof cardPrivate)
        .Bytes(&cardPeer, sizeof cardPeer)
        .Bytes(&cardPeerTmp, sizeof cardPeerTmp)
        .U32Le(keyBits);
    // Own identifier first and peer second, for either role. The role travels separately in the
    // request, so callers never sort the two by sponsor and responder.
    PutIdentifier(w, ownId, ownIdLength);
    PutIdentifier(w, peerId, peerIdLength);
    SecureWipeObject(cardPrivate);

    const uint32_t keyLength = KeyBytesOf(keyBits);
    // The reply is asked for in whole 4-byte groups because it is swapped group by group: 129 bits
    // need 17 bytes, so 20 are requested.
    const uint32_t replyData = (keyLength + 3) / 4 * 4;
    EccReply reply;
    // The fields must fill the buffer exactly, otherwise nothing is sent. This branch sets rc
    // instead of returning, so that the wipe of the fields below still runs.
    if (!w.ok() || w.size() != sizeof fields) {
        rc = SDR_LIB_INVALIDARG;
    } else {
        const uint32_t selector = session->device->workMode != 0 ? SEL_ANY : SEL_FIRST;
        rc = EccRequestSized(session, kEccKeyAgreement, replyData, role, selector, fields, nullptr,
                             &reply);
    }
    SecureWipeObject(fields);
    if (rc != SDR_OK) return FrontFail(kName, rc, "ZTCSM_ProcessingService");
    uint8_t agreed[kEccMaxAgreedKeyBytes];
    // Swap whole groups first, then cut to length. With a 17-byte key the last byte sits at offset
    // 19 of the reply, so cutting first would lose it.
    SwapBytes32(agreed, reply.data, replyData);
    std::memcpy(keyOut, agreed, keyLength);
    SecureWipeObject(agreed);
    SecureWipeObject(reply);
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GenerateAgreementData(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                               const uint8_t* sponsorId, uint32_t sponsorIdLength,
                               ECCrefPublicKey* sponsorPublic, ECCrefPublicKey* sponsorTmpPublic,
                               AgreementRef* agreement) {
    static const char kName[] = "SDF_GenerateAgreementDataWithECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    if (!WrapperChecks(session, kName, IdentifierTooLong(sponsorId, sponsorIdLength), keyBits,
                       "Invalid length of session key", &rc))
        return rc;

    AgreementRef made(new (std::nothrow) AgreementHandle{}, WipeAgreement);
    if (made == nullptr) return FrontFail(kName, SDR_UNKNOWERR, "calloc memory error");
    ECCrefPublicKey own = {};
    // The temporary pair is generated straight into the handle, so this function keeps no second
    // copy of the private key that would need wiping. If this fails, the deleter clears the handle
    // on return.
    rc = OwnKeys(session, kName, keyIndex, &own, &made->tmpPublic, &made->tmpPrivate);
    if (rc != SDR_OK) return rc;
    const Identifier id = IdentifierOr(sponsorId, sponsorIdLength);
    made->keyIndex = keyIndex;
    made->keyBits = keyBits;
    // Stores the identifier actually used, default included, so the second step needs neither the
    // caller's buffer nor the default rule for the sponsor. The length check above makes it fit.
    std::memcpy(made->id, id.bytes, id.length);
    made->idLength = id.length;
    *sponsorPublic = own;
    *sponsorTmpPublic = made->tmpPublic;
    *agreement = std::move(made);
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GenerateKeyWithAgreement(SessionContext* session, const uint8_t* responderId,
                                  uint32_t responderIdLength,
                                  const ECCrefPublicKey* responderPublic,
                                  const ECCrefPublicKey* responderTmpPublic, AgreementRef agreement,
                                  KeyHandle** key) {
    static const char kName[] = "SDF_GenerateKeyWithECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    // No length check here: the key length was checked in the first step and is read back from the
    // handle.
    if (!Sm2Gate(session, kName, &rc) || !AgreementGate(session, kName, &rc)) return rc;
    if (IdentifierTooLong(responderId, responderIdLength))
        return FrontFail(kName, SDR_UNKNOWERR, "ID Param Invalid");
    const AgreementHandle& a = *agreement;
    const Identifier peer = IdentifierOr(responderId, responderIdLength);
    uint8_t agreed[kMaxSessionKeyBits / 8];
    // Role 0 is the sponsor. Everything on the own side comes from the handle; only the
    // responder's keys and identifier are new in this step.
    rc = KeyAgreement(session, 0, a.keyIndex, &a.tmpPublic, &a.tmpPrivate, responderPublic,
                      responderTmpPublic, a.keyBits, a.idLength, a.id, peer.length, peer.bytes,
                      agreed);
    if (rc != SDR_OK) {
        FrontFail(kName, rc, kAgreementService);
    } else {
        rc = KeyHandleOf(session, kName, agreed, KeyBytesOf(a.keyBits), key);
    }
    // Runs after success and failure alike; on success the key handle already has its own copy.
    SecureWipeObject(agreed);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

uint32_t GenerateAgreementDataAndKey(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                                     const uint8_t* responderId, uint32_t responderIdLength,
                                     const uint8_t* sponsorId, uint32_t sponsorIdLength,
                                     const ECCrefPublicKey* sponsorPublic,
                                     const ECCrefPublicKey* sponsorTmpPublic,
                                     ECCrefPublicKey* responderPublic,
                                     ECCrefPublicKey* responderTmpPublic, KeyHandle** key) {
    static const char kName[] = "SDF_GenerateAgreementDataAndKeyWithECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    const bool tooLong = IdentifierTooLong(responderId, responderIdLength) ||
                         IdentifierTooLong(sponsorId, sponsorIdLength);
    if (!WrapperChecks(session, kName, tooLong, keyBits, "Invalid length of key", &rc)) return rc;

    ECCrefPublicKey own = {};
    ECCrefPublicKey tmpPublic = {};
    ECCrefPrivateKey tmpPrivate = {};
    uint8_t agreed[kMaxSessionKeyBits / 8];
    // Results are gathered in locals and copied out at the very end, so a failure in any step
    // leaves the caller's outputs untouched.
    rc = OwnKeys(session, kName, keyIndex, &own, &tmpPublic, &tmpPrivate);
    if (rc == SDR_OK) {
        const Identifier self = IdentifierOr(responderId, responderIdLength);
        const Identifier peer = IdentifierOr(sponsorId, sponsorIdLength);
        // Role 1 is the responder, so the identifiers swap sides compared with the sponsor's call:
        // own is the responder's, peer is the sponsor's.
        rc = KeyAgreement(session, 1, keyIndex, &tmpPublic, &tmpPrivate, sponsorPublic,
                          sponsorTmpPublic, keyBits, self.length, self.bytes, peer.length,
                          peer.bytes, agreed);
        if (rc != SDR_OK) FrontFail(kName, rc, kAgreementService);
    }
    KeyHandle* made = nullptr;
    if (rc == SDR_OK) rc = KeyHandleOf(session, kName, agreed, KeyBytesOf(keyBits), &made);
    // The responder finishes in one call and keeps no agreement handle, so its temporary private
    // key is of no use past this point. Both wipes come before the return on error.
    SecureWipeObject(tmpPrivate);
    SecureWipeObject(agreed);
    if (rc != SDR_OK) return rc;
    *responderPublic = own;
    *responderTmpPublic = tmpPublic;
    *key = made;
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // namespace ztkdm
