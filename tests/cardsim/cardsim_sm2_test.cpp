// The stand-in's SM2 commands, spoken to with raw 32-bit frames written out
// from the request layouts, with OpenSSL's SM2 as the oracle: signatures
// over a raw 32-byte e, and GB/T 32918.4 ciphertexts converted to and from
// OpenSSL's DER form here, independently of the stand-in's own conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"
#include "sm2_frame_bytes.h"
#include "sm2_openssl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using cardsim::test::arr;
using cardsim::test::cat;
using cardsim::test::frame;
using cardsim::test::pairRecord;
using cardsim::test::pattern;
using cardsim::test::plainField;
using cardsim::test::privRecord;
using cardsim::test::pubRecord;
using cardsim::test::simPair;
using cardsim::test::slice;
using cardsim::test::swap32;
using cardsim::test::w32;
using cardsim::test::word;
using cardsim::test::zeros;

// ---- OpenSSL's side (tests/support/sm2_openssl.h)

using ztkdm::test::sm2::Pair;
using ztkdm::test::sm2::Op;

// The pair is made by OpenSSL and not by the card, so a fault in the card's own key generation
// cannot hide in the tests that use it.
Pair opensslPair() { return ztkdm::test::sm2::NewPair(); }

// D·G, computed apart from the stand-in.
std::pair<Bytes, Bytes> publicOf(const Bytes& d) { return ztkdm::test::sm2::PublicOf(d); }

// OpenSSL's SM2 operations; sign and verify take e as given, verify gives
// {1} or {0}.
Bytes openssl(const Pair& p, Op op, const Bytes& in, const Bytes& sig = {}) {
    // `sig` is needed for Op::Verify alone and is in DER form, so a signature from the card goes
    // through rsToSig() first.
    return ztkdm::test::sm2::Oracle(p, op, in, sig);
}

// DER ECDSA-Sig-Value and r || s.
Bytes sigToRs(const Bytes& der) { return ztkdm::test::sm2::SigDerToRs(der); }
// Expects exactly 64 bytes, r and then s of 32 each; a shorter input would be read past its end.
Bytes rsToSig(const Bytes& rs) { return ztkdm::test::sm2::RsToSigDer(rs.data(), rs.data() + 32); }

// OpenSSL's SM2 ciphertext in its parts x, y, M, C.
using Cipher = ztkdm::test::sm2::CipherParts;
Bytes toDer(const Cipher& c) { return ztkdm::test::sm2::CipherToDer(c); }
Cipher fromDer(const Bytes& der) { return ztkdm::test::sm2::CipherFromDer(der); }

// A 32-bit module and a 16-bit one (which takes SM2 frames in 32 bits too).
constexpr const char* kTwoFamilies = "[module]\n[module]\nclass = 50\n";

TEST(CardsimSm2, GeneratedPairInTheReplyIsAnSm2Pair) {
    cardsim::Sim sim(kTwoFamilies);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        auto c = sim.connect(m);
        // Key number 0 asks for the pair in the reply. Capacity 29 is 4 header words and a 25-word
        // record: the bit length, then D, x and y of 8 words each.
        const Bytes r = c.exchange(frame(29, 0x512, 0));
        ASSERT_EQ(r.size(), 116u);
        EXPECT_EQ(word(r, 0), 29u);
        EXPECT_EQ(word(r, 1), 0u);
        EXPECT_EQ(word(r, 4), 256u);
        // The record starts at byte 16 with the bit length, so D is at 20, x at 52 and y at 84,
        // each in card order. The public half is then computed from D by OpenSSL and compared.
        const Bytes d = swap32(slice(r, 20, 32));
        const auto [x, y] = publicOf(d);
        EXPECT_EQ(swap32(slice(r, 52, 32)), x);
        EXPECT_EQ(swap32(slice(r, 84, 32)), y);
        EXPECT_TRUE(sim.eccKeys(m).empty()) << "key number 0 stores nothing";
        // A nonzero key number stores the pair instead.
        EXPECT_EQ(c.exchange(frame(4, 0x512, 7)), w32({2, 0}));
        // The reply carries no key this time, so the stored pair is read directly from the
        // simulator and put to the same test.
        const auto stored = sim.eccKey(m, 7);
        ASSERT_TRUE(stored);
        EXPECT_EQ(publicOf(arr(stored->d)), std::make_pair(arr(stored->x), arr(stored->y)));
    }
}

TEST(CardsimSm2, SignaturesVerifyBothWaysOverTheRawDigest) {
    cardsim::Sim sim(kTwoFamilies);
    const Pair p = opensslPair();
    // Only module 1 gets the pair under number 3, which is why the part that signs by number runs
    // for m == 1 alone. The rest of the loop carries its keys in the frames.
    sim.setEccKey(1, 3, simPair(p));
    const Bytes e = pattern(32, 5);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        auto c = sim.connect(m);
        // The stand-in signs with the key in the frame: OpenSSL verifies r || s over e.
        const Bytes r = c.exchange(frame(20, 0x521, 0, cat({swap32(e), privRecord(p)})));
        // 16 bytes of header, then r at 16 and s at 48. The size is asserted first because the
        // slices below rely on it.
        ASSERT_EQ(r.size(), 80u);
        ASSERT_EQ(word(r, 1), 0u);
        const Bytes rs = cat({swap32(slice(r, 16, 32)), swap32(slice(r, 48, 32))});
        EXPECT_EQ(openssl(p, Op::Verify, e, rsToSig(rs)), Bytes{1});
        // Shows that the oracle can say no: with one bit of e changed, the same signature must
        // fail. Otherwise a verify that accepts everything would pass the check above.
        Bytes other = e;
        other[31] ^= 1;
        EXPECT_EQ(openssl(p, Op::Verify, other, rsToSig(rs)), Bytes{0});
        // OpenSSL's signature verifies through 0x522; a flipped byte of e, r
        // or s does not.
        const Bytes good = sigToRs(openssl(p, Op::Sign, e));
        ASSERT_EQ(good.size(), 64u);
        const Bytes pub = pubRecord(p);
        EXPECT_EQ(c.exchange(frame(3, 0x522, 0, cat({swap32(e), swap32(good), pub}))), w32({3, 0, 1}));
        // The first and last byte of each 32-byte field: 0 and 31 in e, 32 and 63 in r, 64 and 95
        // in s. A signature that does not match is a regular result, status 0 with a final word of
        // 0, and not an error status.
        for (std::size_t at : {0u, 31u, 32u, 63u, 64u, 95u}) {
            Bytes body = cat({swap32(e), swap32(good)});
            body[at] ^= 0x40;
            EXPECT_EQ(c.exchange(frame(3, 0x522, 0, cat({body, pub}))), w32({3, 0, 0})) << at;
        }
        if (m == 1) {
            // A card key number: the pair set on module 1 only.
            const Bytes s = c.exchange(frame(20, 0x521, 3, swap32(e)));
            ASSERT_EQ(word(s, 1), 0u);
            // With a key number in word 3 the body is e alone, without a private record, and the
            // reply has the same layout as before.
            const Bytes rs3 = cat({swap32(slice(s, 16, 32)), swap32(slice(s, 48, 32))});
            EXPECT_EQ(openssl(p, Op::Verify, e, rsToSig(rs3)), Bytes{1});
            EXPECT_EQ(c.exchange(frame(3, 0x522, 3, cat({swap32(e), swap32(good)}))), w32({3, 0, 1}));
        }
    }
}

TEST(CardsimSm2, CiphertextsCrossBetweenTheStandInAndOpenSsl) {
    cardsim::Sim sim;
    const Pair p = opensslPair();
    sim.setEccKey(0, 2, simPair(p));
    auto c = sim.connect(0);
    // Covers the empty text, lengths that end inside a word and the full 136-byte field. Each
    // length runs with the key in the frame (0) and with the stored pair (2), which are two
    // different layouts.
    for (std::size_t n : {0u, 1u, 5u, 135u, 136u}) {
        for (std::uint32_t key : {0u, 2u}) {
            SCOPED_TRACE(std::to_string(n) + " bytes, key " + std::to_string(key));
            const Bytes plain = pattern(n, static_cast<unsigned>(n));
            // Stand-in encrypts; OpenSSL decrypts after conversion to DER.
            const Bytes body = cat({w32({static_cast<std::uint32_t>(n)}), plainField(plain),
                                    key == 0 ? pubRecord(p) : Bytes{}});
            const Bytes r = c.exchange(frame(62, 0x525, key, body));
            ASSERT_EQ(r.size(), 248u);
            ASSERT_EQ(word(r, 1), 0u);
            // The C field always has its full width in the reply, at bytes 80 to 215, with M
            // behind it at 216. The parts are listed below as x, y, M, C, so M is taken from
            // behind C although it comes before it there.
            const Bytes cfield = swap32(slice(r, 80, 136));
            EXPECT_EQ(slice(cfield, n, 136 - n), zeros(136 - n)) << "C beyond L is zero";
            const Cipher ours{swap32(slice(r, 16, 32)), swap32(slice(r, 48, 32)),
                              swap32(slice(r, 216, 32)), slice(cfield, 0, n)};
            if (n > 0) {  // OpenSSL has no empty C2
                EXPECT_EQ(openssl(p, Op::Decrypt, toDer(ours)), plain);
            }
            // OpenSSL encrypts (the stand-in's own empty cipher for n = 0); the stand-in decrypts.
            const Cipher theirs = n > 0 ? fromDer(openssl(p, Op::Encrypt, plain)) : ours;
            // OpenSSL's C must be as long as the plain text, since n is used both as the length
            // word and to fill the field.
            ASSERT_EQ(theirs.c.size(), n);
            // 4 bytes of length, 32 of x, 32 of y, 136 of C and 32 of M make 236 bytes. Unlike a
            // reply to 0x525, the request starts with the length.
            const Bytes cbody = cat({w32({static_cast<std::uint32_t>(n)}), swap32(theirs.x),
                                     swap32(theirs.y), plainField(theirs.c), swap32(theirs.m)});
            const Bytes d = c.exchange(frame(38, 0x526, key, cat({cbody, key == 0 ? privRecord(p) : Bytes{}})));
            // The reply holds the whole 136-byte field and no length: 4 + 34 = 38 words. The zeros
            // after the text are part of the comparison, and a caller has to know n from the
            // ciphertext.
            EXPECT_EQ(d, cat({w32({38, 0, 0, 0}), plainField(plain)}));
            // A changed C3 is refused.
            Bytes bad = cbody;
            // With the length word in front, M takes bytes 204 to 235, so this changes one of its
            // bytes and leaves the point and C as they were.
            bad[220] ^= 1;
            EXPECT_EQ(c.exchange(frame(38, 0x526, key, cat({bad, key == 0 ? privRecord(p) : Bytes{}}))),
                      w32({2, cardsim::kStatusDecryptFailure}));
        }
    }
    // A length above the 136-byte field.
    EXPECT_EQ(c.exchange(frame(62, 0x525, 2, cat({w32({137}), zeros(136)}))),
              w32({2, cardsim::kStatusBadValue}));
}

TEST(CardsimSm2, KeyPairsUnderCardKeyNumbers) {
    cardsim::Sim sim;
    const Pair p = opensslPair();
    auto c = sim.connect(0);
    // Stores by frame and then reads through the simulator, so a fault in the export command
    // cannot cover one in the store.
    EXPECT_EQ(c.exchange(frame(2, 0x516, 5, pairRecord(p))), w32({2, 0}));
    const auto stored = sim.eccKey(0, 5);
    ASSERT_TRUE(stored);
    EXPECT_EQ(arr(stored->d), p.d);
    EXPECT_EQ(arr(stored->x), p.x);
    EXPECT_EQ(sim.eccKeys(0), std::vector<std::uint32_t>{5});
    // 4 header words and a 17-word public record, the bit length with x and y, make 21. The
    // private half is not in the reply.
    EXPECT_EQ(c.exchange(frame(21, 0x517, 5)), cat({w32({21, 0, 0, 0}), pubRecord(p)}));
    // Used by number: a signature under key 5 verifies with its public key.
    const Bytes e = pattern(32, 9);
    const Bytes s = c.exchange(frame(20, 0x521, 5, swap32(e)));
    ASSERT_EQ(word(s, 1), 0u);
    EXPECT_EQ(openssl(p, Op::Verify, e, rsToSig(cat({swap32(slice(s, 16, 32)), swap32(slice(s, 48, 32))}))),
              Bytes{1});

    // Exchanging x and y keeps both values in range but takes the point off the curve, so only a
    // check of the curve equation can refuse it.
    Pair swapped = p;
    std::swap(swapped.x, swapped.y);
    Pair bits = p;
    // Number 0 and 1025 lie just outside the accepted range and are bad values, while number 6 is
    // in range but empty and gives the no-key status. The 255-bit row replaces the first word of
    // an otherwise good record.
    const struct {
        const char* what;
        Bytes request;
        std::uint32_t status;
    } refused[] = {
        {"store of x and y exchanged", frame(2, 0x516, 6, pairRecord(swapped)), cardsim::kStatusBadEccKey},
        {"store of a 255-bit pair", frame(2, 0x516, 6, cat({w32({255}), slice(pairRecord(bits), 4, 96)})),
         cardsim::kStatusBadEccKey},
        {"store under number 0", frame(2, 0x516, 0, pairRecord(p)), cardsim::kStatusBadValue},
        {"store above 1024", frame(2, 0x516, 1025, pairRecord(p)), cardsim::kStatusBadValue},
        {"export of number 0", frame(21, 0x517, 0), cardsim::kStatusBadValue},
        {"export of an empty number", frame(21, 0x517, 6), cardsim::kStatusNoKey},
        {"sign with an empty number", frame(20, 0x521, 6, zeros(32)), cardsim::kStatusNoKey},
        {"sign with D = 0 in the frame", frame(20, 0x521, 0, cat({zeros(32), w32({256}), zeros(32)})),
         cardsim::kStatusBadEccKey},
        {"verify with a public key off the curve",
         frame(3, 0x522, 0, cat({zeros(96), w32({256}), swap32(p.x), swap32(p.x)})), cardsim::kStatusBadEccKey},
        {"delete of number 0", frame(2, 0x518, 0), cardsim::kStatusBadValue},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c.exchange(k.request), w32({2, k.status}));
    }
    EXPECT_EQ(sim.eccKeys(0), std::vector<std::uint32_t>{5}) << "a refused request changes nothing";

    // A deleted pair is refused with 0x0F05 wherever its number is used.
    EXPECT_EQ(c.exchange(frame(2, 0x518, 5)), w32({2, 0}));
    EXPECT_FALSE(sim.eccKey(0, 5));
    // The zero bodies have the exact size for a request by key number, 96, 140 and 236 bytes, so
    // the layout check passes and the missing pair is what gets refused. Deleting the same number
    // twice is refused as well.
    for (const Bytes& rq : {frame(21, 0x517, 5), frame(20, 0x521, 5, swap32(e)),
                            frame(3, 0x522, 5, zeros(96)), frame(62, 0x525, 5, zeros(140)),
                            frame(38, 0x526, 5, zeros(236)), frame(2, 0x518, 5)}) {
        EXPECT_EQ(c.exchange(rq), w32({2, cardsim::kStatusNoKey})) << std::hex << word(rq, 2);
    }
}

TEST(CardsimSm2, CurveSlotsStoreReadClearAndChoose) {
    cardsim::Sim sim;
    auto c = sim.connect(0);
    const Bytes record = pattern(196, 1);  // caller's order: 192 curve bytes, then a u32
    // Only the 192 curve bytes change order; the closing u32 is passed as it is. Swapping all 196
    // bytes would store a different last word.
    const Bytes card = cat({swap32(slice(record, 0, 192)), slice(record, 192, 4)});
    EXPECT_FALSE(sim.chosenCurve(0));
    EXPECT_EQ(c.exchange(frame(2, 0x513, 3, card)), w32({2, 0}));
    // The simulator gives the record back in the caller's order, while the read command below
    // returns it in card order, so the two checks cover both directions.
    EXPECT_EQ(sim.curveSlot(0, 3), record);
    EXPECT_EQ(sim.curveSlots(0), std::vector<std::uint32_t>{3});
    EXPECT_EQ(c.exchange(frame(53, 0x514, 3)), cat({w32({53, 0, 0, 0}), card}));

    EXPECT_EQ(c.exchange(frame(2, 0x511, 3)), w32({2, 0}));
    auto chosen = sim.chosenCurve(0);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->index, 3u);
    EXPECT_EQ(chosen->record, record);
    // Numbers from 0x10001 name built-in curves, and 0x10007 is the last one accepted. Such a
    // choice has an index and no record, unlike a slot.
    EXPECT_EQ(c.exchange(frame(2, 0x511, 0x10007)), w32({2, 0}));
    chosen = sim.chosenCurve(0);
    EXPECT_EQ(chosen->index, 0x10007u);
    EXPECT_FALSE(chosen->record);
    const Bytes other = pattern(196, 77);
    // Index 0 brings the record along in the request, so it needs no slot and is remembered as the
    // chosen curve together with its record.
    EXPECT_EQ(c.exchange(frame(2, 0x511, 0, cat({swap32(slice(other, 0, 192)), slice(other, 192, 4)}))),
              w32({2, 0}));
    chosen = sim.chosenCurve(0);
    EXPECT_EQ(chosen->index, 0u);
    EXPECT_EQ(chosen->record, other);

    // Slot 3 is no longer the chosen curve at this point, so clearing it leaves the choice of
    // index 0 alone.
    EXPECT_EQ(c.exchange(frame(2, 0x515, 3)), w32({2, 0}));
    EXPECT_FALSE(sim.curveSlot(0, 3));
    // An empty slot within 1 to 10 gives the no-key status, while numbers outside the slots and
    // the built-in curves are bad values. 0x10000 and 0x10008 lie on either side of the built-in
    // range, and 0x10001 can be chosen but not written.
    const struct {
        const char* what;
        Bytes request;
        std::uint32_t status;
    } refused[] = {
        {"read of a cleared slot", frame(53, 0x514, 3), cardsim::kStatusNoKey},
        {"clear of an empty slot", frame(2, 0x515, 3), cardsim::kStatusNoKey},
        {"choose an empty slot", frame(2, 0x511, 3), cardsim::kStatusNoKey},
        {"choose 11", frame(2, 0x511, 11), cardsim::kStatusBadValue},
        {"choose 0x10000", frame(2, 0x511, 0x10000), cardsim::kStatusBadValue},
        {"choose 0x10008", frame(2, 0x511, 0x10008), cardsim::kStatusBadValue},
        {"store in a built-in curve", frame(2, 0x513, 0x10001, card), cardsim::kStatusBadValue},
        {"store in slot 0", frame(2, 0x513, 0, card), cardsim::kStatusBadValue},
        {"read slot 11", frame(53, 0x514, 11), cardsim::kStatusBadValue},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c.exchange(k.request), w32({2, k.status}));
    }
    EXPECT_EQ(sim.chosenCurve(0)->index, 0u) << "a refused choice keeps the curve";
    EXPECT_EQ(c.exchange(frame(2, 0x511, 1)), w32({2, cardsim::kStatusNoKey}));
    // Slot 10 is the highest one, next to the refused 11, and must work for both storing and
    // choosing.
    EXPECT_EQ(c.exchange(frame(2, 0x513, 10, card)), w32({2, 0}));
    EXPECT_EQ(c.exchange(frame(2, 0x511, 10)), w32({2, 0}));
}

TEST(CardsimSm2, ProfileFillsKeyNumbersWithTheSamePairOnEveryModule) {
    cardsim::Sim sim("[module]\nsm2_keys = 1 2 3 4\n[module]\nclass = 50\nsm2_keys = 2 4\n");
    EXPECT_EQ(sim.eccKeys(0), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(sim.eccKeys(1), (std::vector<std::uint32_t>{2, 4}));
    for (std::uint32_t k : {1u, 2u, 3u, 4u}) {
        const auto a = sim.eccKey(0, k);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->bits, 256u);
        EXPECT_EQ(publicOf(arr(a->d)), std::make_pair(arr(a->x), arr(a->y)));
        // Module 1 lists only 2 and 4. Equal numbers must hold equal pairs across modules, so that
        // a key wrapped by one can be opened by another.
        if (k % 2 == 0) {
            const auto b = sim.eccKey(1, k);
            ASSERT_TRUE(b);
            EXPECT_EQ(arr(b->d), arr(a->d));
        }
    }
    // Without this check, a profile that put one and the same pair under every number would pass
    // all the comparisons above.
    EXPECT_NE(arr(sim.eccKey(0, 1)->d), arr(sim.eccKey(0, 2)->d));
    // The 16-bit module exports it in a 32-bit frame.
    auto c = sim.connect(1);
    const auto k4 = sim.eccKey(1, 4);
    EXPECT_EQ(c.exchange(frame(21, 0x517, 4)),
              cat({w32({21, 0, 0, 0}), w32({256}), swap32(arr(k4->x)), swap32(arr(k4->y))}));
    // A 16-bit frame of an SM2 command is not served.
    const Bytes f16 = {4, 0, 21, 0, 0x17, 0x05, 4, 0};
    // The frame is made of 16-bit units: 4 units long, capacity 21, command 0x517, key number 4.
    // The refusal comes back in 16-bit units too, length 2 and status 0x0F01.
    EXPECT_EQ(c.exchange(f16), (Bytes{2, 0, 0x01, 0x0F}));
    // Clears module 0 alone; module 1 has to keep both of its pairs.
    sim.clearKeys(0);
    EXPECT_TRUE(sim.eccKeys(0).empty());
    EXPECT_EQ(sim.eccKeys(1).size(), 2u);
}

TEST(CardsimSm2, BadProfileKeyNumbersAreRefused) {
    // 0 and 1025 are the nearest values outside 1 to 1024, and x is no number. The profile is read
    // in the constructor, so the exception comes from there and no simulator exists afterwards.
    for (const char* value : {"0", "1025", "x"}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(cardsim::Sim(std::string("[module]\nsm2_keys = ") + value + "\n"), cardsim::Error);
    }
}

TEST(CardsimSm2, EveryRequestMustHaveItsLayoutsWords) {
    cardsim::Sim sim(kTwoFamilies);
    // Each row: a command, word 3, the body words and capacity of its layout.
    const struct {
        // `param` is part of the key to a layout, since 0 often means that the key or record is in
        // the frame. 0x521 takes 8 words of e by number and 8 + 9 = 17 with a private record;
        // 0x522 takes 24, or 24 + 17 = 41 with a public one. For 0x512 only the capacity differs.
        std::uint32_t cmd, param, bodyWords, capacity;
    } layouts[] = {
        {0x511, 1, 0, 2},   {0x511, 0, 49, 2},  {0x512, 0, 0, 29}, {0x512, 9, 0, 4},
        {0x513, 1, 49, 2},  {0x514, 1, 0, 53},  {0x515, 1, 0, 2},  {0x516, 9, 25, 2},
        {0x517, 9, 0, 21},  {0x518, 9, 0, 2},   {0x521, 9, 8, 20}, {0x521, 0, 17, 20},
        {0x522, 9, 24, 3},  {0x522, 0, 41, 3},  {0x525, 9, 35, 62}, {0x525, 0, 52, 62},
        {0x526, 9, 59, 38}, {0x526, 0, 68, 38},
    };
    for (int m = 0; m < 2; ++m) {
        auto c = sim.connect(m);
        // Each module has its own list of refusals, and it must start empty for the comparison
        // with `sent`.
        sim.clearTranscript();
        std::size_t sent = 0;
        for (const auto& l : layouts) {
            for (int dw : {-1, 1}) {
                SCOPED_TRACE(std::to_string(m) + " " + std::to_string(l.cmd) + "/" + std::to_string(l.param));
                const Bytes body = zeros(4 * l.bodyWords);
                // A layout without a body cannot lose a word, so for dw = -1 only its capacity is
                // tried. `sent` therefore counts the requests really made, where a fixed number
                // per row would be wrong.
                if (l.bodyWords > 0 || dw > 0) {
                    EXPECT_EQ(c.exchange(frame(l.capacity, l.cmd, l.param, zeros(4 * (l.bodyWords + dw)))),
                              w32({2, cardsim::kStatusNotTheLayout}));
                    ++sent;
                }
                // The body is correct here and only the capacity is off by one, so a capacity that
                // is too large is refused just like one that is too small.
                EXPECT_EQ(c.exchange(frame(static_cast<std::uint32_t>(l.capacity + dw), l.cmd, l.param, body)),
                          w32({2, cardsim::kStatusNotTheLayout}));
                ++sent;
            }
        }
        const auto refusals = sim.layoutRefusals(m);
        ASSERT_EQ(refusals.size(), sent);
        // The first refusal belongs to the first row, 0x511 with param 1. It reports what the
        // layout wants, 4 header words and capacity 2, and not the capacity of 1 that was sent.
        EXPECT_EQ(refusals[0].command, 0x511u);
        EXPECT_EQ(refusals[0].layoutWords, 4u);
        EXPECT_EQ(refusals[0].layoutCapacity, 2u);
    }
}

TEST(CardsimSm2, FaultsApplyToTheSm2Commands) {
    cardsim::Sim sim(kTwoFamilies);
    const Pair p = opensslPair();
    // The pair is stored directly in the simulator under number 1, so every command below finds
    // its key and any odd reply comes from the fault.
    sim.setEccKey(0, 1, simPair(p));
    sim.setEccKey(1, 1, simPair(p));
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        auto c = sim.connect(m);
        // Each fault names a command of its own, so the faults in this loop do not run into one
        // another.
        sim.injectStatus(m, 0x516, 0x77);
        EXPECT_EQ(c.exchange(frame(2, 0x516, 2, pairRecord(p))), w32({2, 0x77}));
        EXPECT_FALSE(sim.eccKey(m, 2)) << "an injected status stores nothing";
        // Changes the length word only. The reply is still 84 bytes with the correct public key,
        // so a reader that trusts word 0 would look for 99 words.
        sim.injectReplyLength(m, 0x517, 99);
        EXPECT_EQ(c.exchange(frame(21, 0x517, 1)), cat({w32({99, 0, 0, 0}), pubRecord(p)}));
        // The full reply would be 80 bytes; what is left is the header and the first word of r.
        sim.injectTruncate(m, 0x521, 20);
        EXPECT_EQ(c.exchange(frame(20, 0x521, 1, zeros(32))).size(), 20u);
        // The regular reply of 12 bytes grows to 40 with 28 filler bytes, while its length word
        // still says 3. The zero signature does not match, so the third word is 0.
        sim.injectExtend(m, 0x522, 40, 1, 0xEE);
        const Bytes v = c.exchange(frame(3, 0x522, 1, zeros(96)));
        EXPECT_EQ(v, cat({w32({3, 0, 0}), Bytes(28, 0xEE)}));
        // A delay must not change the answer. The time it takes is not measured here.
        sim.injectDelay(m, 0x512, 50);
        EXPECT_EQ(c.exchange(frame(4, 0x512, 3)), w32({2, 0}));
        // A dropped reply reaches the client as an empty one, so it can be told from any refusal,
        // which has two words.
        sim.injectDrop(m, 0x525);
        EXPECT_TRUE(c.exchange(frame(62, 0x525, 1, zeros(140))).empty());
    }
}

}  // namespace
