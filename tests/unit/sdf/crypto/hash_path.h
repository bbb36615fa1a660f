// Runs a test on each set of compression kernels: the portable code, the
// same code built for BMI2, with the AVX2 schedule, and on the CPU's SHA
// instructions; a set the CPU lacks is skipped.
#pragma once

#include <gtest/gtest.h>

#include "crypto/hash_blocks.h"

namespace ztkdm::testing {

using hash::HashKernels;

class HashPathTest : public ::testing::TestWithParam<HashKernels> {
protected:
    void SetUp() override {
        if (!hash::SelectHashKernels(GetParam())) GTEST_SKIP() << "this CPU lacks the instructions";
        ASSERT_EQ(hash::ActiveHashKernels(), GetParam());
    }
    void TearDown() override { hash::SelectHashKernels(HashKernels::Auto); }
};

inline std::string HashPathName(const ::testing::TestParamInfo<HashKernels>& info) {
    switch (info.param) {
    case HashKernels::Portable:
        return "Portable";
    case HashKernels::Bmi2:
        return "Bmi2";
    case HashKernels::Avx2:
        return "Avx2";
    case HashKernels::ShaNi:
        return "ShaNi";
    default:
        return "Auto";
    }
}

// Windows builds never use the AVX2 schedule (hash_dispatch.cpp), so there it
// is not a path to test: a skip would not mean that the CPU lacks AVX2.
#if defined(_WIN32)
#define ZT_HASH_PATH_AVX2
#else
#define ZT_HASH_PATH_AVX2 ::ztkdm::hash::HashKernels::Avx2,
#endif
#define ZT_INSTANTIATE_HASH_PATHS(Suite)                                                    \
    INSTANTIATE_TEST_SUITE_P(Kernels, Suite,                                                \
                             ::testing::Values(::ztkdm::hash::HashKernels::Portable,        \
                                               ::ztkdm::hash::HashKernels::Bmi2,            \
                                               ZT_HASH_PATH_AVX2                            \
                                               ::ztkdm::hash::HashKernels::ShaNi),          \
                             ::ztkdm::testing::HashPathName)

}  // namespace ztkdm::testing
