// Software SHA-1, SHA-224/256 and SHA-384/512 (FIPS 180-4), streamed over a
// caller-owned context. Updates take the data first and the context last;
// finals take the digest buffer first. The finals leave the context in its
// final state (they do not clear it); its owner wipes it before freeing.
#pragma once

#include <cstdint>

#include "crypto/hash_contexts.h"

namespace ztkdm {

inline constexpr uint32_t SHA1_DIGEST_LENGTH = 20;
inline constexpr uint32_t SHA224_DIGEST_LENGTH = 28;
inline constexpr uint32_t SHA256_DIGEST_LENGTH = 32;
inline constexpr uint32_t SHA384_DIGEST_LENGTH = 48;
inline constexpr uint32_t SHA512_DIGEST_LENGTH = 64;

void SHA1_Soft_Init(Sha1SoftContext* context);
void SHA1_Soft_Update(const uint8_t* data, uint32_t length, Sha1SoftContext* context);
void SHA1_Soft_Final(uint8_t* digest, Sha1SoftContext* context);
// Compresses the block held in W as 16 message words (word 0 first).
void SHA1_Soft_Compress(Sha1SoftContext* context);

void SHA224_Soft_Init(Sha256SoftContext* context);
void SHA256_Soft_Init(Sha256SoftContext* context);
void SHA256_Soft_Update(const uint8_t* data, uint32_t length, Sha256SoftContext* context);
// Pads, compresses and writes the first digestLength bytes of H, big-endian
// (at most 32).
void SHA256_Soft_End(uint8_t* digest, Sha256SoftContext* context, uint32_t digestLength);
void SHA224_Soft_Final(uint8_t* digest, Sha256SoftContext* context);
void SHA256_Soft_Final(uint8_t* digest, Sha256SoftContext* context);
void SHA256_Soft_Compress(Sha256SoftContext* context);

void SHA384_Soft_Init(Sha512SoftContext* context);
void SHA512_Soft_Init(Sha512SoftContext* context);
void SHA512_Soft_Update(const uint8_t* data, uint32_t length, Sha512SoftContext* context);
// As SHA256_Soft_End, at most 64 bytes.
void SHA512_Soft_End(uint8_t* digest, Sha512SoftContext* context, uint32_t digestLength);
void SHA384_Soft_Final(uint8_t* digest, Sha512SoftContext* context);
void SHA512_Soft_Final(uint8_t* digest, Sha512SoftContext* context);
void SHA512_Soft_Compress(Sha512SoftContext* context);

}  // namespace ztkdm
