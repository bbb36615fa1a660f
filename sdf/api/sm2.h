// The SM2 fronts: ability gate, length and algorithm checks, the card key
// number, the module selector and the record conversions around the
// requests of backends/ecc_commands.h. The exported functions
// (sm2_exports.cpp) check handles and record pointers first. Nothing here
// touches session state, so no session lock is taken.
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

constexpr uint32_t ASYM_ABILITY_SM2 = 0x20000;

// Which key a request uses: the caller's (carried in the request), a card
// key number as given, or key index i by algorithm identifier (0x20100:
// 2i - 1, 0x20400: 2i, else SDR_ALGNOTSUPPORT before any request; an index
// whose number does not fit is SDR_LIB_INVALIDARG before any request).
struct Sm2Key {
    enum Kind : uint8_t { External, Number, ByAlgorithm } kind;
    uint32_t value;  // key number, or key index for ByAlgorithm
    uint32_t algId;  // ByAlgorithm only
};

inline Sm2Key Sm2External() { return {Sm2Key::External, 0, 0}; }
inline Sm2Key Sm2Number(uint32_t number) { return {Sm2Key::Number, number, 0}; }
inline Sm2Key Sm2SignKey(uint32_t index) { return {Sm2Key::ByAlgorithm, index, SGD_SM2_SIGN}; }
inline Sm2Key Sm2EncKey(uint32_t index) { return {Sm2Key::ByAlgorithm, index, SGD_SM2_ENC}; }
inline Sm2Key Sm2ByAlgorithm(uint32_t index, uint32_t algId) {
    return {Sm2Key::ByAlgorithm, index, algId};
}

// The gate of every SM2 and curve function: SM2 among the primary module's
// abilities, else *rc = SDR_NOTSUPPORT, logged "function->algorithm not
// support", and false. Every SM2 front below starts with it.
bool Sm2Gate(const SessionContext* session, const char* function, uint32_t* rc);

// function names the caller in the log; service is the callee named when
// the request fails. Output records are written only on success.
uint32_t Sm2ExportPublicKey(SessionContext* session, const char* function, Sm2Key key,
                            ECCrefPublicKey* out);
uint32_t Sm2GenerateKeyPair(SessionContext* session, const char* function,
                            ECCrefPublicKey* publicKey, ECCrefPrivateKey* privateKey);
// data may be null only to be refused (SDR_FILESIZEERR), as may digest.
uint32_t Sm2Encrypt(SessionContext* session, const char* function, const char* service,
                    Sm2Key key, const ECCrefPublicKey* publicKey, const uint8_t* data,
                    uint32_t dataLength, ECCCipher* out);
// data may be null: only *dataLength is reported.
uint32_t Sm2Decrypt(SessionContext* session, const char* function, Sm2Key key,
                    const ECCrefPrivateKey* privateKey, const ECCCipher* cipher, uint8_t* data,
                    uint32_t* dataLength);
uint32_t Sm2Sign(SessionContext* session, const char* function, Sm2Key key,
                 const ECCrefPrivateKey* privateKey, const uint8_t* digest,
                 uint32_t digestLength, ECCSignature* out);
uint32_t Sm2Verify(SessionContext* session, const char* function, Sm2Key key,
                   const ECCrefPublicKey* publicKey, const uint8_t* digest,
                   uint32_t digestLength, const ECCSignature* signature);

// ZTCSM_ImportECCKeyPair after its gate: the pair stored under the card key
// number on every module that must hold it (api/ecc_keys.cpp).
uint32_t StoreEccKeyPair(SessionContext* session, const char* function, uint32_t keyNumber,
                         const ECCrefPublicKey* publicKey, const ECCrefPrivateKey* privateKey);

}  // namespace ztkdm
