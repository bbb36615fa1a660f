/*
 * Pins down the padding, counter and checksum helpers with fixed vectors and a round trip. Padding
 * adds 1 to a full block of bytes, each holding the number added, so unpadding can read that
 * number from the last byte. Buffers prefilled with 0xEE show whether a refused call wrote output,
 * and the length argument carries capacity in and result size out.
 */
#include "runtime/padding.h"

#include <gtest/gtest.h>

#include <vector>

namespace ztkdm {
namespace {

using Bytes = std::vector<uint8_t>;

// On success returns just the padded bytes; on refusal returns the whole buffer, including four
// bytes beyond the stated capacity, so the caller can compare all of it with 0xEE. Capacity 31
// therefore yields 35 bytes.
Bytes Pad(const Bytes& in, uint8_t block, uint32_t capacity, uint32_t* rc) {
    Bytes out(capacity + 4, 0xEE);
    uint32_t length = capacity;
    *rc = PadBlock(in.data(), static_cast<uint32_t>(in.size()), out.data(), &length, block);
    out.resize(*rc == 0 ? length : capacity + 4);
    return out;
}

TEST(PadBlock, FullBlockShortBlockAndEmptyInput) {
    uint32_t rc;
    Bytes out = Pad(Bytes(16, 0xAB), 16, 64, &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0x10));

    out = Pad(Bytes{1, 2, 3, 4, 5}, 8, 64, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 3, 3, 3}));

    // Empty input still gains a full block, eight bytes of 8, so padded data is never empty.
    out = Pad(Bytes{}, 8, 64, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(out, Bytes(8, 8));
}

TEST(PadBlock, RefusesWithoutWriting) {
    const Bytes in(16, 0xAB);
    uint32_t rc;
    EXPECT_EQ(Pad(in, 16, 31, &rc), Bytes(35, 0xEE));  // needs 32
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(Pad(in, 0, 64, &rc), Bytes(68, 0xEE));   // block size 0
    EXPECT_EQ(rc, 1u);
    uint32_t length = 64;
    EXPECT_EQ(PadBlock(in.data(), 16, nullptr, &length, 16), 1u);
}

TEST(UnpadBlock, AcceptsOnlyWellFormedPadding) {
    // Builds a block of 0x5A filler whose last bytes are replaced by tail, which must not be
    // longer than size. With {3, 4} the final byte claims four padding bytes, but the run reads 5A
    // 5A 03 04 and must be refused.
    auto block = [](std::initializer_list<uint8_t> tail, size_t size = 16) {
        Bytes b(size, 0x5A);
        std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
        return b;
    };
    const struct {
        Bytes in;
        uint8_t blockSize;
        uint32_t rc;
        size_t length;
    } cases[] = {
        {block({4, 4, 4, 4}), 16, 0, 12},
        {block({3, 4}), 16, 1, 0},
        {block({0x11}), 16, 1, 0},
        {block({0}), 16, 1, 0},
        {block({0x10}, 16), 16, 1, 0},            // 16 bytes of 0x5A.. then 0x10: bad run
        {Bytes(16, 0x10), 16, 0, 0},              // a whole block of padding
        {block({8, 8, 8, 8, 8, 8, 8, 8}, 8), 8, 0, 0},
        {Bytes(15, 1), 16, 1, 0},                 // not a multiple
        {Bytes{}, 16, 1, 0},                      // empty
        {Bytes(16, 1), 0, 1, 0},                  // block size 0
    };
    for (const auto& c : cases) {
        Bytes out(32, 0xEE);
        uint32_t length = 32;
        const uint32_t rc = UnpadBlock(c.in.data(), static_cast<uint32_t>(c.in.size()),
                                       out.data(), &length, c.blockSize);
        EXPECT_EQ(rc, c.rc) << ::testing::PrintToString(c.in);
        if (rc == 0) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
                      Bytes(c.in.begin(), c.in.begin() + length));
        } else {
            // A refusal must leave the output untouched, even where the last byte alone looked
            // plausible.
            EXPECT_EQ(out, Bytes(32, 0xEE));
        }
    }
}

TEST(UnpadBlock, CapacityBelowResultRefused) {
    const Bytes in = {1, 2, 3, 4, 4, 4, 4, 4};
    uint8_t out[4];
    // Capacity is measured against the unpadded result, not the 8-byte input, and a refusal leaves
    // length as it was.
    uint32_t length = 3;  // the 4 data bytes need 4
    EXPECT_EQ(UnpadBlock(in.data(), 8, out, &length, 8), 1u);
    EXPECT_EQ(length, 3u);
    length = 4;
    EXPECT_EQ(UnpadBlock(in.data(), 8, out, &length, 8), 0u);
    EXPECT_EQ(length, 4u);
}

TEST(Padding, RoundTripsEveryLength) {
    for (const int b : {8, 16}) {
        const auto block = static_cast<uint8_t>(b);
        // Lengths 0 to 40 cover both sides of several block boundaries; the longest padded result
        // is 48 bytes, which fits in 64. At n = 0, in.data() may be null.
        for (uint32_t n = 0; n <= 40; ++n) {
            Bytes in(n);
            for (uint32_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i * 37 + n);
            Bytes padded(64);
            uint32_t paddedLength = 64;
            ASSERT_EQ(PadBlock(in.data(), n, padded.data(), &paddedLength, block), 0u);
            // Integer division makes exact multiples grow too: n = 16 with block 8 gives (2 + 1) *
            // 8 = 24.
            EXPECT_EQ(paddedLength, (n / block + 1) * block);
            EXPECT_EQ(padded[paddedLength - 1], paddedLength - n);
            Bytes back(64);
            uint32_t backLength = 64;
            ASSERT_EQ(UnpadBlock(padded.data(), paddedLength, back.data(), &backLength, block),
                      0u);
            back.resize(backLength);
            EXPECT_EQ(back, in) << "block " << int(block) << " length " << n;
        }
    }
}

TEST(Counters, BigEndianIncrementWithCarry) {
    uint8_t c64[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
    IncCounter64(c64);
    EXPECT_EQ(Bytes(c64, c64 + 8), (Bytes{0, 0, 0, 0, 0, 0, 1, 0}));

    uint8_t all64[8];
    std::fill(all64, all64 + 8, 0xFF);
    IncCounter64(all64);
    EXPECT_EQ(Bytes(all64, all64 + 8), Bytes(8, 0));

    // The low eight bytes are all 0xFF, so the carry must cross into byte 7, while the leading
    // 0x12 stays put.
    uint8_t c128[16] = {0x12, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    IncCounter128(c128);
    EXPECT_EQ(Bytes(c128, c128 + 16),
              (Bytes{0x12, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    uint8_t all128[16];
    std::fill(all128, all128 + 16, 0xFF);
    IncCounter128(all128);
    EXPECT_EQ(Bytes(all128, all128 + 16), Bytes(16, 0));

    uint8_t plain[16] = {};
    IncCounter128(plain);
    EXPECT_EQ(plain[15], 1);
    EXPECT_EQ(plain[14], 0);
}

// Only complete 4-byte words count: nine bytes give 1 ^ 2 = 3 with the last byte ignored, and
// three bytes give 0.
TEST(XorChecksum32, WholeLittleEndianWords) {
    const uint8_t nine[] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
    EXPECT_EQ(XorChecksum32(nine, 9), 3u);
    EXPECT_EQ(XorChecksum32(nine, 3), 0u);
    // Read little-endian, these are 0x12345678 ^ 0xF0000000 = 0xE2345678.
    const uint8_t words[] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0xF0};
    EXPECT_EQ(XorChecksum32(words, 8), 0xE2345678u);
}

}  // namespace
}  // namespace ztkdm
