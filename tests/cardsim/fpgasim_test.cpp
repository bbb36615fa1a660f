// The FPGA driver stand-in alone, through the C library calls a program
// makes: it answers the frames it knows on its nodes, in the caller's
// buffer, and leaves every other file to the C library.
#include "fpgasim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fpgasim_node.h"
#include "temp_dir.h"

namespace {

using fpgasim_test::Bytes;

using FpgaSim = fpgasim_test::FpgaSimNode;

// Frames written out by hand: header 00 CMD n(BE16), data; the reply
// replaces status (BE16) and length (BE16) and the data from byte 4.
TEST_F(FpgaSim, AnswersKnownFramesInTheCallersBuffer) {
    fpgasim_set_access_state(2);
    EXPECT_EQ(Write({0x00, 0x40, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}, 8),
              (Bytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02}));

    Bytes reset(20, 0);
    reset[1] = 0x66;
    const Bytes atr = {'X', 'C', 'V', '4', '4', '7', '0', '-',
                       'F', 'P', 'G', 'A', 'S', 'I', 'M', '1'};
    Bytes expected = {0x00, 0x00, 0x00, 0x10};
    expected.insert(expected.end(), atr.begin(), atr.end());
    EXPECT_EQ(Write(reset, 20), expected);
    EXPECT_EQ(fpgasim_access_state(), 0u);  // reset logs everybody off

    // Refusals: unknown command, write length not the command's, the user
    // PIN wrong. A refusal carries no data; the request's bytes stay.
    EXPECT_EQ(Write({0x00, 0x99, 0x00, 0x00}, 4), (Bytes{0x6D, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Write({0x00, 0x40, 0x00, 0x00}, 4), (Bytes{0x67, 0x00, 0x00, 0x00}));
    fpgasim_set_pins("1234", nullptr);
    EXPECT_EQ(Write({0x00, 0x41, 0x00, 0x08, '1', '2', '3', '5', 0, 0, 0, 0}, 12),
              (Bytes{0x69, 0x82, 0x00, 0x00, '1', '2', '3', '5', 0, 0, 0, 0}));
    EXPECT_EQ(Write({0x00, 0x41, 0x00, 0x08, '1', '2', '3', '4', 0, 0, 0, 0}, 12),
              (Bytes{0x00, 0x00, 0x00, 0x00, '1', '2', '3', '4', 0, 0, 0, 0}));
    EXPECT_EQ(fpgasim_access_state(), 1u);

    // The APDU answer: the APDU and 90 00 by default, else the one set.
    Bytes apdu(1024, 0);
    apdu[1] = 0x63;
    apdu[3] = 3;
    apdu[4] = 2;
    apdu[5] = 0xA4;
    apdu[6] = 0x04;
    Bytes answer = Write(apdu, 1024);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8),
              (Bytes{0x00, 0x00, 0x00, 0x04, 0xA4, 0x04, 0x90, 0x00}));
    const uint8_t fixed[] = {0x6F, 0x00};
    ASSERT_EQ(fpgasim_set_apdu_reply(fixed, sizeof fixed), 0);
    answer = Write(apdu, 1024);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6),
              (Bytes{0x00, 0x00, 0x00, 0x02, 0x6F, 0x00}));

    // The log shows each frame as it came and as it went.
    const std::string log = fpgasim_log_text();
    EXPECT_NE(log.find("open /dev/QKDRS0040 -> " + std::to_string(fd_) + "\n"), std::string::npos);
    EXPECT_NE(
        log.find("write " + std::to_string(fd_) + " 8 00400000eeeeeeee -> 8 0000000400000002\n"),
        std::string::npos)
        << log;
}

// Faults per command code, with use counts.
TEST_F(FpgaSim, FaultsApplyPerCommandAndUseCount) {
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_STATUS, 0x6A82, 1), 0);
    ASSERT_EQ(fpgasim_inject(0x46, FPGASIM_WRITE_ERROR, ETIMEDOUT, 0), 0);
    const Bytes get = {0x00, 0x40, 0x00, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(Write(get, 8), (Bytes{0x6A, 0x82, 0x00, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(Write(get, 8), (Bytes{0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0}));  // used up
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(Write({0x00, 0x46, 0x00, 0x00}, -1), (Bytes{0x00, 0x46, 0x00, 0x00}));
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    fpgasim_clear_faults();
    ASSERT_EQ(fpgasim_inject(FPGASIM_ANY_COMMAND, FPGASIM_REPLY_LENGTH, 7, 1), 0);
    EXPECT_EQ(Write(get, 8), (Bytes{0x00, 0x00, 0x00, 0x07, 0, 0, 0, 0}));
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_SHORT_WRITE, 3, 1), 0);
    EXPECT_EQ(Write(get, 3), get);
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_NO_ANSWER, 0, 1), 0);
    EXPECT_EQ(Write(get, 8), get);
    Bytes long_frame(40, 0x11);
    long_frame[0] = 0;
    long_frame[1] = 0x40;
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_ECHO_32, 0, 1), 0);
    Bytes echoed = long_frame;
    for (size_t i = 32; i < echoed.size(); ++i) echoed[i] = 0xEE;
    EXPECT_EQ(Write(long_frame, 40), echoed);
    EXPECT_EQ(fpgasim_inject(0x100 + 1, FPGASIM_STATUS, 1, 1), -1);
    EXPECT_EQ(fpgasim_inject(0x40, 99, 1, 1), -1);
}

// Control calls: Exist and Reset answer 0, an injected error fails one.
TEST_F(FpgaSim, ControlCalls) {
    uintptr_t block[4] = {4, 0, 60, 0};
    EXPECT_EQ(::ioctl(fd_, 0x80, block), 0);
    EXPECT_EQ(::ioctl(fd_, 0x87, block), 0);
    ASSERT_EQ(fpgasim_inject_control(0x80, EIO, 1), 0);
    errno = 0;
    EXPECT_EQ(::ioctl(fd_, 0x80, block), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(fpgasim_log_text().find("ioctl " + std::to_string(fd_) + " 0x80 4 60 -> 0\n"),
              std::string::npos);
}

// Files other than the nodes reach the C library untouched, also while a
// node is open, and their descriptors never collide with a node's.
TEST_F(FpgaSim, OtherFilesPassThrough) {
    ztkdm::test::TempDir dir;
    const std::string path = dir.file("plain.bin");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fd, fd_);
    // A frame the card would answer, written to an ordinary file, stays as it is.
    uint8_t frame[8] = {0x00, 0x40, 0x00, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(::write(fd, frame, sizeof frame), 8);
    EXPECT_EQ(frame[3], 0x00);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(ztkdm::test::TempDir::read(path), std::string("\0\x40\0\0\0\0\0\0", 8));
    const int at = ::openat(AT_FDCWD, path.c_str(), O_RDONLY);
    ASSERT_GE(at, 0);
    EXPECT_EQ(::close(at), 0);
    // A control call on another descriptor is the C library's.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_EQ(::write(pipe_fds[1], "abc", 3), 3);
    int pending = -1;
    EXPECT_EQ(::ioctl(pipe_fds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(::close(pipe_fds[0]), 0);
    EXPECT_EQ(::close(pipe_fds[1]), 0);
    // Only the node's calls are in the log.
    const std::string log = fpgasim_log_text();
    EXPECT_EQ(log.find(path), std::string::npos);
    EXPECT_EQ(log.find("write " + std::to_string(fd) + " "), std::string::npos) << log;

    // A node that is made missing fails to open, with its errno.
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", ENOENT), 0);
    errno = 0;
    EXPECT_EQ(::open("/dev/QKDR0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // Closing a node twice: the second is the C library's EBADF.
    const int node = ::open("/dev/QKDR1", O_RDWR);
    ASSERT_GE(node, 0);
    EXPECT_EQ(::close(node), 0);
    errno = 0;
    EXPECT_EQ(::close(node), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
