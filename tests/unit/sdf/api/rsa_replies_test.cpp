// What the RSA functions make of the card's replies, shaped with the
// stand-in's faults (a status of 0, a length word, padding): the output is
// as long as the reply states, within the bytes read and at most 256 bytes;
// key records are read only when the reply holds them whole; on any bad
// reply nothing is written.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rsa_frames.h"

namespace ztkdm::test::rsa {
namespace {

// A success reply of `bytes` bytes (`fill` after the two header words)
// whose length word is lengthWord.
void Answer(cardsim::Sim& sim, uint32_t command, uint32_t lengthWord, uint32_t bytes,
            uint8_t fill) {
    // Status 0 marks the reply as a success, so the length word and the bytes read are all that is
    // left to decide the outcome.
    sim.injectStatus(0, command, 0);
    sim.injectReplyLength(0, command, lengthWord);
    if (bytes != 0) sim.injectExtend(0, command, bytes, 1, fill);
}

// A filler that differs from the 0xAB, 0xCD and 0 used as reply data, so a byte the library wrote
// can be told from one it left alone.
constexpr uint8_t kUntouched = 0x5A;
// Above the 256 bytes an operation can return, so it cannot be mistaken for a length the library
// stored.
constexpr unsigned kUntouchedLength = 777;

// The caller's output buffer and length, both preset to known values. A failed call must leave
// both as they are here.
struct Output {
    uint8_t bytes[256];
    unsigned length = kUntouchedLength;
    Output() { std::memset(bytes, kUntouched, sizeof bytes); }
};

// Sends one operation per row against a shaped reply and compares the return code, the stated
// length and the buffer. The rows cover 32-bit-word families and the 16-bit family _15, whose
// length words count 2-byte units.
TEST(RsaReplies, OperationOutputLengthComesFromTheReply) {
    const Bytes in128 = Pattern(128, 1);
    const Bytes in256 = Pattern(256, 2);
    using Op = std::function<uint32_t(SGD_HANDLE, Output&)>;
    // The API takes non-const pointers, hence the key copy and the const_cast.
    const Op public1024 = [&](SGD_HANDLE s, Output& o) {
        RSArefPublicKey k = Key1024().pub;
        return SDF_ExternalPublicKeyOperation_RSA(s, &k, const_cast<uint8_t*>(in128.data()), 128,
                                                  o.bytes, &o.length);
    };
    // Builds an operation on the internal key 1. The closure captures by value, so it holds its
    // own copy of the input and does not depend on the reference passed in.
    const auto internal = [](auto function, uint32_t usage, const Bytes& in) -> Op {
        return [=](SGD_HANDLE s, Output& o) {
            return function(s, 1, usage, const_cast<uint8_t*>(in.data()),
                            static_cast<unsigned>(in.size()), o.bytes, &o.length);
        };
    };
    const Op internalPrivate256 = internal(SDF_InternalPrivateKeyOperation_RSA, SGD_RSA_ENC, in256);
    const Op internalPublic128 = internal(SDF_InternalPublicKeyOperation_RSA, SGD_RSA_SIGN, in128);
    // The length word counts the four header words too, so the result is (lengthWord - 4) words:
    // 36 gives 32 * 4 = 128 bytes, 20 gives 64 and 4 gives none, while 79 gives 300 and is refused
    // as above 256. In _15 a word is 2 bytes: 68 gives 64 * 2 = 128, and 69 gives 130, which is
    // refused because it is not a whole number of 4-byte groups.
    struct Case {
        const char* what;
        uint32_t type, command;
        const Op* op;
        uint32_t lengthWord, bytes;
        uint32_t rc;
        unsigned outputLength;  // on success
    } cases[] = {
        {"whole result", 91, 0x302, &public1024, 36, 144, SDR_OK, 128},
        {"shorter result", 91, 0x302, &public1024, 20, 144, SDR_OK, 64},
        {"empty result", 91, 0x302, &public1024, 4, 144, SDR_OK, 0},
        {"300 bytes claimed", 91, 0x302, &public1024, 79, 316, SDR_COMMFAIL, 0},
        {"claims more than sent", 91, 0x302, &public1024, 36, 0, SDR_COMMFAIL, 0},
        {"length word below the header", 91, 0x302, &public1024, 3, 144, SDR_COMMFAIL, 0},
        {"_26 256 bytes", 163, 0x312, &internalPrivate256, 68, 272, SDR_OK, 256},
        {"_26 300 bytes claimed", 163, 0x312, &internalPrivate256, 79, 316, SDR_COMMFAIL, 0},
        {"_13 result", 3, 0x324, &internalPrivate256, 68, 272, SDR_OK, 256},
        {"_15 Wordform result", 53, 0x311, &internalPublic128, 68, 136, SDR_OK, 128},
        {"_15 part of a 4-byte group", 53, 0x311, &internalPublic128, 69, 138, SDR_COMMFAIL, 0},
        {"_15 300 bytes claimed", 53, 0x311, &internalPublic128, 154, 308, SDR_COMMFAIL, 0},
    };
    for (const Case& c : cases) {
        // A fresh card for each row keeps the faults injected for one row from reaching the next.
        SdfCard card(ProfileFor(c.type));
        ASSERT_TRUE(card.ok());
        Answer(card.sim(), c.command, c.lengthWord, c.bytes, 0xAB);
        Output out;
        EXPECT_EQ((*c.op)(card.session(), out), c.rc) << c.what << card.Log();
        // One frame even on failure: a bad reply is not answered by sending the request again.
        EXPECT_EQ(card.Sent().size(), 1u) << c.what;
        if (c.rc == SDR_OK) {
            EXPECT_EQ(out.length, c.outputLength) << c.what;
            EXPECT_EQ(Bytes(out.bytes, out.bytes + c.outputLength), Bytes(c.outputLength, 0xAB))
                << c.what;
            // Looks at the byte just past the result, which must still hold the filler. A 256-byte
            // result has no such byte, so the index wraps to 0 and the check expects result data
            // there.
            EXPECT_EQ(out.bytes[c.outputLength % 256], c.outputLength == 256 ? 0xAB : kUntouched)
                << c.what;
        } else {
            EXPECT_EQ(out.length, kUntouchedLength) << c.what;
            EXPECT_EQ(Bytes(out.bytes, out.bytes + 256), Bytes(256, kUntouched)) << c.what;
        }
    }
}

// Each family is tried with exactly enough words and with one word too few, in the length word or
// in the bytes sent. Both records must come out fully written or fully untouched.
TEST(RsaReplies, KeyRecordsAreReadOnlyWhole) {
    // The sizes are the header plus one whole record. A private record is 4 + 3 * 256 + 5 * 128 =
    // 1412 bytes, so 16 + 1412 = 1428 bytes or 357 words; a public one is 516 bytes, giving 133
    // words. In _15 the bit count takes 2 bytes and the header 8: 8 + 1410 = 1418 bytes or 709
    // words, and 8 + 514 = 522 bytes or 261 words.
    struct Case {
        const char* what;
        uint32_t type, command;
        uint32_t bits;  // 0: export
        uint32_t lengthWord, bytes;
        uint32_t rc;
    } cases[] = {
        {"_11 2048", 91, 0x201, 2048, 357, 1428, SDR_OK},
        {"_11 2048 one word short", 91, 0x201, 2048, 356, 1428, SDR_COMMFAIL},
        {"_11 2048 bytes short", 91, 0x201, 2048, 357, 1424, SDR_COMMFAIL},
        {"_11 1024, the record only", 91, 0x201, 1024, 357, 1428, SDR_OK},
        {"_13 one word short", 3, 0x201, 1024, 356, 1424, SDR_COMMFAIL},
        {"_15 2048", 53, 0x201, 2048, 709, 1418, SDR_OK},
        {"_15 2048 one word short", 53, 0x201, 2048, 708, 1418, SDR_COMMFAIL},
        {"_11 export", 91, 0x202, 0, 133, 532, SDR_OK},
        {"_11 export one word short", 91, 0x202, 0, 132, 532, SDR_COMMFAIL},
        {"_13 export one word short", 3, 0x202, 0, 132, 528, SDR_COMMFAIL},
        {"_15 export", 50, 0x202, 0, 261, 522, SDR_OK},
        {"_15 export one word short", 50, 0x202, 0, 260, 522, SDR_COMMFAIL},
    };
    for (const Case& c : cases) {
        SdfCard card(ProfileFor(c.type));
        ASSERT_TRUE(card.ok());
        Answer(card.sim(), c.command, c.lengthWord, c.bytes, 0);
        RSArefPublicKey pub;
        RSArefPrivateKey priv;
        std::memset(&pub, kUntouched, sizeof pub);
        std::memset(&priv, kUntouched, sizeof priv);
        const uint32_t rc = c.bits != 0
                                ? SDF_GenerateKeyPair_RSA(card.session(), c.bits, &pub, &priv)
                                : SDF_ExportSignPublicKey_RSA(card.session(), 1, &pub);
        EXPECT_EQ(rc, c.rc) << c.what << card.Log();
        // The stand-in's record is all zero: written means zeroed.
        const uint8_t expected = c.rc == SDR_OK ? 0 : kUntouched;
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&pub), reinterpret_cast<uint8_t*>(&pub + 1)),
                  Bytes(sizeof pub, expected))
            << c.what;
        // An export is not handed the private record, so that one keeps its filler even when the
        // call succeeds.
        const uint8_t privateExpected = c.bits != 0 ? expected : kUntouched;
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&priv), reinterpret_cast<uint8_t*>(&priv + 1)),
                  Bytes(sizeof priv, privateExpected))
            << c.what;
    }
}

// Card type 50 tries the RevForm for 1024-bit operations before the Wordform. The first block has
// the RevForm answered well, the second has it answered badly.
TEST(RsaReplies, RevFormAnsweredOrFallingBack) {
    RSArefPublicKey k = Key1024().pub;
    Bytes in = Pattern(128, 4);
    {
        SdfCard card(ProfileFor(50));
        ASSERT_TRUE(card.ok());
        // 72 words of 2 bytes are 144 bytes. The RevForm result starts after 16 bytes, not 8,
        // which leaves the 128 expected below.
        Answer(card.sim(), 0x302, 72, 144, 0xCD);
        Output out;
        EXPECT_EQ(SDF_ExternalPublicKeyOperation_RSA(card.session(), &k, in.data(), 128, out.bytes,
                                                     &out.length),
                  0u);
        // A usable RevForm answer ends the operation, with no Wordform request after it.
        EXPECT_EQ(card.Sent().size(), 1u);
        EXPECT_EQ(out.length, 128u);
        EXPECT_EQ(Bytes(out.bytes, out.bytes + 128), Bytes(128, 0xCD));
    }
    {
        // A RevForm reply that does not hold its result counts as a failure:
        // the Wordform request follows, and its failure is the result.
        SdfCard card(ProfileFor(50));
        ASSERT_TRUE(card.ok());
        // The length word claims 200 * 2 = 400 bytes while only 144 arrive.
        Answer(card.sim(), 0x302, 200, 144, 0xCD);
        card.sim().injectStatus(0, 0x311, 0x42);
        Output out;
        EXPECT_EQ(SDF_ExternalPublicKeyOperation_RSA(card.session(), &k, in.data(), 128, out.bytes,
                                                     &out.length),
                  SDR_CARDBASE + 0x42);
        EXPECT_EQ(Ids(card.Sent(), true),
                  (std::vector<FrameId>{{0x302, 412, 72}, {0x311, 778, 68}}));
        EXPECT_EQ(out.length, kUntouchedLength);
    }
}

// The card's status must reach the caller unchanged, as SDR_CARDBASE plus the status, through both
// the family's function and the public one.
TEST(RsaReplies, FrontReturnsTheBackEndsCode) {
    SdfCard card(ProfileFor(163));
    ASSERT_TRUE(card.ok());
    card.sim().injectStatus(0, 0x312, 0x1234);
    Bytes in = Pattern(256, 5);
    Output out;
    EXPECT_EQ(SDF_InternalPrivateKeyOperation_RSA(card.session(), 1, SGD_RSA_SIGN, in.data(), 256,
                                                  out.bytes, &out.length),
              SDR_CARDBASE + 0x1234);
    // Each layer logs its own failure: first the family's function for the card call, and the
    // public function for the family's.
    const std::string log = card.Log();
    EXPECT_NE(log.find("SDF_InternalPrivateKeyOperation_RSA_26->ZTCSM_ProcessingService"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("SDF_InternalPrivateKeyOperation_RSA->SDF_InternalPrivateKeyOperation_RSA_26"),
        std::string::npos)
        << log;
    EXPECT_EQ(out.length, kUntouchedLength);
}

}  // namespace
}  // namespace ztkdm::test::rsa
