// The FPGA stand-in's container commands alone, with frames written out by
// hand: the exact request and write lengths, the family of each container,
// the key-pair addresses, the areas' bounds, and the back door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fpgasim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The status the stand-in answers to `request`, written with `write` bytes
// (the request zero-padded to that length).
uint16_t StatusOf(int fd, Bytes request, size_t write) {
    request.resize(write, 0);
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(write));
    return static_cast<uint16_t>(request[0] << 8 | request[1]);
}

TEST(FpgaSimContainers, RefusalsOfBadFrames) {
    fpgasim_reset();
    const int fd = ::open("/dev/QKDRS0040", O_RDWR);
    ASSERT_GE(fd, 0);
    const struct {
        Bytes request;
        size_t write;
        uint16_t status;
    } cases[] = {
        {{0x00, 0xA5, 0x00, 0x01, 0x13}, 1024, 0x0000},  // the last container
        {{0x00, 0xA5, 0x00, 0x01, 0x14}, 1024, 0x6A82},  // past it
        {{0x00, 0xA5, 0x00, 0x01, 0x00}, 8, 0x6700},     // the write is not 1024
        {{0x00, 0xA6, 0x00, 0x05, 0x03, 0x03, 'a', 'b', 'c'}, 9, 0x0000},
        {{0x00, 0xA6, 0x00, 0x05, 0x03, 0x03, 'a', 'b', 'c'}, 10, 0x6700},
        {{0x00, 0xA6, 0x00, 0x05, 0x03, 0x04, 'a', 'b', 'c'}, 9, 0x6A80},  // length byte
        {{0x00, 0xA7, 0x00, 0x02, 0x0A, 0x00}, 6, 0x6981},  // RSA on an SM2 container
        {{0x00, 0xB0, 0x00, 0x02, 0x09, 0x00}, 6, 0x6981},  // SM2 on an RSA container
        {{0x00, 0xA8, 0x00, 0x02, 0x00, 0x02}, 6, 0x6A86},  // key-pair index 2
        {{0x00, 0xA8, 0x00, 0x02, 0x00, 0x01}, 6, 0x0000},  // nothing there to destroy
        {{0x00, 0xAC, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, 1024, 0x6A88},  // no key pair
        {{0x00, 0xAE, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00}, 1024, 0x6A86},  // reserved byte
        {{0x00, 0xA9, 0x00, 0x06, 0x00, 0x00, 0x0F, 0xFE, 0x00, 0x02}, 10, 0x0000},
        {{0x00, 0xA9, 0x00, 0x06, 0x00, 0x00, 0x0F, 0xFF, 0x00, 0x02}, 10, 0x6B00},
        {{0x00, 0xA9, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01}, 517, 0x6700},  // 513
        {{0x00, 0xA9, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}, 6, 0x6700},
        {{0x00, 0x61, 0x00, 0x08, 0x09, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}, 12, 0x6A82},
        {{0x00, 0x62, 0x00, 0x0A, 0x09, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00},
         14,
         0x0000},
        {{0x00, 0x62, 0x00, 0x0A, 0x09, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00},
         15,
         0x6700},                                                          // n is not the data's
        {{0x00, 0xBA, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x00}, 1024, 0x6D00},  // not served
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOf(fd, c.request, c.write), c.status)
            << std::hex << int(c.request[1]) << " write " << std::dec << c.write;
    }
    char name[8];
    EXPECT_EQ(fpgasim_container_name(3, name, sizeof name), 3);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(fpgasim_container_name(20, name, sizeof name), -1);
    EXPECT_EQ(::close(fd), 0);
}

TEST(FpgaSimContainers, BackDoorAndReset) {
    fpgasim_reset();
    EXPECT_EQ(fpgasim_set_container_key(0, 0, Bytes(104, 1).data(), 104), -1);  // not RSA
    EXPECT_EQ(fpgasim_set_container_key(0, 2, nullptr, 0), -1);
    EXPECT_EQ(fpgasim_set_container_key(12, 0, nullptr, 0), 0);
    EXPECT_EQ(fpgasim_container_key(12, 0, nullptr, 0), 0);
    ASSERT_EQ(fpgasim_set_container_name(5, "five"), 0);
    fpgasim_reset();
    EXPECT_EQ(fpgasim_container_name(5, nullptr, 0), 0);
}

}  // namespace
