// Symmetric keys that SM2 makes or moves: key agreement between two cards
// (the sponsor's two steps and the responder's one), session keys made by
// the card and wrapped for an internal or an external SM2 public key, a
// wrapped key unwrapped into a card slot, an envelope re-wrapped for another
// public key, and an SM2 encryption key pair imported from a DER enveloped
// key. The card does the elliptic-curve work. In work mode on several
// modules every key left in a card slot is copied to each module under the
// same slot number, module by module, and a copy that fails half-way
// deletes what it had loaded. The exported functions (sm2_exchange_exports.cpp)
// check handles and pointers first and register the handles made here.
#pragma once

#include <cstdint>
#include <memory>

#include "context/contexts.h"

namespace ztkdm {

constexpr uint32_t kMaxSm2IdBytes = 64;
constexpr uint32_t kMaxAgreementBits = 1600;
constexpr uint32_t kMaxSessionKeyBits = 256;
// The identifier the wrappers use for a null one or one of length 0.
constexpr char kDefaultSm2Id[] = "1234567812345678";
constexpr uint32_t kDefaultSm2IdLength = 16;

// The sponsor's side of a key agreement, from its first step to its second.
struct AgreementHandle {
    uint32_t keyIndex;  // its encryption pair (card key 2i) takes part
    uint32_t keyBits;
    uint8_t id[kMaxSm2IdBytes];
    uint32_t idLength;
    ECCrefPublicKey tmpPublic;
    ECCrefPrivateKey tmpPrivate;
};
// Shared ownership of an agreement handle; wiped and freed with the last.
using AgreementRef = std::shared_ptr<AgreementHandle>;

// The gate of every agreement function after the SM2 ability: a firmware
// text holding "FW42" whose first 9 bytes are at least those of "FW42.6.2"
// (with its terminating zero, byte by byte), or card type 120, 123, 160 or
// 163. Else *rc = SDR_NOTSUPPORT, logged "function->Not support", and false.
bool AgreementGate(const SessionContext* session, const char* function, uint32_t* rc);

// SDIF_KeyAgreement_ECC: one agreement on the card, role 0 (sponsor) or 1
// (responder); ceil(keyBits / 8) bytes (keyBits at most 1600) to keyOut.
// Identifiers are required here (length 0 is allowed) and at most 64 bytes.
uint32_t KeyAgreement(SessionContext* session, uint32_t role, uint32_t keyIndex,
                      const ECCrefPublicKey* ownTmpPublic, const ECCrefPrivateKey* ownTmpPrivate,
                      const ECCrefPublicKey* peerPublic, const ECCrefPublicKey* peerTmpPublic,
                      uint32_t keyBits, uint32_t ownIdLength, const uint8_t* ownId,
                      uint32_t peerIdLength, const uint8_t* peerId, uint8_t* keyOut);

// The sponsor's first step: its public key, a temporary pair, and the
// agreement handle that keeps them. Outputs are written on success only.
uint32_t GenerateAgreementData(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                               const uint8_t* sponsorId, uint32_t sponsorIdLength,
                               ECCrefPublicKey* sponsorPublic, ECCrefPublicKey* sponsorTmpPublic,
                               AgreementRef* agreement);
// The sponsor's second step: the agreed key in a new handle (bytes held by
// the library). The agreement is the caller's last reference: it is freed
// when this returns, whatever the outcome.
uint32_t GenerateKeyWithAgreement(SessionContext* session, const uint8_t* responderId,
                                  uint32_t responderIdLength,
                                  const ECCrefPublicKey* responderPublic,
                                  const ECCrefPublicKey* responderTmpPublic, AgreementRef agreement,
                                  KeyHandle** key);
// The responder's one step.
uint32_t GenerateAgreementDataAndKey(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                                     const uint8_t* responderId, uint32_t responderIdLength,
                                     const uint8_t* sponsorId, uint32_t sponsorIdLength,
                                     const ECCrefPublicKey* sponsorPublic,
                                     const ECCrefPublicKey* sponsorTmpPublic,
                                     ECCrefPublicKey* responderPublic,
                                     ECCrefPublicKey* responderTmpPublic, KeyHandle** key);

// Session keys in card slots (handles with onCard 1). Outputs are written on
// success only; on failure no slot the call loaded stays loaded.
uint32_t GenerateKeyWithIpk(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                            ECCCipher* cipher, KeyHandle** key);
uint32_t GenerateKeyWithEpk(SessionContext* session, uint32_t keyBits, uint32_t algId,
                            const ECCrefPublicKey* publicKey, ECCCipher* cipher, KeyHandle** key);
uint32_t ImportKeyWithIsk(SessionContext* session, uint32_t keyIndex, const ECCCipher* cipher,
                          KeyHandle** key);
uint32_t ExchangeEnvelope(SessionContext* session, uint32_t keyIndex,
                          const ECCrefPublicKey* publicKey, const ECCCipher* in, ECCCipher* out);
// The pair of a DER enveloped key stored as the encryption pair of keyIndex.
uint32_t ImportEncKeyPair(SessionContext* session, uint32_t keyIndex, const uint8_t* envelope,
                          uint32_t envelopeLength);

}  // namespace ztkdm
