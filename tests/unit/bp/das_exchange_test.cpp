// The short-frame exchange procedure: the reply check, the trace of a
// failed exchange (matched line by line, date and time by pattern), the
// masking of secrets, and the error code that outlives its tracing.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/CommandFrame.h"
#include "platform/ServiceError.h"
#include "das_fixture.h"

namespace bp::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The reply check alone, on hand-written frames.
TEST(ShortReply, Check) {
    const struct {
        uint32_t writeLength;
        uint32_t expected;
        Bytes frame;
        uint32_t error;
        uint32_t extent;
        size_t data;
    } cases[] = {
        {8, 4, {0x00, 0x00, 0x00, 0x04, 1, 2, 3, 4}, 0, 8, 4},
        {4, 0, {0x00, 0x00, 0x00, 0x00}, 0, 4, 0},
        {12, 0, {0x00, 0x00, 0x00, 0x00, 9, 9, 9, 9, 9, 9, 9, 9}, 0, 4, 0},
        {8, 4, {0x00, 0x00, 0x00, 0x02, 1, 2, 3, 4}, 0x28000000, 6, 0},
        {8, 4, {0x6A, 0x82, 0x00, 0x04, 1, 2, 3, 4}, 0x28006A82, 8, 0},
        {8, 4, {0x6A, 0x82, 0x00, 0x00, 1, 2, 3, 4}, 0x28006A82, 4, 0},
        // Any length: up to the room of the write, never past it.
        {12, kAnyReplyLength, {0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 12, 8},
        {12, kAnyReplyLength, {0x00, 0x00, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8}, 0x28000000, 12, 0},
        {12, kAnyReplyLength, {0x00, 0x00, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x28000000, 12, 0},
        {3, 0, {0x00, 0x00, 0x00}, 0x28000000, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.frame.size(), c.writeLength);
        ztkdm::ByteReader data;
        uint32_t extent = 99;
        EXPECT_EQ(CheckShortReply(c.frame.data(), c.writeLength, c.expected, &data, &extent),
                  c.error)
            << c.writeLength << "/" << c.expected;
        EXPECT_EQ(extent, c.extent) << c.writeLength << "/" << c.expected;
        EXPECT_EQ(data.size(), c.data);
    }
}

class Exchange : public DasTest {
protected:
    // Runs the command; its stdout is kept in console_.
    bool Run(CommandFrame& frame, ztkdm::ByteReader* reply) {
        ::testing::internal::CaptureStdout();
        const bool ok = frame.Exchange(handle_, reply);
        error_ = DAS_GetError();
        console_ = ::testing::internal::GetCapturedStdout();
        return ok;
    }
    uint32_t error_ = 0;
    std::string console_;
};

TEST_F(Exchange, GoodReplyIsReadAndNotTraced) {
    fpgasim_set_access_state(2);
    CommandFrame frame(0x40, 4);
    ztkdm::ByteReader reply;
    ASSERT_TRUE(Run(frame, &reply));
    uint32_t state = 0;
    EXPECT_TRUE(reply.U32Be(&state));
    EXPECT_EQ(state, 2u);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(NoTraces());
    EXPECT_EQ(console_, "");
    EXPECT_EQ(fpgasim_log_text(), WriteLine("8 0040000000000000 -> 8 0000000400000002\n"));
}

// The write length is 4 plus the larger of the data and the reply.
TEST_F(Exchange, RequestFrames) {
    {
        CommandFrame frame(0x41, 0);
        frame.data().Bytes("1234", 4).Zeros(4);
        ztkdm::ByteReader reply;
        fpgasim_set_pins("1234", nullptr);
        EXPECT_TRUE(Run(frame, &reply));
        EXPECT_EQ(fpgasim_access_state(), 1u);
    }
    {
        CommandFrame frame(0x60, 8);
        frame.data().U32Be(8);
        ztkdm::ByteReader reply;
        EXPECT_TRUE(Run(frame, &reply));
        EXPECT_EQ(reply.size(), 8u);
    }
    const std::string log = fpgasim_log_text();
    EXPECT_NE(log.find(WriteLine("12 004100083132333400000000 -> 12 000000003132333400000000\n")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(WriteLine("12 006000040000000800000000 -> 12 00000008")), std::string::npos)
        << log;
}

// Card refusals and wrong reply lengths: the error, both trace lines, and
// the reply line (as far as the reply reaches) on standard output.
TEST_F(Exchange, CardRefusalsAreTraced) {
    const struct {
        int kind;
        uint32_t value;
        uint32_t error;
        const char* reply;
    } cases[] = {
        {FPGASIM_STATUS, 0x6A82, 0x28006A82, " 6A 82 00 00"},
        {FPGASIM_STATUS, 0x0001, 0x28000001, " 00 01 00 00"},
        {FPGASIM_REPLY_LENGTH, 2, 0x28000000, " 00 00 00 02 00 00"},
        {FPGASIM_REPLY_LENGTH, 0x1234, 0x28000000, " 00 00 12 34 00 00 00 00"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove("QKDRCMD.txt");
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(0x40, c.kind, c.value, 1), 0);
        CommandFrame frame(Command{0x40, Secrets::kNone}, 4);
        ztkdm::ByteReader reply;
        EXPECT_FALSE(Run(frame, &reply)) << c.reply;
        EXPECT_EQ(error_, c.error) << c.reply;
        EXPECT_TRUE(reply.empty());
        EXPECT_TRUE(
            MatchesLines(Trace("QKDRCMD.txt"),
                         {TraceLine("{{+", " 00 40 00 00 00 00 00 00"), TraceLine("{{-", c.reply)}))
            << Trace("QKDRCMD.txt");
        EXPECT_TRUE(MatchesLines(console_, {"\n", TraceLine("{{-", c.reply)})) << console_;
        EXPECT_EQ(Trace("QKDRERR.txt"), "");
    }
}

// A failed write returns nothing: the reply line has no bytes.
TEST_F(Exchange, DriverFailuresAreTracedWithoutReplyBytes) {
    const struct {
        int kind;
        uint32_t value;
        uint32_t error;
    } cases[] = {
        {FPGASIM_WRITE_ERROR, ETIMEDOUT, 0x28010004},
        {FPGASIM_NO_ANSWER, 0, 0x28010005},
    };
    for (const auto& c : cases) {
        std::filesystem::remove("QKDRCMD.txt");
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(0x40, c.kind, c.value, 0), 0);
        CommandFrame frame(Command{0x40, Secrets::kNone}, 4);
        ztkdm::ByteReader reply;
        EXPECT_FALSE(Run(frame, &reply));
        EXPECT_EQ(error_, c.error);
        EXPECT_TRUE(
            MatchesLines(Trace("QKDRCMD.txt"),
                         {TraceLine("{{+", " 00 40 00 00 00 00 00 00"), TraceLine("{{-", "")}))
            << Trace("QKDRCMD.txt");
    }
    // On a handle that is not open as well.
    std::filesystem::remove("QKDRCMD.txt");
    CommandFrame frame(0x46, 0);
    ztkdm::ByteReader reply;
    EXPECT_FALSE(frame.Exchange(kNoHandle, &reply));
    EXPECT_EQ(DAS_GetError(), 0x28010001u);
    EXPECT_TRUE(MatchesLines(Trace("QKDRCMD.txt"),
                             {TraceLine("{{+", " 00 46 00 00"), TraceLine("{{-", "")}));
}

// The commands that carry PINs or responses show only their headers: the
// request's data, and the reply's (which still holds the request's PIN
// bytes after a refusal), are "**" in the file and on standard output.
TEST_F(Exchange, SecretsAreMasked) {
    const struct {
        uint8_t code;
        size_t data;
    } cases[] = {{0x41, 8}, {0x42, 16}, {0x43, 8}, {0x44, 16}, {0x45, 12}};
    for (const auto& c : cases) {
        std::filesystem::remove("QKDRCMD.txt");
        fpgasim_clear_faults();
        // A reply length the command does not have, so the data bytes of the
        // failed exchange reach the trace.
        ASSERT_EQ(fpgasim_inject(c.code, FPGASIM_REPLY_LENGTH, 8, 1), 0);
        CommandFrame frame(Command{c.code, Secrets::kRequest}, 0);
        for (size_t i = 0; i < c.data; ++i) frame.data().U8('Z');
        ztkdm::ByteReader reply;
        EXPECT_FALSE(Run(frame, &reply));
        // The card's own verdict on the Z PIN is its business; the length fails it anyway.
        EXPECT_EQ(error_ & 0xFFFF0000u, 0x28000000u);
        char header[16];
        std::snprintf(header, sizeof header, " 00 %02X 00 %02X", c.code,
                      static_cast<unsigned>(c.data));
        std::string masked;
        for (size_t i = 0; i < c.data; ++i) masked += " **";
        char status[16];
        std::snprintf(status, sizeof status, " %02X %02X 00 08", (error_ >> 8) & 0xFF,
                      error_ & 0xFF);
        const std::string replyLine =
            TraceLine("{{-", std::string(status) + " ** ** ** ** ** ** ** **");
        EXPECT_TRUE(
            MatchesLines(Trace("QKDRCMD.txt"), {TraceLine("{{+", header + masked), replyLine}))
            << Trace("QKDRCMD.txt");
        EXPECT_TRUE(MatchesLines(console_, {"\n", replyLine})) << console_;
        EXPECT_EQ(Trace("QKDRCMD.txt").find("5A"), std::string::npos);
        EXPECT_EQ(console_.find("5A"), std::string::npos);
    }
}

// The row's secrets decide the masking: the request line shows its data
// unless the request is secret, the reply line unless either is (an
// unanswered buffer still holds the request); a bare code masks both.
TEST_F(Exchange, MaskingFollowsTheCommandsRow) {
    const struct {
        Command command;
        bool requestMasked;
        bool replyMasked;
    } cases[] = {
        {Command{0x63, Secrets::kNone}, false, false},
        {Command{0x63, Secrets::kRequest}, true, true},
        {Command{0x63, Secrets::kReply}, false, true},
        {Command{0x63, Secrets::kBoth}, true, true},
        {Command{0x63}, true, true},
    };
    // The APDU 5A 5A 5A in a whole frame: its first 32 bytes are traced.
    const auto requestLine = [](bool masked) {
        std::string data;
        for (int i = 0; i < 28; ++i) data += masked ? " **" : i == 0 ? " 03" : i < 4 ? " 5A" : " 00";
        return TraceLine("{{+", " 00 63 00 04" + data);
    };
    ASSERT_EQ(fpgasim_set_apdu_reply(reinterpret_cast<const uint8_t*>("ZZZZ"), 4), 0);
    for (const auto& c : cases) {
        // Unanswered: the reply line shows nothing.
        std::filesystem::remove("QKDRCMD.txt");
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(0x63, FPGASIM_NO_ANSWER, 0, 0), 0);
        CommandFrame frame(c.command, 4, kWholeFrame);
        frame.data().U8(3).U8(0x5A).U8(0x5A).U8(0x5A);
        ztkdm::ByteReader reply;
        EXPECT_FALSE(Run(frame, &reply));
        EXPECT_TRUE(MatchesLines(Trace("QKDRCMD.txt"),
                                 {requestLine(c.requestMasked), TraceLine("{{-", "")}))
            << Trace("QKDRCMD.txt");

        // Answered "ZZZZ" under a length of 2, not the 4 expected.
        std::filesystem::remove("QKDRCMD.txt");
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(0x63, FPGASIM_REPLY_LENGTH, 2, 1), 0);
        CommandFrame answered(c.command, 4, kWholeFrame);
        answered.data().U8(3).U8(0x5A).U8(0x5A).U8(0x5A);
        EXPECT_FALSE(Run(answered, &reply));
        const std::string replyLine =
            TraceLine("{{-", " 00 00 00 02" + std::string(c.replyMasked ? " ** **" : " 5A 5A"));
        EXPECT_TRUE(
            MatchesLines(Trace("QKDRCMD.txt"), {requestLine(c.requestMasked), replyLine}))
            << Trace("QKDRCMD.txt");
        EXPECT_TRUE(MatchesLines(console_, {"\n", replyLine})) << console_;
    }
    ASSERT_EQ(fpgasim_set_apdu_reply(nullptr, 0), 0);
}

// A reply of any length stays within the room of its write: a length
// beyond it fails, nothing is read past the frame.
TEST_F(Exchange, ReplyLongerThanTheRoomFails) {
    const struct {
        uint32_t length;
        bool ok;
    } cases[] = {{1020, true}, {1021, false}, {0xFFFF, false}};
    for (const auto& c : cases) {
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(0x63, FPGASIM_REPLY_LENGTH, c.length, 1), 0);
        CommandFrame frame(0x63, kAnyReplyLength);
        frame.data().U8(2).U8(0xA4).U8(0x04);
        EXPECT_EQ(frame.WriteLength(), 1024u);
        ztkdm::ByteReader reply;
        EXPECT_EQ(Run(frame, &reply), c.ok) << c.length;
        EXPECT_EQ(reply.size(), c.ok ? c.length : 0u);
        if (!c.ok) {
            EXPECT_EQ(error_, 0x28000000u);
        }
    }
    // The stand-in's own answer: the APDU and 90 00.
    CommandFrame frame(0x63, kAnyReplyLength);
    frame.data().U8(2).U8(0xA4).U8(0x04);
    ztkdm::ByteReader reply;
    ASSERT_TRUE(Run(frame, &reply));
    Bytes answer(reply.size());
    ASSERT_TRUE(reply.Copy(answer.data(), answer.size()));
    EXPECT_EQ(answer, (Bytes{0xA4, 0x04, 0x90, 0x00}));
}

// Request data that do not fit the frame are refused before anything is sent.
TEST_F(Exchange, OversizedRequestIsNotSent) {
    CommandFrame frame(0x40, 4);
    frame.data().Zeros(kShortDataMax + 1);
    ztkdm::ByteReader reply;
    EXPECT_FALSE(frame.Exchange(handle_, &reply));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EMSGSIZE));
    CommandFrame big(0x40, kShortDataMax + 1);
    EXPECT_FALSE(big.Exchange(handle_, &reply));
    EXPECT_EQ(fpgasim_log_text(), "");
}

// Where the trace files cannot be written, the failed exchange's error is
// still the one in the store, and nothing reaches standard output.
class UnwritableTrace : public Exchange {
protected:
    void ExpectErrorsSurviveTracing() {
        const struct {
            uint8_t code;
            int kind;
            uint32_t value;
            uint32_t error;
        } cases[] = {
            {0x40, FPGASIM_STATUS, 0x6A82, 0x28006A82},
            {0x40, FPGASIM_NO_ANSWER, 0, 0x28010005},
            {0x40, FPGASIM_WRITE_ERROR, ETIMEDOUT, 0x28010004},
        };
        for (const auto& c : cases) {
            fpgasim_clear_faults();
            ASSERT_EQ(fpgasim_inject(c.code, c.kind, c.value, 0), 0);
            CommandFrame frame(c.code, 4);
            ztkdm::ByteReader reply;
            EXPECT_FALSE(Run(frame, &reply));
            EXPECT_EQ(error_, c.error) << c.value;
            EXPECT_EQ(console_, "");
        }
    }
};

// Root passes every permission check through CAP_DAC_OVERRIDE: the calling
// thread lays it aside for the scope (capabilities are per thread), so that
// a read-only directory is one for it too.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        ok_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (ok_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

TEST_F(UnwritableTrace, ReadOnlyDirectory) {
    std::filesystem::create_directory("ro");
    std::filesystem::current_path("ro");
    ASSERT_EQ(::chmod(".", 0555), 0);
    {
        WithoutPermissionOverride lowered;
        EXPECT_TRUE(lowered.ok());
        const int probe = ::open("probe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (probe >= 0) ::close(probe);
        EXPECT_LT(probe, 0) << "the directory is writable for this thread";
        ExpectErrorsSurviveTracing();
    }
    ::chmod(".", 0755);
    EXPECT_TRUE(NoTraces());
}

// Trace names taken by directories cannot be opened for appending, also by root.
TEST_F(UnwritableTrace, TraceNamesAreDirectories) {
    std::filesystem::create_directory("QKDRCMD.txt");
    std::filesystem::create_directory("QKDRERR.txt");
    ExpectErrorsSurviveTracing();
    EXPECT_TRUE(std::filesystem::is_empty("QKDRCMD.txt"));
    EXPECT_TRUE(std::filesystem::is_empty("QKDRERR.txt"));
}

}  // namespace
}  // namespace bp::test
