// The stand-in's RSA commands in raw frames, in the layout of each request
// family, against OpenSSL: key pairs (0x201, 0x202), the raw operations
// (0x301, 0x302, 0x305, 0x311, 0x312, 0x323, 0x324) with keys in the
// request and inside the card, and session keys and envelopes wrapped with
// PKCS #1 v1.5 (0x205, 0x207, 0x210). Which family a module serves follows
// its card type (class and device name) and firmware text.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"
#include "rsa_frame_bytes.h"
#include "sm2_frame_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using cardsim::test::cat;
using cardsim::test::hx;
using cardsim::test::slice;
using cardsim::test::w32;
using cardsim::test::word;
using cardsim::test::zeros;
using namespace cardsim::test::rsa;

// One module per request family (the comments name the families of key
// pairs, operations and session keys).
constexpr const char* kProfile = R"([module]
; 0: type 1, _11 everywhere
class = 1
name = KV11-01
rsa_keys = 1 2
[module]
; 1: type 3, _13 everywhere
class = 1
name = KV13-01
rsa_keys = 2
[module]
; 2: type 50, _15 with the RevForm form
class = 50
name = KV15-01
rsa_keys = 2
[module]
; 3: type 53, _15 in the Wordform form only
class = 50
name = KV15-XD-01
rsa_keys = 2
[module]
; 4: type 120: pairs _11, operations and session keys _19
name = KV22-XPD-01
rsa_keys = 2
[module]
; 5: type 163: pairs _11, operations _26, session keys _19
class = 91
name = KV26-XD-01
rsa_keys = 2
[module]
; 6: type 93: pairs _11, operations _13, session keys _19 (none with the marker)
class = 91
name = KV19-XD-01
rsa_keys = 2
[module]
; 7: type 50 refusing the RevForm form
class = 50
name = KV15-08
rsa_revform = refuse
rsa_keys = 2
)";

// These are indices into kProfile's module sections, counted from 0 in the order they appear
// there, while the names carry the card type. A section added or moved in the middle shifts the
// ones after it, so the constants must change with it.
constexpr int kT1 = 0, kT3 = 1, kT50 = 2, kT53 = 3, kT120 = 4, kT163 = 5, kT93 = 6, kRefusing = 7;
// Number 3 lies outside the rsa_keys lists of the profile, so storing it leaves the pairs made
// there alone. Pair 2 serves as the 2048-bit one throughout.
constexpr std::uint32_t k1024Number = 3;  // a 1024-bit pair the tests store on every module

// Takes the last n bytes, which are the least significant ones of a big-endian number. Of a
// 256-byte field, n = 128 gives bytes 128 to 255. n must not exceed the field's length, or the
// unsigned subtraction wraps around.
Bytes low(const Bytes& fieldBytes, std::size_t n) {
    return slice(fieldBytes, fieldBytes.size() - n, n);
}

// ---- OpenSSL keys for PKCS #1 v1.5

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Builds an OpenSSL key pair from the test's own Key, so that pkcs1 can check the card against an
// independent implementation. The caller owns the result through Pkey.
Pkey pkeyOf(const Key& k) {
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to the numbers pushed as BIGNUMs and reads them in
    // OSSL_PARAM_BLD_to_param. This vector holds them alive until then; a temporary in the loop
    // would be gone by that call.
    std::vector<Bn> keep;
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                           OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                           OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    const auto fields = k.fields();
    // Names and fields are paired by index alone, so the names array must stay in the order in
    // which k.fields() lists its values: n, e, d, the two primes, the two exponents, the
    // coefficient.
    for (std::size_t i = 0; i < 8; ++i) {
        keep.push_back(bn(*fields[i]));
        OSSL_PARAM_BLD_push_BN(b, names[i], keep.back().get());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    return Pkey(key);
}

// Wraps with the public half or unwraps with the private half. If an OpenSSL call reports failure
// the result is empty, which then fails the caller's comparison with the expected bytes. The input
// and the output are big-endian blocks as OpenSSL uses them, so callers convert with toForm.
Bytes pkcs1(const Key& k, const Bytes& in, bool encrypt) {
    const Pkey key = pkeyOf(k);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    // 256 bytes hold the block of a 2048-bit modulus, the largest size used here. n goes in as the
    // room available and comes back as the length written: 128 or 256 after encryption, the
    // message length after decryption.
    Bytes out(256);
    std::size_t n = out.size();
    // The order matters: the padding can be set only on a context already initialised for the
    // operation. The && chain stops at the first step that fails, and the context is still freed
    // below.
    const bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                             : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(n);
    return out;
}

// ---- the stand-in

class CardsimRsa : public ::testing::Test {
protected:
    // Runs once for the suite, so the RSA keys are generated once and the simulator's modules are
    // shared by the tests. Pairs and slot keys that one test stores stay there for the next, so a
    // test must not expect a module to be untouched.
    static void SetUpTestSuite() {
        sim_ = new cardsim::Sim(kProfile);
        k1024_ = new Key(newKey(1024));
        k2048_ = new Key(newKey(2048));
        for (int m = 0; m < sim_->moduleCount(); ++m)
            sim_->setRsaKey(m, k1024Number, toSim(*k1024_));
    }
    static void TearDownTestSuite() {
        delete sim_;
        delete k1024_;
        delete k2048_;
    }

    // Connects anew for each request. What carries over from one request to the next is therefore
    // the module's state, such as stored pairs and slot keys, not anything tied to a connection.
    static Bytes exchange(int module, const Bytes& rq) {
        return sim_->connect(module).exchange(rq);
    }
    // Reads the pair directly from the simulator instead of through a command, which gives the
    // tests a reference to compare replies with. The lookup is dereferenced without a check, so
    // the number must name a pair the module holds.
    static Key stored(int module, std::uint32_t number) {
        return fromSim(*sim_->rsaKey(module, number));
    }
    // Keys that travel inside requests. Anything other than 1024 selects the 2048-bit pair, which
    // is not stored on the modules.
    static const Key& key(unsigned bits) { return bits == 1024 ? *k1024_ : *k2048_; }

    static cardsim::Sim* sim_;
    static Key* k1024_;
    static Key* k2048_;
};

cardsim::Sim* CardsimRsa::sim_ = nullptr;
Key* CardsimRsa::k1024_ = nullptr;
Key* CardsimRsa::k2048_ = nullptr;

// ---- golden frames: n = 2^1024 - 1, e = 3, x = 2 gives 8

TEST_F(CardsimRsa, GoldenFramesOfEachFamily) {
    // With x = 2 and e = 3 the result 8 stays below n, so no reduction takes place and the
    // expected reply can be written by hand. A modulus of FF bytes also reads the same in every
    // byte order, leaving x, e and the size field to show the order.
    const Bytes ff(128, 0xFF);
    // floor(2^2067 / (2^1024 - 1)) = 2^1043 + 2^19: bytes 2 and 130 are 08.
    Bytes cpub = zeros(136);
    // The constant is stored least significant byte first. Since 19 = 2·8 + 3 and 1043 = 130·8 +
    // 3, both powers of two set bit 3 of their byte, which is 08.
    cpub[2] = 0x08;
    cpub[130] = 0x08;
    // The values 2 and 8 as 128-byte numbers with the least significant byte first.
    const Bytes rev2 = cat({hx("02"), zeros(127)}), rev8 = cat({hx("08"), zeros(127)});
    // The first header field is the frame's length in its own units and the second the reply
    // capacity. The 0x302 request has 16 + 128 + 128 + 4 + 136 = 412 bytes, which is 0x67 words of
    // 32 bits or 0xce units of 16 bits. Its reply has 16 + 128 = 144 bytes, 0x24 or 0x48 units,
    // and repeats that length in its first field.
    const struct {
        const char* what;
        int module;
        Frame frame;
        Bytes rq, reply;
    } cases[] = {
        {"_11 0x302", kT1, Frame::W32,
         cat({hx("67000000 24000000 02030000 00000000"), rev2, ff, hx("03000000"), cpub}),
         cat({hx("24000000 00000000 00000000 00000000"), rev8})},
        {"_15 RevForm 0x302", kT50, Frame::Rev16,
         cat({hx("ce00 4800 0203 0000"), zeros(8), rev2, ff, hx("03000000"), cpub}),
         cat({hx("4800 0000 0000 0000"), zeros(8), rev8})},
        // 32-bit words: the 1024-bit number's leading zeros open each field.
        {"_13 0x323", kT3, Frame::W32,
         cat({hx("c5000000 24000000 23030000 00000000"), zeros(124), hx("02000000"), zeros(128),
              hx("00040000"), zeros(128), ff, zeros(252), hx("03000000")}),
         cat({hx("24000000 00000000 00000000 00000000"), zeros(124), hx("08000000")})},
        {"_26 0x311", kT163, Frame::W32,
         cat({hx("c5000000 24000000 11030000 00000000"), rev2, zeros(128), hx("00040000"), ff,
              zeros(128), hx("03"), zeros(255)}),
         cat({hx("24000000 00000000 00000000 00000000"), rev8})},
        // 16-bit words: groups from the least significant, each g1 g0 g3 g2.
        {"_15 Wordform 0x311", kT53, Frame::W16,
         cat({hx("8501 4400 1103 0000"), hx("00000200"), zeros(252), hx("0004"), ff, zeros(128),
              hx("00000300"), zeros(252)}),
         cat({hx("4400 0000 0000 0000"), hx("00000800"), zeros(124)})},
    };
    // The whole reply is compared, so a wrong length, status or filler byte fails as well as a
    // wrong result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(c.module, c.rq), c.reply);
    }
}

// ---- key pairs

// A pair is RSA: n = p·q, e·d ≡ 1 modulo p − 1 and q − 1, and x^e^d = x.
void expectPair(const Key& k, unsigned bits) {
    // A wrong size ends this helper only; the test that called it goes on.
    ASSERT_EQ(k.bits, bits);
    BN_CTX* ctx = BN_CTX_new();
    Bn t(BN_new()), pm1(BN_new()), qm1(BN_new());
    BN_mul(t.get(), bn(k.p).get(), bn(k.q).get(), ctx);
    EXPECT_EQ(BN_cmp(t.get(), bn(k.n).get()), 0) << "n = p·q";
    // The product of two 512-bit primes can have 1023 bits, so the exact length is checked apart
    // from n = p·q.
    EXPECT_EQ(BN_num_bits(bn(k.n).get()), static_cast<int>(bits));
    BN_sub(pm1.get(), bn(k.p).get(), BN_value_one());
    BN_sub(qm1.get(), bn(k.q).get(), BN_value_one());
    // Checking modulo p − 1 and q − 1 accepts d whether it was reduced by their product or by
    // their least common multiple. For p = 5, q = 11, e = 3, both d = 27 and d = 7 pass: 81 and 21
    // leave 1 modulo 4 and modulo 10.
    for (const BIGNUM* m : {pm1.get(), qm1.get()}) {
        BN_mod_mul(t.get(), bn(k.e).get(), bn(k.d).get(), m, ctx);
        EXPECT_TRUE(BN_is_one(t.get())) << "e·d ≡ 1";
    }
    BN_CTX_free(ctx);
    const Bytes x = randomBelow(k);
    EXPECT_EQ(modExp(modExp(x, k.e, k.n, k.bytes()), k.d, k.n, k.bytes()), x);
    EXPECT_EQ(pkcs1(k, pkcs1(k, hx("00112233"), true), false), hx("00112233"))
        << "OpenSSL takes it";
}

// Key number 0 asks for the new pair in the reply, and a nonzero number keeps it on the card. The
// test reads generated pairs from the reply, compares exports with the pairs the simulator holds,
// and ends with the storing variant.
TEST_F(CardsimRsa, GeneratedAndExportedPairsInEachFamily) {
    // Capacities count frame units and include the header. For _11 at 1024 bits, 16 + 1412 + 272 =
    // 1700 bytes are 425 words; at 2048 bits, 16 + 1412 = 1428 bytes are 357. The export capacity
    // covers 16 + 516 + 136 = 668 bytes, which is 167 words.
    const struct {
        const char* what;
        int module;
        Frame frame;
        Form form;
        std::uint32_t capacity1024, capacity2048, exportCapacity;
        bool constants;
    } cases[] = {
        {"_11", kT1, Frame::W32, Form::Rev, 425, 357, 167, true},
        {"_11 on type 93", kT93, Frame::W32, Form::Rev, 425, 357, 167, true},
        {"_13", kT3, Frame::W32, Form::Words, 357, 357, 133, false},
        {"_15", kT50, Frame::W16, Form::Card16, 845, 709, 329, true},
    };
    for (const auto& c : cases) {
        const std::size_t at = headerBytes(c.frame);
        // A record opens with the bit length, in 2 bytes for Card16 and 4 otherwise, hence the
        // difference of 2. The public record then holds n and e in 256 bytes each, whatever the
        // key size: 4 + 2·256 = 516.
        const std::size_t privBytes = c.form == Form::Card16 ? 1410 : 1412;
        const std::size_t pubBytes = c.form == Form::Card16 ? 514 : 516;
        for (unsigned bits : {1024u, 2048u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bits) + " bits");
            const std::uint32_t cap = bits == 1024 ? c.capacity1024 : c.capacity2048;
            const Bytes reply = exchange(c.module, request(c.frame, cap, 0x201, {0, bits, 1}, {}));
            ASSERT_EQ(statusOf(c.frame, reply), 0u);
            const Key k = fromRecord(slice(reply, at, privBytes), c.form, true);
            expectPair(k, bits);
            // The two reduction constants follow the record only for 1024-bit pairs, and only in
            // the families that use them. They take 136 bytes each, 272 together, the one for n
            // before the one for the primes.
            const bool constants = c.constants && bits == 1024;
            EXPECT_EQ(reply.size(), at + privBytes + (constants ? 272 : 0));
            if (constants) {
                EXPECT_EQ(slice(reply, at + privBytes, 136), constantPublic(k));
                EXPECT_EQ(slice(reply, at + privBytes + 136, 136), constantPrimes(k));
            }
        }
        // Export: the stored public key (and the constant of a 1024-bit one).
        for (std::uint32_t number : {2u, k1024Number}) {
            SCOPED_TRACE(std::string(c.what) + ", export of " + std::to_string(number));
            // The expected values come from the simulator's own store, since an export carries no
            // private part that could prove the key right.
            const Key own = stored(c.module, number);
            const Bytes reply =
                exchange(c.module, request(c.frame, c.exportCapacity, 0x202, {number}, {}));
            ASSERT_EQ(statusOf(c.frame, reply), 0u);
            const Key pub = fromRecord(slice(reply, at, pubBytes), c.form, false);
            EXPECT_EQ(pub.bits, own.bits);
            EXPECT_EQ(pub.n, own.n);
            EXPECT_EQ(pub.e, own.e);
            if (c.constants && own.bits == 1024) {
                EXPECT_EQ(slice(reply, at + pubBytes, 136), constantPublic(own));
            }
        }
    }
    // A nonzero key number stores the pair.
    const Bytes stored9 = exchange(kT1, request(Frame::W32, 4, 0x201, {9, 1024, 1}, {}));
    // The reply is a bare header: a length of 2 words and status 0. No key material comes back, so
    // the pair is fetched from the simulator for the check below.
    EXPECT_EQ(stored9, w32({2, 0}));
    expectPair(stored(kT1, 9), 1024);
    // Number 10 is free on this module: the profile gives it pairs 1 and 2, the suite setup adds
    // 3, and the request above adds 9.
    EXPECT_EQ(statusOf(Frame::W32, exchange(kT1, request(Frame::W32, 167, 0x202, {10}, {}))),
              cardsim::kStatusNoKey);
}

// ---- raw operations

enum class Shape { PubShort, PubLong, Priv1024, PubRecord, PrivRecord };

// Decides two things for the callers: whether the record in the request includes the private
// fields, and whether d or e yields the expected result.
bool isPrivate(Shape s) { return s == Shape::Priv1024 || s == Shape::PrivRecord; }

// The request body of an operation with the key in the request.
Bytes externalBody(Shape s, Form f, const Key& k, const Bytes& x) {
    // Cuts a big-endian field to its low n bytes and turns it so that the least significant byte
    // comes first.
    const auto r = [](const Bytes& v, std::size_t n) { return reversed(low(v, n)); };
    switch (s) {
        case Shape::PubShort:
            // The exponent takes a single 32-bit word here, read from its four lowest bytes. An
            // exponent of 3 becomes 03000000, as in the golden frame, while one wider than 32 bits
            // would be cut.
            return cat(
                {reversed(x), r(k.n, 128), w32({word(reversed(k.e), 0)}), constantPublic(k)});
        case Shape::PubLong:
            // Differs from the short form only in the exponent, which fills 128 bytes instead of
            // 4.
            return cat({reversed(x), r(k.n, 128), r(k.e, 128), constantPublic(k)});
        case Shape::Priv1024:
            // The constant for the primes sits between dq and qinv, not at the end. It starts at
            // byte 128 + 4·64 = 384 of the body, an offset that RefusedRequests relies on.
            return cat({reversed(x), r(k.p, 64), r(k.q, 64), r(k.dp, 64), r(k.dq, 64),
                        constantPrimes(k), r(k.qinv, 64)});
        case Shape::PubRecord:
        case Shape::PrivRecord:
            break;
    }
    // The record layouts give the input a fixed 256-byte area. A 128-byte input is converted first
    // and then followed by 128 zeros. x must not be longer than 256 bytes, or the subtraction
    // wraps around.
    return cat({toForm(f, x), zeros(256 - x.size()), record(k, f, isPrivate(s))});
}

// Sends the key along with the input and compares the reply with modExp over the same numbers. The
// sizes column lists the key lengths tried per layout; the layouts with 128-byte fields appear
// with 1024 bits alone.
TEST_F(CardsimRsa, OperationsWithTheKeyInTheRequestAreOpenSslsRawRsa) {
    const struct {
        const char* what;
        int module;
        Frame frame;
        std::uint32_t command;
        Form form;
        Shape shape;
        std::vector<unsigned> sizes;
    } cases[] = {
        {"_11 0x302", kT1, Frame::W32, 0x302, Form::Rev, Shape::PubShort, {1024}},
        {"_11 0x301", kT1, Frame::W32, 0x301, Form::Rev, Shape::PubLong, {1024}},
        {"_11 0x305", kT1, Frame::W32, 0x305, Form::Rev, Shape::Priv1024, {1024}},
        {"_11 0x311", kT1, Frame::W32, 0x311, Form::Rev, Shape::PubRecord, {2048}},
        {"_11 0x312", kT1, Frame::W32, 0x312, Form::Rev, Shape::PrivRecord, {2048}},
        {"_19 0x302", kT120, Frame::W32, 0x302, Form::Rev, Shape::PubShort, {1024}},
        {"_19 0x305", kT120, Frame::W32, 0x305, Form::Rev, Shape::Priv1024, {1024}},
        {"_19 0x323", kT120, Frame::W32, 0x323, Form::Words, Shape::PubRecord, {2048}},
        {"_19 0x324", kT120, Frame::W32, 0x324, Form::Words, Shape::PrivRecord, {2048}},
        {"_13 0x323", kT3, Frame::W32, 0x323, Form::Words, Shape::PubRecord, {1024, 2048}},
        {"_13 0x324", kT3, Frame::W32, 0x324, Form::Words, Shape::PrivRecord, {1024, 2048}},
        {"_13 0x324 on type 93", kT93, Frame::W32, 0x324, Form::Words, Shape::PrivRecord, {2048}},
        {"_26 0x311", kT163, Frame::W32, 0x311, Form::Rev, Shape::PubRecord, {1024, 2048}},
        {"_26 0x312", kT163, Frame::W32, 0x312, Form::Rev, Shape::PrivRecord, {1024, 2048}},
        {"_15 RevForm 0x301", kT50, Frame::Rev16, 0x301, Form::Rev, Shape::PubLong, {1024}},
        {"_15 RevForm 0x305", kT50, Frame::Rev16, 0x305, Form::Rev, Shape::Priv1024, {1024}},
        {"_15 Wordform 0x311",
         kT53,
         Frame::W16,
         0x311,
         Form::Card16,
         Shape::PubRecord,
         {1024, 2048}},
        {"_15 Wordform 0x312",
         kT53,
         Frame::W16,
         0x312,
         Form::Card16,
         Shape::PrivRecord,
         {1024, 2048}},
        {"_15 Wordform 0x312, RevForm refused",
         kRefusing,
         Frame::W16,
         0x312,
         Form::Card16,
         Shape::PrivRecord,
         {1024}},
    };
    for (const auto& c : cases) {
        for (unsigned bits : c.sizes) {
            // Both orders of the primes for the private layouts.
            for (const Key& k : {key(bits), swappedPrimes(key(bits))}) {
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bits) + " bits, p " +
                             (BN_cmp(bn(k.p).get(), bn(k.q).get()) < 0 ? "<" : ">") + " q");
                const Bytes x = randomBelow(k);
                const std::size_t at = headerBytes(c.frame);
                // The exact room for header and result, in frame units: (16 + 128) / 4 = 36 for a
                // 1024-bit key in 32-bit frames, (8 + 256) / 2 = 132 for a 2048-bit key in W16
                // frames.
                const auto cap = static_cast<std::uint32_t>((at + k.bytes()) / unit(c.frame));
                // Key number 0 tells the card that the key is in the body.
                const Bytes reply = exchange(
                    c.module,
                    request(c.frame, cap, c.command, {0}, externalBody(c.shape, c.form, k, x)));
                ASSERT_EQ(statusOf(c.frame, reply), 0u);
                ASSERT_EQ(reply.size(), at + k.bytes());
                // toForm also converts the result back, which depends on each form being its own
                // inverse: reversing twice, for example, restores the big-endian order that modExp
                // returns.
                EXPECT_EQ(toForm(c.form, slice(reply, at, k.bytes())),
                          modExp(x, isPrivate(c.shape) ? k.d : k.e, k.n, k.bytes()));
                // Swapping the primes leaves n and e as they were, so a public operation would
                // only repeat the same request.
                if (!isPrivate(c.shape)) break;
            }
        }
    }
}

// The body carries just the input, and the key number in the header selects the pair. The expected
// value is computed from the simulator's copy of that pair.
TEST_F(CardsimRsa, OperationsWithACardKeyAreOpenSslsRawRsa) {
    const struct {
        const char* what;
        int module;
        Frame frame;
        std::uint32_t command;
        Form form;
        bool priv;
        bool area;  // the input in a 256-byte area whatever the key
        std::vector<unsigned> sizes;
    } cases[] = {
        {"_11 0x301", kT1, Frame::W32, 0x301, Form::Rev, false, false, {1024}},
        {"_11 0x305", kT1, Frame::W32, 0x305, Form::Rev, true, false, {1024}},
        {"_11 0x311", kT1, Frame::W32, 0x311, Form::Rev, false, false, {2048}},
        {"_11 0x312", kT1, Frame::W32, 0x312, Form::Rev, true, false, {2048}},
        {"_19 0x305", kT120, Frame::W32, 0x305, Form::Rev, true, false, {1024}},
        {"_19 0x323", kT120, Frame::W32, 0x323, Form::Words, false, false, {2048}},
        {"_19 0x324", kT120, Frame::W32, 0x324, Form::Words, true, false, {2048}},
        {"_13 0x323", kT3, Frame::W32, 0x323, Form::Words, false, false, {1024, 2048}},
        {"_13 0x324", kT3, Frame::W32, 0x324, Form::Words, true, false, {1024, 2048}},
        {"_26 0x311", kT163, Frame::W32, 0x311, Form::Rev, false, true, {1024, 2048}},
        {"_26 0x312", kT163, Frame::W32, 0x312, Form::Rev, true, true, {1024, 2048}},
        {"_15 RevForm 0x301", kT50, Frame::Rev16, 0x301, Form::Rev, false, false, {1024}},
        {"_15 RevForm 0x305", kT50, Frame::Rev16, 0x305, Form::Rev, true, false, {1024}},
        {"_15 Wordform 0x311", kT53, Frame::W16, 0x311, Form::Card16, false, true, {1024, 2048}},
        {"_15 Wordform 0x312", kT53, Frame::W16, 0x312, Form::Card16, true, true, {1024, 2048}},
    };
    for (const auto& c : cases) {
        for (unsigned bits : c.sizes) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bits) + " bits");
            const std::uint32_t number = bits == 1024 ? k1024Number : 2;
            const Key k = stored(c.module, number);
            const Bytes x = randomBelow(k);
            const std::size_t at = headerBytes(c.frame);
            Bytes body = toForm(c.form, x);
            // The zeros go in after the conversion, so they follow the number. Padding first and
            // converting afterwards would move them in front of a reversed number and change its
            // value. A 2048-bit input already fills the 256 bytes and stays as it is.
            if (c.area) body.resize(256, 0);
            const auto cap = static_cast<std::uint32_t>((at + k.bytes()) / unit(c.frame));
            const Bytes reply =
                exchange(c.module, request(c.frame, cap, c.command, {number}, body));
            ASSERT_EQ(statusOf(c.frame, reply), 0u);
            EXPECT_EQ(toForm(c.form, slice(reply, at, k.bytes())),
                      modExp(x, c.priv ? k.d : k.e, k.n, k.bytes()));
        }
    }
}

// ---- session keys and envelopes

struct SessionFamily {
    const char* what;
    int module;
    Frame frame;
    Form form;
    // Whether a 1024-bit public key in a request must be followed by its 136-byte reduction
    // constant.
    bool constants;
};

// The byte form here can differ from that of the raw operations on the same module: the _19 module
// takes Words for 0x323 but exchanges wrapped session keys in Plain.
const SessionFamily kSessionFamilies[] = {
    {"_11", kT1, Frame::W32, Form::Rev, true},
    {"_13", kT3, Frame::W32, Form::Words, false},
    {"_19", kT120, Frame::W32, Form::Plain, false},
    {"_15", kT50, Frame::W16, Form::Card16, false},
};

// Word 3 (and on 16-bit frames word 4) of a session-key request: the card key
// number and the slot, then the words that follow.
std::vector<std::uint32_t> keyAndSlot(Frame f, std::uint32_t number, std::uint32_t slot,
                                      std::vector<std::uint32_t> then = {}) {
    // Pair 2 with slot 300 becomes the single word 0x0002012c in a 32-bit frame and the two words
    // 2 and 300 in a 16-bit one. The slot must fit in 16 bits, or it would run into the key
    // number.
    std::vector<std::uint32_t> w = f == Frame::W32 ? std::vector<std::uint32_t>{number << 16 | slot}
                                                   : std::vector<std::uint32_t>{number, slot};
    w.insert(w.end(), then.begin(), then.end());
    return w;
}

// Covers both directions: the card wraps a key and OpenSSL unwraps it, then OpenSSL wraps one and
// the card unwraps it. In both cases the simulator's slot shows which key the card really holds.
TEST_F(CardsimRsa, SessionKeysRoundTripWithOpenSslPkcs1) {
    for (const SessionFamily& s : kSessionFamilies) {
        SCOPED_TRACE(s.what);
        const std::size_t at = headerBytes(s.frame), u = unit(s.frame);
        const bool w32f = s.frame == Frame::W32;
        const Key card = stored(s.module, 2);
        // Both branches read the fourth unit of the header. word counts in 32-bit words, whereas
        // u16At takes a byte offset, hence 3 on one side and 6 on the other.
        const auto slotOf = [&](const Bytes& r) { return w32f ? word(r, 3) : u16At(r, 6); };
        const auto keyOfSlot = [&](std::uint32_t slot, std::size_t n) {
            return slice(*sim_->slotKey(s.module, slot), 0, n);
        };

        // 0x205 for the card's pair 2: a 16-byte key into the card's slot, then into slot 300.
        for (std::uint32_t wanted : {0u, 300u}) {
            // The key size is given in frame units, so 16 bytes are 4 words or 8 half-words. The
            // wrapped block fills the 256 bytes of pair 2's modulus.
            const Bytes reply = exchange(
                s.module, request(s.frame, static_cast<std::uint32_t>((at + 256) / u), 0x205,
                                  keyAndSlot(s.frame, 2, wanted, {w32f ? 4u : 8u}), {}));
            ASSERT_EQ(statusOf(s.frame, reply), 0u);
            const std::uint32_t slot = slotOf(reply);
            // For a wanted slot of 0 this compares the slot with itself, because the card may
            // choose. The lower bound in the next check is what limits that choice.
            EXPECT_EQ(slot, wanted == 0 ? slot : wanted);
            EXPECT_GE(slot, 101u);
            EXPECT_EQ(pkcs1(card, toForm(s.form, slice(reply, at, 256)), false),
                      keyOfSlot(slot, 16));
        }
        // 0x205 for a public key in the request.
        for (unsigned bits : {1024u, 2048u}) {
            const Key& k = key(bits);
            // Key number 0 again means that the public key is in the body. The reply is then as
            // long as that key's modulus, 128 or 256 bytes, and the 32-byte key asked for is 8
            // words or 16 half-words.
            const Bytes body = cat({record(k, s.form, false),
                                    s.constants && bits == 1024 ? constantPublic(k) : Bytes{}});
            const Bytes reply = exchange(
                s.module, request(s.frame, static_cast<std::uint32_t>((at + k.bytes()) / u), 0x205,
                                  keyAndSlot(s.frame, 0, 0, {w32f ? 8u : 16u}), body));
            ASSERT_EQ(statusOf(s.frame, reply), 0u) << bits;
            EXPECT_EQ(pkcs1(k, toForm(s.form, slice(reply, at, k.bytes())), false),
                      keyOfSlot(slotOf(reply), 32));
        }
        // 0x207: a key wrapped by OpenSSL for pair 2, into the card's slot.
        const Bytes session = hx("00112233445566778899aabbccddeeff0102030405060708");
        // Wrapping yields OpenSSL's big-endian block, which must be put into the family's form
        // before it is sent. The session key has 24 bytes, a length not used above, so a leftover
        // slot key cannot pass for it.
        const Bytes wrapped = toForm(s.form, pkcs1(card, session, true));
        const Bytes reply =
            exchange(s.module, request(s.frame, 4, 0x207, keyAndSlot(s.frame, 2, 0), wrapped));
        ASSERT_EQ(statusOf(s.frame, reply), 0u);
        // The card reports the unwrapped length in bytes, 24 here, in contrast to 0x205, which
        // takes the size in frame units.
        EXPECT_EQ(w32f ? word(reply, 2) : u16At(reply, 4), session.size());
        EXPECT_EQ(keyOfSlot(slotOf(reply), session.size()), session);
    }
}

// The card unwraps the message with its pair 2 and wraps it again for the public key in the
// request. The message has 15 bytes, not a whole number of words, so its exact length has to
// survive the trip.
TEST_F(CardsimRsa, EnvelopesRewrapForTheGivenPublicKey) {
    const Bytes message = hx("5a5a5a5a 0011223344 deadbeef cafe");
    for (const SessionFamily& s : kSessionFamilies) {
        if (s.frame != Frame::W32) continue;  // no envelope in 16-bit frames
        for (unsigned bits : {1024u, 2048u}) {
            SCOPED_TRACE(std::string(s.what) + ", new key of " + std::to_string(bits) + " bits");
            const Key& to = key(bits);
            const Bytes envelope = toForm(s.form, pkcs1(stored(s.module, 2), message, true));
            const Bytes body = cat({envelope, record(to, s.form, false),
                                    s.constants && bits == 1024 ? constantPublic(to) : Bytes{}});
            // The body order is envelope, public record, constant. The 64 in the low half of the
            // header word equals the envelope's 256 bytes counted in 32-bit words, and the upper
            // half selects pair 2.
            const Bytes reply = exchange(
                s.module, request(Frame::W32, static_cast<std::uint32_t>((16 + to.bytes()) / 4),
                                  0x210, {2u << 16 | 64}, body));
            ASSERT_EQ(word(reply, 1), 0u);
            EXPECT_EQ(pkcs1(to, toForm(s.form, slice(reply, 16, to.bytes())), false), message);
        }
    }
}

// ---- refusals

TEST_F(CardsimRsa, RefusedRequests) {
    const Key& k1 = key(1024);
    const Key& k2 = key(2048);
    const Bytes x = randomBelow(k1);
    // Works on its own copy, so the well-formed bodies below remain usable in other cases of the
    // table.
    const auto flipped = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    // The flipped offsets count from the start of the body and must land in a constant, or another
    // check might answer. Here it begins at 128 + 128 + 4 = 260, so 300 and 392 hit it; in
    // priv1024 it begins at 384, hit by 400; in epk1024 at 4 + 516 = 520, hit by 530.
    const Bytes pubShort = externalBody(Shape::PubShort, Form::Rev, k1, x);
    const Bytes priv1024 = externalBody(Shape::Priv1024, Form::Rev, k1, x);
    // The leading 8 is the size word of 0x205, 32 bytes in words; the public key and its constant
    // follow as in a valid request.
    const Bytes epk1024 = cat({w32({8}), record(k1, Form::Rev, false), constantPublic(k1)});
    const Key card = stored(kT3, 2);
    // x = n is the smallest input out of range, so it tests the boundary itself. The false PKCS #1
    // block is 0x1ff raised to e: the card recovers a block of zeros ending in 01ff, which lacks
    // the 00 02 start. The size word 9 means 36 bytes, and pair 40 is not stored.
    const struct {
        const char* what;
        int module;
        // The frame kind used to read the reply, which need not be that of the request: the 32-bit
        // frame sent to a 16-bit module is answered in 16-bit units.
        Frame frame;
        Bytes rq;
        std::uint32_t status;
    } cases[] = {
        // The reduction constants are checked against the key.
        {"0x302 c-pub", kT1, Frame::W32,
         request(Frame::W32, 36, 0x302, {0}, flipped(pubShort, 300)),
         cardsim::kStatusWrongConstant},
        {"0x305 c-primes", kT1, Frame::W32,
         request(Frame::W32, 36, 0x305, {0}, flipped(priv1024, 400)),
         cardsim::kStatusWrongConstant},
        {"RevForm 0x302 c-pub", kT50, Frame::Rev16,
         request(Frame::Rev16, 72, 0x302, {0}, flipped(pubShort, 392)),
         cardsim::kStatusWrongConstant},
        {"0x205 c-pub", kT1, Frame::W32, request(Frame::W32, 36, 0x205, {0}, flipped(epk1024, 530)),
         cardsim::kStatusWrongConstant},
        // Inputs not below the modulus.
        {"0x302 x = n", kT1, Frame::W32,
         request(Frame::W32, 36, 0x302, {0},
                 externalBody(Shape::PubShort, Form::Rev, k1, low(k1.n, 128))),
         cardsim::kStatusNotBelowModulus},
        {"0x312 x = n", kT1, Frame::W32,
         request(Frame::W32, 68, 0x312, {0},
                 externalBody(Shape::PrivRecord, Form::Rev, k2, low(k2.n, 256))),
         cardsim::kStatusNotBelowModulus},
        {"Wordform 0x311 x = n", kT53, Frame::W16,
         request(Frame::W16, 132, 0x311, {0},
                 externalBody(Shape::PubRecord, Form::Card16, k2, low(k2.n, 256))),
         cardsim::kStatusNotBelowModulus},
        {"internal 0x324 x = n", kT3, Frame::W32,
         request(Frame::W32, 68, 0x324, {2}, toForm(Form::Words, low(card.n, 256))),
         cardsim::kStatusNotBelowModulus},
        // Another family's layout for the module's type.
        {"_13's 0x323 on type 1", kT1, Frame::W32,
         request(Frame::W32, 68, 0x323, {0},
                 externalBody(Shape::PubRecord, Form::Words, k2, randomBelow(k2))),
         cardsim::kStatusUnknownCommand},
        {"_11's 0x311 on type 3", kT3, Frame::W32,
         request(Frame::W32, 68, 0x311, {0},
                 externalBody(Shape::PubRecord, Form::Rev, k2, randomBelow(k2))),
         cardsim::kStatusUnknownCommand},
        {"_11's 0x311 on type 93", kT93, Frame::W32,
         request(Frame::W32, 68, 0x311, {0},
                 externalBody(Shape::PubRecord, Form::Rev, k2, randomBelow(k2))),
         cardsim::kStatusUnknownCommand},
        {"_19's 0x302 on type 163", kT163, Frame::W32,
         request(Frame::W32, 36, 0x302, {0}, pubShort), cardsim::kStatusUnknownCommand},
        {"_19's 0x323 on type 120 sized as 1024-bit", kT120, Frame::W32,
         request(Frame::W32, 68, 0x323, {0}, externalBody(Shape::PubRecord, Form::Words, k1, x)),
         cardsim::kStatusNotTheLayout},
        {"RevForm on type 53", kT53, Frame::Rev16, request(Frame::Rev16, 72, 0x302, {0}, pubShort),
         cardsim::kStatusUnknownCommand},
        {"RevForm refused by the profile", kRefusing, Frame::Rev16,
         request(Frame::Rev16, 72, 0x302, {0}, pubShort), cardsim::kStatusUnknownCommand},
        {"a 32-bit frame on a 16-bit module", kT50, Frame::W16,
         request(Frame::W32, 36, 0x302, {0}, pubShort), cardsim::kStatusMalformed},
        {"_13's generation capacity on _11", kT1, Frame::W32,
         request(Frame::W32, 357, 0x201, {0, 1024, 1}, {}), cardsim::kStatusNotTheLayout},
        {"no envelope in _15", kT50, Frame::W16, request(Frame::W16, 36, 0x210, {64}, zeros(128)),
         cardsim::kStatusUnknownCommand},
        // Values.
        {"0x201 of 512 bits", kT1, Frame::W32, request(Frame::W32, 357, 0x201, {0, 512, 1}, {}),
         cardsim::kStatusBadValue},
        {"0x207 of a block that is no PKCS #1 block", kT3, Frame::W32,
         request(Frame::W32, 4, 0x207, {2u << 16},
                 toForm(Form::Words, modExp(hx("0001ff"), card.e, card.n, 256))),
         cardsim::kStatusUnwrapFailure},
        {"0x205 of 36 bytes", kT1, Frame::W32, request(Frame::W32, 68, 0x205, {2u << 16}, w32({9})),
         cardsim::kStatusBadValue},
        {"internal operation with no pair", kT1, Frame::W32,
         request(Frame::W32, 68, 0x312, {40}, zeros(256)), cardsim::kStatusNoKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes reply = exchange(c.module, c.rq);
        EXPECT_EQ(statusOf(c.frame, reply), c.status);
        // A refusal consists of length and status alone: 8 bytes in 32-bit frames, 4 in those with
        // 16-bit units. Nothing of a result may follow.
        EXPECT_EQ(reply.size(), 2 * unit(c.frame));
    }
}

// The session-key family follows the firmware marker and the device name
// as the card reads them now.
TEST_F(CardsimRsa, SessionKeyFamilyFollowsTheFirmwareMarkerAndName) {
    // Uses a simulator of its own, because the test changes firmware text and device names, which
    // would disturb the modules shared by the suite.
    cardsim::Sim sim(
        "[module]\nclass = 91\nname = KV19-XP-01\nrsa_keys = 2\n"
        "[module]\nclass = 91\nname = KV19-XD-02\nrsa_keys = 2\n");
    // Pair 2, slot 0 and a key of 4 words. The capacity of 68 words is the 16-byte header plus a
    // 256-byte block.
    const Bytes rq = request(Frame::W32, 68, 0x205, {2u << 16, 4}, {});
    // Finds the family from the outside, by the byte order in which the wrapped key comes back. An
    // empty result means either a refusal or a block that matches neither form, so the refusals
    // below are checked by status instead.
    const auto wrappedKeyForm = [&](int module) -> std::optional<Form> {
        const Bytes reply = sim.connect(module).exchange(rq);
        if (word(reply, 1) != 0) return std::nullopt;
        const Key card = fromSim(*sim.rsaKey(module, 2));
        const Bytes key = slice(*sim.slotKey(module, word(reply, 3)), 0, 16);
        // Unwrapping a block read in the wrong form does not give the 16 bytes held in the slot,
        // so the comparison identifies the form.
        for (Form f : {Form::Rev, Form::Plain}) {
            if (pkcs1(card, toForm(f, slice(reply, 16, 256)), false) == key) return f;
        }
        return std::nullopt;
    };
    EXPECT_EQ(wrappedKeyForm(0), Form::Plain) << "type 91 without the marker: _19";
    EXPECT_EQ(wrappedKeyForm(1), Form::Plain) << "type 93 without the marker: _19";
    for (int m : {0, 1}) sim.setFirmware(m, std::string_view("V3FW2.4.07 LM_KT"));
    EXPECT_EQ(wrappedKeyForm(0), Form::Rev) << "type 91 with the marker: _11";
    // Module 1 gave Plain before, with the same request and name, so the refusal comes from the
    // firmware text.
    EXPECT_EQ(word(sim.connect(1).exchange(rq), 1), cardsim::kStatusUnknownCommand)
        << "type 93 with the marker: none";
    // Module 0 still has the marker set above and has just answered in Rev form. With only the
    // name changed, this shows that the card type is worked out anew for a request and not fixed
    // at start.
    sim.setDeviceName(0, std::string_view("KV19-XD-01"));
    EXPECT_EQ(word(sim.connect(0).exchange(rq), 1), cardsim::kStatusUnknownCommand)
        << "renamed to type 93";
}

}  // namespace
