// The cipher request builders' frames byte by byte, written out from the
// layout tables: swaps, word reversals, the IV folded into the first SSF33
// block, the _22 SM1 key position, the 16-bit direction and family words;
// and which module a request goes to.
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "backends/cipher_requests.h"
#include "channel/channel.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::Card;
using test::operator+;
using test::Hex;
using test::Modules;
using test::Ramp;
using test::W16;
using test::W32;
using test::Zeros;

// Initialisation at namespace scope runs from the top of the file down, and the case table further
// on is built from copies of these constants, so they have to stay above it.
const Bytes kKey = Ramp(16, 0x00);      // 00 01 .. 0f
const Bytes kKey32 = Ramp(32, 0x00);    // 00 01 .. 1f
const Bytes kIv = Ramp(16, 0x00, 0x11); // 00 11 22 .. ff
const Bytes kBlock1 = Ramp(16, 0x80);   // 80 81 .. 8f
const Bytes kBlock2 = Ramp(16, 0x90);

// Every 16-bit pair exchanged, written out.
const Bytes kKeySwapped = Hex("0100 0302 0504 0706 0908 0b0a 0d0c 0f0e");
// The first half can be reused because the 32-byte ramp starts with the same 16 bytes as kKey.
const Bytes kKey32Swapped = kKeySwapped + Hex("1110 1312 1514 1716 1918 1b1a 1d1c 1f1e");
const Bytes kIvSwapped = Hex("1100 3322 5544 7766 9988 bbaa ddcc ffee");
const Bytes kBlock1Swapped = Hex("8180 8382 8584 8786 8988 8b8a 8d8c 8f8e");
const Bytes kBlock2Swapped = Hex("9190 9392 9594 9796 9998 9b9a 9d9c 9f9e");
// IV XOR block 1 = 80 90 a0 b0 c0 d0 e0 f0 00 10 20 30 40 50 60 70, swapped.
const Bytes kFoldedSwapped = Hex("9080 b0a0 d0c0 f0e0 1000 3020 5040 7060");
// The four words of each 16-byte block in reverse order.
const Bytes kKeyWordsReversed = Hex("0c0d0e0f 08090a0b 04050607 00010203");
// Reversal stays inside each 16-byte block: the field still opens with 0c0d0e0f from the key's
// first half, not with 1c1d1e1f, which a reversal over all 32 bytes would put there.
const Bytes kKey32WordsReversed =
    kKeyWordsReversed + Hex("1c1d1e1f 18191a1b 14151617 10111213");

// One builder call and the whole request it must send. There is no IV field because each case is
// given kIv, and the key and data lengths passed are the sizes of those two members.
struct FrameCase {
    const char* what;
    const char* profile;
    CipherBuilder builder;
    uint32_t algorithm;
    uint32_t keyId;
    // Handed over even when keyId is not 0, so that such a case proves the key bytes stay out of
    // the request: with key id 5 the key field is expected to be zero.
    Bytes key;
    Bytes data;
    Bytes frame;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase; a failing case is then shown by its description instead of a dump of the object's
// bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.what; }

// The first header word counts the entire frame, header included, in words of the family's width.
// For _15 0x102 that is 8 + 32 + 16 + 16 = 72 bytes, or 36 words of 16 bits; for _22 0x2001 it is
// 16 + 16 + 16 = 48 bytes, or 12 words of 32 bits. A case whose fields change size needs this word
// changed too. In the _15 cases with direction and family words, the header grows to 12 bytes and
// 4 zero bytes follow, which puts the key at byte 16 instead of byte 8.
const FrameCase kFrameCases[] = {
    {"_1113 0x202, one block: SSF33 ECB with the IV folded in", "class = 1", ZTIF_Encrypt_1113,
     0x202, 0, kKey, kBlock1, W32({12, 8, 0x401, 0}) + kKeySwapped + kFoldedSwapped},
    {"_1113 0x202, two blocks: 0x403, bytes 32..63 zero", "class = 1", ZTIF_Encrypt_1113, 0x202,
     0, kKey, kBlock1 + kBlock2,
     W32({24, 20, 0x403, 0}) + kKeySwapped + Zeros(32) + kFoldedSwapped + kBlock2Swapped},
    {"_1113 0x201: key and data swapped", "class = 1", ZTIF_Encrypt_1113, 0x201, 0, kKey,
     kBlock1, W32({12, 8, 0x401, 0}) + kKeySwapped + kBlock1Swapped},
    {"_1113 0x101, 16-byte key: one block's words reversed", "class = 1", ZTIF_Encrypt_1113,
     0x101, 0, kKey, kBlock1, W32({16, 8, 0x405, 0}) + kKeyWordsReversed + Zeros(16) + kBlock1},
    {"_1113 0x102 decryption, 32-byte key: both blocks reversed, IV at 48", "class = 1",
     ZTIF_Decrypt_1113, 0x102, 0, kKey32, kBlock1,
     W32({20, 8, 0x408, 0}) + kKey32WordsReversed + kIv + kBlock1},
    {"_1113 0x2002: IV at 32, data at 48", "class = 1", ZTIF_Encrypt_1113, 0x2002, 0, kKey,
     kBlock1, W32({16, 12, 0x423, 0}) + kKey + kIv + kBlock1},
    {"_1113 0x402 decryption with key id 5: no key bytes, card ECB 0x415", "class = 1",
     ZTIF_Decrypt_1113, 0x402, 5, kKey, kBlock1, W32({12, 12, 0x415, 5}) + Zeros(16) + kBlock1},
    {"_1113 0x4001: 8-byte blocks, 0x410", "class = 1", ZTIF_Encrypt_1113, 0x4001, 0, kKey,
     Ramp(8, 0x80), W32({10, 10, 0x410, 0}) + kKey + Ramp(8, 0x80)},
    {"_15 0x102: key, IV and data swapped", "class = 50", ZTIF_Encrypt_15, 0x102, 0, kKey32,
     kBlock1, W16({36, 36, 0x407, 0}) + kKey32Swapped + kIvSwapped + kBlock1Swapped},
    {"_15 0x202 decryption: card CBC 0x404", "class = 50", ZTIF_Decrypt_15, 0x202, 0, kKey,
     kBlock1, W16({28, 28, 0x404, 0}) + kKeySwapped + kIvSwapped + kBlock1Swapped},
    {"_15 0x801: direction 1, family 0", "class = 50", ZTIF_Encrypt_15, 0x801, 0, kKey,
     Ramp(8, 0x80), W16({20, 20, 0x410, 0, 1, 0}) + Zeros(4) + kKey + Ramp(8, 0x80)},
    {"_15 0x4002 decryption: direction 0, family 1", "class = 50", ZTIF_Decrypt_15, 0x4002, 0,
     kKey, Ramp(8, 0x80), W16({20, 20, 0x410, 0, 0, 1}) + Zeros(4) + kKey + Ramp(8, 0x80)},
    {"_15 0x401: SM4 0x412, byte 10 zero", "class = 50", ZTIF_Encrypt_15, 0x401, 0, kKey,
     kBlock1, W16({24, 24, 0x412, 0, 1, 0}) + Zeros(4) + kKey + kBlock1},
    {"_15 key id 0xFFFF: the largest its word holds", "class = 50", ZTIF_Decrypt_15, 0x402,
     0xFFFF, kKey, kBlock1, W16({24, 24, 0x412, 0xFFFF, 0, 0}) + Zeros(20) + kBlock1},
    {"_22 0x101, 16-byte key: in the field's second half", "class = 121", ZTIF_Encrypt_22,
     0x101, 0, kKey, kBlock1, W32({16, 16, 0x405, 0}) + Zeros(16) + kKey + kBlock1},
    {"_22 0x101, 32-byte key: filling the field as is", "class = 121", ZTIF_Encrypt_22, 0x101,
     0, kKey32, kBlock1, W32({16, 16, 0x405, 0}) + kKey32 + kBlock1},
    {"_22 0x102 decryption: IV at 48, data at 64", "class = 121", ZTIF_Decrypt_22, 0x102, 0,
     kKey, kBlock1, W32({20, 20, 0x408, 0}) + Zeros(16) + kKey + kIv + kBlock1},
    {"_22 0x2001", "class = 121", ZTIF_Encrypt_22, 0x2001, 0, kKey, kBlock1,
     W32({12, 12, 0x421, 0}) + kKey + kBlock1},
};

class CipherFrames : public testing::TestWithParam<FrameCase> {};

// The builder's return code is not looked at; a case passes or fails on the bytes that reached
// module 0.
TEST_P(CipherFrames, AsWrittenInTheTables) {
    const FrameCase& c = GetParam();
    // A new card for each case, so its list of requests holds this case's calls and no others.
    Card card(Modules({c.profile}));
    Bytes out(c.data.size());
    uint32_t outLength = 0;
    // With buffers of the builder's own, then in a lent work room whose old
    // bytes must not reach the frame.
    Bytes room(CipherWorkSize(kMaxCipherInput), 0xA5);
    // Only borrows the memory of room, which therefore has to outlive it.
    CipherWork work{room.data(), room.size()};
    // The cast gives both list elements one type; a bare nullptr next to &work would not compile,
    // as no common element type could be deduced.
    for (CipherWork* lent : {static_cast<CipherWork*>(nullptr), &work}) {
        // The IV is passed for ECB identifiers as well, so a frame such as that of 0x201 also
        // shows that it is left out there.
        c.builder(card.session(), c.algorithm, c.keyId, c.key.data(),
                  static_cast<uint32_t>(c.key.size()), kIv.data(), c.data.data(),
                  static_cast<uint32_t>(c.data.size()), out.data(), &outLength, lent);
    }
    const auto sent = card.Requests(0);
    // Stops the test here if a call sent nothing or sent more than one request, since the lines
    // below index both entries.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], c.frame);
    // The call with the lent room: a gap the builder failed to clear would show up as A5 where the
    // table has zeros.
    EXPECT_EQ(sent[1], c.frame);
}

INSTANTIATE_TEST_SUITE_P(Builders, CipherFrames, testing::ValuesIn(kFrameCases));

// Any free module for key bytes in the request and in work mode; the first
// module for a card key outside work mode (it times out while the test holds
// module 0's lock).
TEST(CipherSelectors, ModuleOfTheRequest) {
    const struct {
        uint32_t workMode;
        uint32_t keyId;
        // Modules in the order they received requests; an empty list means that the call gave up
        // before sending.
        std::vector<int> reached;
        uint32_t rc;
    } cases[] = {
        {0, 0, {1}, 0},
        {0, 5, {}, SDR_LIB_WAITTIMEOUT},
        {1, 5, {1}, 0},
    };
    Card card(Modules({"class = 1", "class = 1"}), 0, 300);
    for (const auto& c : cases) {
        card.Reset();
        // Set on each pass because one card serves all the cases.
        card.device().workMode = c.workMode;
        // Module 1 answers with 48 zero bytes and length word 12, as 12 words of 4 bytes make 48.
        // The test loads no key under id 5, so the made reply lets the work mode case succeed on
        // routing alone.
        card.FakeReply(1, 0x414, 48, 0, 12);
        uint32_t held = 0;
        // Taken before the builder runs, so module 0 is busy for the whole call; without the lock,
        // module 0 could serve the request and the cases would not tell the selectors apart.
        ASSERT_EQ(GetServiceObject(card.session(), &held, 1000, SEL_FIRST), 0u);
        uint8_t out[16];
        uint32_t outLength = 0;
        const uint32_t rc = ZTIF_Encrypt_1113(card.session(), 0x401, c.keyId, kKey.data(), 16,
                                              nullptr, kBlock1.data(), 16, out, &outLength);
        // Released before the checks and on each pass, or the next case could not take module 0
        // again.
        ReleaseServiceObject(card.session(), held, SEL_FIRST);
        EXPECT_EQ(rc, c.rc) << c.workMode << "/" << c.keyId;
        EXPECT_EQ(card.Order(), c.reached) << c.workMode << "/" << c.keyId;
    }
}

}  // namespace
}  // namespace ztkdm
