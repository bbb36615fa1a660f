// The stand-in's settings file (FPGASIM_CONFIG, fpgasim_settings.conf): the
// access state, the number of containers, their names and the first
// key-object identifier it sets are the card's at load and after every
// fpgasim_reset; lines it cannot take are left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fpgasim.h"

namespace {

std::string Name(unsigned container) {
    char name[300];
    return fpgasim_container_name(container, name, sizeof name) < 0 ? "?" : name;
}

TEST(FpgaSimSettings, AreTheCardAtLoadAndAfterReset) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(fpgasim_access_state(), 1u);
        EXPECT_EQ(Name(10), "Default10");
        EXPECT_EQ(Name(3), "three words here");
        EXPECT_EQ(Name(4), "");
        for (unsigned c : {0u, 9u, 11u}) EXPECT_EQ(Name(c), "") << c;
        // A card of 12 containers (0 and 21 refused): none from 12 on.
        for (unsigned c : {12u, 15u, 19u}) EXPECT_EQ(Name(c), "?") << c;

        const int fd = ::open("/dev/QKDRS0040", O_RDWR);
        ASSERT_GE(fd, 0);
        uint32_t id = 0;
        uintptr_t block[4] = {0, 0, sizeof id, reinterpret_cast<uintptr_t>(&id)};
        ASSERT_EQ(::ioctl(fd, 0x81, block), 0);
        EXPECT_EQ(id, 1u << 24);
        EXPECT_EQ(::close(fd), 0);

        fpgasim_set_access_state(0);
        fpgasim_set_container_name(10, nullptr);
        fpgasim_reset();
    }
}

}  // namespace
