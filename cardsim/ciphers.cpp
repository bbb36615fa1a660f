#include "ciphers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace cardsim {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The ECB cipher of the family and the key bytes OpenSSL takes for it.
const EVP_CIPHER* ecbCipher(CipherFamily f, std::size_t keyLength) {
    switch (f) {
    case CipherFamily::Sm1: return keyLength == 32 ? EVP_aes_256_ecb() : EVP_aes_128_ecb();
    case CipherFamily::Ssf33: return EVP_aria_128_ecb();
    case CipherFamily::Sm4: return EVP_sm4_ecb();
    case CipherFamily::Alg800: return EVP_des_ede_ecb();
    case CipherFamily::Alg4000: return EVP_des_ede3_ecb();
    case CipherFamily::Alg2000: return EVP_camellia_128_ecb();
    }
    return nullptr;
}

// One ECB pass over whole blocks, in place.
bool ecb(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::size_t n) {
    if (n == 0) return true;
    int out = 0;
    return EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(n)) == 1 &&
           static_cast<std::size_t>(out) == n;
}

}  // namespace

std::size_t sm1KeyLength(const KeyBytes& key) {
    const auto& b = key.bytes();
    return std::all_of(b.begin() + 16, b.end(), [](std::uint8_t v) { return v == 0; }) ? 16 : 32;
}

bool runCipher(CipherFamily family, bool encrypt, const CipherKey& key, const std::uint8_t* iv,
               std::span<std::uint8_t> data) {
    const std::size_t block = blockSize(family);
    if (data.size() % block != 0) return false;

    // The key as OpenSSL takes it; the 0x4000 family adds K3 = K1 XOR K2.
    std::array<std::uint8_t, 32> material{};
    const auto& k = key.bytes.bytes();
    const std::size_t length = family == CipherFamily::Sm1 ? key.length : 16;
    std::copy_n(k.begin(), length, material.begin());
    if (family == CipherFamily::Alg4000) {
        for (std::size_t i = 0; i < 8; ++i) material[16 + i] = k[i] ^ k[8 + i];
    }

    Ctx ctx(EVP_CIPHER_CTX_new());
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx.get(), ecbCipher(family, length), nullptr, material.data(),
                                nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
    OPENSSL_cleanse(material.data(), material.size());
    if (!ok) return false;
    if (iv == nullptr) return ecb(ctx.get(), data.data(), data.size());

    // CBC, one block at a time over the ECB primitive.
    std::array<std::uint8_t, 16> chain{};
    std::array<std::uint8_t, 16> saved{};
    std::copy_n(iv, block, chain.begin());
    for (std::size_t at = 0; ok && at < data.size(); at += block) {
        std::uint8_t* b = data.data() + at;
        if (encrypt) {
            for (std::size_t i = 0; i < block; ++i) b[i] ^= chain[i];
            ok = ecb(ctx.get(), b, block);
            std::copy_n(b, block, chain.begin());
        } else {
            std::copy_n(b, block, saved.begin());
            ok = ecb(ctx.get(), b, block);
            for (std::size_t i = 0; i < block; ++i) b[i] ^= chain[i];
            chain = saved;
        }
    }
    return ok;
}

}  // namespace cardsim
