#include "runtime/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "runtime/platform.h"
#include "sdf.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace ztkdm {
namespace {

std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;  // January
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

std::string Line(uint32_t level, uint32_t code, const char* message) {
    char out[512];
    const size_t n = FormatLogLine(out, sizeof out, level, FixedTime(), "ztkdm", 4242, code,
                                   message, "sdf/api/ztsdf.cpp", 77);
    return std::string(out, n);
}

TEST(LogLine, EachLevelHasItsExactLayout) {
    EXPECT_EQ(Line(1, 0x1000003, "SDF_OpenDevice->SDF_GetDeviceInfoEx"),
              "\n<2026-01-05 07:08:09><ztkdm><4242><Error>[0x01000003]"
              "SDF_OpenDevice->SDF_GetDeviceInfoEx(sdf/api/ztsdf.cpp:77)");
    EXPECT_EQ(Line(2, 0x1010301, "SDF_OpenDevice->loglevel not set"),
              "\n<2026-01-05 07:08:09><ztkdm><4242><Warning>SDF_OpenDevice->loglevel not set"
              "<0x01010301>(sdf/api/ztsdf.cpp:77)");
    // Info and Trace print the code as a signed decimal.
    EXPECT_EQ(Line(3, 0xFFFFFFFF, "SDF_OpenDevice->modules"),
              "\n<2026-01-05 07:08:09><ztkdm><4242><Info>SDF_OpenDevice->modules(-1)"
              "(sdf/api/ztsdf.cpp:77)");
    EXPECT_EQ(Line(4, 0, "SDF_OpenDevice->return"),
              "\n<2026-01-05 07:08:09><ztkdm><4242><Trace>SDF_OpenDevice->return(0)"
              "(sdf/api/ztsdf.cpp:77)");
    EXPECT_EQ(Line(0, 0, "x"), "");
    EXPECT_EQ(Line(5, 0, "x"), "");
}

TEST(LogLine, DailyFileName) {
    char name[128];
    ASSERT_TRUE(DailyLogFileName(name, sizeof name, "C:\\log\\", FixedTime()));
    EXPECT_STREQ(name, "C:\\log\\ztkdm_20260105.log");
    EXPECT_FALSE(DailyLogFileName(name, 10, "C:\\log\\", FixedTime()));
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.file("ztkdm.log");
        ASSERT_EQ(SetLogFileName(file_.c_str()), SDR_OK);
    }
    void TearDown() override {
        SetLogLevel(kDefaultLogLevel);
        SetLogFileName("");
    }
    std::string Contents() const { return test::TempDir::read(file_); }

    // One call site per level, as the library's functions log.
    static void LogEveryLevel() {
        ZT_LOG_ERROR(0x1000001, "F->error");
        ZT_LOG_WARNING(0x1000002, "F->warning");
        ZT_LOG_INFO(3, "F->info");
        ZT_LOG_ENTRY("F");
    }

    test::TempDir dir_;
    std::string file_;
};

TEST_F(LogFile, LevelFilterAtTheCallSites) {
    const struct {
        uint32_t level;
        const char* present[4];
    } cases[] = {
        {0, {}},
        {1, {"<Error>"}},
        {2, {"<Error>", "<Warning>"}},
        {3, {"<Error>", "<Warning>", "<Info>"}},
        {4, {"<Error>", "<Warning>", "<Info>", "<Trace>"}},
    };
    for (const auto& c : cases) {
        std::remove(file_.c_str());
        SetLogLevel(c.level);
        LogEveryLevel();
        const std::string text = Contents();
        size_t expected = 0;
        for (const char* tag : {"<Error>", "<Warning>", "<Info>", "<Trace>"}) {
            bool want = false;
            for (const char* p : c.present) want = want || (p && std::string(p) == tag);
            EXPECT_EQ(text.find(tag) != std::string::npos, want) << "level " << c.level << " " << tag;
            expected += want;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), expected);
    }
}

TEST_F(LogFile, AppendsWholeLinesWithTimeThreadAndSource) {
    SetLogLevel(4);
    LogMessage(1, "ztkdm", "a.cpp", 1, 0x1000005, "SDF_OpenDevice->Invalid device type");
    LogMessage(4, "ztkdm", "b.cpp", 2, 0, "SDF_OpenDevice");
    const std::string tid = std::to_string(CurrentThreadId());
#ifdef _WIN32
    const std::string lineBreak = "\r\n";  // the file is written in text mode
#else
    const std::string lineBreak = "\n";
#endif
    const std::regex expected(
        lineBreak + "<\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d><ztkdm><" + tid +
        "><Error>\\[0x01000005\\]SDF_OpenDevice->Invalid device type\\(a\\.cpp:1\\)" +
        lineBreak + "<\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d><ztkdm><" + tid +
        "><Trace>SDF_OpenDevice\\(0\\)\\(b\\.cpp:2\\)");
    EXPECT_TRUE(std::regex_match(Contents(), expected)) << Contents();
}

TEST_F(LogFile, UnknownLevelWritesNothing) {
    LogMessage(7, "ztkdm", "a.cpp", 1, 0, "nothing");
    EXPECT_EQ(Contents(), "");
}

TEST_F(LogFile, OverlongNameRefusedAndPreviousKept) {
    const std::string longName(kLogFileNameMax + 1, 'n');
    EXPECT_EQ(SetLogFileName(longName.c_str()), SDR_LIB_INVALIDARG);
    char name[kLogFileNameMax + 1];
    GetLogFileName(name, sizeof name);
    EXPECT_EQ(std::string(name), file_);
}

TEST_F(LogFile, UnopenableFileLosesTheLineQuietly) {
    ASSERT_EQ(SetLogFileName(dir_.file("missing-folder/ztkdm.log").c_str()), SDR_OK);
    LogMessage(1, "ztkdm", "a.cpp", 1, 1, "lost");  // must simply return
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing-folder")));
}

#ifndef _WIN32
TEST_F(LogFile, DoesNotWriteThroughASymbolicLink) {
    const std::string target = dir_.write("target", "");
    std::remove(file_.c_str());
    ASSERT_EQ(::symlink(target.c_str(), file_.c_str()), 0);
    LogMessage(1, "ztkdm", "a.cpp", 1, 1, "must not land in the target");
    EXPECT_EQ(test::TempDir::read(target), "");
}
// Folder links: tests/unit/device/log_folder_links_test.cpp, over every writer.
#endif

TEST(LogSettings, NameIsNeverTornWhileAnotherThreadSetsIt) {
    const std::string a(200, 'a'), b(150, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) SetLogFileName((i % 2 ? a : b).c_str());
    });
    bool torn = false;
    for (int i = 0; i < 20000 && !torn; ++i) {
        char name[kLogFileNameMax + 1];
        GetLogFileName(name, sizeof name);
        const std::string s(name);
        torn = !(s.empty() || s == a || s == b);
    }
    stop = true;
    writer.join();
    SetLogFileName("");
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace ztkdm
