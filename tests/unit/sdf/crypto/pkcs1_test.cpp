/*
 * Checks the PKCS #1 type 2 padding for 128-byte and 256-byte blocks: layout, refused arguments,
 * random filler, and a message that starts out inside the output block. Since the filler is
 * random, a block cannot be compared with a fixed answer; ExpectBlock checks its structure against
 * the predictable bytes from Message instead. Tests that cover both sizes loop over kSizes, which
 * pairs each block length with its function.
 */
#include "crypto/pkcs1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdf.h"

namespace ztkdm {
namespace {

using Bytes = std::vector<uint8_t>;
using PadFunction = uint32_t (*)(const uint8_t*, uint32_t, uint8_t*);

struct BlockSize {
    size_t k;
    PadFunction pad;
};
const BlockSize kSizes[] = {{128, PadPkcs1Type2_128}, {256, PadPkcs1Type2_256}};

Bytes Message(size_t length) {
    Bytes m(length);
    // The value wraps to 0 at index 64 (0xC0 + 64 = 256), so the longest messages contain a zero
    // byte that must not be taken for the separator.
    for (size_t i = 0; i < length; ++i) m[i] = static_cast<uint8_t>(0xC0 + i);
    return m;
}

// 00 02, k - L - 3 nonzero filler bytes, 00, the message.
void ExpectBlock(const Bytes& block, const Bytes& message) {
    // With k = 128 and L = 117 the separator is at 10 and the filler fills 2 to 9, the minimum of
    // eight bytes.
    const size_t k = block.size(), L = message.size();
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    for (size_t i = 2; i < k - L - 1; ++i) ASSERT_NE(block[i], 0) << "filler byte " << i;
    EXPECT_EQ(block[k - L - 1], 0x00);
    EXPECT_EQ(Bytes(block.end() - static_cast<long>(L), block.end()), message);
}

TEST(Pkcs1Type2, LayoutForEveryAllowedLength) {
    for (const BlockSize& size : kSizes) {
        for (size_t length : {size_t{0}, size_t{1}, size_t{16}, size_t{32}, size.k - 11}) {
            SCOPED_TRACE(testing::Message() << size.k << "-byte block, " << length << " bytes");
            const Bytes message = Message(length);
            // One extra byte guards the end of the block. It is removed before ExpectBlock, which
            // takes k from the size of the vector.
            Bytes block(size.k + 1, 0xEE);
            ASSERT_EQ(size.pad(message.data(), static_cast<uint32_t>(length), block.data()), 0u);
            EXPECT_EQ(block.back(), 0xEE) << "written past the block";
            block.pop_back();
            ExpectBlock(block, message);
        }
    }
}

TEST(Pkcs1Type2, SessionKeyPlacement) {
    // A 16-byte key in 128 bytes: separator at 111; a 32-byte key in 256 bytes: at 223.
    Bytes block(128);
    ASSERT_EQ(PadPkcs1Type2_128(Message(16).data(), 16, block.data()), 0u);
    EXPECT_EQ(block[111], 0);
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 111, 0), 0);
    block.assign(256, 0);
    ASSERT_EQ(PadPkcs1Type2_256(Message(32).data(), 32, block.data()), 0u);
    EXPECT_EQ(block[223], 0);
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 223, 0), 0);
}

TEST(Pkcs1Type2, RefusesTooLongMessagesAndNullPointers) {
    for (const BlockSize& size : kSizes) {
        const Bytes message = Message(size.k);
        Bytes block(size.k, 0xEE);
        // k - 10 is the first length too long, as it would leave seven filler bytes. 0xFFFFFFFF
        // catches a 32-bit sum that wraps: adding 11 to it gives 10.
        for (size_t length : {size.k - 10, size.k, size_t{0xFFFFFFFF}}) {
            EXPECT_EQ(size.pad(message.data(), static_cast<uint32_t>(length), block.data()),
                      static_cast<uint32_t>(SDR_LIB_INVALIDARG))
                << size.k << "-byte block, " << length << " bytes";
        }
        EXPECT_EQ(size.pad(nullptr, 16, block.data()), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
        EXPECT_EQ(size.pad(message.data(), 16, nullptr), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
        EXPECT_EQ(block, Bytes(size.k, 0xEE)) << "refused call wrote the block";
    }
}

// Zero bytes drawn from the random source are drawn again: over many
// blocks some 0.4 % of a plain random filler would be zero.
TEST(Pkcs1Type2, FillerHasNoZeroAndDiffersEveryTime) {
    // Empty at first, so the first comparison passes by size alone; after that each block is
    // compared with the one just before it.
    Bytes previous;
    for (int i = 0; i < 200; ++i) {
        Bytes block(256);
        ASSERT_EQ(PadPkcs1Type2_256(Message(32).data(), 32, block.data()), 0u);
        ASSERT_EQ(std::count(block.begin() + 2, block.begin() + 223, 0), 0) << "block " << i;
        EXPECT_NE(block, previous);
        previous = block;
    }
}

TEST(Pkcs1Type2, MessageMayLieInsideTheBlock) {
    // At 0 the header and filler land on the message, at 40 the filler does, and 112 is already
    // its final place. The message therefore has to be moved before the rest is written, and key
    // keeps a separate copy to compare with.
    for (size_t at : {size_t{0}, size_t{40}, size_t{128 - 16}}) {
        Bytes block(128, 0);
        const Bytes key = Message(16);
        std::copy(key.begin(), key.end(), block.begin() + static_cast<long>(at));
        ASSERT_EQ(PadPkcs1Type2_128(block.data() + at, 16, block.data()), 0u);
        ExpectBlock(block, key);
    }
}

}  // namespace
}  // namespace ztkdm
