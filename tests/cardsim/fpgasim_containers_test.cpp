// The FPGA stand-in's container commands alone, with frames written out by
// hand: the exact request and write lengths, the family of each container,
// the key-pair addresses, the areas' bounds, and the back door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fpgasim.h"
#include "fpgasim_node.h"

namespace {

using fpgasim_test::Bytes;
using FpgaSimContainers = fpgasim_test::FpgaSimNode;

TEST_F(FpgaSimContainers, RefusalsOfBadFrames) {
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
        EXPECT_EQ(StatusOf(c.request, c.write), c.status)
            << std::hex << int(c.request[1]) << " write " << std::dec << c.write;
    }
    char name[8];
    EXPECT_EQ(fpgasim_container_name(3, name, sizeof name), 3);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(fpgasim_container_name(20, name, sizeof name), -1);
}

TEST_F(FpgaSimContainers, BackDoorAndReset) {
    fpgasim_reset();
    EXPECT_EQ(fpgasim_set_container_key(0, 0, Bytes(104, 1).data(), 104), -1);  // not RSA
    EXPECT_EQ(fpgasim_set_container_key(0, 2, nullptr, 0), -1);
    EXPECT_EQ(fpgasim_set_container_key(12, 0, nullptr, 0), 0);
    EXPECT_EQ(fpgasim_container_key(12, 0, nullptr, 0), 0);
    ASSERT_EQ(fpgasim_set_container_name(5, "five"), 0);
    fpgasim_reset();
    EXPECT_EQ(fpgasim_container_name(5, nullptr, 0), 0);
}

// A card of fewer containers: every container command, well formed, on a
// number from the count on is refused with 0x6A82 (so is the back door);
// the last container answers as before; a reset goes back to 20.
TEST_F(FpgaSimContainers, CardOfFewerContainers) {
    // Code, request data length and write of a frame whose first data byte
    // is the container (the rest zeros).
    const struct {
        uint8_t code;
        uint16_t n;
        size_t write;
    } commands[] = {
        {0xA3, 132, 1024}, {0xA4, 132, 1024}, {0xA5, 1, 1024},    {0xA6, 2, 6},
        {0xA7, 2, 6},      {0xA8, 2, 6},      {0xA9, 6, 10},      {0xAA, 6, 10},
        {0xAB, 4, 8},      {0xAC, 4, 1024},   {0xAD, 4, 8},       {0xAE, 4, 1024},
        {0xB0, 2, 6},      {0xB1, 36, 1024},  {0xB2, 132, 1024},  {0xB3, 36, 1024},
        {0xB4, 100, 104},  {0xB9, 4, 1024},   {0xBB, 4, 1024},    {0xBC, 4, 8},
        {0xB5, 140, 144},  {0xB6, 140, 144},  {0xB7, 140, 144},   {0xB8, 140, 144},
    };
    const auto status = [&](uint8_t code, uint16_t n, size_t write, uint8_t c) {
        return StatusOf({0x00, code, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), c},
                        write);
    };
    EXPECT_EQ(fpgasim_set_container_count(0), -1);
    EXPECT_EQ(fpgasim_set_container_count(21), -1);
    ASSERT_EQ(fpgasim_set_container_name(15, "gone"), 0);
    ASSERT_EQ(fpgasim_set_container_count(12), 0);
    for (const auto& k : commands) {
        SCOPED_TRACE(testing::Message() << std::hex << int(k.code));
        EXPECT_NE(status(k.code, k.n, k.write, 11), 0x6A82);
        for (uint8_t c : {uint8_t{12}, uint8_t{19}})
            EXPECT_EQ(status(k.code, k.n, k.write, c), 0x6A82) << int(c);
    }
    EXPECT_EQ(fpgasim_container_name(12, nullptr, 0), -1);
    EXPECT_EQ(fpgasim_set_container_name(12, "x"), -1);
    EXPECT_EQ(fpgasim_container_key(12, 0, nullptr, 0), -1);
    EXPECT_EQ(fpgasim_set_container_key(12, 0, nullptr, 0), -1);
    EXPECT_EQ(fpgasim_container_name(11, nullptr, 0), 0);

    // Back to 20: the containers past the old count come back empty.
    fpgasim_reset();
    EXPECT_EQ(fpgasim_container_name(15, nullptr, 0), 0);
    for (const auto& k : commands) EXPECT_NE(status(k.code, k.n, k.write, 19), 0x6A82);
}

}  // namespace
