// The stand-in's SM2 key exchange (0x528) and its session keys wrapped with
// SM2 (0x550 make, 0x551 import, 0x552 re-wrap), in raw 32-bit frames. The
// two sides of an exchange, on one stand-in or on two, must agree on a key,
// and it must be the key computed here from the plain values with OpenSSL's
// curve arithmetic and SM3, apart from the stand-in. Wrapped keys are opened
// and made with OpenSSL's SM2 encryption.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"
#include "sm2_frame_bytes.h"
#include "sm2_openssl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using cardsim::test::arr;
using cardsim::test::cardField;
using cardsim::test::cat;
using cardsim::test::cipherBody;
using cardsim::test::cipherParts;
using cardsim::test::frame;
using cardsim::test::hx;
using cardsim::test::pattern;
using cardsim::test::privRecord;
using cardsim::test::pubRecord;
using cardsim::test::simPair;
using cardsim::test::slice;
using cardsim::test::swap32;
using cardsim::test::w32;
using cardsim::test::word;
using cardsim::test::zeros;
using ztkdm::test::sm2::Op;
using ztkdm::test::sm2::Pair;

// Word 3 of 0x550, 0x551 and 0x552: the key index i << 17, then a slot or a clength.
constexpr std::uint32_t kIndexShift = 17;

// A refusal is exactly two little-endian words, the reply's own length of 2 and the status.
// Comparing a whole reply with this also proves that no result data follows the status.
Bytes status(std::uint32_t s) { return w32({2, s}); }

// ---- OpenSSL's side

// The SM2 curve's a, b and G, as published.
constexpr const char* kCurveA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
// hx() turns each of these constants into 32 bytes with the most significant first. zOf() hashes
// them in the order a, b, Gx, Gy, so a wrong digit or order changes every Z and with it every
// expected key.
constexpr const char* kCurveB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr const char* kCurveGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr const char* kCurveGy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

// Turns an OpenSSL free function into a stateless deleter type, so a unique_ptr to a BIGNUM,
// EC_POINT or EC_GROUP releases its object when a test leaves early on a failed ASSERT.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Bn = std::unique_ptr<BIGNUM, Freer<BN_clear_free>>;
using Point = std::unique_ptr<EC_POINT, Freer<EC_POINT_free>>;
using Group = std::unique_ptr<EC_GROUP, Freer<EC_GROUP_free>>;

// Reads b as an unsigned number with the most significant byte first, so card fields must go
// through swap32() before they come here. The result is never negative.
Bn bn(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// Pads on the left with zeros to the full 32 bytes. A coordinate or scalar that happens to be
// short would otherwise shift everything after it in the KDF input. A value above 32 bytes makes
// BN_bn2binpad return -1 and fails the check.
Bytes bytes32(const BIGNUM* v) {
    Bytes b(32);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
    return b;
}

Bytes sm3(const Bytes& in) {
    Bytes out(32);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sm3(), nullptr), 1);
    return out;
}

// x̄ = 2^127 + (x mod 2^127): x's low 16 bytes with their top bit set.
Bn xBar(const Bytes& x) {
    // x is 32 bytes with the most significant first, so bytes 16 to 31 hold its low 128 bits and
    // the first of them holds bit 127.
    Bytes low = slice(x, 16, 16);
    // Setting bit 127 equals clearing it and then adding 2^127, whatever it was before: a leading
    // byte of 0x15 becomes 0x95, and 0x95 stays 0x95.
    low[0] |= 0x80;
    return bn(low);
}

// (s mod n) as 32 bytes.
Bytes modN(const BIGNUM* s) {
    // The modulus is the order of the group, not the field prime, because the result is used as a
    // private scalar.
    const Group g(EC_GROUP_new_by_curve_name(NID_sm2));
    Bn r(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    // BN_nnmod gives a result from 0 to n - 1 even for a negative s, where BN_mod would keep the
    // sign. RefusedExchanges passes a negative product and depends on this.
    EXPECT_EQ(BN_nnmod(r.get(), s, EC_GROUP_get0_order(g.get()), ctx), 1);
    BN_CTX_free(ctx);
    return bytes32(r.get());
}

// Holds both private and public halves for one side. agreement() puts only the public halves of
// the peer in a request, while agreedKey() takes the private halves from `self` alone, so either
// side can be computed from the same two parties.
struct Party {
    Pair fixed;            // the static pair, stored on the card
    Pair temp;             // the temporary pair, sent in the request
    Bytes id;              // the identifier
    std::uint32_t number;  // the card key number of `fixed`
};

Bytes zOf(const Party& p) {
    // The hash input starts with the identifier's length in bits as two bytes, high byte first. A
    // 16-byte identifier gives 128, so 00 80, and a 64-byte one gives 512, so 02 00.
    const std::size_t bits = 8 * p.id.size();
    return sm3(cat({{static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)},
                    p.id,
                    hx(kCurveA),
                    hx(kCurveB),
                    hx(kCurveGx),
                    hx(kCurveGy),
                    p.fixed.x,
                    p.fixed.y}));
}

// The key `self` agrees with `peer`: t = dS + x̄(RS)·rS, U = t·PP + (t·x̄(RP))·RP,
// K = KDF(xU || yU || ZA || ZB) cut to n bytes.
Bytes agreedKey(const Party& self, const Party& peer, bool sponsor, std::size_t n) {
    const Group g(EC_GROUP_new_by_curve_name(NID_sm2));
    BN_CTX* ctx = BN_CTX_new();
    const BIGNUM* order = EC_GROUP_get0_order(g.get());
    // t is the private share of `self`, tx is t times x̄ of the peer's temporary x, and x and y
    // receive the coordinates of U.
    Bn t(BN_new()), tx(BN_new()), x(BN_new()), y(BN_new());
    // x1 comes from the own temporary point and x2 from the peer's. The other side computes with
    // the two exchanged, and that symmetry is what makes both arrive at the same U.
    const Bn d = bn(self.fixed.d), r = bn(self.temp.d), x1 = xBar(self.temp.x),
             x2 = xBar(peer.temp.x);
    Point pp(EC_POINT_new(g.get())), rp(EC_POINT_new(g.get())), u(EC_POINT_new(g.get())),
        v(EC_POINT_new(g.get()));
    const Bn ppx = bn(peer.fixed.x), ppy = bn(peer.fixed.y), rpx = bn(peer.temp.x),
             rpy = bn(peer.temp.y);
    // The && chain stops at the first call that fails, so no step works on an unset value. Setting
    // affine coordinates fails for a point off the curve, and reading them back fails when U is
    // the point at infinity. The nullptr in EC_POINT_mul leaves out the generator term, so each
    // call is a plain scalar times point.
    EXPECT_TRUE(
        BN_mod_mul(t.get(), x1.get(), r.get(), order, ctx) == 1 &&
        BN_mod_add(t.get(), t.get(), d.get(), order, ctx) == 1 &&
        BN_mod_mul(tx.get(), t.get(), x2.get(), order, ctx) == 1 &&
        EC_POINT_set_affine_coordinates(g.get(), pp.get(), ppx.get(), ppy.get(), ctx) == 1 &&
        EC_POINT_set_affine_coordinates(g.get(), rp.get(), rpx.get(), rpy.get(), ctx) == 1 &&
        EC_POINT_mul(g.get(), u.get(), nullptr, pp.get(), t.get(), ctx) == 1 &&
        EC_POINT_mul(g.get(), v.get(), nullptr, rp.get(), tx.get(), ctx) == 1 &&
        EC_POINT_add(g.get(), u.get(), u.get(), v.get(), ctx) == 1 &&
        EC_POINT_get_affine_coordinates(g.get(), u.get(), x.get(), y.get(), ctx) == 1);
    BN_CTX_free(ctx);
    // The sponsor's Z goes first on both sides. With `sponsor` false, `self` is the responder and
    // its own Z moves to second place, so the two sides hash identical bytes.
    const Bytes za = sponsor ? zOf(self) : zOf(peer), zb = sponsor ? zOf(peer) : zOf(self);
    const Bytes z = cat({bytes32(x.get()), bytes32(y.get()), za, zb});
    Bytes k;
    // The KDF counter starts at 1 and is appended as four bytes, high byte first. Each round adds
    // 32 bytes: a 200-byte key takes 7 rounds, 224 bytes, and the resize below drops the last 24.
    // With n = 0 no round runs.
    for (std::uint32_t ct = 1; k.size() < n; ++ct) {
        const Bytes block =
            sm3(cat({z,
                     {static_cast<std::uint8_t>(ct >> 24), static_cast<std::uint8_t>(ct >> 16),
                      static_cast<std::uint8_t>(ct >> 8), static_cast<std::uint8_t>(ct)}}));
        k.insert(k.end(), block.begin(), block.end());
    }
    // The cut is to whole bytes. A 12-bit key has n = 2 and keeps all 16 bits of those bytes, so
    // the test expects the card to leave the four spare bits unmasked.
    k.resize(n);
    return k;
}

// ---- 0x528 frames

// The identifier's bit length and its 64-byte card field.
Bytes idField(const Bytes& id) {
    // Takes 68 bytes in all, the bit length word and the fixed field, whatever the identifier's
    // length. That fixed size keeps the request at 91 words and the patch offsets below constant.
    return cat({w32({static_cast<std::uint32_t>(8 * id.size())}), cardField(id, 64)});
}

// Byte offsets of 0x528's request fields that the error cases change.
constexpr std::size_t kOwnKeyAt = 16, kOwnTempXAt = 20, kOwnTempAt = 52, kPeerAt = 88,
                      kPeerTempAt = 156, kOwnIdAt = 228, kPeerIdAt = 296;

// 0x528 of `self` (role 0 sponsor, 1 responder) facing `peer`; its capacity
// is 16 + the agreed key's bytes in whole words.
Bytes agreement(std::uint32_t role, const Party& self, const Party& peer, std::uint32_t keyBits) {
    // The capacity counts the 4 header words too: 128 bits give 4 + 4 = 8, 12 bits give 5 and 1600
    // bits give 54. The body order fixes the byte offsets above: own key number at 16, temporary x
    // at 20, temporary private record at 52, the two peer records at 88 and 156, keyBits at 224,
    // the identifiers at 228 and 296.
    return frame(
        4 + (keyBits + 31) / 32, 0x528, role,
        cat({w32({self.number}), swap32(self.temp.x), privRecord(self.temp), pubRecord(peer.fixed),
             pubRecord(peer.temp), w32({keyBits}), idField(self.id), idField(peer.id)}));
}

// Takes the request by value, so the caller's good frame stays as it was for the next row. It
// overwrites in place without a bounds check, so at + with.size() must stay within the request,
// and the length and capacity words keep their values.
Bytes patched(Bytes request, std::size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), request.begin() + static_cast<std::ptrdiff_t>(at));
    return request;
}

// The agreed key of a 0x528 reply: its first n bytes, after checking the
// header and that the rest of the whole words is zero.
Bytes keyOf(const Bytes& reply, std::size_t n) {
    // Rounds the key up to whole words: n = 2 gives a 4-byte field with two zero bytes after the
    // key, while n = 200 fits exactly. The checks are EXPECTs because ASSERT cannot be used in a
    // function that returns a value.
    const std::size_t field = (n + 3) / 4 * 4;
    EXPECT_EQ(reply.size(), 16 + field);
    EXPECT_EQ(slice(reply, 0, 16), w32({static_cast<std::uint32_t>((16 + field) / 4), 0, 0, 0}));
    // The order must be turned back before the key is cut, since in card order the filler bytes of
    // the last word do not stand behind the key bytes.
    const Bytes key = swap32(slice(reply, 16, field));
    EXPECT_EQ(slice(key, n, field - n), zeros(field - n)) << "zero-filled to whole words";
    return slice(key, 0, n);
}

// Makes separate static and temporary pairs. The seed only shapes the identifier, so two parties
// with identifiers of equal length still differ when their seeds do.
Party party(std::uint32_t number, std::size_t idBytes, unsigned seed) {
    return {ztkdm::test::sm2::NewPair(), ztkdm::test::sm2::NewPair(), pattern(idBytes, seed),
            number};
}

TEST(CardsimSm2Exchange, BothSidesAgreeOnOneAndOnTwoStandIns) {
    // One stand-in holding both static pairs, and two holding one each.
    cardsim::Sim both, sponsorCard, responderCard;
    // The rows cover a key below one word (12 bits), one that needs several KDF rounds (1600, the
    // longest accepted length) and identifiers up to the full 64-byte field. Unequal identifier
    // lengths show up an exchange of ZA and ZB.
    const struct {
        std::uint32_t keyBits;
        std::size_t idA, idB;
    } cases[] = {{128, 16, 5}, {256, 5, 64}, {12, 64, 16}, {1600, 16, 64}, {128, 64, 64}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.keyBits) + " bits, identifiers of " + std::to_string(k.idA) +
                     " and " + std::to_string(k.idB) + " bytes");
        const Party a = party(2, k.idA, 1), b = party(4, k.idB, 7);
        // Every row makes new pairs and stores them under the same numbers 2 and 4, so each store
        // replaces the pair of the row before.
        both.setEccKey(0, a.number, simPair(a.fixed));
        both.setEccKey(0, b.number, simPair(b.fixed));
        sponsorCard.setEccKey(0, a.number, simPair(a.fixed));
        responderCard.setEccKey(0, b.number, simPair(b.fixed));
        const std::size_t n = (k.keyBits + 7) / 8;
        const Bytes expected = agreedKey(a, b, true, n);
        // Stops the test when the OpenSSL computation disagrees with itself. Without this, an
        // error in agreedKey() would look like a fault of the card.
        ASSERT_EQ(agreedKey(b, a, false, n), expected) << "the oracle's two sides";

        auto one = both.connect(0);
        EXPECT_EQ(keyOf(one.exchange(agreement(0, a, b, k.keyBits)), n), expected);
        EXPECT_EQ(keyOf(one.exchange(agreement(1, b, a, k.keyBits)), n), expected);
        // Each of these two cards holds just its own static pair, so the agreement can rest only
        // on the peer's public keys carried in the request.
        EXPECT_EQ(keyOf(sponsorCard.connect(0).exchange(agreement(0, a, b, k.keyBits)), n),
                  expected);
        EXPECT_EQ(keyOf(responderCard.connect(0).exchange(agreement(1, b, a, k.keyBits)), n),
                  expected);
        // The roles are not interchangeable: ZA is always the sponsor's.
        EXPECT_NE(keyOf(one.exchange(agreement(1, a, b, k.keyBits)), n), expected);
    }
}

TEST(CardsimSm2Exchange, RefusedExchanges) {
    cardsim::Sim sim;
    const Party a = party(2, 16, 1), b = party(4, 16, 7);
    sim.setEccKey(0, a.number, simPair(a.fixed));
    const Bytes good = agreement(0, a, b, 128);
    auto c = sim.connect(0);
    // The unchanged request must succeed first. Otherwise a row below could be refused for
    // something other than the field it changes.
    ASSERT_EQ(word(c.exchange(good), 1), 0u);

    // The peer static key -x̄(R)·R of the peer's temporary point R = r·G
    // makes U the point at infinity.
    Bn xr(BN_new());
    // U = t·(PP + x̄(R)·R), so a static private key of -x̄(R)·r makes the bracket vanish for any
    // t. The product is made in full, negated and only then reduced mod n, which gives n -
    // (x̄(R)·r mod n).
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_EQ(BN_mul(xr.get(), xBar(b.temp.x).get(), bn(b.temp.d).get(), ctx), 1);
    BN_CTX_free(ctx);
    BN_set_negative(xr.get(), 1);
    Party cancelling = b;
    // The public half is computed again from the new private key, so the peer's static key is a
    // proper point on the curve. The refusal can then come only from the sum, not from the check
    // of the key itself.
    cancelling.fixed.d = modN(xr.get());
    std::tie(cancelling.fixed.x, cancelling.fixed.y) =
        ztkdm::test::sm2::PublicOf(cancelling.fixed.d);

    const Pair other = ztkdm::test::sm2::NewPair();
    const Party missing{a.fixed, a.temp, a.id, 6};
    const Party numberZero{a.fixed, a.temp, a.id, 0};
    // Each request keeps the word count and capacity of its layout, so the answer is about a value
    // and not about the layout: agreement() derives capacity 4 from keyBits 0 and 55 from 1601.
    // Limits are tried one step outside, such as key number 1025 and an identifier of 520 bits,
    // which is 65 bytes. The static key off the curve gets its x written over its y, at 4 + 32
    // bytes into the record.
    const struct {
        const char* what;
        Bytes request;
        std::uint32_t status;
    } refused[] = {
        {"role 2", agreement(2, a, b, 128), cardsim::kStatusBadValue},
        {"keyBits 0", agreement(0, a, b, 0), cardsim::kStatusBadValue},
        {"keyBits 1601", agreement(0, a, b, 1601), cardsim::kStatusBadValue},
        {"own identifier of 12 bits", patched(good, kOwnIdAt, w32({12})), cardsim::kStatusBadValue},
        {"peer identifier of 65 bytes", patched(good, kPeerIdAt, w32({520})),
         cardsim::kStatusBadValue},
        {"own key number holding no pair", agreement(0, missing, b, 128), cardsim::kStatusNoKey},
        {"own key number 0", agreement(0, numberZero, b, 128), cardsim::kStatusBadValue},
        {"own key number above 1024", patched(good, kOwnKeyAt, w32({1025})),
         cardsim::kStatusBadValue},
        {"own temporary x of another point", patched(good, kOwnTempXAt, swap32(other.x)),
         cardsim::kStatusBadEccKey},
        {"own temporary key of 255 bits", patched(good, kOwnTempAt, w32({255})),
         cardsim::kStatusBadEccKey},
        {"own temporary key 0", patched(good, kOwnTempAt + 4, zeros(32)),
         cardsim::kStatusBadEccKey},
        {"peer static key off the curve", patched(good, kPeerAt + 36, swap32(b.fixed.x)),
         cardsim::kStatusBadEccKey},
        {"peer temporary key of 128 bits", patched(good, kPeerTempAt, w32({128})),
         cardsim::kStatusBadEccKey},
        {"peer temporary key off the curve", patched(good, kPeerTempAt + 4, zeros(32)),
         cardsim::kStatusBadEccKey},
        {"U at infinity", agreement(0, a, cancelling, 128), cardsim::kStatusBadEccKey},
    };
    // All rows share one connection, so a refusal must also leave it fit for the next request.
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c.exchange(k.request), status(k.status));
    }
}

// ---- session keys wrapped with SM2

// OpenSSL's decryption of a cipher body at `at` whose C is n bytes.
Bytes opened(const Pair& p, const Bytes& reply, std::size_t at, std::size_t n) {
    // The reply is taken apart by offset and rebuilt as DER, since OpenSSL reads SM2 ciphertexts
    // only in that form. n must be the true length of C: the field around it is always 136 bytes
    // and does not tell.
    return ztkdm::test::sm2::Oracle(p, Op::Decrypt,
                                    ztkdm::test::sm2::CipherToDer(cipherParts(reply, at, n)));
}

// The cipher body of OpenSSL's encryption of `plain` for p.
Bytes sealed(const Pair& p, const Bytes& plain) {
    // Runs the steps of opened() in reverse order. The result is 232 bytes: x and y of 32 each, C
    // in its 136-byte field, then M of 32.
    return cipherBody(
        ztkdm::test::sm2::CipherFromDer(ztkdm::test::sm2::Oracle(p, Op::Encrypt, plain)));
}

// Capacity 62 words is 248 bytes, the 16-byte header and the 232-byte cipher body. `key` goes with
// index 0, which wraps for a public key given in the frame; other indexes name a pair on the card
// and leave it empty. Index 1 with slot 7000 makes word 3 equal 131072 + 7000 = 138072.
Bytes makeKey(std::uint32_t index, std::uint32_t slot, std::uint32_t words, const Bytes& key = {}) {
    return frame(62, 0x550, index << kIndexShift | slot, cat({w32({words}), key}));
}

// The clength travels in the body here because word 3 is taken by the slot. The reply is four
// words: length, status, clength and the slot that was loaded.
Bytes importKey(std::uint32_t index, std::uint32_t slot, std::uint32_t clength, const Bytes& body) {
    return frame(4, 0x551, index << kIndexShift | slot, cat({w32({clength}), body}));
}

// No slot is involved, so the clength sits in the low bits of word 3. The body wrapped for the
// card's pair comes first, then the public key to wrap for.
Bytes rewrap(std::uint32_t index, std::uint32_t clength, const Bytes& body, const Bytes& key) {
    return frame(62, 0x552, index << kIndexShift | clength, cat({body, key}));
}

// A 32-bit module, a 16-bit one (SM2 frames are 32-bit there too) and
// another 32-bit one, the same encryption pair of index 1 on each.
constexpr const char* kThreeModules =
    "[module]\nsm2_keys = 2\n[module]\nclass = 50\nsm2_keys = 2\n[module]\nsm2_keys = 2\n";

class CardsimSm2Wrap : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so slots loaded by one do not reach the next.
    // The body runs after all members are initialised, which is why `pair`, declared below `sim`,
    // can be used here.
    CardsimSm2Wrap() {
        // Index 1's encryption pair, one the test knows, and nothing under 4.
        sim.setEccKey(0, 2, simPair(pair));
        // A card that chooses a slot itself starts at 101, so with this one taken the first choice
        // has to be 102.
        sim.setSlot(0, 101, {0xAA});  // the card must choose past it
    }
    cardsim::Sim sim;
    const Pair pair = ztkdm::test::sm2::NewPair();
    const Pair external = ztkdm::test::sm2::NewPair();
};

TEST_F(CardsimSm2Wrap, NewKeyIsLoadedAndWrappedForThePairOrTheGivenKey) {
    auto c = sim.connect(0);
    // The rows run in order on one card and build on each other: the second choice is 103 because
    // the first row took 102, and the slots named outright in between do not move it.
    const struct {
        const char* what;
        std::uint32_t index, slot, words, expectedSlot;
        const Pair* key;
    } cases[] = {
        {"index 1, the card's slot", 1, 0, 4, 102, &pair},
        {"index 1, slot 7000, 32 bytes", 1, 7000, 8, 7000, &pair},
        {"index 1, slot 5 below the chosen ones", 1, 5, 2, 5, &pair},
        {"given key, the card's slot, 4 bytes", 0, 0, 1, 103, &external},
        {"given key, slot 500", 0, 500, 6, 500, &external},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes r = c.exchange(
            makeKey(k.index, k.slot, k.words, k.index == 0 ? pubRecord(external) : Bytes{}));
        // 62 words of 4 bytes: header to 16, x to 48, y to 80, C to 216, M to 248.
        ASSERT_EQ(r.size(), 248u);
        EXPECT_EQ(slice(r, 0, 16), w32({62, 0, 0, k.expectedSlot}));
        const std::size_t n = 4 * k.words;
        // For one word, n is 4 and the other 132 bytes of the C field must be zero. The field is
        // swapped as a whole first, so that a length that ends inside a word is judged in plain
        // order.
        EXPECT_EQ(slice(swap32(slice(r, 80, 136)), n, 136 - n), zeros(136 - n));
        const Bytes key = opened(*k.key, r, 16, n);
        ASSERT_EQ(key.size(), n);
        // The key OpenSSL unwraps must be the one in the slot, filled with zeros to 32 bytes. This
        // ties the two results of the command together, since the test cannot know the key
        // beforehand.
        EXPECT_EQ(sim.slotKey(0, k.expectedSlot), cat({key, zeros(32 - n)}));
    }
    EXPECT_EQ(sim.slots(0), (std::vector<std::uint32_t>{5, 101, 102, 103, 500, 7000}));
}

TEST_F(CardsimSm2Wrap, ImportLoadsWhatItDecryptsAndRewrapOpensForTheNewKey) {
    auto c = sim.connect(0);
    const Bytes key16 = pattern(16, 3), key32 = pattern(32, 9);
    // The plain text is known here, so both the reply and the slot can be compared with fixed
    // values. Slot 0 asks the card to choose, and the reply names its choice.
    EXPECT_EQ(c.exchange(importKey(1, 0, 16, sealed(pair, key16))), w32({4, 0, 16, 102}));
    EXPECT_EQ(sim.slotKey(0, 102), cat({key16, zeros(16)}));
    EXPECT_EQ(c.exchange(importKey(1, 9000, 32, sealed(pair, key32))), w32({4, 0, 32, 9000}));
    EXPECT_EQ(sim.slotKey(0, 9000), key32);
    // Five bytes is not a whole number of words and is still accepted. The slot held 32 bytes
    // before, so the 27 zeros after the new key show that nothing of the old one remains.
    EXPECT_EQ(c.exchange(importKey(1, 9000, 5, sealed(pair, slice(key32, 0, 5)))),
              w32({4, 0, 5, 9000}));
    EXPECT_EQ(sim.slotKey(0, 9000), cat({slice(key32, 0, 5), zeros(27)})) << "replaced";

    // Goes up to 136 bytes, the whole C field, although an import ends at 32: re-wrapping passes
    // the plain text on without loading it in a slot. 1 and 135 end inside a word.
    for (std::size_t n : {1u, 32u, 135u, 136u}) {
        SCOPED_TRACE(n);
        const Bytes plain = pattern(n, static_cast<unsigned>(n));
        const Bytes r = c.exchange(
            rewrap(1, static_cast<std::uint32_t>(n), sealed(pair, plain), pubRecord(external)));
        ASSERT_EQ(r.size(), 248u);
        EXPECT_EQ(slice(r, 0, 16), w32({62, 0, 0, static_cast<std::uint32_t>(n)}));
        EXPECT_EQ(slice(swap32(slice(r, 80, 136)), n, 136 - n), zeros(136 - n));
        EXPECT_EQ(opened(external, r, 16, n), plain);
    }
}

TEST_F(CardsimSm2Wrap, RefusedRequestsLoadNothing) {
    auto c = sim.connect(0);
    const Bytes body = sealed(pair, pattern(16, 1));
    Bytes badM = body, badC1 = body;
    // In the cipher body, M takes bytes 200 to 231, so this flips one bit in its last byte.
    // Zeroing bytes 0 to 31 replaces the x of C1 and leaves its y.
    badM[231] ^= 1;
    std::fill(badC1.begin(), badC1.begin() + 32, 0);
    Pair offCurve = external;
    offCurve.y = offCurve.x;
    const Bytes bits255 = cat({w32({255}), slice(pubRecord(external), 4, 64)});
    // Index i uses key number 2i, so index 2 asks for the empty number 4, while index 513 would
    // need 1026, above the limit of 1024, and is a bad value. Slot 65536 is bit 16, still below
    // the index shift, so it reaches the card as a slot and does not alter the index.
    const struct {
        const char* what;
        Bytes request;
        std::uint32_t status;
    } refused[] = {
        {"0x550 of 0 words", makeKey(1, 0, 0), cardsim::kStatusBadValue},
        {"0x550 of 9 words", makeKey(1, 0, 9), cardsim::kStatusBadValue},
        {"0x550 of index 2, no pair", makeKey(2, 0, 4), cardsim::kStatusNoKey},
        {"0x550 of index 513", makeKey(513, 0, 4), cardsim::kStatusBadValue},
        {"0x550 to slot 65536", makeKey(1, 65536, 4), cardsim::kStatusBadValue},
        {"0x550 for a key off the curve", makeKey(0, 0, 4, pubRecord(offCurve)),
         cardsim::kStatusBadEccKey},
        {"0x550 for a 255-bit key", makeKey(0, 0, 4, bits255), cardsim::kStatusBadEccKey},
        {"0x551 of clength 0", importKey(1, 0, 0, body), cardsim::kStatusBadValue},
        {"0x551 of clength 33", importKey(1, 0, 33, body), cardsim::kStatusBadValue},
        {"0x551 of clength 137", importKey(1, 0, 137, body), cardsim::kStatusBadValue},
        {"0x551 of index 0", importKey(0, 0, 16, body), cardsim::kStatusBadValue},
        {"0x551 of index 2, no pair", importKey(2, 0, 16, body), cardsim::kStatusNoKey},
        {"0x551 to slot 65536", importKey(1, 65536, 16, body), cardsim::kStatusBadValue},
        {"0x551 with a changed M", importKey(1, 0, 16, badM), cardsim::kStatusDecryptFailure},
        {"0x551 with C1 off the curve", importKey(1, 0, 16, badC1), cardsim::kStatusDecryptFailure},
        {"0x551 with clength not the cipher's", importKey(1, 0, 15, body),
         cardsim::kStatusDecryptFailure},
        {"0x552 of clength 0", rewrap(1, 0, body, pubRecord(external)), cardsim::kStatusBadValue},
        {"0x552 of clength 137", rewrap(1, 137, body, pubRecord(external)),
         cardsim::kStatusBadValue},
        {"0x552 of index 2, no pair", rewrap(2, 16, body, pubRecord(external)),
         cardsim::kStatusNoKey},
        {"0x552 for a key off the curve", rewrap(1, 16, body, pubRecord(offCurve)),
         cardsim::kStatusBadEccKey},
        {"0x552 with a changed M", rewrap(1, 16, badM, pubRecord(external)),
         cardsim::kStatusDecryptFailure},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c.exchange(k.request), status(k.status));
    }
    // Only the slot filled by the fixture is left, so none of the requests, including those that
    // failed as late as the decryption, loaded a key.
    EXPECT_EQ(sim.slots(0), std::vector<std::uint32_t>{101});
}

TEST(CardsimSm2KeyFrames, EveryRequestMustHaveItsLayoutsWords) {
    cardsim::Sim sim;
    const Party a = party(2, 16, 1), b = party(4, 16, 7);
    // Each row: a request of its layout's words; one word more or less, and a
    // capacity one more or less, are refused.
    const struct {
        const char* what;
        Bytes request;
    } layouts[] = {
        {"0x528, 128 bits", agreement(0, a, b, 128)},
        {"0x528, 12 bits", agreement(1, a, b, 12)},
        {"0x528, 1600 bits", agreement(0, a, b, 1600)},
        {"0x550 of index 1", makeKey(1, 0, 4)},
        {"0x550 of a given key, slot 5", makeKey(0, 5, 4, pubRecord(a.fixed))},
        {"0x551", importKey(1, 0, 16, zeros(232))},
        {"0x552", rewrap(1, 16, zeros(232), pubRecord(a.fixed))},
    };
    // This card holds no pairs at all. The requests must still be refused for their layout and not
    // for a missing key, which shows that the layout is checked first.
    auto c = sim.connect(0);
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        // Starts the list of refusals anew, so the count of four below belongs to this row alone.
        sim.clearTranscript();
        const std::uint32_t words = word(l.request, 0), capacity = word(l.request, 1);
        for (int d : {-1, 1}) {
            Bytes longer = l.request;
            // Adds and removes words through two unsigned terms, so that d = -1 is never converted
            // to a huge size: d = 1 gives + 4 - 0 and d = -1 gives + 0 - 4.
            longer.resize(longer.size() + 4 * static_cast<std::size_t>(std::max(d, 0)) -
                          4 * static_cast<std::size_t>(std::max(-d, 0)));
            // Writes the low byte of word 0 only, which is enough because these requests stay
            // below 255 words; the longest, 0x528, has 91. The same holds for byte 4, the low byte
            // of the capacity.
            longer[0] = static_cast<std::uint8_t>(words + d);
            EXPECT_EQ(c.exchange(longer), status(cardsim::kStatusNotTheLayout));
            Bytes other = l.request;
            other[4] = static_cast<std::uint8_t>(capacity + d);
            EXPECT_EQ(c.exchange(other), status(cardsim::kStatusNotTheLayout));
        }
        const auto refusals = sim.layoutRefusals(0);
        // Two values of d, each with one wrong length and one wrong capacity. Every entry must
        // report the words and capacity the layout asks for, not those that were sent.
        ASSERT_EQ(refusals.size(), 4u);
        for (const auto& r : refusals) {
            EXPECT_EQ(r.command, word(l.request, 2));
            EXPECT_EQ(r.layoutWords, words);
            EXPECT_EQ(r.layoutCapacity, capacity);
        }
    }
}

// ---- one module of several

TEST(CardsimSm2WrapModules, SessionKeyMadeOnOneModuleImportsOnTheOthers) {
    cardsim::Sim sim(kThreeModules);
    const Bytes made = sim.connect(0).exchange(makeKey(1, 0, 4));
    // Nothing is loaded yet, so the card's own choice is its first slot, 101.
    ASSERT_EQ(slice(made, 0, 16), w32({62, 0, 0, 101}));
    const auto key = sim.slotKey(0, 101);
    // Without this check, a key missing on module 0 could match one equally missing on the others.
    ASSERT_TRUE(key);
    for (int m : {1, 2}) {
        SCOPED_TRACE(m);
        // The cipher body is passed on byte for byte. That works because the profile gives all
        // three modules the same pair under number 2, and it covers the 16-bit module as well.
        EXPECT_EQ(sim.connect(m).exchange(importKey(1, 300, 16, slice(made, 16, 232))),
                  w32({4, 0, 16, 300}));
        EXPECT_EQ(sim.slotKey(m, 300), key);
    }
}

TEST(CardsimSm2WrapModules, LastOfThreeModulesFailsWhileTheFirstTwoLoad) {
    cardsim::Sim sim("[module]\n[module]\n[module]\n");
    const Pair pair = ztkdm::test::sm2::NewPair();
    for (int m = 0; m < 3; ++m) sim.setEccKey(m, 2, simPair(pair));
    const Bytes key = pattern(16, 4);
    const Bytes import = importKey(1, 0, 16, sealed(pair, key));
    // A plain load into a slot: 4 header words and a 32-byte key field make 12 words, and the slot
    // 0 in word 3 lets the card choose. The 16-byte key is filled up with zeros.
    const Bytes put = cat({w32({12, 3, 0x20E, 0}), key, zeros(16)});
    enum Fault { Status, Drop, Truncate };
    // A truncated reply comes after the command ran: the key is loaded
    // though the caller sees a failure.
    const struct {
        // `reply` is what modules 0 and 1 answer and `lastReply` what module 2 does. A drop gives
        // an empty reply, and a truncation to 8 bytes leaves the first two words, which still show
        // status 0.
        const char* what;
        std::uint32_t command;
        const Bytes* request;
        Bytes reply;
        Fault fault;
        Bytes lastReply;
        bool lastLoaded;
    } cases[] = {
        {"0x551, status", 0x551, &import, w32({4, 0, 16, 101}), Status, status(0x1234), false},
        {"0x551, drop", 0x551, &import, w32({4, 0, 16, 101}), Drop, {}, false},
        {"0x551, truncate", 0x551, &import, w32({4, 0, 16, 101}), Truncate, w32({4, 0}), true},
        {"0x20E, status", 0x20E, &put, w32({3, 0, 101}), Status, status(0x1234), false},
        {"0x20E, drop", 0x20E, &put, w32({3, 0, 101}), Drop, {}, false},
        {"0x20E, truncate", 0x20E, &put, w32({3, 0, 101}), Truncate, w32({3, 0}), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The fault is set on module 2 alone, for this row's command, and must be in place before
        // the request goes out.
        switch (k.fault) {
            case Status:
                sim.injectStatus(2, k.command, 0x1234);
                break;
            case Drop:
                sim.injectDrop(2, k.command);
                break;
            case Truncate:
                sim.injectTruncate(2, k.command, 8);
                break;
        }
        for (int m : {0, 1}) EXPECT_EQ(sim.connect(m).exchange(*k.request), k.reply) << m;
        EXPECT_EQ(sim.connect(2).exchange(*k.request), k.lastReply);
        // The back door tells what each module holds.
        for (int m : {0, 1}) EXPECT_EQ(sim.slotKey(m, 101), cat({key, zeros(16)})) << m;
        // `lastLoaded` separates the faults that stop the command, status and drop, from
        // truncation, which only cuts the reply of a command that has run.
        EXPECT_EQ(sim.slots(2),
                  k.lastLoaded ? std::vector<std::uint32_t>{101} : std::vector<std::uint32_t>{});
        // The caller's clean-up: afterwards no module holds a slot.
        for (int m = 0; m < 3; ++m) {
            // The reply is ignored on purpose, since module 2 may have nothing in slot 101 to
            // delete. The next row depends on this step: all its expected replies name 101 again,
            // which holds only when the slot is free.
            sim.connect(m).exchange(w32({4, 2, 0x20F, 101}));
            EXPECT_EQ(sim.slots(m), std::vector<std::uint32_t>{}) << m;
        }
    }
}

}  // namespace
