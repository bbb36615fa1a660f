// Runs a test once on the portable code and once on the CPU's SHA
// instructions; the second is skipped where the CPU lacks them.
#pragma once

#include <gtest/gtest.h>

#include "crypto/hash_blocks.h"

namespace ztkdm::testing {

enum class HashPath { Portable, ShaNi };

class HashPathTest : public ::testing::TestWithParam<HashPath> {
protected:
    void SetUp() override {
        if (GetParam() == HashPath::ShaNi && !hash::CpuHasShaNi())
            GTEST_SKIP() << "this CPU has no SHA-NI";
        hash::ForcePortableHashes(GetParam() == HashPath::Portable);
        ASSERT_EQ(hash::UsingShaNi(), GetParam() == HashPath::ShaNi);
    }
    void TearDown() override { hash::ForcePortableHashes(false); }
};

inline std::string HashPathName(const ::testing::TestParamInfo<HashPath>& info) {
    return info.param == HashPath::Portable ? "Portable" : "ShaNi";
}

#define ZT_INSTANTIATE_HASH_PATHS(Suite)                                                    \
    INSTANTIATE_TEST_SUITE_P(Paths, Suite,                                                  \
                             ::testing::Values(::ztkdm::testing::HashPath::Portable,        \
                                               ::ztkdm::testing::HashPath::ShaNi),          \
                             ::ztkdm::testing::HashPathName)

}  // namespace ztkdm::testing
