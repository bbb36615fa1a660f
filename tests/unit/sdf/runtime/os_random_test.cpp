/*
 * Exercises OsRandomBytes on lengths from 1 byte to 1 MiB, each with a zero guard byte behind the
 * buffer, then on the zero-length and null-buffer cases.
 */
#include "runtime/os_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ztkdm {
namespace {

TEST(OsRandom, FillsBuffersOfEverySize) {
    for (size_t length : {size_t{1}, size_t{32}, size_t{256}, size_t{1} << 20}) {
        std::vector<unsigned char> a(length + 1, 0), b(length + 1, 0);
        ASSERT_TRUE(OsRandomBytes(a.data(), length)) << length;
        ASSERT_TRUE(OsRandomBytes(b.data(), length)) << length;
        EXPECT_EQ(a[length], 0) << "written past the buffer";
        // Shorter draws may match by chance: two single bytes agree once in 256. At 32 bytes the
        // repeat limit below is 32 / 8 + 8 = 12.
        if (length >= 32) {
            EXPECT_NE(a, b) << "two draws of " << length << " bytes are equal";
            // A stuck source shows as one repeated byte value.
            EXPECT_LT(std::count(a.begin(), a.end() - 1, a[0]),
                      static_cast<long>(length / 8 + 8));
        }
    }
}

TEST(OsRandom, EmptyRequestSucceedsAndNullBufferFails) {
    EXPECT_TRUE(OsRandomBytes(nullptr, 0));
    EXPECT_FALSE(OsRandomBytes(nullptr, 16));
}

}  // namespace
}  // namespace ztkdm
