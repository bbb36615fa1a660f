// The FPGA driver stand-in's driver-level features, through the C library
// calls a program makes: a card reset that leaves older descriptors stale,
// dup2 and dup3 between node descriptors, the counts of open nodes and key
// objects, key-object identifiers from a set start, faults that let the
// first writes pass, and a delayed write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "fpgasim.h"
#include "fpgasim_node.h"
#include "temp_dir.h"

namespace {

using fpgasim_test::Bytes;
using FpgaSimDriver = fpgasim_test::FpgaSimNode;

const Bytes kGetState = {0x00, 0x40, 0x00, 0x00, 0, 0, 0, 0};

// Errno of one write of the access-state frame; 0 when it was answered.
int WriteError(int fd, size_t length = 8) {
    Bytes frame = kGetState;
    errno = 0;
    const ssize_t n = ::write(fd, frame.data(), length);
    return n == static_cast<ssize_t>(length) ? 0 : errno;
}

// Allocates a key object; its identifier, 0 on failure.
uint32_t Allocate(int fd) {
    uint32_t id = 0;
    uintptr_t block[4] = {0, 0, sizeof id, reinterpret_cast<uintptr_t>(&id)};
    return ::ioctl(fd, 0x81, block) == 0 ? id : 0;
}

TEST_F(FpgaSimDriver, CardResetLeavesOlderDescriptorsStale) {
    const int second = ::open("/dev/QKDR0", O_RDWR);
    ASSERT_GE(second, 0);
    EXPECT_EQ(fpgasim_open_node_count(), 2);
    fpgasim_set_access_state(1);

    fpgasim_card_reset();
    EXPECT_EQ(fpgasim_access_state(), 0u);
    for (int fd : {fd_, second}) {
        EXPECT_EQ(WriteError(fd), EACCES) << fd;
        EXPECT_EQ(WriteError(fd, 0), EACCES) << "the probe, " << fd;
    }
    EXPECT_EQ(fpgasim_open_node_count(), 2) << "stale descriptors stay open";

    // A node opened after the reset works, and moved onto the old numbers
    // with dup2 and dup3 makes them work again.
    const int fresh = ::open("/dev/QKDRS0040", O_RDWR);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(WriteError(fresh), 0);
    EXPECT_EQ(WriteError(fresh, 0), 0);
    EXPECT_EQ(::dup2(fresh, fd_), fd_);
    EXPECT_EQ(WriteError(fd_), 0);
    EXPECT_EQ(::dup3(fresh, second, O_CLOEXEC), second);
    EXPECT_EQ(WriteError(second), 0);
    EXPECT_EQ(::fcntl(second, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(fpgasim_open_node_count(), 3);
    EXPECT_EQ(::dup2(fd_, fd_), fd_);
    EXPECT_NE(fpgasim_log_text().find("dup " + std::to_string(fresh) + " " +
                                      std::to_string(fd_) + " -> " + std::to_string(fd_) + "\n"),
              std::string::npos);
    EXPECT_EQ(::close(fresh), 0);
    EXPECT_EQ(::close(second), 0);
    EXPECT_EQ(fpgasim_open_node_count(), 1);
}

// A stale descriptor duplicated stays stale; a file duplicated over a node
// number makes it a file again, and a node over a file's number a node.
TEST_F(FpgaSimDriver, DupBetweenNodesAndFiles) {
    const int stale = ::open("/dev/QKDR0", O_RDWR);
    ASSERT_GE(stale, 0);
    fpgasim_card_reset();
    const int copy = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // a number of a file
    ASSERT_GE(copy, 0);
    EXPECT_EQ(::dup2(stale, copy), copy);
    EXPECT_EQ(WriteError(copy), EACCES) << "the copy of a stale node is stale";
    EXPECT_EQ(fpgasim_open_node_count(), 3);

    ztkdm::test::TempDir dir;
    const std::string path = (dir.path() / "file").string();
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::dup2(file, copy), copy);
    EXPECT_EQ(fpgasim_open_node_count(), 2);
    EXPECT_EQ(::write(copy, "abc", 3), 3);
    EXPECT_EQ(ztkdm::test::TempDir::read(path), "abc");

    const int fresh = ::open("/dev/QKDR0", O_RDWR);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(::dup2(fresh, file), file);
    EXPECT_EQ(WriteError(file), 0);
    EXPECT_EQ(ztkdm::test::TempDir::read(path), "abc");
    for (int fd : {stale, copy, fresh, file}) EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(fpgasim_open_node_count(), 1);
}

TEST_F(FpgaSimDriver, KeyObjectIdentifiersFromASetStart) {
    EXPECT_EQ(Allocate(fd_), 1u);
    ASSERT_EQ(fpgasim_set_key_object_start(1u << 24), 0);
    EXPECT_EQ(Allocate(fd_), 1u << 24);
    EXPECT_EQ(Allocate(fd_), (1u << 24) + 1);
    EXPECT_EQ(fpgasim_key_object_count(), 3);
    uint8_t object[60];
    EXPECT_EQ(fpgasim_key_object((1u << 24) + 1, object), 1);
    EXPECT_EQ(fpgasim_set_key_object_start(0), -1);
    fpgasim_reset();
    EXPECT_EQ(fpgasim_key_object_count(), 0);
    EXPECT_EQ(Allocate(fd_), 1u) << "a reset goes back to the start at load";
}

// A fault after n passing writes: here the third and fourth exchange of a
// command fail, the others of it and of other commands pass.
TEST_F(FpgaSimDriver, FaultAfterPassingWrites) {
    ASSERT_EQ(fpgasim_inject_after(0x40, 2, FPGASIM_STATUS, 0x6A82, 2), 0);
    Bytes reset(20, 0);
    reset[1] = 0x66;
    EXPECT_EQ(StatusOf(reset, 20), 0) << "another command does not count";
    EXPECT_EQ(StatusOf(kGetState, 8), 0);
    EXPECT_EQ(StatusOf(kGetState, 8), 0);
    EXPECT_EQ(StatusOf(kGetState, 8), 0x6A82);
    EXPECT_EQ(StatusOf(kGetState, 8), 0x6A82);
    EXPECT_EQ(StatusOf(kGetState, 8), 0);
    EXPECT_EQ(fpgasim_inject_after(0x40, 0, 99, 0, 1), -1);
    EXPECT_EQ(fpgasim_inject_after(0x100 + 1, 0, FPGASIM_STATUS, 0, 1), -1);
}

// The n-th bulk exchange fails: a key loaded into slot 2 (0x22), then ECB
// bulk frames of one block, the second of which is refused.
TEST_F(FpgaSimDriver, FaultOnTheSecondBulkExchange) {
    Bytes load = {0x00, 0x22, 0x00, 0x18, 0, 0, 0, 2, 0, 0, 0, 0};
    load.resize(28, 0x4B);
    EXPECT_EQ(StatusOf(load, 28), 0);
    ASSERT_EQ(fpgasim_inject_after(0x01, 1, FPGASIM_STATUS, 0x6A82, 1), 0);
    // 00 01, mode 0, length 16 + 4, slot 2, the block.
    Bytes bulk = {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 20, 0, 0, 0, 2};
    bulk.resize(28, 0x11);
    for (int expected : {0x0000, 0x6A82, 0x0000}) {
        const Bytes reply = Write(bulk, 28);
        EXPECT_EQ(reply[0] << 8 | reply[1], expected);
        EXPECT_EQ(reply[2] << 8 | reply[3], 0);
    }
}

// A delayed write is answered as usual, no sooner than its delay.
TEST_F(FpgaSimDriver, DelayedWrite) {
    fpgasim_set_access_state(2);
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_DELAY, 50, 1), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(kGetState, 8), (Bytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
