// Software SM3 (GB/T 32905) over a caller-owned context, and the SM2 user
// digest Z (GM/T 0003, GM/T 0009) that an SM3 hash started with a public key
// absorbs before the message.
#pragma once

#include <cstdint>

#include "crypto/hash_contexts.h"
#include "sdf.h"

namespace ztkdm {

inline constexpr uint32_t SM3_DIGEST_LENGTH = 32;

// The identifier used when the caller gives none: "1234567812345678", no
// terminator hashed.
inline constexpr uint8_t DEFAULT_SM2_ID[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                               '1', '2', '3', '4', '5', '6', '7', '8'};
inline constexpr uint32_t DEFAULT_SM2_ID_LENGTH = 16;

// The longest identifier whose bit length fits the 16-bit ENTL field.
inline constexpr uint32_t SM2_MAX_ID_LENGTH = 8191;

// a, b, Gx, Gy of the recommended 256-bit curve, 32 bytes each, big-endian,
// in the order the Z message takes them.
struct Sm2CurveConstants {
    uint8_t a[32];
    uint8_t b[32];
    uint8_t Gx[32];
    uint8_t Gy[32];
};
extern const Sm2CurveConstants kSm2Curve;

// Starts a hash. With a public key, Z of that key and identifier (the
// default identifier when id is null or idLength is 0) is absorbed first.
// False only when Z is refused (see SM2_ComputeZ); the context is then left
// zeroed and must not be used.
bool SM3_Soft_Init(Sm3SoftContext* context, const ECCrefPublicKey* publicKey,
                   const uint8_t* id, uint32_t idLength);
void SM3_Soft_Update(Sm3SoftContext* context, const uint8_t* data, uint32_t length);
// Writes the 32-byte digest, then overwrites the whole context with zeros.
void SM3_Soft_Final(Sm3SoftContext* context, uint8_t* digest);
// The compression function CF on one block, with the round constants T
// (T[j] is rotated left by j mod 32 in round j). Updates context->V.
void SM3_Soft_Compress(Sm3SoftContext* context, const uint32_t* T, const uint8_t* block);

// Z = SM3(ENTL || id || a || b || Gx || Gy || x || y) into the 32 bytes of z.
// False (z untouched) for a null key, a null id with a nonzero length, or an
// identifier longer than SM2_MAX_ID_LENGTH bytes.
[[nodiscard]] bool SM2_ComputeZ(const ECCrefPublicKey* publicKey, const uint8_t* id,
                                uint32_t idLength, uint8_t* z);

}  // namespace ztkdm
