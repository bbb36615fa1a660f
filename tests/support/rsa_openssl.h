// OpenSSL's RSA as a test oracle, apart from the library and the card
// stand-in: BIGNUMs, RSA keys and their GM/T 0018 records, keys with the
// primes in the other order, and OpenSSL's RSA with a given padding (raw:
// RSA_NO_PADDING; PKCS #1 v1.5: RSA_PKCS1_PADDING).
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdf.h"

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

inline Bn NewBn() { return Bn(BN_new()); }

inline Bn BnFromBytes(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

inline Bytes BnBytes(const BIGNUM* b, size_t length) {
    Bytes out(length);
    EXPECT_EQ(BN_bn2binpad(b, out.data(), static_cast<int>(length)), static_cast<int>(length));
    return out;
}

inline Bn KeyParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &b), 1) << name;
    return Bn(b);
}

// The GM/T 0018 record of an OpenSSL RSA key: factor 1 is p, coefficient 1
// is q^-1 mod p.
inline RSArefPrivateKey RecordOf(const EVP_PKEY* key) {
    RSArefPrivateKey r{};
    r.bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key));
    auto put = [&](uint8_t* field, size_t size, const char* name) {
        const Bytes b = BnBytes(KeyParam(key, name).get(), size);
        std::memcpy(field, b.data(), size);
    };
    put(r.m, sizeof r.m, OSSL_PKEY_PARAM_RSA_N);
    put(r.e, sizeof r.e, OSSL_PKEY_PARAM_RSA_E);
    put(r.d, sizeof r.d, OSSL_PKEY_PARAM_RSA_D);
    put(r.prime[0], 128, OSSL_PKEY_PARAM_RSA_FACTOR1);
    put(r.prime[1], 128, OSSL_PKEY_PARAM_RSA_FACTOR2);
    put(r.pexp[0], 128, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    put(r.pexp[1], 128, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    put(r.coef, 128, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return r;
}

inline Pkey GenerateRsa(unsigned bits) {
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// The key of n = p * q, e and d, with dP, dQ and qInv computed for this
// order of the primes.
inline Pkey RsaFromFactors(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const Bn& p,
                           const Bn& q) {
    BnCtx ctx(BN_CTX_new());
    Bn p1 = NewBn(), q1 = NewBn(), dP = NewBn(), dQ = NewBn();
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mod(dP.get(), d, p1.get(), ctx.get());
    BN_mod(dQ.get(), d, q1.get(), ctx.get());
    Bn qInv(BN_mod_inverse(nullptr, q.get(), p.get(), ctx.get()));

    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dP.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dQ.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* out = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(pctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(pctx.get(), &out, EVP_PKEY_KEYPAIR, params), 1);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(out);
}

// The same key with its primes in the other order.
inline Pkey SwapPrimes(const EVP_PKEY* key) {
    const Bn n = KeyParam(key, OSSL_PKEY_PARAM_RSA_N), e = KeyParam(key, OSSL_PKEY_PARAM_RSA_E),
             d = KeyParam(key, OSSL_PKEY_PARAM_RSA_D);
    return RsaFromFactors(n.get(), e.get(), d.get(), KeyParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2),
                          KeyParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1));
}

// A key of exactly `bits` bits with e = 65537 whose first prime has pBits
// bits and the second qBits (pBits + qBits = bits): primes of unequal sizes,
// which OpenSSL's own generation does not make.
inline Pkey RsaWithPrimeSizes(int pBits, int qBits, int bits) {
    BnCtx ctx(BN_CTX_new());
    Bn e = NewBn(), n = NewBn(), p, q;
    BN_set_word(e.get(), RSA_F4);
    for (int tries = 0; tries < 100; ++tries) {
        p = NewBn();
        q = NewBn();
        EXPECT_EQ(BN_generate_prime_ex(p.get(), pBits, 0, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(BN_generate_prime_ex(q.get(), qBits, 0, nullptr, nullptr, nullptr), 1);
        BN_mul(n.get(), p.get(), q.get(), ctx.get());
        Bn g = NewBn(), p1 = NewBn(), q1 = NewBn();
        BN_sub(p1.get(), p.get(), BN_value_one());
        BN_sub(q1.get(), q.get(), BN_value_one());
        Bn phi = NewBn();
        BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
        BN_gcd(g.get(), e.get(), phi.get(), ctx.get());
        if (BN_num_bits(n.get()) != bits || !BN_is_one(g.get())) continue;
        Bn d(BN_mod_inverse(nullptr, e.get(), phi.get(), ctx.get()));
        return RsaFromFactors(n.get(), e.get(), d.get(), p, q);
    }
    ADD_FAILURE() << "no " << bits << "-bit key of " << pBits << " and " << qBits << " bits";
    return nullptr;
}

// OpenSSL's RSA with the given padding: the public operation (encrypt) or
// the private one (decrypt). Empty on failure.
inline Bytes OpenSslRsa(EVP_PKEY* key, bool isPrivate, int padding, const Bytes& in) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const int init =
        isPrivate ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get());
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return {};
    size_t length = 0;
    auto run = [&](uint8_t* out) {
        return isPrivate ? EVP_PKEY_decrypt(ctx.get(), out, &length, in.data(), in.size())
                         : EVP_PKEY_encrypt(ctx.get(), out, &length, in.data(), in.size());
    };
    if (run(nullptr) != 1) return {};
    Bytes out(length);
    if (run(out.data()) != 1) return {};
    out.resize(length);
    return out;
}

}  // namespace ztkdm::test
