// RSA frames of the stand-in's tests: the operand forms written out
// independently of the stand-in (byte-reversed, 32-bit words, 16-bit words,
// as is), the card records and the reduction constants of an OpenSSL key
// pair, and 16-bit frames.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"
#include "sm2_frame_bytes.h"

namespace cardsim::test::rsa {

using cardsim::test::Bytes;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn bn(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// v as n big-endian bytes.
inline Bytes be(const BIGNUM* v, std::size_t n) {
    Bytes b(n);
    if (BN_bn2binpad(v, b.data(), static_cast<int>(n)) != static_cast<int>(n)) b.clear();
    return b;
}

// Bytes right-aligned in a field of n (cut to their last n).
inline Bytes field(const Bytes& v, std::size_t n) {
    Bytes f(n, 0);
    const std::size_t k = std::min(n, v.size());
    std::copy(v.end() - static_cast<std::ptrdiff_t>(k), v.end(),
              f.end() - static_cast<std::ptrdiff_t>(k));
    return f;
}

inline Bytes w16(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (std::uint32_t w : words) {
        out.push_back(static_cast<std::uint8_t>(w));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

inline std::uint32_t u16At(const Bytes& b, std::size_t at) {
    if (b.size() < at + 2) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

// ---- frames

// The frame of a request: 32-bit, 16-bit (the Wordform form's 8-byte
// header) or 16-bit with the RevForm form's 16-byte header.
enum class Frame { W32, W16, Rev16 };

inline std::size_t headerBytes(Frame f) { return f == Frame::W16 ? 8 : 16; }
inline std::size_t unit(Frame f) { return f == Frame::W32 ? 4 : 2; }

inline Bytes request(Frame f, std::uint32_t capacity, std::uint32_t command,
                     const std::vector<std::uint32_t>& params, const Bytes& body) {
    std::size_t head = f == Frame::W32 ? 4 * (3 + params.size()) : 2 * (3 + params.size());
    if (f == Frame::Rev16) head = 16;
    const auto total = static_cast<std::uint32_t>((head + body.size()) / unit(f));
    std::vector<std::uint32_t> words{total, capacity, command};
    words.insert(words.end(), params.begin(), params.end());
    Bytes h;
    for (std::uint32_t w : words) {
        const Bytes b = f == Frame::W32 ? w32({w}) : w16({w});
        h.insert(h.end(), b.begin(), b.end());
    }
    h.resize(head, 0);  // the RevForm form's reserved bytes
    return cat({h, body});
}

inline std::uint32_t statusOf(Frame f, const Bytes& reply) {
    return f == Frame::W32 ? word(reply, 1) : u16At(reply, 2);
}

// ---- operand forms

enum class Form { Rev, Words, Card16, Plain };

inline Bytes reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

// 4-byte groups from the end, least significant first, each as g1 g0 g3 g2.
inline Bytes card16(const Bytes& b) {
    Bytes out(b.size());
    const std::size_t n = b.size();
    for (std::size_t k = 0; 4 * k + 4 <= n; ++k) {
        const std::size_t g = n - 4 - 4 * k;
        out[4 * k] = b[g + 1];
        out[4 * k + 1] = b[g];
        out[4 * k + 2] = b[g + 3];
        out[4 * k + 3] = b[g + 2];
    }
    return out;
}

// A big-endian number in the card form; its own inverse in every form.
inline Bytes toForm(Form f, const Bytes& b) {
    switch (f) {
        case Form::Rev:
            return reversed(b);
        case Form::Words:
            return swap32(b);
        case Form::Card16:
            return card16(b);
        case Form::Plain:
            break;
    }
    return b;
}

// ---- key pairs

// A pair in the API record's fields: n, e, d in 256 bytes, p, q, dp, dq,
// qinv in 128, big-endian, right-aligned.
struct Key {
    std::uint32_t bits = 0;
    Bytes n, e, d, p, q, dp, dq, qinv;
    std::size_t bytes() const { return bits / 8; }
    std::vector<const Bytes*> fields() const { return {&n, &e, &d, &p, &q, &dp, &dq, &qinv}; }
};

inline Key newKey(unsigned bits) {
    Key k;
    k.bits = bits;
    EVP_PKEY* pkey = EVP_RSA_gen(bits);
    const struct {
        const char* name;
        Bytes* out;
        std::size_t size;
    } parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, &k.n, 256},
        {OSSL_PKEY_PARAM_RSA_E, &k.e, 256},
        {OSSL_PKEY_PARAM_RSA_D, &k.d, 256},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p, 128},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q, 128},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dp, 128},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dq, 128},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.qinv, 128},
    };
    for (const auto& part : parts) {
        BIGNUM* v = nullptr;
        if (pkey != nullptr && EVP_PKEY_get_bn_param(pkey, part.name, &v) == 1)
            *part.out = be(v, part.size);
        BN_free(v);
    }
    EVP_PKEY_free(pkey);
    return k;
}

// The same pair with p and q exchanged (so that p < q when it was p > q),
// its CRT values recomputed.
inline Key swappedPrimes(const Key& k) {
    Key s = k;
    std::swap(s.p, s.q);
    std::swap(s.dp, s.dq);
    BN_CTX* ctx = BN_CTX_new();
    Bn inv(BN_mod_inverse(nullptr, bn(s.q).get(), bn(s.p).get(), ctx));
    BN_CTX_free(ctx);
    s.qinv = be(inv.get(), 128);
    return s;
}

inline Key fromSim(const RsaKeyPair& p) {
    return {p.bits,          field(p.n, 256),  field(p.e, 256),  field(p.d, 256),   field(p.p, 128),
            field(p.q, 128), field(p.dp, 128), field(p.dq, 128), field(p.qinv, 128)};
}

inline RsaKeyPair toSim(const Key& k) {
    return {k.bits, k.n, k.e, k.d, k.p, k.q, k.dp, k.dq, k.qinv};
}

// The key record in a form: bits (u16 in the 16-bit-word form, else u32),
// then n, e (public) or every field.
inline Bytes record(const Key& k, Form f, bool priv) {
    Bytes out = f == Form::Card16 ? w16({k.bits}) : w32({k.bits});
    const auto fields = k.fields();
    for (std::size_t i = 0; i < (priv ? 8u : 2u); ++i) {
        const Bytes v = toForm(f, *fields[i]);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

inline Key fromRecord(const Bytes& r, Form f, bool priv) {
    Key k;
    const std::size_t at = f == Form::Card16 ? 2 : 4;
    k.bits = f == Form::Card16 ? u16At(r, 0) : word(r, 0);
    std::size_t off = at;
    Bytes* out[] = {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv};
    for (std::size_t i = 0; i < (priv ? 8u : 2u); ++i) {
        const std::size_t n = i < 3 ? 256 : 128;
        *out[i] = toForm(f, slice(r, off, n));
        off += n;
    }
    return k;
}

// ---- the oracle

// A random input below the key's modulus (its top bit clear).
inline Bytes randomBelow(const Key& k) {
    Bytes x(k.bytes());
    RAND_bytes(x.data(), static_cast<int>(x.size()));
    x[0] &= 0x7F;
    return x;
}

// x^v mod n, as n's bytes.
inline Bytes modExp(const Bytes& x, const Bytes& v, const Bytes& n, std::size_t bytes) {
    BN_CTX* ctx = BN_CTX_new();
    Bn y(BN_new());
    BN_mod_exp(y.get(), bn(x).get(), bn(v).get(), bn(n).get(), ctx);
    BN_CTX_free(ctx);
    return be(y.get(), bytes);
}

// floor(2^power / v) + floor(2^power / w) · 2^shift, 136 bytes little-endian.
inline Bytes constant(int power, const Bytes& v, const Bytes* w = nullptr, int shift = 0) {
    BN_CTX* ctx = BN_CTX_new();
    Bn two(BN_new()), q(BN_new()), r(BN_new());
    BN_set_bit(two.get(), power);
    BN_div(q.get(), nullptr, two.get(), bn(v).get(), ctx);
    if (w != nullptr) {
        BN_div(r.get(), nullptr, two.get(), bn(*w).get(), ctx);
        BN_lshift(r.get(), r.get(), shift);
        BN_add(q.get(), q.get(), r.get());
    }
    BN_CTX_free(ctx);
    Bytes out(136);
    BN_bn2lebinpad(q.get(), out.data(), 136);
    return out;
}

// The public constant floor(2^2067 / n) and the primes' floor(2^1043 / p) +
// floor(2^1043 / q) · 2^532 of a 1024-bit key.
inline Bytes constantPublic(const Key& k) { return constant(2067, k.n); }
inline Bytes constantPrimes(const Key& k) { return constant(1043, k.p, &k.q, 532); }

}  // namespace cardsim::test::rsa
