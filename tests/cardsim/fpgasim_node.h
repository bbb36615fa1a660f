// A fixture for tests of the FPGA driver stand-in alone: the stand-in reset
// and its S-channel node open, frames written to it as a program would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fpgasim.h"

namespace fpgasim_test {

using Bytes = std::vector<uint8_t>;

class FpgaSimNode : public ::testing::Test {
protected:
    void SetUp() override {
        fpgasim_reset();
        fd_ = ::open("/dev/QKDRS0040", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) {
            EXPECT_EQ(::close(fd_), 0);
        }
    }
    // One write of the frame, expected to report `expected`; the frame as
    // the driver left it.
    Bytes Write(Bytes frame, ssize_t expected) {
        EXPECT_EQ(::write(fd_, frame.data(), frame.size()), expected);
        return frame;
    }
    // The status the stand-in answers to `request` zero-padded to `write` bytes.
    uint16_t StatusOf(Bytes request, size_t write) {
        request.resize(write, 0);
        const Bytes reply = Write(request, static_cast<ssize_t>(write));
        return static_cast<uint16_t>(reply[0] << 8 | reply[1]);
    }
    int fd_ = -1;
};

}  // namespace fpgasim_test
