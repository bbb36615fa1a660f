// The RSA requests of the card generations: key pairs generated for the
// caller, internal public keys exported, and the four raw operations (public
// and private, with a key the caller gives or one inside the card). Five
// request families differ in command codes, operand layout and frame width:
// _11 (32-bit frames, byte-reversed operands, 1024-bit keys with the
// host-computed reduction constants), _13 (32-bit words), _15 (16-bit frames;
// on card type 50 a byte-reversed first attempt for 1024-bit operands), _19
// (1024 as _11, 2048 in 32-bit words) and _26 (byte-reversed, one command per
// direction). Which family serves which card type is the fronts' choice
// (api/rsa.h).
//
// Every output buffer holds 256 bytes; outputs are written only on success.
// An external private operation with a 1024-bit key whose primes would go
// with the reduction constants (_11, _19, _15 on card type 50) needs both
// primes exactly 512 bits, else SDR_KEYERR with nothing sent.
// Key usage of the internal operations: SGD_RSA_SIGN (card key 2i - 1) or
// SGD_RSA_ENC (card key 2i).
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

constexpr uint32_t ASYM_ABILITY_RSA = 0x10000;

// The private-key access right of a key index: every internal private
// operation asks for it first, with no password. No card command presents a
// password, so it is always granted (SDR_OK).
uint32_t PrivateKeyAccessRight(SessionContext* session, uint32_t keyIndex,
                               const uint8_t* password, uint32_t passwordLength);

#define ZT_RSA_GENERATIONS(X) X(_11) X(_13) X(_15)
#define ZT_RSA_OPERATION_GENERATIONS(X) X(_11) X(_13) X(_15) X(_19) X(_26)

#define ZT_RSA_KEYPAIR_BACKENDS(suffix)                                                         \
    uint32_t SDF_GenerateKeyPair_RSA##suffix(SessionContext* session, uint32_t bits,            \
                                             RSArefPublicKey* publicKey,                        \
                                             RSArefPrivateKey* privateKey);                     \
    uint32_t SDF_ExportSignPublicKey_RSA##suffix(SessionContext* session, uint32_t keyIndex,    \
                                                 RSArefPublicKey* publicKey);                   \
    uint32_t SDF_ExportEncPublicKey_RSA##suffix(SessionContext* session, uint32_t keyIndex,     \
                                                RSArefPublicKey* publicKey);
#define ZT_RSA_OPERATION_BACKENDS(suffix)                                                       \
    uint32_t SDF_ExternalPublicKeyOperation_RSA##suffix(                                        \
        SessionContext* session, const RSArefPublicKey* key, const uint8_t* input,              \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength);                         \
    uint32_t SDF_ExternalPrivateKeyOperation_RSA##suffix(                                       \
        SessionContext* session, const RSArefPrivateKey* key, const uint8_t* input,             \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength);                         \
    uint32_t SDF_InternalPublicKeyOperation_RSA##suffix(                                        \
        SessionContext* session, uint32_t keyIndex, uint32_t keyUsage, const uint8_t* input,    \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength);                         \
    uint32_t SDF_InternalPrivateKeyOperation_RSA##suffix(                                       \
        SessionContext* session, uint32_t keyIndex, uint32_t keyUsage, const uint8_t* input,    \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength);

ZT_RSA_GENERATIONS(ZT_RSA_KEYPAIR_BACKENDS)
ZT_RSA_OPERATION_GENERATIONS(ZT_RSA_OPERATION_BACKENDS)

#undef ZT_RSA_KEYPAIR_BACKENDS
#undef ZT_RSA_OPERATION_BACKENDS

}  // namespace ztkdm
