// Device access against the driver stand-in: node paths, the write of one
// exchange with its echo checks and write failures, the control calls, the
// handle that is not open, and a close during a write.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "das_fixture.h"
#include "services/AMS.h"

namespace bp::test {
namespace {

TEST(DeviceTag, TagsOfTheElevenTypes) {
    const char* tags[] = {"P001", "S001", "P002", "S002", "P003", "S003",
                          "P004", "S004", "P005", "S005", "P006"};
    for (int type = 0; type < 11; ++type) {
        const char* tag = nullptr;
        EXPECT_TRUE(DAS_GetTag(type, &tag));
        EXPECT_STREQ(tag, tags[type]);
        const char* name = nullptr;
        EXPECT_TRUE(DAS_GetName(type, &name));
        EXPECT_NE(std::strlen(name), 0u);
    }
    for (int type : {-1, 11, 1024}) {
        const char* tag = nullptr;
        EXPECT_FALSE(DAS_GetTag(type, &tag));
        EXPECT_STREQ(tag, "");
        const char* name = nullptr;
        EXPECT_FALSE(DAS_GetName(type, &name));
        EXPECT_STREQ(name, "");
    }
}

// The node a type and index open, as the driver sees it.
TEST_F(DasTest, NodePaths) {
    const struct {
        int type, index;
        const char* path;
    } cases[] = {
        {7, 0, "/dev/QKDRS0040"}, {1024, 0, "/dev/QKDR0"},   {3, 12, "/dev/QKDRS00212"},
        {0, 1, "/dev/QKDRP0011"}, {10, 9, "/dev/QKDRP0069"}, {11, 2, "/dev/QKDR2"},
    };
    for (const auto& c : cases) {
        fpgasim_clear_log();
        uint32_t handle = 0;
        ASSERT_TRUE(DAS_Open(c.type, c.index, &handle)) << c.path;
        EXPECT_EQ(fpgasim_log_text(),
                  std::string("open ") + c.path + " -> " + std::to_string(handle) + "\n");
        EXPECT_TRUE(DAS_Close(handle));
        EXPECT_FALSE(DAS_Close(handle));  // closed already
    }
}

TEST_F(DasTest, OpenFailureKeepsTheSystemError) {
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", ENOENT), 0);
    uint32_t handle = 5;
    EXPECT_FALSE(DAS_Open(kPChannelDevice, 0, &handle));
    EXPECT_EQ(handle, kNoHandle);
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(ENOENT));
}

// A silent driver: two writes, two messages, 0x28010005. Answered the second
// time: one message and success.
TEST_F(DasTest, NoAnswer) {
    uint8_t frame[8] = {0x00, 0x40, 0x00, 0x00, 0, 0, 0, 0};
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_NO_ANSWER, 0, 0), 0);
    uint32_t written = 0;
    EXPECT_FALSE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), 0x28010005u);
    EXPECT_EQ(written, 8u);
    EXPECT_TRUE(MatchesLines(Trace("QKDRERR.txt"),
                             {TraceLine("{{*", " For the first time, Response = Request!"),
                              TraceLine("{{*", " For the second time, Response = Request!")}))
        << Trace("QKDRERR.txt");
    EXPECT_EQ(Trace("QKDRCMD.txt"), "");  // the exchange procedure writes that one

    std::filesystem::remove("QKDRERR.txt");
    fpgasim_clear_faults();
    fpgasim_clear_log();
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_NO_ANSWER, 0, 1), 0);
    EXPECT_TRUE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(frame[3], 4);  // the second write's answer
    EXPECT_TRUE(MatchesLines(Trace("QKDRERR.txt"),
                             {TraceLine("{{*", " For the first time, Response = Request!")}));
    const std::string request = "8 0040000000000000 -> 8 ";
    EXPECT_EQ(fpgasim_log_text(), WriteLine(request + "0040000000000000\n") +
                                      WriteLine(request + "0000000400000000\n"));
}

// Only the first 32 bytes tell an answer from no answer.
TEST_F(DasTest, AnswerDifferingOnlyAfterByte32CountsAsAnswer) {
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_ECHO_32, 0, 0), 0);
    uint8_t frame[40] = {0x00, 0x40};
    uint32_t written = 0;
    EXPECT_TRUE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(frame[32], 0xFF);
    EXPECT_TRUE(NoTraces());
    // The same driver on a frame of 32 bytes changes nothing that is compared.
    EXPECT_FALSE(DAS_WR(handle_, frame, 32, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), 0x28010005u);
}

// Write failures: a refused or short write is "Maybe Timeout!" and
// 0x28010004, except EBADF and EACCES, which stay as they are; a refused
// write wrote 0 bytes, a short one its count.
TEST_F(DasTest, WriteFailures) {
    const struct {
        const char* what;
        int kind;
        uint32_t value;
        uint32_t error;
        uint32_t written;
        bool message;
    } cases[] = {
        {"ETIMEDOUT", FPGASIM_WRITE_ERROR, ETIMEDOUT, 0x28010004, 0, true},
        {"EIO", FPGASIM_WRITE_ERROR, EIO, 0x28010004, 0, true},
        {"EBADF", FPGASIM_WRITE_ERROR, EBADF, EBADF, 0, false},
        {"EACCES", FPGASIM_WRITE_ERROR, EACCES, EACCES, 0, false},
        // A short write sets no errno: an EBADF left from before is no reason.
        {"short", FPGASIM_SHORT_WRITE, 3, 0x28010004, 3, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove("QKDRERR.txt");
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(0x40, c.kind, c.value, 0), 0);
        uint8_t frame[8] = {0x00, 0x40};
        uint32_t written = 0xA5A5A5A5;
        errno = EBADF;
        EXPECT_FALSE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr)) << c.what;
        EXPECT_EQ(DAS_GetError(), c.error) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(MatchesLines(Trace("QKDRERR.txt"), {TraceLine("{{*", " Maybe Timeout!")}),
                  c.message)
            << c.what << ": " << Trace("QKDRERR.txt");
        if (!c.message) {
            EXPECT_EQ(Trace("QKDRERR.txt"), "") << c.what;
        }
    }
}

// Each pointer the exchange or the control call would follow, null alone:
// refused with EINVAL before the driver sees anything, also on a handle
// that is not open. A probe needs neither buffer nor count.
TEST_F(DasTest, NullPointersAreRefusedBeforeTheDriver) {
    using Call = bool (*)(uint32_t handle, uint8_t* buffer, uint32_t* count);
    constexpr auto kExist = static_cast<uint32_t>(DriverCode::Exist);
    const struct {
        const char* what;
        Call call;
    } cases[] = {
        {"write buffer", [](uint32_t h, uint8_t*, uint32_t* c) {
             return DAS_WR(h, nullptr, 8, c, nullptr);
         }},
        {"write count", [](uint32_t h, uint8_t* b, uint32_t*) {
             return DAS_WR(h, b, 8, nullptr, nullptr);
         }},
        {"control input", [](uint32_t h, uint8_t* b, uint32_t* c) {
             return DAS_IO(h, kExist, nullptr, 4, b, 4, c, nullptr);
         }},
        {"control output", [](uint32_t h, uint8_t* b, uint32_t* c) {
             return DAS_IO(h, kExist, b, 4, nullptr, 4, c, nullptr);
         }},
        {"control count", [](uint32_t h, uint8_t* b, uint32_t*) {
             return DAS_IO(h, kExist, b, 4, b, 4, nullptr, nullptr);
         }},
    };
    for (const auto& c : cases) {
        for (uint32_t h : {handle_, kNoHandle}) {
            uint8_t frame[8] = {0x00, 0x40};
            uint32_t count = 7;
            DAS_SetError(0);
            EXPECT_FALSE(c.call(h, frame, &count)) << c.what;
            EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EINVAL)) << c.what;
            EXPECT_EQ(count, 7u) << c.what;
        }
    }
    EXPECT_EQ(fpgasim_log_text(), "");
    EXPECT_TRUE(DAS_WR(handle_, nullptr, 0, nullptr, nullptr));
}

// A zero-length write probes the node: true, *written untouched, no trace.
TEST_F(DasTest, ZeroLengthProbe) {
    uint32_t written = 0xA5A5A5A5;
    uint8_t byte = 0x40;
    EXPECT_TRUE(DAS_WR(handle_, &byte, 0, &written, nullptr));
    EXPECT_EQ(written, 0xA5A5A5A5u);
    EXPECT_EQ(fpgasim_log_text(), WriteLine("0 - -> 0 -\n"));
    ASSERT_EQ(fpgasim_inject(FPGASIM_PROBE, FPGASIM_WRITE_ERROR, EACCES, 1), 0);
    EXPECT_FALSE(DAS_WR(handle_, &byte, 0, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EACCES));
    EXPECT_TRUE(NoTraces());
}

TEST_F(DasTest, HandleNotOpen) {
    uint8_t frame[8] = {0x00, 0x40};
    uint32_t written = 7;
    EXPECT_FALSE(DAS_WR(kNoHandle, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(DAS_GetError(), 0x28010001u);
    uint32_t returned = 7;
    uint8_t out[4];
    errno = 0;
    EXPECT_FALSE(DAS_IO(kNoHandle, 0x80, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(DAS_GetError(), 0x28010001u);
    EXPECT_FALSE(DAS_Exist(kNoHandle));
    EXPECT_EQ(fpgasim_log_text(), "");
    EXPECT_TRUE(NoTraces());
}

// A closed handle whose number a file has taken since: every use is refused
// with EBADF and the file gets no byte (a PIN frame would land there, twice
// with the retry of an unanswered write). A close of it closes nothing.
TEST_F(DasTest, StaleHandleReachesNoFile) {
    uint32_t stale = kNoHandle;
    ASSERT_TRUE(AMS_Open(kSChannelDevice, 0, &stale));
    ASSERT_TRUE(AMS_Close(stale));
    const int file = ::open("reused.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_EQ(static_cast<uint32_t>(file), stale) << "the lowest free number is reused";
    fpgasim_clear_log();

    DAS_SetError(0);
    EXPECT_FALSE(AMS_ULogon(stale, "12345678"));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));
    uint8_t frame[8] = {0x00, 0x40};
    uint32_t written = 7;
    EXPECT_FALSE(DAS_WR(stale, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(DAS_WR(stale, frame, 0, &written, nullptr));  // the probe too
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));
    uint32_t returned = 7;
    EXPECT_FALSE(DAS_IO(stale, 0x80, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));
    EXPECT_FALSE(DAS_Close(stale));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));

    EXPECT_EQ(ztkdm::test::TempDir::read("reused.bin"), "");
    EXPECT_EQ(::write(file, "x", 1), 1) << "the file stays open";
    ::close(file);
    EXPECT_EQ(fpgasim_log_text(), "");
    // A handle never opened here is refused as well.
    EXPECT_FALSE(DAS_WR(0, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));
}

// A program that closes a handle with close() instead of DAS_Close: the
// next open gets the same number from the system and is served (the stale
// entry is replaced, never closed), and its own close closes it once.
TEST_F(DasTest, HandleClosedBehindItsBackDoesNotLockOutTheNextOpen) {
    uint32_t first = kNoHandle;
    ASSERT_TRUE(DAS_Open(kSChannelDevice, 0, &first));
    ASSERT_EQ(::close(static_cast<int>(first)), 0);
    fpgasim_clear_log();
    uint32_t again = kNoHandle;
    ASSERT_TRUE(DAS_Open(kSChannelDevice, 0, &again)) << DAS_GetError();
    EXPECT_EQ(again, first) << "the lowest free number is reused";
    EXPECT_TRUE(DAS_Exist(again));
    EXPECT_TRUE(DAS_Close(again));
    const std::string closed = "close " + std::to_string(again) + " -> 0\n";
    const std::string log = fpgasim_log_text();
    EXPECT_NE(log.find(closed), std::string::npos) << log;
    EXPECT_EQ(log.find(closed), log.rfind(closed)) << "closed once: " << log;
}

// A close while a write is in progress on the descriptor (the stand-in holds
// it), as the last BP_OnUnload closes the services under running calls: the
// handle is refused at once, but its number stays the node's, never closed
// under the write nor given to another file, until the write ends and
// closes it.
TEST_F(DasTest, CloseDuringAWriteLeavesTheNumberToTheWrite) {
    ASSERT_EQ(fpgasim_inject(0x40, FPGASIM_HOLD, 10000, 1), 0);
    uint8_t frame[8] = {0x00, 0x40};
    bool answered = false;
    std::thread writer([&] {
        uint32_t written = 0;
        answered = DAS_WR(handle_, frame, sizeof frame, &written, nullptr);
    });
    ASSERT_EQ(fpgasim_wait_held(10000), 1);
    EXPECT_TRUE(DAS_Close(handle_));
    uint8_t again[8] = {0x00, 0x40};
    uint32_t written = 7;
    EXPECT_FALSE(DAS_WR(handle_, again, sizeof again, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EBADF));
    EXPECT_FALSE(DAS_Close(handle_));
    const int file = ::open("other.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_NE(static_cast<uint32_t>(file), handle_) << "the number is still the node's";
    EXPECT_EQ(fpgasim_log_text().find("close "), std::string::npos);

    fpgasim_release();
    writer.join();
    EXPECT_TRUE(answered);
    EXPECT_NE(fpgasim_log_text().find("close " + std::to_string(handle_) + " -> 0"),
              std::string::npos);
    ::close(file);
    handle_ = kNoHandle;
}

// Control calls carry the block's lengths to the driver; *returned is the
// output length also when the call fails (here: no key object 1).
TEST_F(DasTest, ControlCalls) {
    EXPECT_TRUE(DAS_Exist(handle_));
    EXPECT_TRUE(DAS_Reset(handle_));
    uint8_t in[4] = {1, 0, 0, 0};
    uint8_t out[60];
    uint32_t returned = 0;
    EXPECT_FALSE(DAS_IO(handle_, static_cast<uint32_t>(DriverCode::GetKeyObject), in, sizeof in,
                        out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 60u);
    ASSERT_EQ(fpgasim_inject_control(0x80, EIO, 1), 0);
    EXPECT_FALSE(DAS_Exist(handle_));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EIO));
    const std::string fd = std::to_string(handle_);
    EXPECT_EQ(fpgasim_log_text(), "ioctl " + fd + " 0x80 0 0 -> 0\n" +  //
                                      "ioctl " + fd + " 0x87 0 0 -> 0\n" + "ioctl " + fd +
                                      " 0x83 4 60 -> -1 errno " + std::to_string(EINVAL) +
                                      "\n" + "ioctl " + fd + " 0x80 0 0 -> -1 errno " +
                                      std::to_string(EIO) + "\n");
}

}  // namespace
}  // namespace bp::test
