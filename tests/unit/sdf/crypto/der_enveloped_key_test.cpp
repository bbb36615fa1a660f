// The reader of SM2 enveloped key pairs against envelopes written as a DER
// encoder writes them (tests/support/sm2_envelope.h), one hand-written
// envelope, and envelopes changed one element at a time. Every input is an
// exact-size heap copy, so that under AddressSanitizer a read past the
// given bytes fails the test.
#include "crypto/der_enveloped_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sm2_envelope.h"

namespace ztkdm {
namespace {

using test::envelope::Bytes;
using test::envelope::Cat;
using test::envelope::Encoded;
using test::envelope::Envelope;
using test::envelope::Tlv;

// Bytes count up from `first`, so a field that is shifted, reversed or copied from its neighbour
// differs from what is expected. The sum is cut to eight bits; the longest pattern used here, 137
// bytes from 0x44, ends at 0xCC and does not wrap.
Bytes Pattern(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// x without its top bit (a 32-byte INTEGER), y with it (33 bytes, the
// leading zero first), the ciphertext of a 16-byte key.
Envelope Sample(size_t cLength = 16) {
    // Each field starts from a different value, so a reader that swaps two of them fails
    // ExpectRecord. `oid` keeps the Envelope's default; ExpectRecord expects algorithm 0x101 for
    // it.
    Envelope e;
    e.x = Pattern(32, 0x11);
    e.y = Pattern(32, 0x91);
    e.m = Pattern(32, 0x33);
    e.c = Pattern(cLength, 0x44);
    e.publicX = Pattern(32, 0xA5);
    e.publicY = Pattern(32, 0x5A);
    e.encryptedPrivateKey = Pattern(32, 0x77);
    return e;
}

// These three write a length in a fixed long form, even where DER would use a shorter one: 32
// becomes 81 20, 82 00 20 or 83 00 00 20. Long81 holds at most 255, and the other two at most
// 65535, because higher bits are dropped.
Bytes Long81(size_t n) { return {0x81, static_cast<uint8_t>(n)}; }
Bytes Long82(size_t n) { return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }
Bytes Long83(size_t n) {
    return {0x83, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

struct Result {
    uint32_t rc;
    EnvelopedEccKeyPair record;
};

// The record is zeroed before the call, so whatever the reader leaves unwritten compares as zero
// in ExpectRecord. For an empty input data() may be null, and the reader is then called with
// length 0.
Result Read(const Bytes& der) {
    const Bytes copy(der);
    Result r{};
    const auto length = static_cast<uint32_t>(copy.size());
    r.rc = DerGetSm2EnvelopedKey(copy.data(), length, &r.record);
    return r;
}

Bytes Field(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

// The record holds exactly the envelope's values; C is zero past clength.
void ExpectRecord(const EnvelopedEccKeyPair& r, const Envelope& e) {
    // Only the two algorithms the reader accepts reach this check; an OID other than ALG2000's is
    // taken to be the default one.
    EXPECT_EQ(r.symAlgId, e.oid == test::envelope::kAlg2000EcbOid ? 0x2001u : 0x101u);
    const ECCCipher& c = r.encryptedKey;
    EXPECT_EQ(Field(c.x, 32), e.x);
    EXPECT_EQ(Field(c.y, 32), e.y);
    EXPECT_EQ(Field(c.M, 32), e.m);
    EXPECT_EQ(c.clength, e.c.size());
    // The expected C is padded with zeros to the whole array, so the comparison also covers the
    // bytes after the ciphertext and not just the first clength of them.
    Bytes fullC = e.c;
    fullC.resize(sizeof c.C, 0);
    EXPECT_EQ(Field(c.C, sizeof c.C), fullC);
    EXPECT_EQ(r.publicKey.bits, 256u);
    EXPECT_EQ(Field(r.publicKey.x, 32), e.publicX);
    EXPECT_EQ(Field(r.publicKey.y, 32), e.publicY);
    EXPECT_EQ(Field(r.encryptedPrivateKey, 32), e.encryptedPrivateKey);
}

TEST(DerGetLength, HeadersAndTheirAdjustments) {
    // A returned length of 0 is the refusal, so empty content and an INTEGER of value zero cannot
    // be told from a malformed header. For an INTEGER at most one leading zero is dropped: 02 03
    // 00 00 01 gives length 2 at offset 3, with the second zero still in the content.
    const struct {
        const char* what;
        Bytes bytes;
        uint8_t tag;
        uint32_t length;
        size_t offset;  // of the content, when read
    } cases[] = {
        {"short form", {0x04, 0x02, 0xAA, 0xBB}, 0x04, 2, 2},
        {"0x81", {0x04, 0x81, 0x02, 0xAA, 0xBB}, 0x04, 2, 3},
        {"0x82", {0x04, 0x82, 0x00, 0x02, 0xAA, 0xBB}, 0x04, 2, 4},
        {"0x82 past 255", Cat({{0x04, 0x82, 0x01, 0x00}, Bytes(256, 0xAA)}), 0x04, 256, 4},
        {"another tag", {0x05, 0x02, 0xAA, 0xBB}, 0x04, 0, 0},
        {"content past the end", {0x04, 0x03, 0xAA, 0xBB}, 0x04, 0, 0},
        {"0x82 content past the end", Cat({{0x04, 0x82, 0x01, 0x00}, Bytes(255, 0xAA)}), 0x04, 0,
         0},
        {"no length byte", {0x04}, 0x04, 0, 0},
        {"0x81 without its length", {0x04, 0x81}, 0x04, 0, 0},
        {"0x82 with one length byte", {0x04, 0x82, 0x00}, 0x04, 0, 0},
        {"0x80", {0x04, 0x80, 0xAA, 0xBB, 0x00, 0x00}, 0x04, 0, 0},
        {"0x83", {0x04, 0x83, 0x00, 0x00, 0x02, 0xAA, 0xBB}, 0x04, 0, 0},
        {"0x89", {0x04, 0x89, 0x02, 0xAA, 0xBB}, 0x04, 0, 0},
        {"0xFF", {0x04, 0xFF, 0x02, 0xAA, 0xBB}, 0x04, 0, 0},
        {"empty content", {0x04, 0x00}, 0x04, 0, 0},
        {"an OCTET STRING keeps a leading zero", {0x04, 0x02, 0x00, 0x01}, 0x04, 2, 2},
        {"BIT STRING: unused-bits byte left out", {0x03, 0x03, 0x00, 0xAA, 0xBB}, 0x03, 2, 3},
        {"BIT STRING of content length 0", {0x03, 0x00}, 0x03, 0, 0},
        {"BIT STRING of the unused-bits byte only", {0x03, 0x01, 0x00}, 0x03, 0, 0},
        {"INTEGER: leading zero left out", {0x02, 0x02, 0x00, 0x80}, 0x02, 1, 3},
        {"INTEGER: one zero only", {0x02, 0x03, 0x00, 0x00, 0x01}, 0x02, 2, 3},
        {"INTEGER without a leading zero", {0x02, 0x01, 0x7F}, 0x02, 1, 2},
        {"INTEGER zero", {0x02, 0x01, 0x00}, 0x02, 0, 0},
        {"empty INTEGER", {0x02, 0x00}, 0x02, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes copy(c.bytes);
        // The pointer starts out non-null, so the nullptr expected after a refusal shows that
        // DerGetLength itself cleared it.
        const uint8_t* content = copy.data();
        EXPECT_EQ(DerGetLength(copy.data(), copy.size(), c.tag, &content), c.length);
        EXPECT_EQ(content, c.length != 0 ? copy.data() + c.offset : nullptr);
    }
    // The bound is the bytes given, not the buffer's size.
    const Bytes whole{0x04, 0x02, 0xAA, 0xBB};
    const uint8_t* content = nullptr;
    // The header 04 02 needs four bytes in all, and the buffer has them, but only three are
    // declared as available, so the element must be refused.
    EXPECT_EQ(DerGetLength(whole.data(), 3, 0x04, &content), 0u);
    EXPECT_EQ(DerGetLength(nullptr, 4, 0x04, &content), 0u);
}

TEST(DerGetSm2EnvelopedKey, HandWrittenEnvelope) {
    const Envelope e = Sample();
    // The lengths add up by hand. The cipher holds 34 + 35 + 34 + 19 = 122 bytes (0x7A), and the
    // outer SEQUENCE 9 + 124 + 68 + 35 = 236 (0xEC), which is above 127 and so needs the 0x81
    // form. Each BIT STRING counts its unused-bits byte: 0x11 is 1 + 16, and 0x42 is 1 + 1 + 64.
    const Bytes der = Cat({{0x30, 0x81, 0xEC},
                           {0x06, 0x07, 0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0xE6},
                           {0x30, 0x7A},
                           Cat({{0x02, 0x20}, e.x}),
                           Cat({{0x02, 0x21, 0x00}, e.y}),
                           Cat({{0x04, 0x20}, e.m}),
                           Cat({{0x03, 0x11, 0x00}, e.c}),
                           Cat({{0x03, 0x42, 0x00, 0x04}, e.publicX, e.publicY}),
                           Cat({{0x03, 0x21, 0x00}, e.encryptedPrivateKey})});
    // The other envelope tests take their input from the builder, so it is tied here to bytes
    // written without it. A mistake shared by builder and reader would otherwise go unnoticed.
    ASSERT_EQ(test::envelope::Der(e), der) << "the builder writes what an encoder writes";
    const Result r = Read(der);
    ASSERT_EQ(r.rc, static_cast<uint32_t>(SDR_OK));
    ExpectRecord(r.record, e);
}

// The codes are held as uint32_t, the type of Result::rc, so the comparisons below need no casts.
constexpr uint32_t kOk = SDR_OK;
constexpr uint32_t kMalformed = SDR_FILESIZEERR;
constexpr uint32_t kAlgorithm = SDR_ALGNOTSUPPORT;

TEST(DerGetSm2EnvelopedKey, ChangedEnvelopes) {
    // Each case changes the sample's values, then the elements as written,
    // then the whole envelope; an accepted one must give its values back.
    const struct {
        const char* what;
        // A change made here also changes the expected record, because ExpectRecord is given the
        // same Envelope. The two later hooks change only the bytes, so an envelope they alter and
        // the reader accepts must still give the unaltered values. A hook left null is skipped.
        void (*values)(Envelope&) = nullptr;
        // Receives the values as well, so that a single element can be rebuilt from them with
        // another tag, length form or prefix while the rest stays as encoded.
        void (*encoding)(const Envelope&, Encoded&) = nullptr;
        void (*whole)(Bytes&) = nullptr;
        // The two refusals are kept apart: an OID that can be read but is not one of the known two
        // gives kAlgorithm, while an empty OID is kMalformed like other broken elements. It has no
        // default, so each new case should state it.
        uint32_t rc;
    } cases[] = {
        {.what = "as written", .rc = kOk},
        {.what = "ALG2000",
         .values = [](Envelope& e) { e.oid = test::envelope::kAlg2000EcbOid; },
         .rc = kOk},
        {.what = "one byte after the outer SEQUENCE",
         .whole = [](Bytes& b) { b.push_back(0x00); },
         .rc = kMalformed},
        {.what = "one byte short", .whole = [](Bytes& b) { b.pop_back(); }, .rc = kMalformed},
        {.what = "outer tag not SEQUENCE", .whole = [](Bytes& b) { b[0] = 0x31; },
         .rc = kMalformed},
        {.what = "empty outer SEQUENCE", .whole = [](Bytes& b) { b = {0x30, 0x00}; },
         .rc = kMalformed},
        // Length forms.
        {.what = "0x81 on the hash",
         .encoding = [](const Envelope& v, Encoded& e) { e.m = Tlv(0x04, v.m, Long81); },
         .rc = kOk},
        {.what = "0x82 on the public key",
         .encoding =
             [](const Envelope& v, Encoded& e) {
                 // The content is 66 bytes, so its length is written 82 00 42, longer than DER
                 // allows but accepted by the reader.
                 e.publicKey = Tlv(0x03, Cat({{0x00, 0x04}, v.publicX, v.publicY}), Long82);
             },
         .rc = kOk},
        {.what = "0x82 on the outer SEQUENCE, 0x81 on the cipher's",
         .encoding =
             [](const Envelope&, Encoded& e) {
                 // These are functions and not bytes, because the length of a SEQUENCE is known
                 // only when Assemble has its content.
                 e.outerLength = Long82;
                 e.cipherLength = Long81;
             },
         .rc = kOk},
        {.what = "0x80 on the hash",
         .encoding = [](const Envelope& v, Encoded& e) { e.m = Cat({{0x04, 0x80}, v.m, {0, 0}}); },
         .rc = kMalformed},
        {.what = "0x83 on the hash",
         .encoding = [](const Envelope& v, Encoded& e) { e.m = Tlv(0x04, v.m, Long83); },
         .rc = kMalformed},
        {.what = "0x83 on the outer SEQUENCE",
         .encoding = [](const Envelope&, Encoded& e) { e.outerLength = Long83; },
         .rc = kMalformed},
        {.what = "0x89 on the hash",
         .encoding =
             [](const Envelope& v, Encoded& e) {
                 // 0x89 announces nine length bytes, yet only one, 0x20, is written before the
                 // hash. A reader that took any long form for 0x81 would accept it.
                 e.m = Cat({{0x04, 0x89, static_cast<uint8_t>(v.m.size())}, v.m});
             },
         .rc = kMalformed},
        // INTEGER coordinates.
        {.what = "x of 33 bytes, a leading zero before the top bit",
         .values = [](Envelope& e) { e.x[0] = 0x91; },
         .rc = kOk},
        {.what = "x of 31 bytes", .values = [](Envelope& e) { e.x[0] = 0x00; }, .rc = kOk},
        {.what = "y of 31 bytes",
         .values =
             [](Envelope& e) {
                 // Both bytes must change. The sample's y[1] is 0x92, whose top bit would make the
                 // encoder put a zero in front again and give 32 content bytes; with 0x12 there it
                 // writes 31.
                 e.y[0] = 0x00;
                 e.y[1] = 0x12;
             },
         .rc = kOk},
        {.what = "x of 1 byte",
         .values = [](Envelope& e) { e.x = Cat({Bytes(31, 0), {0x05}}); },
         .rc = kOk},
        {.what = "x as a zero and 32 bytes without the top bit",
         .encoding = [](const Envelope& v, Encoded& e) { e.x = Tlv(0x02, Cat({{0x00}, v.x})); },
         .rc = kOk},
        {.what = "x of 34 bytes",
         .encoding =
             [](const Envelope& v, Encoded& e) { e.x = Tlv(0x02, Cat({{0x00, 0x00}, v.x})); },
         .rc = kMalformed},
        {.what = "y of 34 bytes",
         .encoding =
             [](const Envelope& v, Encoded& e) { e.y = Tlv(0x02, Cat({{0x00, 0x00}, v.y})); },
         .rc = kMalformed},
        {.what = "x of 33 bytes, the first not zero",
         .encoding = [](const Envelope& v, Encoded& e) { e.x = Tlv(0x02, Cat({{0x01}, v.x})); },
         .rc = kMalformed},
        {.what = "x zero",
         .encoding = [](const Envelope&, Encoded& e) { e.x = {0x02, 0x01, 0x00}; },
         .rc = kMalformed},
        {.what = "x empty", .encoding = [](const Envelope&, Encoded& e) { e.x = {0x02, 0x00}; },
         .rc = kMalformed},
        // The hash and the ciphertext.
        {.what = "hash of 31 bytes", .values = [](Envelope& e) { e.m.pop_back(); },
         .rc = kMalformed},
        {.what = "hash of 33 bytes", .values = [](Envelope& e) { e.m.push_back(0); },
         .rc = kMalformed},
        {.what = "C of 136 bytes", .values = [](Envelope& e) { e.c = Pattern(136, 0x44); },
         .rc = kOk},
        {.what = "C of 1 byte", .values = [](Envelope& e) { e.c = {0x44}; }, .rc = kOk},
        {.what = "C of 137 bytes", .values = [](Envelope& e) { e.c = Pattern(137, 0x44); },
         .rc = kMalformed},
        {.what = "C of no bytes", .values = [](Envelope& e) { e.c.clear(); }, .rc = kMalformed},
        {.what = "C a BIT STRING of content length 0",
         .encoding = [](const Envelope&, Encoded& e) { e.c = {0x03, 0x00}; },
         .rc = kMalformed},
        {.what = "C an OCTET STRING",
         .encoding = [](const Envelope& v, Encoded& e) { e.c = Tlv(0x04, v.c); },
         .rc = kMalformed},
        {.what = "C running past its SEQUENCE",
         .encoding =
             [](const Envelope&, Encoded& e) {
                 // The cipher's length says 121 where 122 bytes follow, so the last byte of C lies
                 // outside its SEQUENCE though still inside the envelope. C has to be bounded by
                 // the SEQUENCE and not by the whole input.
                 e.cipherLength = [](size_t n) { return test::envelope::Length(n - 1); };
             },
         .rc = kMalformed},
        // The algorithm.
        {.what = "OID of 8 bytes", .values = [](Envelope& e) { e.oid.push_back(0x01); },
         .rc = kAlgorithm},
        {.what = "OID of 7 bytes ending 0x66", .values = [](Envelope& e) { e.oid[6] = 0x66; },
         .rc = kAlgorithm},
        {.what = "OID of 6 bytes", .values = [](Envelope& e) { e.oid.pop_back(); },
         .rc = kAlgorithm},
        {.what = "empty OID", .values = [](Envelope& e) { e.oid.clear(); }, .rc = kMalformed},
        // The public key and the encrypted private key.
        {.what = "public key starting 0x02",
         .encoding =
             [](const Envelope& v, Encoded& e) {
                 // The 64 coordinate bytes are all present, so the size is right and only the
                 // prefix differs from the 0x04 of an uncompressed point.
                 e.publicKey = test::envelope::BitString(Cat({{0x02}, v.publicX, v.publicY}));
             },
         .rc = kMalformed},
        {.what = "public key starting 0x03",
         .encoding =
             [](const Envelope& v, Encoded& e) {
                 e.publicKey = test::envelope::BitString(Cat({{0x03}, v.publicX, v.publicY}));
             },
         .rc = kMalformed},
        {.what = "public key of 64 bytes",
         .encoding =
             [](const Envelope& v, Encoded& e) {
                 // Without the prefix the content is one byte short and starts with 0xA5, the
                 // first byte of publicX.
                 e.publicKey = test::envelope::BitString(Cat({v.publicX, v.publicY}));
             },
         .rc = kMalformed},
        {.what = "encrypted private key of 31 bytes",
         .values = [](Envelope& e) { e.encryptedPrivateKey.pop_back(); },
         .rc = kMalformed},
        {.what = "encrypted private key of 33 bytes",
         .values = [](Envelope& e) { e.encryptedPrivateKey.push_back(0); },
         .rc = kMalformed},
        {.what = "no encrypted private key",
         .encoding = [](const Envelope&, Encoded& e) { e.privateKey.clear(); },
         .rc = kMalformed},
        {.what = "bytes after the encrypted private key",
         .encoding = [](const Envelope&, Encoded& e) { e.after = {0xFF, 0x89, 0x00}; },
         .rc = kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Envelope values = Sample();
        if (c.values) c.values(values);
        // Encoding has to follow the values hook, or the changed values would not reach the bytes,
        // and come before the encoding hook, which overwrites finished elements.
        Encoded encoded = test::envelope::Encode(values);
        if (c.encoding) c.encoding(values, encoded);
        Bytes der = test::envelope::Assemble(encoded);
        if (c.whole) c.whole(der);
        const Result r = Read(der);
        EXPECT_EQ(r.rc, c.rc);
        // A wrong code is already reported by the line above, which does not stop the loop. The
        // record is compared only when success was both expected and returned.
        if (r.rc == SDR_OK && c.rc == SDR_OK) ExpectRecord(r.record, values);
    }
}

// The offsets of every length field's bytes (the 0x81 / 0x82 byte too) of
// a well-formed envelope, SEQUENCEs entered.
std::vector<size_t> LengthBytes(const Bytes& der) {
    std::vector<size_t> out;
    size_t at = 0;
    // Both the tag and the first length byte must exist. The input has to be well formed, as the
    // later length bytes are read without a bound.
    while (at + 1 < der.size()) {
        const uint8_t tag = der[at];
        size_t count = 1;
        size_t length = der[at + 1];
        // In the long form the low seven bits give the number of length bytes that follow. For 82
        // 01 66 count becomes 3 and length 0x166, and the offsets at + 1 to at + 3 are recorded.
        if (length & 0x80) {
            count += length & 0x7F;
            length = 0;
            for (size_t i = 2; i <= count; ++i) length = length << 8 | der[at + i];
        }
        for (size_t i = 1; i <= count; ++i) out.push_back(at + i);
        // For a SEQUENCE only the header is stepped over, so the next round starts at its first
        // element; for other tags the content is skipped too.
        at += 1 + count + (tag == 0x30 ? 0 : length);
    }
    return out;
}

TEST(DerGetSm2EnvelopedKey, TruncatedOrLengthRaisedIsRefused) {
    // The shortest of the three envelopes: one byte of ciphertext, and an x whose zero first byte
    // is not written, leaving a 31-byte INTEGER.
    Envelope alg2000 = Sample(1);
    alg2000.oid = test::envelope::kAlg2000EcbOid;
    alg2000.x[0] = 0x00;
    // The largest ciphertext gives the cipher SEQUENCE 0x81 and the outer
    // one 0x82.
    for (const Envelope& e : {Sample(), Sample(136), alg2000}) {
        const Bytes der = test::envelope::Der(e);
        SCOPED_TRACE(der.size());
        ASSERT_EQ(Read(der).rc, kOk);
        // Each cut leaves the outer length larger than the bytes given, so the code must be
        // kMalformed even when the cut falls inside the OID.
        for (size_t n = 0; n < der.size(); ++n)
            EXPECT_EQ(Read(Bytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n))).rc,
                      kMalformed)
                << "prefix of " << n;
        const std::vector<size_t> lengths = LengthBytes(der);
        // Ten is one byte per element for nine elements, plus the 0x81 of the outer SEQUENCE. With
        // 136 bytes of C the outer length takes three bytes (82 01 66), and the cipher's and C's
        // take two each, which makes 13. The count guards against LengthBytes missing a field.
        EXPECT_EQ(lengths.size(), e.c.size() == 136 ? 13u : 10u);
        for (const size_t at : lengths) {
            Bytes raised = der;
            ++raised[at];
            // Either refusal will do: raising the OID's length from 7 to 8 yields a longer OID and
            // not a broken element, so the code need not be kMalformed.
            EXPECT_NE(Read(raised).rc, kOk) << "length byte at " << at;
        }
    }
}

TEST(DerGetSm2Elements, AvailableBecomesTheBytesTaken) {
    const Envelope e = Sample();
    const Encoded parts = test::envelope::Encode(e);
    const Bytes cipher = Tlv(0x30, Cat({parts.x, parts.y, parts.m, parts.c}));
    // The public key and a stray byte follow the cipher, so `available` is larger than the element
    // in both calls and an untouched value would fail.
    const Bytes input = Cat({cipher, parts.publicKey, Bytes{0xEE}});

    ECCCipher c{};
    // On entry this is the number of bytes that may be read, 193 here; on success it becomes the
    // size of the element with its header, 124 for the cipher.
    auto available = static_cast<uint32_t>(input.size());
    ASSERT_EQ(DerGetSm2Cipher(input.data(), &available, &c), kOk);
    EXPECT_EQ(available, cipher.size());
    EXPECT_EQ(c.clength, 16u);
    EXPECT_EQ(Field(c.C, 16), e.c);

    ECCrefPublicKey k{};
    // It must be set again before the next call, since it now holds the cipher's size and not what
    // remains: 193 - 124 = 69, of which the public key takes 68.
    available = static_cast<uint32_t>(input.size() - cipher.size());
    ASSERT_EQ(DerGetSm2PublicKey(input.data() + cipher.size(), &available, &k), kOk);
    EXPECT_EQ(available, parts.publicKey.size());
    EXPECT_EQ(Field(k.x, 32), e.publicX);
}

}  // namespace
}  // namespace ztkdm
