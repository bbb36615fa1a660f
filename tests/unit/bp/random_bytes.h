// Random test data from OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

namespace bp::test {

inline std::vector<uint8_t> Random(size_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

}  // namespace bp::test
