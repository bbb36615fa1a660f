// AES-128 (FIPS-197) block cipher: key expansion into an encryption and a
// decryption schedule, and one 16-byte block at a time. Only 16-byte keys
// are expanded; in and out may be the same buffer.
#pragma once

#include <cstdint>

struct aes_ctx {
    uint32_t k_sch[44];  // round keys, four words per round, first to last
    uint32_t n_rnd;      // 10
    uint32_t n_blk;      // 16: the block length in bytes
};

// False for any key length other than 16 (nothing written).
bool aes_enc_key(const uint8_t* key, uint32_t keyLength, aes_ctx* ctx);
bool aes_dec_key(const uint8_t* key, uint32_t keyLength, aes_ctx* ctx);
void aes_enc_blk(const uint8_t* in, uint8_t* out, const aes_ctx* ctx);
void aes_dec_blk(const uint8_t* in, uint8_t* out, const aes_ctx* ctx);
