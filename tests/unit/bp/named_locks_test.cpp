// The lock names and their System V keys (every platform).
#include <gtest/gtest.h>

#include <string>

#include "platform/NamedLocks.h"
#include "platform/StdAfx.h"

namespace {

TEST(NamedLockKeys, NamesNullAndEmpty) {
    struct Case {
        const char* name;
        uint32_t key;
    };
    const Case expected[] = {
        {"BPMutex", 0x58A00C31},   {"BXSMutex", 0xA6937F92}, {"AES128Mutex", 0xF5A7D690},
        {"SHA1Mutex", 0xAA390762}, {"SM3Mutex", 0xC36E1431}, {"BHSMutex", 0xA5E048E9},
        {"ACSMutex", 0x4979CBB3},  {"SSSMutex", 0x78794EDA},
    };
    ASSERT_EQ(std::size(bp::kNamedLocks), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(bp::kNamedLocks[i].name, expected[i].name);
        EXPECT_EQ(bp::kNamedLocks[i].key, expected[i].key) << expected[i].name;
        EXPECT_EQ(Calc_CRC(expected[i].name), expected[i].key) << expected[i].name;
    }
    EXPECT_EQ(Calc_CRC(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(Calc_CRC(""), 0u);
    // The halves are the CRC-16/XMODEM of the bytes forwards and backwards:
    // "123456789" forwards is the published check value 0x31C3.
    EXPECT_EQ(Calc_CRC("123456789") & 0xFFFF, 0x31C3u);
    EXPECT_EQ(Calc_CRC("987654321") >> 16, 0x31C3u);
}

}  // namespace
