// OpenSSL's SM2 as a test oracle, apart from the library and from the card
// stand-in: key pairs, D·G, signatures over a raw 32-byte digest (no Z, no
// hashing), encryption, and the DER forms OpenSSL uses (ECDSA-Sig-Value;
// the ciphertext SEQUENCE {INTEGER x, INTEGER y, OCTET STRING M, OCTET
// STRING C}) next to the plain r || s and x, y, M, C.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ztkdm::test::sm2 {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Pair {
    Bytes d, x, y;  // big-endian, 32 bytes each
};

inline Bytes BnBytes(const BIGNUM* bn) {
    Bytes b(32);
    BN_bn2binpad(bn, b.data(), 32);
    return b;
}

inline Pair NewPair() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM* d = nullptr;
    Bytes pub(65);
    size_t n = 0;
    EXPECT_TRUE(k && EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 &&
                EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                                pub.size(), &n) == 1 &&
                n == 65 && pub[0] == 4);
    Pair p{BnBytes(d), Bytes(pub.begin() + 1, pub.begin() + 33), Bytes(pub.begin() + 33, pub.end())};
    BN_clear_free(d);
    EVP_PKEY_free(k);
    return p;
}

// D·G, computed apart from the card.
inline std::pair<Bytes, Bytes> PublicOf(const Bytes& d) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* p = EC_POINT_new(g);
    BIGNUM* bd = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    EXPECT_EQ(EC_POINT_mul(g, p, bd, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EC_POINT_get_affine_coordinates(g, p, x, y, nullptr), 1);
    std::pair<Bytes, Bytes> out{BnBytes(x), BnBytes(y)};
    BN_free(x);
    BN_free(y);
    BN_clear_free(bd);
    EC_POINT_free(p);
    EC_GROUP_free(g);
    return out;
}

inline EVP_PKEY* Key(const Pair& p, bool withPrivate) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    const Bytes pub = Cat({{0x04}, p.x, p.y});
    BIGNUM* d = BN_bin2bn(p.d.data(), static_cast<int>(p.d.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    if (withPrivate) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_clear_free(d);
    OSSL_PARAM_BLD_free(bld);
    EXPECT_NE(key, nullptr);
    return key;
}

enum class Op { Sign, Verify, Encrypt, Decrypt };

// One OpenSSL operation; Verify gives {1} or {0}, the others their output
// ({} on failure).
inline Bytes Oracle(const Pair& p, Op op, const Bytes& in, const Bytes& sig = {}) {
    EVP_PKEY* key = Key(p, op == Op::Sign || op == Op::Decrypt);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(512);
    size_t n = out.size();
    int r = 0;
    switch (op) {
    case Op::Sign:
        r = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, out.data(), &n, in.data(), in.size()) == 1;
        break;
    case Op::Verify:
        r = EVP_PKEY_verify_init(ctx) == 1 &&
            EVP_PKEY_verify(ctx, sig.data(), sig.size(), in.data(), in.size()) == 1;
        break;
    case Op::Encrypt:
        r = EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size()) == 1;
        break;
    case Op::Decrypt:
        r = EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size()) == 1;
        break;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (op == Op::Verify) return Bytes{static_cast<uint8_t>(r)};
    if (r != 1) return {};
    out.resize(n);
    return out;
}

// DER ECDSA-Sig-Value to and from r || s (64 bytes; {} when not DER).
inline Bytes SigDerToRs(const Bytes& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (s == nullptr) return {};
    Bytes rs = Cat({BnBytes(ECDSA_SIG_get0_r(s)), BnBytes(ECDSA_SIG_get0_s(s))});
    ECDSA_SIG_free(s);
    return rs;
}

inline Bytes RsToSigDer(const uint8_t* r, const uint8_t* s) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

inline Bytes DerItem(uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    if (body.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(body.size()));
    return Cat({out, body});
}

inline Bytes DerInt(const uint8_t* v, size_t n) {
    size_t i = 0;
    while (i + 1 < n && v[i] == 0) ++i;
    Bytes b(v + i, v + n);
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    return DerItem(0x02, b);
}

// An SM2 ciphertext in plain parts: x, y (32 bytes each), M (32), C.
struct CipherParts {
    Bytes x, y, m, c;
};

inline Bytes CipherToDer(const CipherParts& p) {
    return DerItem(0x30, Cat({DerInt(p.x.data(), p.x.size()), DerInt(p.y.data(), p.y.size()),
                              DerItem(0x04, p.m), DerItem(0x04, p.c)}));
}

// The parts of a DER ciphertext (x and y widened to 32 bytes); a malformed
// one gives empty parts and a test failure.
inline CipherParts CipherFromDer(const Bytes& der) {
    CipherParts parts;
    size_t at = 0;
    auto item = [&](uint8_t tag, bool into) {
        if (at + 2 > der.size() || der[at] != tag) {
            ADD_FAILURE() << "not the DER ciphertext expected";
            at = der.size();
            return Bytes{};
        }
        size_t n = der[at + 1];
        at += 2;
        if (n == 0x81 && at < der.size()) n = der[at++];
        if (into) return Bytes{};
        if (n > der.size() - at) n = der.size() - at;
        Bytes b(der.begin() + static_cast<std::ptrdiff_t>(at),
                der.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return b;
    };
    auto number = [](Bytes b) {
        while (b.size() > 32 && b[0] == 0) b.erase(b.begin());
        b.insert(b.begin(), 32 - b.size(), 0);
        return b;
    };
    item(0x30, true);
    parts.x = number(item(0x02, false));
    parts.y = number(item(0x02, false));
    parts.m = item(0x04, false);
    parts.c = item(0x04, false);
    return parts;
}

}  // namespace ztkdm::test::sm2
