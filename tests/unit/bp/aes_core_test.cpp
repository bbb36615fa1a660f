// The AES-128 block cipher: the FIPS-197 examples, and (where OpenSSL is
// built) random keys and blocks against OpenSSL's AES-128-ECB, both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "soft/AesCore.h"
#include "hex_bytes.h"

#ifdef BP_TEST_OPENSSL
#include <openssl/evp.h>

#include "cipher_oracle.h"
#endif

namespace {

using namespace hexbytes;

// Encrypts one 16-byte block with a key schedule built anew for each call, so no state passes from
// one block to the next.
Bytes Encrypt(const Bytes& key, const Bytes& in) {
    aes_ctx ctx{};
    EXPECT_TRUE(aes_enc_key(key.data(), 16, &ctx));
    Bytes out(16);
    aes_enc_blk(in.data(), out.data(), &ctx);
    return out;
}

// Decryption needs its own schedule from aes_dec_key. The block is taken by value, so working in
// place changes only the local copy and also checks that input and output may be the same buffer.
Bytes Decrypt(const Bytes& key, Bytes in) {
    aes_ctx ctx{};
    EXPECT_TRUE(aes_dec_key(key.data(), 16, &ctx));
    aes_dec_blk(in.data(), in.data(), &ctx);  // in place
    return in;
}

TEST(AesCore, Fips197Examples) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encrypt(Hex(c.key), Hex(c.plain)), Hex(c.cipher)) << c.key;
        EXPECT_EQ(Decrypt(Hex(c.key), Hex(c.cipher)), Hex(c.plain)) << c.key;
    }
    aes_ctx ctx{};
    EXPECT_TRUE(aes_enc_key(Hex(cases[0].key).data(), 16, &ctx));
    // A 16-byte key means 10 rounds; the block size is in bytes.
    EXPECT_EQ(ctx.n_rnd, 10u);
    EXPECT_EQ(ctx.n_blk, 16u);
    // The key schedules refuse the lengths 24 and 0, although AES itself also defines 24-byte
    // keys.
    const uint8_t key24[24] = {};
    EXPECT_FALSE(aes_enc_key(key24, 24, &ctx));
    EXPECT_FALSE(aes_dec_key(key24, 0, &ctx));
}

#ifdef BP_TEST_OPENSSL
Bytes OpenSsl(const Bytes& key, const Bytes& in, bool encrypt) {
    // ECB uses no IV, hence the null pointer.
    return ztkdm::test::Evp(EVP_aes_128_ecb(), key, nullptr, in, encrypt);
}

TEST(AesCore, RandomBlocksMatchOpenSsl) {
    // The fixed seed gives the same keys and blocks on every run, so the round number printed on
    // failure is enough to find the case again.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        Bytes key(16), block(16);
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(Encrypt(key, block), OpenSsl(key, block, true)) << i;
        // The random block is decrypted as it stands, not the ciphertext from the line above:
        // under any key every 16-byte value is a valid ciphertext block.
        ASSERT_EQ(Decrypt(key, block), OpenSsl(key, block, false)) << i;
    }
}
#endif

}  // namespace
