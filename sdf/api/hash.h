// The hash functions behind SDF_HashInit, SDF_HashUpdate, SDF_HashFinal and
// SDF_CalculateHMAC: the session's running hash, the table of algorithms,
// and the SM3 path that runs on the card or in software.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/sm3_commands.h"
#include "context/contexts.h"

namespace ztkdm {

// One row per hash algorithm identifier.
struct HashAlgorithm {
    uint32_t algId;
    uint32_t digestLength;
    uint32_t blockLength;  // of HMAC
    // The software context and its functions; SM3 goes through its own path
    // (SM3_Init and friends), which picks card or software.
    size_t contextSize;
    void (*init)(void* context);
    void (*update)(void* context, const uint8_t* data, uint32_t length);
    void (*final)(void* context, uint8_t* digest);
};

// The row of an identifier, or null when it is not a hash algorithm.
const HashAlgorithm* FindHashAlgorithm(uint32_t algId);

constexpr uint32_t kMaxDigestLength = 64;
constexpr uint32_t kMaxHashBlockLength = 128;

// Frees the session's running hash (if any) and clears its pointer.
void EndHash(SessionContext* session);
// Wipe and free a running hash or a backup state (null is fine).
void DestroyHashContext(HashContext* hash);
void DestroyBackupState(BackupState* backup);

// The hash functions on a live session (the exported ones check the handle).
uint32_t HashInit(SessionContext* session, uint32_t algId, const ECCrefPublicKey* publicKey,
                  const uint8_t* id, uint32_t idLength);
uint32_t HashUpdate(SessionContext* session, const uint8_t* data, uint32_t length);
uint32_t HashFinal(SessionContext* session, uint8_t* digest, uint32_t* digestLength);
uint32_t CalculateHMAC(SessionContext* session, uint32_t algId, const uint8_t* key,
                       uint32_t keyLength, const uint8_t* data, uint32_t dataLength,
                       uint8_t* mac, uint32_t* macLength);

// ---- SM3 on the card or in software ----

// Identifiers of this many bytes or more are refused.
constexpr uint32_t kSm2IdLengthLimit = 8192;

// True when SM3 on this device runs on the card, as its card generation
// says (see SelectCardGeneration).
bool CardRunsSm3(const DeviceContext& device);

// The SM3 path of the hash functions: the state is the one of the
// session's HashContext, which SM3_Init allocates.
uint32_t SM3_Init(SessionContext* session, const ECCrefPublicKey* publicKey, const uint8_t* id,
                  uint32_t idLength);
uint32_t SM3_Update(SessionContext* session, const uint8_t* data, uint32_t length);
uint32_t SM3_Final(SessionContext* session, uint8_t* digest);

// Card SM3 from the start, with Z first when a public key is given (the
// card commands are in backends/sm3_commands.h).
uint32_t SM3_DSP_Init(SessionContext* session, const ECCrefPublicKey* publicKey,
                      const uint8_t* id, uint32_t idLength);
// Z of the key and identifier with the card's SM3, into the 32 bytes of z.
uint32_t SM2_DSP_GetZa(SessionContext* session, const ECCrefPublicKey* publicKey,
                       const uint8_t* id, uint32_t idLength, uint8_t* z);

}  // namespace ztkdm
