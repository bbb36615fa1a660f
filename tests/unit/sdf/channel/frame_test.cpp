// The frame writer's header words, computed from what was written, and its
// refusals; the reply reader's words and bounds in both families.
#include "channel/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace ztkdm {
namespace {

using Bytes = std::vector<uint8_t>;

// A length of 0, which Finish returns on refusal, gives an empty vector, so a refused frame shows
// up as a plain mismatch.
Bytes Frame(const uint8_t* buffer, size_t length) { return Bytes(buffer, buffer + length); }

// The header is three words of the family's size, low byte first: the frame's length in words, the
// reply capacity in words, then the command. With no fields it takes 12 bytes in the 32-bit family
// and 6 in the 16-bit one, and its length word is 3 in both.
TEST(FrameWriter, HeaderWordsFromTheBytesWritten) {
    const uint8_t data[3] = {0xD1, 0xD2, 0xD3};
    using Fields = std::function<size_t(FrameWriter&)>;
    const struct {
        const char* what;
        CardFamily family;
        // Given in bytes but written in words: 144 / 4 and 72 / 2 both give 36.
        size_t replyBytes;
        Fields fields;
        // The length word counts the padding: 12 + 4 + 3 = 19 bytes become 20, or 5 words, and 6 +
        // 2 + 3 = 11 become 12, or 6 words. MoveTo(10) leaves bytes 6 to 9 as zeros.
        Bytes frame;
    } cases[] = {
        {"32-bit header only", CardFamily::Word32, 144, [](FrameWriter& w) { return w.Finish(); },
         {3, 0, 0, 0, 36, 0, 0, 0, 0x0A, 0x08, 0, 0}},
        {"16-bit header only", CardFamily::Word16, 72, [](FrameWriter& w) { return w.Finish(); },
         {3, 0, 36, 0, 0x0A, 0x08}},
        {"32-bit, 3 data bytes padded to a whole word", CardFamily::Word32, 8,
         [&](FrameWriter& w) { return w.Word(9).Bytes(data, 3).Finish(); },
         {5, 0, 0, 0, 2, 0, 0, 0, 0x0A, 0x08, 0, 0, 9, 0, 0, 0, 0xD1, 0xD2, 0xD3, 0}},
        {"16-bit, 3 data bytes padded to a whole word", CardFamily::Word16, 4,
         [&](FrameWriter& w) { return w.Word(9).Bytes(data, 3).Finish(); },
         {6, 0, 2, 0, 0x0A, 0x08, 9, 0, 0xD1, 0xD2, 0xD3, 0}},
        {"16-bit, a field at an absolute offset", CardFamily::Word16, 4,
         [](FrameWriter& w) { return w.MoveTo(10).Word(0x0102).Finish(); },
         {6, 0, 2, 0, 0x0A, 0x08, 0, 0, 0, 0, 2, 1}},
        {"32-bit, fixed size: zero-padded before the count", CardFamily::Word32, 0,
         [](FrameWriter& w) { return w.Word(7).Finish(24); },
         {6, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x08, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Left uninitialised on purpose of the comparison: the zeros expected in gaps and padding
        // have to come from the writer.
        uint8_t buffer[32];
        FrameWriter w(buffer, sizeof buffer, c.family, 0x80A, c.replyBytes);
        const size_t length = c.fields(w);
        EXPECT_EQ(Frame(buffer, length), c.frame) << c.what;
    }
}

// Each refusal makes Finish return 0: the caller sends nothing.
TEST(FrameWriter, RefusesWhatDoesNotFit) {
    using Fields = std::function<size_t(FrameWriter&)>;
    // Each case breaks one limit. 0x20000 reply bytes are 0x10000 16-bit words, one too many. With
    // 16 bytes of room the first word ends at 16 and the second has no place. With 13, the data
    // byte fits after the 12-byte header but the padding to 16 does not. Finish(16) is below the
    // 20 bytes already written, and MoveTo(2) points into the 6-byte header.
    const struct {
        const char* what;
        CardFamily family;
        size_t capacity;
        size_t replyBytes;
        Fields fields;
    } cases[] = {
        {"16-bit key id above 0xFFFF", CardFamily::Word16, 32, 4,
         [](FrameWriter& w) { return w.Word(0x10065).Finish(); }},
        {"32-bit word above 32 bits", CardFamily::Word32, 32, 4,
         [](FrameWriter& w) { return w.Word(uint64_t{1} << 32).Finish(); }},
        {"16-bit reply capacity above 0xFFFF words", CardFamily::Word16, 32, 0x20000,
         [](FrameWriter& w) { return w.Finish(); }},
        {"reply capacity not whole words", CardFamily::Word32, 32, 6,
         [](FrameWriter& w) { return w.Finish(); }},
        {"header larger than the buffer", CardFamily::Word32, 8, 4,
         [](FrameWriter& w) { return w.Finish(); }},
        {"field past the buffer", CardFamily::Word32, 16, 4,
         [](FrameWriter& w) { return w.Word(1).Word(2).Finish(); }},
        {"padding to a word past the buffer", CardFamily::Word32, 13, 4,
         [](FrameWriter& w) { return w.Bytes("x", 1).Finish(); }},
        {"fixed size smaller than the fields", CardFamily::Word32, 32, 4,
         [](FrameWriter& w) { return w.Word(1).Word(2).Finish(16); }},
        {"field moved back over", CardFamily::Word16, 32, 4,
         [](FrameWriter& w) { return w.MoveTo(2).Word(1).Finish(); }},
    };
    for (const auto& c : cases) {
        // Allocated at exactly the capacity, so a write beyond it leaves the allocation, where a
        // memory checker can report it.
        std::vector<uint8_t> buffer(c.capacity);
        FrameWriter w(buffer.data(), buffer.size(), c.family, 0x20E, c.replyBytes);
        // Only the end of the chain is checked: a refusal in Word or Bytes has to persist through
        // the later calls until Finish.
        EXPECT_EQ(c.fields(w), 0u) << c.what;
    }
}

// FitsWord answers what the writer takes, at each family's bounds.
TEST(FrameWriter, FitsWordAgreesWithTheWriter) {
    const struct {
        CardFamily family;
        uint64_t value;
        bool fits;
    } cases[] = {
        {CardFamily::Word16, 0, true},           {CardFamily::Word16, 0xFFFF, true},
        {CardFamily::Word16, 0x10000, false},    {CardFamily::Word16, 0x80000000, false},
        {CardFamily::Word32, 0xFFFFFFFF, true},  {CardFamily::Word32, uint64_t{1} << 32, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitsWord(c.family, c.value), c.fits) << std::hex << c.value;
        uint8_t buffer[32];
        // A new writer for each value, since a refusal persists. The buffer has room for a word
        // after either header, so only the value can decide the outcome.
        FrameWriter w(buffer, sizeof buffer, c.family, 0x20E, 4);
        EXPECT_EQ(w.Word(c.value).ok(), c.fits) << std::hex << c.value;
    }
}

// A 16-bit request of more than 0xFFFF words cannot carry its length.
TEST(FrameWriter, RefusesA16BitLengthAboveTheWord) {
    // Two words more than a 16-bit length can count; cut to 16 bits, 0x10001 would read as 1.
    std::vector<uint8_t> buffer(2 * 0x10001);
    const std::vector<uint8_t> data(buffer.size() - 6, 0x5A);
    // The capacity equals the largest frame, so this also checks that a frame may fill its buffer
    // to the last byte.
    FrameWriter fits(buffer.data(), 2 * 0xFFFF, CardFamily::Word16, 0x535, 4);
    EXPECT_EQ(fits.Bytes(data.data(), 2 * 0xFFFF - 6).Finish(), 2u * 0xFFFF);
    // The whole buffer is offered and the frame fits in it, which leaves the length word as the
    // reason to refuse.
    FrameWriter over(buffer.data(), buffer.size(), CardFamily::Word16, 0x535, 4);
    EXPECT_EQ(over.Bytes(data.data(), data.size()).Finish(), 0u);
}

TEST(ReplyReader, WordsOfEachFamily) {
    // The same 14 bytes read both ways: as 32-bit words 4, 0x1234, 0x9ABC5678 and two bytes over;
    // as 16-bit words 4, 0, 0x1234, 0, 0x5678, 0x9ABC, 0xDEF0.
    const Bytes reply = {0x04, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x78, 0x56,
                         0xBC, 0x9A, 0xF0, 0xDE};
    const ReplyReader r32(CardFamily::Word32, reply.data(), reply.size());
    const ReplyReader r16(CardFamily::Word16, reply.data(), reply.size());
    uint32_t v = 0;
    uint64_t claimed = 0;
    ASSERT_TRUE(r32.Status(&v));
    EXPECT_EQ(v, 0x1234u);
    ASSERT_TRUE(r32.ClaimedBytes(&claimed));
    // The claim is reported as the reply states it, 4 words of 4 bytes, although only 14 bytes
    // came.
    EXPECT_EQ(claimed, 16u);
    ASSERT_TRUE(r16.Status(&v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(r16.ClaimedBytes(&claimed));
    EXPECT_EQ(claimed, 8u);
    // Offsets are in bytes, so 4 is the third 16-bit word.
    ASSERT_TRUE(r16.Word(4, &v));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_FALSE(r16.Word(12, &v));  // past its 8 declared bytes

    uint32_t words[3] = {};
    // Three words from offset 2 end at byte 8, exactly the declared length.
    ASSERT_TRUE(r16.Words(2, words, 3));
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0x1234u);
    ASSERT_TRUE(r32.Words(8, words, 1));
    EXPECT_EQ(words[0], 0x9ABC5678u);
}

// Bytes past the length a reply declares are never fields, however many
// came: a stale verdict or slot word behind a short length word is not read.
// Word 0 is read whenever it came; a longer claim than the bytes read is
// bounded by the bytes.
TEST(ReplyReader, NothingPastTheDeclaredLength) {
    struct Case {
        CardFamily family;
        uint32_t lengthWord;
        // Status is word 1 and needs a length of at least 2; word 2 needs at least 3.
        bool status, word2;
    };
    const Case cases[] = {
        {CardFamily::Word32, 3, true, true},   {CardFamily::Word32, 2, true, false},
        {CardFamily::Word32, 1, false, false}, {CardFamily::Word32, 0, false, false},
        {CardFamily::Word32, 99, true, true},  {CardFamily::Word16, 3, true, true},
        {CardFamily::Word16, 2, true, false},  {CardFamily::Word16, 1, false, false},
        {CardFamily::Word16, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WordSize(c.family) * 8 << "-bit, length word "
                                        << c.lengthWord);
        const size_t size = WordSize(c.family);
        Bytes reply(3 * size, 0);
        reply[0] = static_cast<uint8_t>(c.lengthWord);
        reply[2 * size] = 1;  // word 2, the verdict
        const ReplyReader r(c.family, reply.data(), reply.size());
        // A marker no reply here contains, so a refused read that still wrote would be noticed.
        uint32_t v = 0xEE;
        ASSERT_TRUE(r.LengthWord(&v));
        EXPECT_EQ(v, c.lengthWord);
        EXPECT_EQ(r.Status(&v), c.status);
        v = 0xEE;
        EXPECT_EQ(r.Word(2 * size, &v), c.word2);
        EXPECT_EQ(v, c.word2 ? 1u : 0xEEu);
        uint8_t out[4] = {};
        EXPECT_EQ(r.Copy(2 * size, out, size), c.word2);
        ByteReader rest;
        ASSERT_TRUE(r.Rest(0, &rest));
        // Rest succeeds even for a length word of 0 and is then empty. A 16-bit length of 2 leaves
        // 4 of the 6 bytes; a 32-bit 99 claims 396 and leaves the 12 that came.
        EXPECT_EQ(rest.size(), std::min<size_t>(reply.size(), c.lengthWord * size));
    }
}

// A field that runs past the bytes read fails and writes nothing.
TEST(ReplyReader, NothingPastTheBytesRead) {
    const Bytes reply = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
    const ReplyReader r32(CardFamily::Word32, reply.data(), reply.size());
    const ReplyReader r16(CardFamily::Word16, reply.data(), reply.size());
    uint32_t v = 0xEEEEEEEE;
    // A 32-bit word at 8 would end at 12, beyond the 10 bytes; the 16-bit ones below would end at
    // 12 and 11.
    EXPECT_FALSE(r32.Word(8, &v));
    EXPECT_FALSE(r16.Word(10, &v));
    EXPECT_FALSE(r16.Word(9, &v));
    uint32_t words[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(r16.Words(4, words, 4));
    // A count whose byte count wraps around.
    EXPECT_FALSE(r16.Words(0, words, std::numeric_limits<size_t>::max() / 2 + 1));
    // Covers both refused calls. In the second, the count times 2 wraps to 0, so a check on that
    // product alone would let it pass.
    EXPECT_EQ(words[0], 0xEEu);
    EXPECT_EQ(v, 0xEEEEEEEEu);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(r32.Copy(8, out, 4));
    EXPECT_EQ(out[0], 0xEE);

    // Six bytes hold word 0 but only half of the status word, which takes bytes 4 to 7.
    const ReplyReader shortReply(CardFamily::Word32, reply.data(), 6);
    EXPECT_FALSE(shortReply.Status(&v));
    EXPECT_EQ(v, 0xEEEEEEEEu);
}

}  // namespace
}  // namespace ztkdm
