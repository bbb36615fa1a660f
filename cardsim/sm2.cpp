/*
 * Performs SM2 key generation, signing, encryption, key exchange and key derivation on top of
 * OpenSSL. Numbers arrive and leave as fixed-width big-endian arrays; each operation turns them
 * into BIGNUMs, points or an EVP key and pads the results back to full width. No state is kept
 * between calls, so they can come in any order. Signing and decryption first derive the public key
 * from D, which also checks D's range. Non-empty plaintexts go through the EVP calls and the DER
 * conversion below, while empty ones are handled with direct point arithmetic.
 */
#include "sm2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace cardsim {

namespace {

// The free function is a template argument, so one stateless deleter covers the OpenSSL types
// below. Bn uses the clearing variant because it also carries private keys and nonces.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

// Builds a new group for each call; null on failure, so callers test it before use.
Group sm2Group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2)); }

Bn bnOf(const Sm2Value& v) { return Bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr)); }

// Pads on the left with zeros: the number 1 becomes 31 zero bytes and 01. A number too wide for
// the array fails instead of being cut. The fixed width matters because these bytes are hashed and
// compared as they stand.
bool valueOf(const BIGNUM* bn, Sm2Value& out) {
    return BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

// The point (x, y) of the group; null when it is not on the curve.
Point pointOf(const EC_GROUP* g, const Sm2Public& q, BN_CTX* ctx) {
    Point p(EC_POINT_new(g));
    const Bn x = bnOf(q.x), y = bnOf(q.y);
    // Setting the coordinates makes OpenSSL test the curve equation, and this is where a point off
    // the curve is turned away. Callers can multiply a non-null result by a secret without a
    // further check.
    if (!p || !x || !y || EC_POINT_set_affine_coordinates(g, p.get(), x.get(), y.get(), ctx) != 1 ||
        EC_POINT_is_at_infinity(g, p.get())) {
        return nullptr;
    }
    return p;
}

// Fails for the point at infinity, which has no affine coordinates. x and y mean something only
// when this returns true.
bool coordinates(const EC_GROUP* g, const EC_POINT* p, Sm2Value& x, Sm2Value& y, BN_CTX* ctx) {
    const Bn bx(BN_new()), by(BN_new());
    return bx && by && EC_POINT_get_affine_coordinates(g, p, bx.get(), by.get(), ctx) == 1 &&
           valueOf(bx.get(), x) && valueOf(by.get(), y);
}

// An SM2 EVP_PKEY of the public key, with D as well when given.
Key makeKey(const Sm2Value* d, const Sm2Public& q) {
    std::array<std::uint8_t, 1 + 2 * kSm2Bytes> pub{};
    pub[0] = 0x04;  // uncompressed point
    std::copy(q.x.begin(), q.x.end(), pub.begin() + 1);
    std::copy(q.y.begin(), q.y.end(), pub.begin() + 1 + kSm2Bytes);
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    // The builder keeps pointers to pub and priv rather than copies, so both must stay alive until
    // OSSL_PARAM_BLD_to_param has run.
    Bn priv;
    if (d != nullptr) priv = bnOf(*d);
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                         pub.size()) != 1 ||
        (d != nullptr &&
         (!priv || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1))) {
        return nullptr;
    }
    const Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    const KeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    // The selection must match what was pushed: with D the key can sign and decrypt, without it
    // only verify and encrypt.
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    return Key(key);
}

// A null key gives a null context, so callers test only the context. The context takes its own
// reference to the key, which lets callers pass a temporary Key.
KeyCtx keyCtx(const Key& key) {
    return key ? KeyCtx(EVP_PKEY_CTX_new(key.get(), nullptr)) : nullptr;
}

// The SM3 digest of the parts, in order.
bool sm3Of(std::initializer_list<std::span<const std::uint8_t>> parts, Sm2Value& out) {
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) != 1) return false;
    // The parts are joined without separators or lengths, so the caller's order and widths decide
    // the digest.
    for (const auto& part : parts) {
        if (EVP_DigestUpdate(md.get(), part.data(), part.size()) != 1) return false;
    }
    unsigned n = 0;
    return EVP_DigestFinal_ex(md.get(), out.data(), &n) == 1 && n == out.size();
}

// C3 = SM3(x2 || plaintext || y2).
bool c3Of(const Sm2Value& x2, std::span<const std::uint8_t> plain, const Sm2Value& y2, Sm2Value& out) {
    return sm3Of({x2, plain, y2}, out);
}

// x̄ = 2^127 + (x mod 2^127), the key exchange's w = 127 for a 256-bit order.
Bn xBar(const Sm2Value& x) {
    constexpr int kW = 127;
    Bn v = bnOf(x);
    // BN_mask_bits reports an error when the number is already shorter than the mask, hence the
    // bit count first. For x = 5 the mask is skipped and the result is 2^127 + 5.
    if (!v || (BN_num_bits(v.get()) > kW && BN_mask_bits(v.get(), kW) != 1) ||
        BN_set_bit(v.get(), kW) != 1) {
        return nullptr;
    }
    return v;
}

// OpenSSL refuses an empty plaintext; with no C2 the cipher is only
// C1 = kG and C3 = SM3(x2 || y2) with (x2, y2) = k·Q, done here.
std::optional<Sm2Cipher> encryptEmpty(const Sm2Public& q) {
    const Group g = sm2Group();
    const BnCtx ctx(BN_CTX_new());
    if (!g || !ctx) return std::nullopt;
    const Point pq = pointOf(g.get(), q, ctx.get());
    const Bn k(BN_new());
    Point c1(EC_POINT_new(g.get())), s(EC_POINT_new(g.get()));
    if (!pq || !k || !c1 || !s) return std::nullopt;
    // The random number lies in 0 to n - 1; zero is drawn again because it would put C1 at
    // infinity.
    do {
        if (BN_priv_rand_range(k.get(), EC_GROUP_get0_order(g.get())) != 1) return std::nullopt;
    } while (BN_is_zero(k.get()));
    // In EC_POINT_mul the third argument multiplies the generator and the last pair multiplies a
    // given point: the first call makes kG, the second k·Q.
    Sm2Cipher out;
    Sm2Value x2{}, y2{};
    if (EC_POINT_mul(g.get(), c1.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_mul(g.get(), s.get(), nullptr, pq.get(), k.get(), ctx.get()) != 1 ||
        !coordinates(g.get(), c1.get(), out.x, out.y, ctx.get()) ||
        !coordinates(g.get(), s.get(), x2, y2, ctx.get()) || !c3Of(x2, {}, y2, out.m)) {
        return std::nullopt;
    }
    return out;
}

// Decrypts a cipher without C2. As d·C1 = d·kG = k·Q, the owner of D finds the same (x2, y2) and
// can recompute C3. Success is an empty vector, which callers must tell apart from nullopt.
std::optional<std::vector<std::uint8_t>> decryptEmpty(const Sm2Value& d, const Sm2Cipher& c) {
    const Group g = sm2Group();
    const BnCtx ctx(BN_CTX_new());
    if (!g || !ctx) return std::nullopt;
    const Point c1 = pointOf(g.get(), {c.x, c.y}, ctx.get());
    const Bn bd = bnOf(d);
    Point s(EC_POINT_new(g.get()));
    Sm2Value x2{}, y2{}, m{};
    // C1 has passed the curve check before it is multiplied by D. C3 is compared in constant time,
    // and a mismatch gives the same nullopt as any other failure.
    if (!c1 || !bd || !s ||
        EC_POINT_mul(g.get(), s.get(), nullptr, c1.get(), bd.get(), ctx.get()) != 1 ||
        !coordinates(g.get(), s.get(), x2, y2, ctx.get()) || !c3Of(x2, {}, y2, m) ||
        CRYPTO_memcmp(m.data(), c.m.data(), m.size()) != 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>{};
}

// ---- DER of OpenSSL's SM2 ciphertext

void derLength(std::vector<std::uint8_t>& out, std::size_t n) {
    // Lengths below 128 take one byte; longer ones get a prefix with the count of length bytes. So
    // 32 is 20, 200 is 81 C8 and 300 is 82 01 2C in hex. Two length bytes hold at most 65535.
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
}

void derItem(std::vector<std::uint8_t>& out, std::uint8_t tag, std::span<const std::uint8_t> body) {
    out.push_back(tag);
    derLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// A non-negative INTEGER in its shortest form.
void derInteger(std::vector<std::uint8_t>& out, const Sm2Value& v) {
    // The scan stops at the last byte, so a zero value still encodes as one 00 byte.
    std::size_t first = 0;
    while (first + 1 < v.size() && v[first] == 0) ++first;
    std::vector<std::uint8_t> body;
    // A set top bit would make the INTEGER negative, so a zero byte goes in front; a full 32-byte
    // value then takes 33 bytes.
    if (v[first] & 0x80) body.push_back(0);
    body.insert(body.end(), v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
    derItem(out, 0x02, body);
}

// Reads one item of the tag at `at`; the body's span, or nullopt.
std::optional<std::span<const std::uint8_t>> derRead(std::span<const std::uint8_t> der,
                                                     std::size_t& at, std::uint8_t tag) {
    // On success `at` moves past the whole item, ready for the next read. On failure it may stand
    // inside the item but never beyond the end of der.
    if (at + 2 > der.size() || der[at] != tag) return std::nullopt;
    std::size_t n = der[at + 1];
    at += 2;
    if (n >= 0x80) {
        const std::size_t bytes = n & 0x7F;
        // Refuses the indefinite form (0x80, no length bytes) and more than two length bytes, the
        // most derLength writes.
        if (bytes == 0 || bytes > 2 || at + bytes > der.size()) return std::nullopt;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i) n = n << 8 | der[at++];
    }
    // Compared by subtraction, which cannot wrap because `at` is at most der.size() here.
    if (n > der.size() - at) return std::nullopt;
    const auto body = der.subspan(at, n);
    at += n;
    return body;
}

// Reverses derInteger: drops leading zeros and right-aligns the rest in out. Empty and negative
// bodies are refused, as are values wider than out.
bool integerValue(std::span<const std::uint8_t> body, Sm2Value& out) {
    if (body.empty() || (body[0] & 0x80)) return false;
    while (body.size() > 1 && body[0] == 0) body = body.subspan(1);
    if (body.size() > out.size()) return false;
    out.fill(0);
    std::copy(body.begin(), body.end(), out.end() - static_cast<std::ptrdiff_t>(body.size()));
    return true;
}

}  // namespace

// Wipes D with a call the compiler does not optimize away; x and y are public and need no wiping.
Sm2Pair::~Sm2Pair() { OPENSSL_cleanse(d.data(), d.size()); }

// Computes D·G, and doubles as the range check on D for generating, signing and decrypting. The
// limit is n - 1 and D must stay below it: D = n - 1 would make 1 + D equal n, which is zero
// modulo n.
std::optional<Sm2Public> sm2PublicOf(const Sm2Value& d) {
    const Group g = sm2Group();
    const BnCtx ctx(BN_CTX_new());
    const Bn bd = bnOf(d), limit(BN_new());
    if (!g || !ctx || !bd || !limit) return std::nullopt;
    // 1 <= D <= n - 2: SM2 signing needs 1 + D invertible.
    if (BN_copy(limit.get(), EC_GROUP_get0_order(g.get())) == nullptr ||
        BN_sub_word(limit.get(), 1) != 1 || BN_is_zero(bd.get()) ||
        BN_cmp(bd.get(), limit.get()) >= 0) {
        return std::nullopt;
    }
    Point p(EC_POINT_new(g.get()));
    Sm2Public q;
    if (!p || EC_POINT_mul(g.get(), p.get(), bd.get(), nullptr, nullptr, ctx.get()) != 1 ||
        !coordinates(g.get(), p.get(), q.x, q.y, ctx.get())) {
        return std::nullopt;
    }
    return q;
}

// Also false when OpenSSL cannot set up the group or context, so false does not strictly prove the
// point is off the curve.
bool sm2OnCurve(const Sm2Public& q) {
    const Group g = sm2Group();
    const BnCtx ctx(BN_CTX_new());
    return g && ctx && pointOf(g.get(), q, ctx.get()) != nullptr;
}

// Takes only D from OpenSSL's new key and derives x and y through sm2PublicOf, so a generated pair
// meets the same range rule as a supplied D.
std::optional<Sm2Pair> sm2Generate() {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    // Must start as null: OpenSSL then allocates the BIGNUM, and d below takes ownership and
    // clears it.
    BIGNUM* raw = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        return std::nullopt;
    }
    const Bn d(raw);
    Sm2Pair pair;
    if (!valueOf(d.get(), pair.d)) return std::nullopt;
    const auto q = sm2PublicOf(pair.d);
    if (!q) return std::nullopt;
    pair.x = q->x;
    pair.y = q->y;
    return pair;
}

// e is the finished digest; neither the party's Z nor the message is hashed here.
std::optional<Sm2Signature> sm2Sign(const Sm2Value& d, const Sm2Value& e) {
    const auto q = sm2PublicOf(d);
    if (!q) return std::nullopt;
    const KeyCtx ctx = keyCtx(makeKey(&d, *q));
    // Large enough for the longest DER signature: two INTEGERs of 35 bytes plus a 2-byte header
    // make 72. n goes in as the capacity and comes out as the length used.
    std::vector<std::uint8_t> der(128);
    std::size_t n = der.size();
    // The SM2 signature of an EVP_PKEY_CTX takes its input as e, unhashed.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der.data(), &n, e.data(), e.size()) != 1) {
        return std::nullopt;
    }
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    const Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
    if (!sig) return std::nullopt;
    Sm2Signature out;
    // DER drops leading zeros from r and s; valueOf restores the full width.
    if (!valueOf(ECDSA_SIG_get0_r(sig.get()), out.r) || !valueOf(ECDSA_SIG_get0_s(sig.get()), out.s)) {
        return std::nullopt;
    }
    return out;
}

// Separates three outcomes: nullopt when the check could not be set up, false when the signature
// does not verify, true when it does.
std::optional<bool> sm2Verify(const Sm2Public& q, const Sm2Value& e, const Sm2Signature& sig) {
    const KeyCtx ctx = keyCtx(makeKey(nullptr, q));
    Sig s(ECDSA_SIG_new());
    Bn r = bnOf(sig.r), ss = bnOf(sig.s);
    // ECDSA_SIG_set0 takes ownership only when it succeeds. Until then r and ss still own their
    // numbers, so the releases must come after this test and not before.
    if (!ctx || !s || !r || !ss || ECDSA_SIG_set0(s.get(), r.get(), ss.get()) != 1) return std::nullopt;
    r.release();  // owned by s now
    ss.release();
    // Null asks i2d_ECDSA_SIG to allocate the buffer, which must then be freed with OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(s.get(), &der);
    if (n <= 0) return std::nullopt;
    struct OsslFree {
        void operator()(unsigned char* p) const { OPENSSL_free(p); }
    };
    const std::unique_ptr<unsigned char, OsslFree> owned(der);
    if (EVP_PKEY_verify_init(ctx.get()) != 1) return std::nullopt;
    // 1 valid; 0 or an error for a signature that does not verify (r or s
    // out of range among them).
    return EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(n), e.data(), e.size()) == 1;
}

std::optional<Sm2Cipher> sm2Encrypt(const Sm2Public& q, std::span<const std::uint8_t> plain) {
    if (plain.empty()) return encryptEmpty(q);
    const KeyCtx ctx = keyCtx(makeKey(nullptr, q));
    // The first encrypt call only reports an upper bound for the size. The second writes the DER
    // and sets n to its real length, which varies with the leading bytes of C1's coordinates.
    std::size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> der(n);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &n, plain.data(), plain.size()) != 1) {
        return std::nullopt;
    }
    der.resize(n);
    auto c = sm2CipherFromDer(der);
    // C2 is as long as the plaintext, so another length means the conversion did not yield the
    // expected cipher.
    if (!c || c->c.size() != plain.size()) return std::nullopt;
    return c;
}

std::optional<std::vector<std::uint8_t>> sm2Decrypt(const Sm2Value& d, const Sm2Cipher& cipher) {
    // Comes before the empty case so that a D out of range is refused on both paths.
    const auto q = sm2PublicOf(d);
    if (!q) return std::nullopt;
    if (cipher.c.empty()) return decryptEmpty(d, cipher);
    const KeyCtx ctx = keyCtx(makeKey(&d, *q));
    const std::vector<std::uint8_t> der = sm2CipherToDer(cipher);
    std::size_t n = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.data(), der.size()) != 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(n);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, der.data(), der.size()) != 1) {
        return std::nullopt;
    }
    // The size query gives an upper bound, so the buffer is cut to the length actually decrypted.
    plain.resize(n);
    return plain;
}

// Hashes the identity of one party for signing and key exchange. The longest id accepted is 8191
// bytes, or 65528 bits; 8192 bytes would be 65536 bits and overflow the two-byte length.
std::optional<Sm2Value> sm2PartyZ(std::span<const std::uint8_t> id, const Sm2Public& q) {
    // ENTL is the identifier's length in bits, two bytes.
    if (id.size() > 0xFFFF / 8) return std::nullopt;
    const Group g = sm2Group();
    const BnCtx ctx(BN_CTX_new());
    const Bn p(BN_new()), a(BN_new()), b(BN_new());
    Sm2Value av{}, bv{}, gx{}, gy{};
    if (!g || !ctx || !p || !a || !b ||
        EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), ctx.get()) != 1 ||
        !valueOf(a.get(), av) || !valueOf(b.get(), bv) ||
        !coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx, gy, ctx.get())) {
        return std::nullopt;
    }
    // A 16-byte id has 128 bits and gives the bytes 00 80.
    const std::size_t bits = id.size() * 8;
    const std::array<std::uint8_t, 2> entl{static_cast<std::uint8_t>(bits >> 8),
                                           static_cast<std::uint8_t>(bits)};
    Sm2Value z{};
    // The order and the full-width values are fixed by the SM2 standard; any change gives a Z that
    // other implementations do not reach.
    if (!sm3Of({entl, id, av, bv, gx, gy, q.x, q.y}, z)) return std::nullopt;
    return z;
}

// Computes one side of the key exchange. d and r are the own static and temporary private keys,
// and ownTemp must be the public point of r. Both sides reach the same U, since each multiplies
// its t by the peer's t·G. u is meaningful only with Ok.
Sm2Shared sm2SharedPoint(const Sm2Value& d, const Sm2Value& r, const Sm2Public& ownTemp,
                         const Sm2Public& peer, const Sm2Public& peerTemp, Sm2Public& u) {
    const Group g = sm2Group();
    const BnCtx ctx(BN_CTX_new());
    if (!g || !ctx) return Sm2Shared::Failed;
    // Both peer points must be on the curve before own secrets are applied to them; otherwise the
    // result is Failed.
    const Point pPeer = pointOf(g.get(), peer, ctx.get());
    const Point rPeer = pointOf(g.get(), peerTemp, ctx.get());
    const Bn bd = bnOf(d), br = bnOf(r), xOwn = xBar(ownTemp.x), xPeer = xBar(peerTemp.x);
    const Bn t(BN_new());
    Point s(EC_POINT_new(g.get())), up(EC_POINT_new(g.get()));
    if (!pPeer || !rPeer || !bd || !br || !xOwn || !xPeer || !t || !s || !up) {
        return Sm2Shared::Failed;
    }
    const BIGNUM* n = EC_GROUP_get0_order(g.get());
    // t = (d + x̄(R_own)·r) mod n; S = P_peer + x̄(R_peer)·R_peer; U = t·S.
    if (BN_mod_mul(t.get(), xOwn.get(), br.get(), n, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), bd.get(), n, ctx.get()) != 1 ||
        EC_POINT_mul(g.get(), s.get(), nullptr, rPeer.get(), xPeer.get(), ctx.get()) != 1 ||
        EC_POINT_add(g.get(), s.get(), s.get(), pPeer.get(), ctx.get()) != 1 ||
        EC_POINT_mul(g.get(), up.get(), nullptr, s.get(), t.get(), ctx.get()) != 1) {
        return Sm2Shared::Failed;
    }
    // Reported apart from Failed because the arithmetic worked but U has no coordinates to derive
    // a key from.
    if (EC_POINT_is_at_infinity(g.get(), up.get())) return Sm2Shared::AtInfinity;
    return coordinates(g.get(), up.get(), u.x, u.y, ctx.get()) ? Sm2Shared::Ok : Sm2Shared::Failed;
}

// Fills out with SM3(z || counter) blocks, the counter being four big-endian bytes starting at 1.
// For 48 bytes, block 1 gives 32 and block 2 its first 16. An empty out succeeds without hashing;
// after a failure out may be partly filled.
bool sm2Kdf(std::span<const std::uint8_t> z, std::span<std::uint8_t> out) {
    Sm2Value block{};
    bool ok = true;
    for (std::size_t at = 0, ct = 1; at < out.size(); at += block.size(), ++ct) {
        const std::array<std::uint8_t, 4> counter{
            static_cast<std::uint8_t>(ct >> 24), static_cast<std::uint8_t>(ct >> 16),
            static_cast<std::uint8_t>(ct >> 8), static_cast<std::uint8_t>(ct)};
        if (!sm3Of({z, counter}, block)) {
            ok = false;
            // Leaves the loop rather than the function, so the block of key material is wiped on
            // failure too.
            break;
        }
        std::copy_n(block.begin(), std::min(block.size(), out.size() - at),
                    out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    OPENSSL_cleanse(block.data(), block.size());
    return ok;
}

// The body is built first because the SEQUENCE header needs its length. With no padding or dropped
// zeros in x and y and a 16-byte C2, that is 34 + 34 + 34 + 18 = 120 bytes.
std::vector<std::uint8_t> sm2CipherToDer(const Sm2Cipher& c) {
    std::vector<std::uint8_t> body;
    derInteger(body, c.x);
    derInteger(body, c.y);
    derItem(body, 0x04, c.m);
    derItem(body, 0x04, c.c);
    std::vector<std::uint8_t> out;
    derItem(out, 0x30, body);
    return out;
}

std::optional<Sm2Cipher> sm2CipherFromDer(std::span<const std::uint8_t> der) {
    std::size_t at = 0;
    const auto seq = derRead(der, at, 0x30);
    // Bytes after the SEQUENCE are refused here, and bytes after its last item by the check on
    // `in` below.
    if (!seq || at != der.size()) return std::nullopt;
    std::size_t in = 0;
    // The four reads run in ciphertext order and are tested together afterwards; a failed read
    // leaves `in` within bounds, so the later ones can still run.
    const auto x = derRead(*seq, in, 0x02);
    const auto y = derRead(*seq, in, 0x02);
    const auto m = derRead(*seq, in, 0x04);
    const auto c = derRead(*seq, in, 0x04);
    Sm2Cipher out;
    if (!x || !y || !m || !c || in != seq->size() || !integerValue(*x, out.x) ||
        !integerValue(*y, out.y) || m->size() != kSm2Bytes) {
        return std::nullopt;
    }
    // The items are views into der, so they are copied to let the result outlive it. C2 may be
    // empty.
    std::copy(m->begin(), m->end(), out.m.begin());
    out.c.assign(c->begin(), c->end());
    return out;
}

}  // namespace cardsim
