// OpenSSL computing what the stand-in computes: real SM4, and the stand-in
// ciphers of the other families (SM1 as AES, SSF33 as ARIA-128, 0x2000 as
// Camellia-128, 0x800 as two-key and 0x4000 as three-key triple DES with
// K3 = K1 XOR K2), in ECB, CBC, counter mode and CBC MAC.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;

enum class Mode { Ecb, Cbc, Ctr, Mac };

inline uint32_t FamilyBlock(uint32_t family) {
    return family == 0x800 || family == 0x4000 ? 8 : 16;
}

// The OpenSSL cipher of a family in ECB or CBC and the key it takes.
inline const EVP_CIPHER* OracleCipher(uint32_t family, bool cbc, size_t keyLength) {
    switch (family) {
        case 0x100:
            if (keyLength == 32) return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 0x200: return cbc ? EVP_aria_128_cbc() : EVP_aria_128_ecb();
        case 0x400: return cbc ? EVP_sm4_cbc() : EVP_sm4_ecb();
        case 0x2000: return cbc ? EVP_camellia_128_cbc() : EVP_camellia_128_ecb();
        case 0x800: return cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
        case 0x4000: return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
        default: return nullptr;
    }
}

// OpenSSL's own counter mode (a 128-bit big-endian counter) where it has one.
inline const EVP_CIPHER* OracleCtr(uint32_t family, size_t keyLength) {
    switch (family) {
        case 0x100: return keyLength == 32 ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
        case 0x200: return EVP_aria_128_ctr();
        case 0x400: return EVP_sm4_ctr();
        case 0x2000: return EVP_camellia_128_ctr();
        default: return nullptr;
    }
}

inline Bytes OracleKey(uint32_t family, const Bytes& key) {
    if (family != 0x4000) return key;
    Bytes k(key.begin(), key.begin() + 16);
    for (size_t i = 0; i < 8; ++i) k.push_back(static_cast<uint8_t>(key[i] ^ key[8 + i]));
    return k;
}

inline Bytes Evp(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& in,
                 bool encrypt) {
    Bytes out(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Encryption of the input by the family in the mode; the MAC is the last
// CBC block. Counter mode: the block-wide big-endian counter from the IV
// (OpenSSL's for the 16-byte families, built here over ECB for the others).
inline Bytes OracleEncrypt(uint32_t family, Mode mode, const Bytes& key, const Bytes& iv,
                           const Bytes& in) {
    const uint32_t block = FamilyBlock(family);
    const Bytes k = OracleKey(family, key);
    switch (mode) {
        case Mode::Ecb: return Evp(OracleCipher(family, false, key.size()), k, nullptr, in, true);
        case Mode::Cbc: return Evp(OracleCipher(family, true, key.size()), k, iv.data(), in, true);
        case Mode::Mac: {
            const Bytes c = Evp(OracleCipher(family, true, key.size()), k, iv.data(), in, true);
            return Bytes(c.end() - block, c.end());
        }
        case Mode::Ctr: {
            if (const EVP_CIPHER* ctr = OracleCtr(family, key.size()))
                return Evp(ctr, k, iv.data(), in, true);
            Bytes counter(iv.begin(), iv.begin() + block);
            Bytes counters;
            for (size_t done = 0; done < in.size(); done += block) {
                counters.insert(counters.end(), counter.begin(), counter.end());
                for (size_t i = block; i-- > 0;)
                    if (++counter[i] != 0) break;
            }
            const Bytes stream =
                Evp(OracleCipher(family, false, key.size()), k, nullptr, counters, true);
            Bytes out(in.size());
            for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<uint8_t>(in[i] ^ stream[i]);
            return out;
        }
    }
    return {};
}

}  // namespace ztkdm::test
