/*
 * Does the RSA arithmetic of the simulated cards on raw byte fields, using OpenSSL big numbers.
 * Big-endian input becomes a BIGNUM through bnOf, the result goes back through put, and smart
 * pointers own what lies between, so an early return frees it. On this rest key generation, a
 * consistency check of a key pair, the public and private operations, and two constants made by
 * dividing powers of two. The PKCS#1 functions work on plain bytes and leave the RSA step to the
 * caller. No state is kept between calls.
 */
#include "rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>

namespace cardsim {

namespace {

// Clears the number before freeing it, since the same pointer type holds primes and private
// exponents.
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
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// Leading zero bytes do not change the value, and an empty span gives zero. The result is null if
// allocation fails, which callers must test before use.
Bn bnOf(std::span<const std::uint8_t> b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Takes the number from OpenSSL's secure heap when the process has set one up, for intermediate
// values that reveal the key.
Bn bnNew() { return Bn(BN_secure_new()); }

// v into `out` as big-endian bytes right-aligned; false when it does not fit.
bool put(const BIGNUM* v, std::span<std::uint8_t> out) {
    return BN_bn2binpad(v, out.data(), static_cast<int>(out.size())) ==
           static_cast<int>(out.size());
}

// The low 1088 bits of v, little-endian.
std::optional<RsaConstant> constantOf(BIGNUM* v) {
    // Cuts v in place, so the caller's number changes. BN_mask_bits also returns 0 when v is
    // already short enough, so a 0 counts as a failure only if v is still too long.
    if (BN_mask_bits(v, 8 * kRsaConstant) == 0 &&
        BN_num_bits(v) > static_cast<int>(8 * kRsaConstant)) {
        return std::nullopt;
    }
    RsaConstant c{};
    if (BN_bn2lebinpad(v, c.data(), static_cast<int>(c.size())) != static_cast<int>(c.size())) {
        return std::nullopt;
    }
    return c;
}

// floor(2^power / divisor); nullptr for a zero divisor or a failure.
Bn quotient(int power, std::span<const std::uint8_t> divisor, BN_CTX* ctx) {
    Bn d = bnOf(divisor), one(BN_new()), q(BN_new());
    if (!d || !one || !q || BN_is_zero(d.get())) return nullptr;
    // Setting one bit in a number that is still zero makes 2^power.
    if (BN_set_bit(one.get(), power) != 1 ||
        BN_div(q.get(), nullptr, one.get(), d.get(), ctx) != 1) {
        return nullptr;
    }
    return q;
}

// Odd and at least two bits means 3 or more. Montgomery exponentiation needs an odd modulus, and p
// − 1 is then at least 2, so it can serve as a modulus in rsaPairValid.
bool usableModulus(const BIGNUM* m) { return BN_is_odd(m) && BN_num_bits(m) >= 2; }

}  // namespace

// Wipes the key material of each copy when it goes, including a half-filled pair dropped by an
// early return in rsaGenerate. There are two loops because the fields come in two array types.
RsaPair::~RsaPair() {
    for (auto* f : {&n, &e, &d}) OPENSSL_cleanse(f->data(), f->size());
    for (auto* f : {&p, &q, &dp, &dq, &qinv}) OPENSSL_cleanse(f->data(), f->size());
}

bool rsaBitsServed(std::uint32_t bits) { return bits == 1024 || bits == 2048; }

std::optional<RsaPair> rsaGenerate(std::uint32_t bits) {
    if (!rsaBitsServed(bits)) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        return std::nullopt;
    }
    // Takes ownership at once, so the returns below cannot leak the key.
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    RsaPair pair;
    pair.bits = bits;
    // The order of the factors matters: OpenSSL's first coefficient is the inverse of the second
    // prime modulo the first, which is the qinv that rsaPrivate expects.
    const struct {
        const char* name;
        std::span<std::uint8_t> field;
    } parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, pair.n},          {OSSL_PKEY_PARAM_RSA_E, pair.e},
        {OSSL_PKEY_PARAM_RSA_D, pair.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, pair.p},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, pair.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, pair.dp},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, pair.dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, pair.qinv},
    };
    for (const auto& part : parts) {
        BIGNUM* v = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), part.name, &v) != 1) return std::nullopt;
        // EVP_PKEY_get_bn_param allocated this number, so it must be freed here. put then pads it
        // with leading zeros to the width of the field.
        const Bn owned(v);
        if (!put(v, part.field)) return std::nullopt;
    }
    return pair;
}

// Small numbers show the relations: p = 11, q = 3, n = 33, e = 3, d = 7. Then e·d = 21 is 1 modulo
// both 10 and 2, dp = 7, dq = 1, and qinv = 4 because 4·3 = 12 is 1 modulo 11.
bool rsaPairValid(const RsaPair& pair) {
    if (!rsaBitsServed(pair.bits)) return false;
    const Ctx ctx(BN_CTX_new());
    Bn n = bnOf(pair.n), e = bnOf(pair.e), d = bnOf(pair.d), p = bnOf(pair.p), q = bnOf(pair.q);
    Bn dp = bnOf(pair.dp), dq = bnOf(pair.dq), qinv = bnOf(pair.qinv);
    Bn t = bnNew(), pm1 = bnNew(), qm1 = bnNew();
    if (!ctx || !n || !e || !d || !p || !q || !dp || !dq || !qinv || !t || !pm1 || !qm1)
        return false;
    if (BN_num_bits(n.get()) != static_cast<int>(pair.bits) || !usableModulus(p.get()) ||
        !usableModulus(q.get()) || BN_is_zero(e.get())) {
        return false;
    }
    // n = p·q
    if (BN_mul(t.get(), p.get(), q.get(), ctx.get()) != 1 || BN_cmp(t.get(), n.get()) != 0)
        return false;
    if (BN_sub(pm1.get(), p.get(), BN_value_one()) != 1 ||
        BN_sub(qm1.get(), q.get(), BN_value_one()) != 1) {
        return false;
    }
    // e·d ≡ 1 modulo p − 1 and q − 1, and dp, dq = d mod p − 1, q − 1.
    for (const auto& [m, crt] : {std::pair{pm1.get(), dp.get()}, std::pair{qm1.get(), dq.get()}}) {
        if (BN_mod_mul(t.get(), e.get(), d.get(), m, ctx.get()) != 1 || !BN_is_one(t.get()))
            return false;
        // Compared for equality, so a dp or dq that is congruent but not reduced is refused.
        if (BN_nnmod(t.get(), d.get(), m, ctx.get()) != 1 || BN_cmp(t.get(), crt) != 0)
            return false;
    }
    // qinv·q ≡ 1 mod p, qinv < p
    if (BN_cmp(qinv.get(), p.get()) >= 0 ||
        BN_mod_mul(t.get(), qinv.get(), q.get(), p.get(), ctx.get()) != 1) {
        return false;
    }
    // t still holds qinv·q mod p from the condition above.
    return BN_is_one(t.get());
}

RsaResult rsaPublic(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                    std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    const Ctx ctx(BN_CTX_new());
    Bn bn = bnOf(n), be = bnOf(e), x = bnOf(in), y(BN_new());
    if (!ctx || !bn || !be || !x || !y) return RsaResult::Failed;
    if (!usableModulus(bn.get()) || BN_is_zero(be.get())) return RsaResult::BadKey;
    // A larger input would be reduced silently and could not be recovered, so it gets its own
    // result code.
    if (BN_cmp(x.get(), bn.get()) >= 0) return RsaResult::NotBelowModulus;
    if (BN_mod_exp(y.get(), x.get(), be.get(), bn.get(), ctx.get()) != 1 || !put(y.get(), out)) {
        return RsaResult::Failed;
    }
    return RsaResult::Ok;
}

// Uses the primes and CRT parts, never d. With nFromPrimes the modulus is computed as p·q and
// key.n is not read. The relations between the parts are not checked here; that is the work of
// rsaPairValid.
RsaResult rsaPrivate(const RsaPair& key, bool nFromPrimes, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out) {
    const Ctx ctx(BN_CTX_secure_new());
    Bn p = bnOf(key.p), q = bnOf(key.q), dp = bnOf(key.dp), dq = bnOf(key.dq);
    Bn qinv = bnOf(key.qinv), n = nFromPrimes ? bnNew() : bnOf(key.n), x = bnOf(in);
    Bn m1 = bnNew(), m2 = bnNew(), h = bnNew();
    if (!ctx || !p || !q || !dp || !dq || !qinv || !n || !x || !m1 || !m2 || !h) {
        return RsaResult::Failed;
    }
    if (!usableModulus(p.get()) || !usableModulus(q.get())) return RsaResult::BadKey;
    if (nFromPrimes && BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1) return RsaResult::Failed;
    // This also stops a zero n, since no input is below it, before n is used as a divisor.
    if (BN_cmp(x.get(), n.get()) >= 0) return RsaResult::NotBelowModulus;
    for (BIGNUM* s : {dp.get(), dq.get()}) BN_set_flags(s, BN_FLG_CONSTTIME);
    // m1 = x^dp mod p, m2 = x^dq mod q, h = qinv·(m1 − m2) mod p, y = m2 + h·q.
    if (BN_nnmod(h.get(), x.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_exp_mont_consttime(m1.get(), h.get(), dp.get(), p.get(), ctx.get(), nullptr) != 1 ||
        BN_nnmod(h.get(), x.get(), q.get(), ctx.get()) != 1 ||
        BN_mod_exp_mont_consttime(m2.get(), h.get(), dq.get(), q.get(), ctx.get(), nullptr) != 1 ||
        BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), ctx.get()) != 1 ||
        BN_mul(h.get(), h.get(), q.get(), ctx.get()) != 1 ||
        BN_add(h.get(), h.get(), m2.get()) != 1) {
        return RsaResult::Failed;
    }
    // A key whose parts do not belong together gives a value past the
    // modulus: reduced, so the output always fits its bytes.
    if (BN_nnmod(h.get(), h.get(), n.get(), ctx.get()) != 1 || !put(h.get(), out)) {
        return RsaResult::Failed;
    }
    return RsaResult::Ok;
}

std::optional<RsaConstant> rsaConstantPublic(std::span<const std::uint8_t> n) {
    const Ctx ctx(BN_CTX_new());
    if (!ctx) return std::nullopt;
    // An odd 1024-bit n gives a quotient of 1044 bits and a 2048-bit one about 20 bits, so both
    // fit the 1088 bits that constantOf keeps.
    Bn q = quotient(2067, n, ctx.get());
    return q ? constantOf(q.get()) : std::nullopt;
}

std::optional<RsaConstant> rsaConstantPrimes(std::span<const std::uint8_t> p,
                                             std::span<const std::uint8_t> q) {
    const Ctx ctx(BN_CTX_new());
    if (!ctx) return std::nullopt;
    // For odd 512-bit primes each quotient has 532 bits. Shifting the second by 532 puts it
    // directly above the first without overlap, 1064 bits in all.
    Bn q1 = quotient(1043, p, ctx.get()), q2 = quotient(1043, q, ctx.get());
    if (!q1 || !q2 || BN_lshift(q2.get(), q2.get(), 532) != 1 ||
        BN_add(q1.get(), q1.get(), q2.get()) != 1) {
        return std::nullopt;
    }
    return constantOf(q1.get());
}

std::optional<std::vector<std::uint8_t>> pkcs1Wrap(std::span<const std::uint8_t> message,
                                                   std::size_t k) {
    // Eleven bytes are the two header bytes, at least eight of padding and the separating zero. k
    // is tested first because k - 11 would wrap.
    if (k < 11 || message.size() > k - 11) return std::nullopt;
    std::vector<std::uint8_t> block(k, 0);
    block[1] = 2;
    // With k = 128 and a 16-byte message, padEnd is 111: random bytes fill 2 to 110 and the
    // message starts at 112.
    const std::size_t padEnd = k - message.size() - 1;  // the zero before the message
    for (std::size_t i = 2; i < padEnd; ++i) {
        // A zero is drawn again, because pkcs1Unwrap would take it for the separator and cut the
        // block there.
        do {
            if (RAND_bytes(&block[i], 1) != 1) return std::nullopt;
        } while (block[i] == 0);
    }
    std::copy(message.begin(), message.end(),
              block.begin() + static_cast<std::ptrdiff_t>(padEnd + 1));
    return block;
}

std::optional<std::vector<std::uint8_t>> pkcs1Unwrap(std::span<const std::uint8_t> block) {
    if (block.size() < 11 || block[0] != 0 || block[1] != 2) return std::nullopt;
    std::size_t zero = 2;
    while (zero < block.size() && block[zero] != 0) ++zero;
    // The separator must exist and come after at least eight padding bytes, at indexes 2 to 9. A
    // separator in the last byte is valid and gives an empty message, not nullopt.
    if (zero == block.size() || zero < 10) return std::nullopt;
    return std::vector<std::uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(zero + 1),
                                     block.end());
}

}  // namespace cardsim
