// RSA keys from OpenSSL in the API's records, and the request frames of the
// RSA commands written out here, apart from the library: the operand
// layouts (reversed, 32-bit words, 16-bit words) and the reduction
// constants of 1024-bit keys computed with OpenSSL's big numbers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_words.h"
#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test::rsa {

// The last n bytes of a big-endian field, least significant first.
inline Bytes LowReversed(const uint8_t* field, size_t size, size_t n) {
    Bytes b(field + size - n, field + size);
    std::reverse(b.begin(), b.end());
    return b;
}
inline Bytes Reversed(const uint8_t* p, size_t n) { return LowReversed(p, n, n); }
// Each 4-byte group reversed in place.
inline Bytes Groups32(const uint8_t* p, size_t n) {
    Bytes b(p, p + n);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}
// 4-byte groups from the end of the field, each g0 g1 g2 g3 as g1 g0 g3 g2.
inline Bytes Words16(const uint8_t* p, size_t n) {
    Bytes b;
    for (size_t k = n; k >= 4; k -= 4) {
        const uint8_t* g = p + k - 4;
        b.insert(b.end(), {g[1], g[0], g[3], g[2]});
    }
    return b;
}
inline Bytes Padded(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

inline Bytes Bits32(uint32_t bits) { return W32({bits}); }

// The whole records in the byte-reversed and the 32-bit-word layout.
template <Bytes (*Field)(const uint8_t*, size_t)>
Bytes PublicRecordAs(const RSArefPublicKey& k) {
    return Bits32(k.bits) + Field(k.m, sizeof k.m) + Field(k.e, sizeof k.e);
}
template <Bytes (*Field)(const uint8_t*, size_t)>
Bytes PrivateRecordAs(const RSArefPrivateKey& k) {
    return Bits32(k.bits) + Field(k.m, 256) + Field(k.e, 256) + Field(k.d, 256) +
           Field(k.prime[0], 128) + Field(k.prime[1], 128) + Field(k.pexp[0], 128) +
           Field(k.pexp[1], 128) + Field(k.coef, 128);
}
// The 16-bit family's records: a u16 bit count, then the fields.
inline Bytes PublicWordform(const RSArefPublicKey& k) {
    return W16({k.bits}) + Words16(k.m, 256) + Words16(k.e, 256);
}
inline Bytes PrivateWordform(const RSArefPrivateKey& k) {
    return W16({k.bits}) + Words16(k.m, 256) + Words16(k.e, 256) + Words16(k.d, 256) +
           Words16(k.prime[0], 128) + Words16(k.prime[1], 128) + Words16(k.pexp[0], 128) +
           Words16(k.pexp[1], 128) + Words16(k.coef, 128);
}

// floor(2^shift / v) as `bytes` little-endian bytes.
inline Bytes Quotient(const uint8_t* bigEndian, size_t n, int shift, size_t bytes) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* v = BN_bin2bn(bigEndian, static_cast<int>(n), nullptr);
    BIGNUM* one = BN_new();
    BIGNUM* q = BN_new();
    BN_one(one);
    BN_lshift(one, one, shift);
    BN_div(q, nullptr, one, v, ctx);
    Bytes out(bytes);
    EXPECT_GT(BN_bn2lebinpad(q, out.data(), static_cast<int>(bytes)), 0);
    BN_free(q);
    BN_free(one);
    BN_free(v);
    BN_CTX_free(ctx);
    return out;
}
// floor(2^2067 / n): 136 bytes.
inline Bytes ConstantPublic(const RSArefPublicKey& k) { return Quotient(k.m, 256, 2067, 136); }
// floor(2^1043 / p) + floor(2^1043 / q) * 2^532: 136 bytes.
inline Bytes ConstantPrimes(const RSArefPrivateKey& k) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* sum = BN_new();
    BIGNUM* top = BN_new();
    BIGNUM* part = BN_new();
    BN_zero(sum);
    for (int i = 0; i < 2; ++i) {
        BIGNUM* p = BN_bin2bn(k.prime[i], 128, nullptr);
        BN_one(top);
        BN_lshift(top, top, 1043);
        BN_div(part, nullptr, top, p, ctx);
        BN_lshift(part, part, 532 * i);
        BN_add(sum, sum, part);
        BN_free(p);
    }
    Bytes out(136);
    EXPECT_GT(BN_bn2lebinpad(sum, out.data(), 136), 0);
    BN_free(part);
    BN_free(top);
    BN_free(sum);
    BN_CTX_free(ctx);
    return out;
}

// A key from OpenSSL in the API's records (numbers right-aligned).
struct Key {
    RSArefPublicKey pub{};
    RSArefPrivateKey priv{};
};

inline void PutNumber(EVP_PKEY* pkey, const char* name, uint8_t* field, size_t size) {
    BIGNUM* v = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, name, &v), 1) << name;
    ASSERT_GT(BN_bn2binpad(v, field, static_cast<int>(size)), 0);
    BN_clear_free(v);
}

inline Key MakeKey(unsigned bits) {
    Key k;
    EVP_PKEY* pkey = EVP_RSA_gen(bits);
    EXPECT_NE(pkey, nullptr);
    if (pkey == nullptr) return k;
    RSArefPrivateKey& p = k.priv;
    p.bits = bits;
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_N, p.m, 256);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_E, p.e, 256);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_D, p.d, 256);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, p.prime[0], 128);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, p.prime[1], 128);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, p.pexp[0], 128);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, p.pexp[1], 128);
    PutNumber(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, p.coef, 128);
    EVP_PKEY_free(pkey);
    std::memcpy(&k.pub, &p, sizeof k.pub);
    return k;
}

// One key of each size for the whole test program (generation is slow).
inline const Key& Key1024() {
    static const Key k = MakeKey(1024);
    return k;
}
inline const Key& Key2048() {
    static const Key k = MakeKey(2048);
    return k;
}

// One module whose card type is `type`, named as RefineDeviceType reads it.
inline std::string ProfileFor(uint32_t type, const std::string& extra = "") {
    struct Row {
        uint32_t type;
        const char* body;
    };
    static const Row rows[] = {
        {1, "class=1\n"},
        {3, "class=1\nname=KV13\n"},
        {50, "class=50\n"},
        {53, "class=50\nname=KV16-XD\n"},
        {90, "class=91\nname=KV19-XPD\n"},
        {91, "class=91\n"},
        {93, "class=91\nname=KV19-XD\n"},
        {120, "class=121\nname=KV22-XPD\n"},
        {121, "class=121\n"},
        {123, "class=121\nname=KV22-XD\n"},
        {160, "class=91\nname=KV26-XPD\n"},
        {163, "class=91\nname=KV26-XD\n"},
    };
    for (const Row& r : rows)
        if (r.type == type) return std::string("[module]\n") + r.body + extra;
    ADD_FAILURE() << "no profile for type " << type;
    return "";
}

inline bool Is16(uint32_t type) { return type == 50 || type == 53; }

// (command, bytes, capacity) of each frame sent, in the family of the card type.
struct FrameId {
    uint32_t command;
    size_t bytes;
    uint32_t capacity;  // reply words
    bool operator==(const FrameId&) const = default;
};
inline std::vector<FrameId> Ids(const std::vector<Bytes>& frames, bool word16) {
    std::vector<FrameId> ids;
    for (const Bytes& f : frames)
        ids.push_back({CommandOf(f, word16), f.size(), word16 ? Word16(f, 1) : Word32(f, 1)});
    return ids;
}
inline void PrintTo(const FrameId& f, std::ostream* os) {
    *os << "{0x" << std::hex << f.command << std::dec << ", " << f.bytes << ", " << f.capacity
        << "}";
}

}  // namespace ztkdm::test::rsa
