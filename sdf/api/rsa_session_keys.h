// Session keys under RSA keys and RSA digital envelopes, per request family:
// keys made by the card and wrapped for an internal or an external RSA
// public key, keys unwrapped by an internal private key into a card slot,
// and envelopes re-wrapped for another public key. In work mode on several
// modules a key left in a slot is copied to every module under the same
// slot; a copy that fails half-way deletes what it had loaded. Handles made
// here (onCard 1) are registered by the exported functions.
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

#define ZT_RSA_SESSION_KEY_BACKENDS(suffix)                                                     \
    uint32_t SDF_GenerateKeyWithIPK_RSA##suffix(SessionContext* session, uint32_t keyIndex,     \
                                                uint32_t keyBits, uint8_t* wrapped,             \
                                                uint32_t* wrappedLength, KeyHandle** key);      \
    uint32_t SDF_GenerateKeyWithEPK_RSA##suffix(SessionContext* session, uint32_t keyBits,      \
                                                const RSArefPublicKey* publicKey,               \
                                                uint8_t* wrapped, uint32_t* wrappedLength,      \
                                                KeyHandle** key);                               \
    uint32_t SDF_ImportKeyWithISK_RSA##suffix(SessionContext* session, uint32_t keyIndex,       \
                                              const uint8_t* wrapped, uint32_t wrappedLength,   \
                                              KeyHandle** key);
#define ZT_RSA_ENVELOPE_BACKENDS(suffix)                                                        \
    uint32_t SDF_ExchangeDigitEnvelopeBaseOnRSA##suffix(                                        \
        SessionContext* session, uint32_t keyIndex, const RSArefPublicKey* publicKey,           \
        const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* outputLength);

ZT_RSA_SESSION_KEY_BACKENDS(_11)
ZT_RSA_SESSION_KEY_BACKENDS(_13)
ZT_RSA_SESSION_KEY_BACKENDS(_15)
ZT_RSA_SESSION_KEY_BACKENDS(_19)
ZT_RSA_ENVELOPE_BACKENDS(_11)
ZT_RSA_ENVELOPE_BACKENDS(_13)
ZT_RSA_ENVELOPE_BACKENDS(_19)

#undef ZT_RSA_SESSION_KEY_BACKENDS
#undef ZT_RSA_ENVELOPE_BACKENDS

// The fronts of the four exported functions: the family of the card type
// and firmware marker "FW2.4.07 LM_KT", or SDR_NOTSUPPORT with nothing sent.
uint32_t GenerateKeyWithIpkRsa(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                               uint8_t* wrapped, uint32_t* wrappedLength, KeyHandle** key);
uint32_t GenerateKeyWithEpkRsa(SessionContext* session, uint32_t keyBits,
                               const RSArefPublicKey* publicKey, uint8_t* wrapped,
                               uint32_t* wrappedLength, KeyHandle** key);
uint32_t ImportKeyWithIskRsa(SessionContext* session, uint32_t keyIndex, const uint8_t* wrapped,
                             uint32_t wrappedLength, KeyHandle** key);
uint32_t ExchangeDigitEnvelopeRsa(SessionContext* session, uint32_t keyIndex,
                                  const RSArefPublicKey* publicKey, const uint8_t* input,
                                  uint32_t inputLength, uint8_t* output, uint32_t* outputLength);

}  // namespace ztkdm
