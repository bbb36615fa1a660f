// Device access on Windows against a stand-in driver in this program's own
// import slots: device paths and the P001 fallback, the open's flags, the
// echo checks and write failures with Windows error numbers, the control
// codes and buffers, and handles that narrow to 32 bits and widen back.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NodeHandle.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/BES.h"
#include "win32_driver_standin.h"

namespace bp::test {
namespace {

using Driver = WindowsDriverStandin;

// Both traces have fixed absolute paths, so they outlive a test and a whole run. Every test of the
// fixture therefore starts by deleting them, and two runs at the same time on one machine would
// disturb each other.
constexpr char kErrorTrace[] = "C:\\QKDRERR.txt";
constexpr char kCommandTrace[] = "C:\\QKDRCMD.txt";

// Reads in binary mode so that the "\r\n" line ends the tests look for arrive untranslated. A file
// that can't be opened gives "", the same as an empty one, so a comparison with "" means that
// nothing was traced.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The step through uintptr_t keeps the low 32 bits on a 32-bit build, so one table of 64-bit
// values serves both widths: 0xFFFFFFFF80000010 becomes 0x80000010 there.
HANDLE Wide(uint64_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

class DasWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        Driver::Install();
        Driver::Reset();
        std::remove(kErrorTrace);
        std::remove(kCommandTrace);
    }
    void TearDown() override {
        if (handle_ != kNoHandle) DAS_Close(handle_);
        Driver::Reset();
    }
    // Opens the node most tests work on. The count of one holds only if nothing was opened since
    // the last reset, so call it before any other open. A failed ASSERT leaves this helper but not
    // the calling test, which goes on with handle_ as it is.
    void OpenSChannel() {
        ASSERT_TRUE(DAS_Open(kSChannelDevice, 0, &handle_));
        ASSERT_EQ(Driver::Opens().size(), 1u);
    }

    uint32_t handle_ = kNoHandle;
};

// Narrowing drops the upper half and widening rebuilds it from bit 31. 0x7FFFFFFC has that bit
// clear and comes back with zeros above; 0x80000010 has it set and comes back as
// 0xFFFFFFFF80000010.
TEST(NodeHandle, NarrowsToTheLowBitsAndWidensBySignExtension) {
    const struct {
        uint64_t wide;
        uint32_t narrow;
    } cases[] = {
        {0x10, 0x10},
        {0x7FFFFFFC, 0x7FFFFFFC},
        {0xFFFFFFFF80000010ull, 0x80000010},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF},  // INVALID_HANDLE_VALUE
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::NarrowHandle(Wide(c.wide)), c.narrow) << std::hex << c.wide;
        EXPECT_EQ(win32::WidenHandle(c.narrow), Wide(c.wide)) << std::hex << c.narrow;
    }
    // Ties the constant itself to the system's value; the last row of the table covers just the
    // number.
    EXPECT_EQ(win32::WidenHandle(kNoHandle), INVALID_HANDLE_VALUE);
    // Zero-extended, 0xFFFFFFFF is a different handle on x86-64 (on x86 the
    // two are one value).
    if constexpr (sizeof(void*) == 8) {
        EXPECT_NE(Wide(0xFFFFFFFFull), INVALID_HANDLE_VALUE);
    }
}

// The paths tried for a type and index, with some of them failing: types 1
// and 4 fall back once to type 0's tag "P001", others are tried once.
TEST_F(DasWin32Test, DevicePathsAndTheP001Fallback) {
    // A path is the prefix, the type's tag and the index in decimal: type 3 has the tag S002, so
    // index 12 gives QKDRS00212. Type 1024 has no tag, which leaves QKDR0. The fallback swaps the
    // tag and keeps the index: type 4, index 2 goes from P003 and 2 to P001 and 2.
    const struct {
        int type, index;
        std::vector<std::string> failing;
        std::vector<std::string> tried;
        bool opened;
    } cases[] = {
        {7, 0, {}, {"\\\\.\\QKDRS0040"}, true},
        {1024, 0, {}, {"\\\\.\\QKDR0"}, true},
        {3, 12, {}, {"\\\\.\\QKDRS00212"}, true},
        {1, 3, {}, {"\\\\.\\QKDRS0013"}, true},
        {1, 3, {"\\\\.\\QKDRS0013"}, {"\\\\.\\QKDRS0013", "\\\\.\\QKDRP0013"}, true},
        {4, 2, {"\\\\.\\QKDRP0032"}, {"\\\\.\\QKDRP0032", "\\\\.\\QKDRP0012"}, true},
        {4, 2, {"\\\\.\\QKDRP0032", "\\\\.\\QKDRP0012"},
         {"\\\\.\\QKDRP0032", "\\\\.\\QKDRP0012"}, false},
        {7, 0, {"\\\\.\\QKDRS0040"}, {"\\\\.\\QKDRS0040"}, false},
        {3, 1, {"\\\\.\\QKDRS0021"}, {"\\\\.\\QKDRS0021"}, false},
        {0, 5, {"\\\\.\\QKDRP0015"}, {"\\\\.\\QKDRP0015"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " index " << c.index);
        // Clears the failures and the recorded opens of the case before; otherwise its paths would
        // show up in this one's list.
        Driver::Reset();
        // Each failing path has its own error, so the kept one is the last try's.
        DWORD error = ERROR_FILE_NOT_FOUND;
        // The increment leaves error one past the last code given out, hence the error - 1 below.
        // With two failing paths the first gets ERROR_FILE_NOT_FOUND (2) and the second 3, and
        // DAS_GetError must then return 3.
        for (const auto& path : c.failing) Driver::FailOpen(path, error++);
        // A value that is neither a result nor kNoHandle, so a failed open is seen to overwrite
        // it.
        uint32_t handle = 0x1234;
        EXPECT_EQ(DAS_Open(c.type, c.index, &handle), c.opened);
        std::vector<std::string> tried;
        for (const auto& open : Driver::Opens()) tried.push_back(open.path);
        // Comparing whole vectors checks the order of the tries as well as their number.
        EXPECT_EQ(tried, c.tried);
        if (c.opened) {
            EXPECT_NE(handle, kNoHandle);
            EXPECT_TRUE(DAS_Close(handle));
            // One close even after a fallback: the failed first try left no handle to close.
            ASSERT_EQ(Driver::Closes().size(), 1u);
            EXPECT_EQ(Driver::Closes()[0], win32::WidenHandle(handle));
        } else {
            EXPECT_EQ(handle, kNoHandle);
            EXPECT_EQ(DAS_GetError(), error - 1);
        }
    }
}

TEST_F(DasWin32Test, OpenAsksForReadWriteSharedReadExistingOnly) {
    uint32_t handle = kNoHandle;
    // Makes the first open take two tries, so the three recorded opens cover a tagged path, its
    // fallback and the path without a tag.
    Driver::FailOpen("\\\\.\\QKDRS0013", ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(DAS_Open(1, 3, &handle));
    DAS_Close(handle);
    ASSERT_TRUE(DAS_Open(kPChannelDevice, 0, &handle));
    DAS_Close(handle);
    ASSERT_EQ(Driver::Opens().size(), 3u);
    for (const auto& open : Driver::Opens()) {
        SCOPED_TRACE(open.path);
        EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
        EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
        // Without FILE_FLAG_OVERLAPPED the handle is synchronous, which fits the writes that pass
        // no OVERLAPPED.
        EXPECT_EQ(open.flags, 0u);
        EXPECT_FALSE(open.securityAttributes);
        EXPECT_FALSE(open.templateFile);
    }
}

TEST_F(DasWin32Test, AnsweredWriteIsOneWriteFileWithoutTrace) {
    OpenSChannel();
    uint8_t frame[8] = {0x00, 0x51, 0x00, 0x04, 1, 2, 3, 4};
    uint32_t written = 0;
    ASSERT_TRUE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(written, sizeof frame);
    ASSERT_EQ(Driver::Writes().size(), 1u);
    EXPECT_EQ(Driver::Writes()[0].handle, win32::WidenHandle(handle_));
    EXPECT_EQ(Driver::Writes()[0].length, sizeof frame);
    EXPECT_FALSE(Driver::Writes()[0].overlapped);
    // The reply replaces the request in the same buffer: byte 1 becomes 0, bytes 2 and 3 stay, and
    // each payload byte comes back inverted, as 0x01 to 0xFE. The frame thus differs from the
    // request and passes the echo check at the first write.
    const uint8_t reply[8] = {0x00, 0x00, 0x00, 0x04, 0xFE, 0xFD, 0xFC, 0xFB};
    EXPECT_EQ(std::memcmp(frame, reply, sizeof frame), 0);
    EXPECT_EQ(ReadFile(kErrorTrace), "");
}

// Unanswered twice: 0x28010005 and both lines in C:\QKDRERR.txt, written
// through kernel32 past the stand-in.
TEST_F(DasWin32Test, NoAnswerIsWrittenTwiceAndTraced) {
    OpenSChannel();
    // The frame now comes back unchanged, which is how DAS_WR recognises a missing answer and why
    // it writes a second time.
    Driver::NoAnswer();
    uint8_t frame[6] = {0x00, 0x52, 0x00, 0x02, 7, 8};
    uint32_t written = 0;
    EXPECT_FALSE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), kDasNoAnswer);
    EXPECT_EQ(Driver::Writes().size(), 2u);
    const std::string trace = ReadFile(kErrorTrace);
    EXPECT_NE(trace.find("For the first time, Response = Request!\r\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("For the second time, Response = Request!\r\n"), std::string::npos)
        << trace;
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // trace begins with the mark.
    EXPECT_EQ(trace.rfind("{{* ", 0), 0u) << trace;
}

// Refusals of the handle keep their Windows error and trace nothing; any
// other failure becomes 0x28010004 with "Maybe Timeout!", appended to the
// trace file already there.
TEST_F(DasWin32Test, WriteFailures) {
    const struct {
        DWORD error;
        uint32_t kept;
        bool traced;
    } cases[] = {
        {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, false},
        {ERROR_INVALID_HANDLE_STATE, ERROR_INVALID_HANDLE_STATE, false},
        {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, false},
        {ERROR_SEM_TIMEOUT, kDasWriteFailed, true},
        {ERROR_GEN_FAILURE, kDasWriteFailed, true},
    };
    OpenSChannel();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "last error " << c.error);
        const std::string earlier = "an earlier entry\r\n";
        // The temporary stream is closed at the end of this statement, so the earlier entry is in
        // the file before DAS_WR appends to it. Truncating drops what the previous case traced.
        std::ofstream(kErrorTrace, std::ios::binary | std::ios::trunc) << earlier;
        Driver::FailWrites(c.error);
        const size_t before = Driver::Writes().size();
        uint8_t frame[5] = {0x00, 0x53, 0x00, 0x01, 9};
        uint32_t written = 77;
        EXPECT_FALSE(DAS_WR(handle_, frame, sizeof frame, &written, nullptr));
        EXPECT_EQ(DAS_GetError(), c.kept);
        // A failed write is not repeated, unlike an unanswered one. The count is relative because
        // the recorded writes add up over the cases.
        EXPECT_EQ(Driver::Writes().size(), before + 1);
        const std::string trace = ReadFile(kErrorTrace);
        EXPECT_EQ(trace.rfind(earlier, 0), 0u) << trace;
        // The search starts behind the earlier entry, so a match can come only from this write.
        EXPECT_EQ(trace.find("Maybe Timeout!\r\n", earlier.size()) != std::string::npos, c.traced)
            << trace;
        if (!c.traced) {
            EXPECT_EQ(trace, earlier);
        }
    }
}

TEST_F(DasWin32Test, ZeroLengthProbe) {
    OpenSChannel();
    uint8_t frame[4] = {};
    uint32_t written = 77;
    EXPECT_TRUE(DAS_WR(handle_, frame, 0, &written, nullptr));
    // The probe leaves the count alone: 77 would have become 0 if the length had been stored.
    EXPECT_EQ(written, 77u);
    ASSERT_EQ(Driver::Writes().size(), 1u);
    EXPECT_EQ(Driver::Writes()[0].length, 0u);

    // A device that went away: the probe fails with access denied, kept.
    Driver::FailProbes(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DAS_WR(handle_, frame, 0, &written, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Driver::Writes().size(), 2u);
    EXPECT_EQ(ReadFile(kErrorTrace), "");
}

// 0xFFFFFFFF reaches nothing; a closed handle reaches kernel32, which
// refuses it with ERROR_INVALID_HANDLE, kept.
TEST_F(DasWin32Test, HandlesNotOpen) {
    uint8_t frame[5] = {0x00, 0x54, 0x00, 0x01, 1};
    uint8_t out[4] = {};
    uint32_t count = 77;
    EXPECT_FALSE(DAS_WR(kNoHandle, frame, sizeof frame, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DAS_GetError(), kDasNotOpen);
    // Set again so that the control call is seen to store 0 itself, and not to leave the 0 of the
    // write before.
    count = 77;
    EXPECT_FALSE(DAS_IO(kNoHandle, 0x222004, nullptr, 0, out, sizeof out, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DAS_GetError(), kDasNotOpen);
    EXPECT_FALSE(DAS_Close(kNoHandle));
    EXPECT_TRUE(Driver::Writes().empty());
    EXPECT_TRUE(Driver::Controls().empty());
    EXPECT_TRUE(Driver::Closes().empty());

    OpenSChannel();
    // Keeps the number for the calls below while handle_ is cleared for TearDown.
    const uint32_t closed = handle_;
    ASSERT_TRUE(DAS_Close(closed));
    handle_ = kNoHandle;
    EXPECT_FALSE(DAS_WR(closed, frame, sizeof frame, &count, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DAS_Close(closed));
    EXPECT_EQ(ReadFile(kErrorTrace), "");
}

// Each driver operation's code and buffers, passed as they are (no
// DasIoBlock); the answer lands in the caller's buffer.
TEST_F(DasWin32Test, ControlCodesAndBuffers) {
    OpenSChannel();
    EXPECT_TRUE(DAS_Exist(handle_));
    EXPECT_TRUE(DAS_Reset(handle_));
    uint32_t id = 0;
    EXPECT_TRUE(__BES_AllocKeyObject(handle_, &id));
    EXPECT_EQ(id, 0xC3C2C1C0u);
    EXPECT_TRUE(__BES_FreeKeyObject(handle_, 0x11223344));
    KeyObject object{};
    EXPECT_TRUE(__BES_GetKeyObject(handle_, 0x11223344, &object));
    EXPECT_EQ(object.exportable, 0xC0);
    EXPECT_EQ(object.slot, 0xFBFAF9F8u);
    KeyObject stored{};
    stored.algorithm = 0x06000001;
    EXPECT_TRUE(__BES_SetKeyObject(handle_, 0x11223344, &stored));
    uint32_t slot = 0;
    uint8_t reload = 0;
    EXPECT_TRUE(__BES_LockKeyObject(handle_, 0x11223344, &slot, &reload));
    EXPECT_EQ(slot, 0xC3C2C1C0u);
    EXPECT_EQ(reload, 0xC4);
    EXPECT_TRUE(__BES_UnLockKeyObject(handle_, 0x11223344));

    // The id 0x11223344 as it lies in memory, low byte first. The set call sends these four bytes
    // with the object directly behind them in one input buffer.
    const std::vector<uint8_t> id4 = {0x44, 0x33, 0x22, 0x11};
    std::vector<uint8_t> set = id4;
    set.resize(4 + sizeof stored);
    std::memcpy(set.data() + 4, &stored, sizeof stored);
    // The rows follow the order of the calls above, so a call added or moved there needs the same
    // change here.
    const struct {
        DWORD code;
        std::vector<uint8_t> input;
        DWORD outLength;
    } expected[] = {
        {0x222000, {}, 0},  {0x22201C, {}, 0}, {0x222004, {}, 4},   {0x222008, id4, 0},
        {0x22200C, id4, 60}, {0x222010, set, 0}, {0x222014, id4, 5}, {0x222018, id4, 0},
    };
    const auto& calls = Driver::Controls();
    ASSERT_EQ(calls.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << expected[i].code);
        EXPECT_EQ(calls[i].handle, win32::WidenHandle(handle_));
        EXPECT_EQ(calls[i].code, expected[i].code);
        EXPECT_EQ(calls[i].input, expected[i].input);
        EXPECT_EQ(calls[i].outLength, expected[i].outLength);
    }

    // DAS_IO hands over the caller's own buffers.
    uint8_t in[3] = {1, 2, 3};
    uint8_t out[6] = {};
    uint32_t returned = 0;
    EXPECT_TRUE(DAS_IO(handle_, 0x222010, in, sizeof in, out, sizeof out, &returned, nullptr));
    // Equal addresses, not just equal bytes, show that no intermediate buffer is used.
    EXPECT_EQ(calls.back().in, static_cast<void*>(in));
    EXPECT_EQ(calls.back().out, static_cast<void*>(out));
    EXPECT_EQ(returned, sizeof out);
    EXPECT_EQ(out[5], 0xC5);
}

// *returned is the driver's count; the key-object calls need exactly their
// output size: 4 of the lock's 5 bytes and 59 of a key object's 60 fail.
TEST_F(DasWin32Test, ControlByteCountsAndFailures) {
    OpenSChannel();
    Driver::ReportControlBytes(4);
    uint8_t out[6] = {};
    uint32_t returned = 0;
    // DAS_IO itself accepts a short answer: 4 bytes into a buffer of 6 is a success, and the
    // caller has to judge the count. The key-object calls below do that.
    EXPECT_TRUE(DAS_IO(handle_, 0x22200C, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    uint32_t slot = 0;
    uint8_t reload = 0;
    EXPECT_FALSE(__BES_LockKeyObject(handle_, 1, &slot, &reload));  // 4 bytes of 5
    uint32_t id = 0;
    EXPECT_TRUE(__BES_AllocKeyObject(handle_, &id));  // 4 of 4
    Driver::ReportControlBytes(59);
    KeyObject object{};
    EXPECT_FALSE(__BES_GetKeyObject(handle_, 1, &object));  // 59 bytes of 60
    Driver::ReportControlBytes(60);
    EXPECT_TRUE(__BES_GetKeyObject(handle_, 1, &object));

    Driver::FailControls(ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(DAS_IO(handle_, 0x222004, nullptr, 0, out, sizeof out, &returned, nullptr));
    // returned still held 4 from the first call, so the 0 shows that a failed control call stores
    // a count too.
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(DAS_Exist(handle_));
}

// A handle whose low 32 bits have the top bit set reaches the driver as it
// was handed out, in every call.
TEST_F(DasWin32Test, SignExtendedHandleComesBackUnchanged) {
    Driver::HandOutSignExtendedHandle();
    ASSERT_TRUE(DAS_Open(kPChannelDevice, 0, &handle_));
    // The low half of 0xFFFFFFFF80000010. Widened with zeros it would name another handle on a
    // 64-bit build, and the comparisons below would fail.
    EXPECT_EQ(handle_, 0x80000010u);
    uint8_t frame[5] = {0x00, 0x55, 0x00, 0x01, 1};
    uint32_t count = 0;
    EXPECT_TRUE(DAS_WR(handle_, frame, sizeof frame, &count, nullptr));
    EXPECT_TRUE(DAS_WR(handle_, frame, 0, &count, nullptr));
    EXPECT_TRUE(DAS_Exist(handle_));
    EXPECT_TRUE(DAS_Close(handle_));
    handle_ = kNoHandle;
    // Compared after the close so that the close is covered as well; the two writes are the
    // answered frame and the zero-length probe.
    const HANDLE given = SignExtendedStandinHandle();
    ASSERT_EQ(Driver::Writes().size(), 2u);
    for (const auto& write : Driver::Writes()) EXPECT_EQ(write.handle, given);
    ASSERT_EQ(Driver::Controls().size(), 1u);
    EXPECT_EQ(Driver::Controls()[0].handle, given);
    ASSERT_EQ(Driver::Closes().size(), 1u);
    EXPECT_EQ(Driver::Closes()[0], given);
}

}  // namespace
}  // namespace bp::test
