// OpenSSL's SM2 as a test oracle, apart from the library and from the card
// stand-in: key pairs, D·G, signatures over a raw 32-byte digest (no Z, no
// hashing), encryption, and the DER forms OpenSSL uses (ECDSA-Sig-Value;
// the ciphertext SEQUENCE {INTEGER x, INTEGER y, OCTET STRING M, OCTET
// STRING C}) next to the plain r || s and x, y, M, C; the user digest Z and
// the SM2 key exchange, from EC_POINT and BIGNUM arithmetic and SM3.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// SM3 of data.
inline Bytes Sm3(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr), 1);
    EXPECT_EQ(n, 32u);
    return out;
}

// Z = SM3(ENTL || id || a || b || xG || yG || px || py), ENTL the bit length
// of id in two big-endian bytes; the curve constants are read from
// OpenSSL's SM2 group.
inline Bytes Z(const Bytes& id, const Bytes& px, const Bytes& py) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* p = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    BIGNUM* gx = BN_new();
    BIGNUM* gy = BN_new();
    EXPECT_EQ(EC_GROUP_get_curve(g, p, a, b, nullptr), 1);
    EXPECT_EQ(EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx, gy, nullptr), 1);
    EXPECT_LT(id.size(), 8192u) << "ENTL holds the bit length in 16 bits";
    const size_t bits = id.size() * 8;
    const Bytes entl{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    const Bytes z = Sm3(Cat({entl, id, BnBytes(a), BnBytes(b), BnBytes(gx), BnBytes(gy), px, py}));
    BN_free(gy);
    BN_free(gx);
    BN_free(b);
    BN_free(a);
    BN_free(p);
    EC_GROUP_free(g);
    return z;
}

// The key derivation: SM3(z || ct) for ct = 1, 2, ... (32-bit big-endian),
// concatenated and cut to ceil(keyBits / 8) bytes; the bits of the last
// byte past keyBits are left as they are.
inline Bytes Kdf(const Bytes& z, uint32_t keyBits) {
    const size_t length = (static_cast<size_t>(keyBits) + 7) / 8;
    Bytes out;
    for (uint32_t ct = 1; out.size() < length; ++ct) {
        const Bytes counter{static_cast<uint8_t>(ct >> 24), static_cast<uint8_t>(ct >> 16),
                            static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)};
        const Bytes block = Sm3(Cat({z, counter}));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

// The SM2 key exchange on OpenSSL's SM2 group (cofactor 1, w = 127), from
// one side: own private key d and random r, the peer's public key and its
// R, and the two user digests, the sponsor's first. The key is
// KDF(xU || yU || Z_sponsor || Z_responder) with
//   x̄(P) = 2^127 + (xP mod 2^127),  t = (d + x̄(r·G)·r) mod n,
//   U = t·(P_peer + x̄(R_peer)·R_peer),
// the same for both roles (sponsor only names the side; the digests come in
// the same order either way). {} and a test failure when a peer point is
// not on the curve or U is the point at infinity.
inline Bytes KeyExchange([[maybe_unused]] bool sponsor, const Bytes& d, const Bytes& r,
                         const Bytes& peerX, const Bytes& peerY, const Bytes& peerRX,
                         const Bytes& peerRY, const Bytes& zSponsor, const Bytes& zResponder,
                         uint32_t keyBits) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX* ctx = BN_CTX_new();
    BN_CTX_start(ctx);
    auto bn = [&](const Bytes& v) {
        BIGNUM* out = BN_CTX_get(ctx);
        BN_bin2bn(v.data(), static_cast<int>(v.size()), out);
        return out;
    };
    const BIGNUM* n = EC_GROUP_get0_order(g);
    BIGNUM* bd = bn(d);
    BIGNUM* br = bn(r);
    BIGNUM* x = BN_CTX_get(ctx);
    BIGNUM* y = BN_CTX_get(ctx);
    BIGNUM* t = BN_CTX_get(ctx);
    // x̄ of a point's x, in place: its low 127 bits, and bit 127 set.
    auto xBar = [](BIGNUM* v) {
        Bytes b = BnBytes(v);
        std::fill(b.begin(), b.begin() + 16, 0);
        b[16] |= 0x80;
        return BN_bin2bn(b.data(), 32, v) != nullptr;
    };
    EC_POINT* own = EC_POINT_new(g);
    EC_POINT* peer = EC_POINT_new(g);
    EC_POINT* peerR = EC_POINT_new(g);
    EC_POINT* sum = EC_POINT_new(g);
    EC_POINT* u = EC_POINT_new(g);
    Bytes key;
    // The affine setters refuse a point off the curve.
    const bool ok = EC_POINT_set_affine_coordinates(g, peer, bn(peerX), bn(peerY), ctx) == 1 &&
                    EC_POINT_set_affine_coordinates(g, peerR, bn(peerRX), bn(peerRY), ctx) == 1 &&
                    EC_POINT_mul(g, own, br, nullptr, nullptr, ctx) == 1 &&
                    EC_POINT_get_affine_coordinates(g, own, x, nullptr, ctx) == 1 && xBar(x) &&
                    BN_mod_mul(t, x, br, n, ctx) == 1 && BN_mod_add(t, t, bd, n, ctx) == 1 &&
                    EC_POINT_get_affine_coordinates(g, peerR, x, nullptr, ctx) == 1 && xBar(x) &&
                    EC_POINT_mul(g, sum, nullptr, peerR, x, ctx) == 1 &&
                    EC_POINT_add(g, sum, sum, peer, ctx) == 1 &&
                    EC_POINT_mul(g, u, nullptr, sum, t, ctx) == 1 &&
                    EC_POINT_is_at_infinity(g, u) == 0 &&
                    EC_POINT_get_affine_coordinates(g, u, x, y, ctx) == 1;
    EXPECT_TRUE(ok) << "key exchange refused by OpenSSL";
    if (ok) key = Kdf(Cat({BnBytes(x), BnBytes(y), zSponsor, zResponder}), keyBits);
    BN_clear(t);
    BN_clear(bd);
    BN_clear(br);
    EC_POINT_clear_free(u);
    EC_POINT_free(sum);
    EC_POINT_free(peerR);
    EC_POINT_free(peer);
    EC_POINT_clear_free(own);
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    EC_GROUP_free(g);
    return key;
}

}  // namespace ztkdm::test::sm2
