#include "runtime/ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/platform.h"
#include "sdf.h"
#include "temp_dir.h"

namespace ztkdm {
namespace {

// "<SYS>" and "<WIN>" in an expected value stand for this platform's system
// and Windows directories.
std::string Expand(std::string s) {
    char sys[300], win[300];
    EXPECT_TRUE(SystemDirectory(sys, sizeof sys));
    EXPECT_TRUE(WindowsDirectory(win, sizeof win));
    for (auto [token, dir] : {std::pair{"<SYS>", sys}, std::pair{"<WIN>", win}}) {
        if (auto at = s.find(token); at != std::string::npos) s.replace(at, 5, dir);
    }
    return s;
}

struct IniCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    uint32_t rc;
    std::string value;  // when rc is 0
    size_t capacity = 128;
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongLine = "x=" + std::string(1100, 'a') + "loglevel=9\n";

const IniCase kIniCases[] = {
    {"trimmed, cut at semicolon after trimming", "  loglevel  =  4   ; the level\n", nullptr,
     "loglevel", SDR_OK, "4   "},
    {"comment line", "# timeout = 7\n", nullptr, "timeout", SDR_LIB_INIKEYNOTFOUND, ""},
    {"comment after tabs", "\t # timeout = 7\ntimeout=8\n", nullptr, "timeout", SDR_OK, "8"},
    {"entry only inside a section", "[main]\ntimeout=7\n", nullptr, "timeout",
     SDR_LIB_INIKEYNOTFOUND, ""},
    {"entry in its section", "timeout=1\n[main]\ntimeout=7\n", "main", "timeout", SDR_OK, "7"},
    {"section name trimmed", "[ \tmain\t ]\ntimeout=7\n", "main", "timeout", SDR_OK, "7"},
    {"section ends at the next one", "[a]\nk=1\n[b]\nx=2\n", "a", "x", SDR_LIB_INIKEYNOTFOUND, ""},
    {"second section", "[a]\nk=1\n[b]\nk=2\n", "b", "k", SDR_OK, "2"},
    {"section not found", "[a]\nk=1\n", "nope", "k", SDR_LIB_INVALIDARG, ""},
    {"section names compare with case", "[Main]\nk=1\n", "main", "k", SDR_LIB_INVALIDARG, ""},
    {"bracket without close names no section but ends the scan", "[broken\nloglevel=4\n",
     nullptr, "loglevel", SDR_LIB_INIKEYNOTFOUND, ""},
    {"tab before bracket is not a section line", "\t[main]\ntimeout=7\n", nullptr, "timeout",
     SDR_OK, "7"},
    {"first entry wins", "loglevel=3\nloglevel=4\n", nullptr, "loglevel", SDR_OK, "3"},
    {"keys compare with case", "LogLevel=4\n", nullptr, "loglevel", SDR_LIB_INIKEYNOTFOUND, ""},
    {"longer key is another key", "loglevel2=4\n", nullptr, "loglevel", SDR_LIB_INIKEYNOTFOUND,
     ""},
    {"line without equals ignored", "loglevel\nloglevel=2\n", nullptr, "loglevel", SDR_OK, "2"},
    {"empty value", "loglevel=\n", nullptr, "loglevel", SDR_OK, ""},
    {"inner blanks kept", "logfile =  a b\tc  \n", nullptr, "logfile", SDR_OK, "a b\tc"},
    {"value cut at first semicolon", "k = abc;def;ghi\n", nullptr, "k", SDR_OK, "abc"},
    {"CRLF line ends", "a=1\r\nb=2\r\n", nullptr, "b", SDR_OK, "2"},
    {"other control byte ends a line", "a=1\x01" "b=2\n", nullptr, "b", SDR_OK, "2"},
    {"last line without newline", "a=1\nb=2", nullptr, "b", SDR_OK, "2"},
    {"over-long line: its tail is no entry", kLongLine + "loglevel=1\n", nullptr, "loglevel",
     SDR_OK, "1"},
    {"system directory, dollar form", "logfile=$SYSTEM\\ztkdm.log\n", nullptr, "logfile", SDR_OK,
     "<SYS>\\ztkdm.log"},
    {"system directory, name prefix", "logfile=$(SYSTEMDIR)/x\n", nullptr, "logfile", SDR_OK,
     "<SYS>/x"},
    {"windows directory, percent form", "logfile=%WINDIR%\\log\\x.log\n", nullptr, "logfile",
     SDR_OK, "<WIN>\\log\\x.log"},
    {"windows directory, unclosed percent", "logfile=%WINDOWS\n", nullptr, "logfile", SDR_OK,
     "<WIN>"},
    {"TEMP placeholder refused", "logfile=%TEMP%\\x.log\n", nullptr, "logfile",
     SDR_LIB_INVALIDARG, ""},
    {"HOME placeholder refused", "logfile=$HOME/x.log\n", nullptr, "logfile", SDR_LIB_INVALIDARG,
     ""},
    {"bare dollar refused", "logfile=$\n", nullptr, "logfile", SDR_LIB_INVALIDARG, ""},
    {"value that does not fit is refused, not cut", "logfile=123456789\n", nullptr, "logfile",
     SDR_LIB_INVALIDARG, "", 9},
    {"value that just fits", "logfile=12345678\n", nullptr, "logfile", SDR_OK, "12345678", 9},
    {"expansion that does not fit is refused", "logfile=$SYSTEM/" + std::string(200, 'f') + "\n",
     nullptr, "logfile", SDR_LIB_INVALIDARG, ""},
};

class IniTable : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniTable, Lookup) {
    const IniCase& c = GetParam();
    test::TempDir dir;
    const std::string file = dir.write("ztkdm.ini", c.content);
    char value[300];
    std::memset(value, '#', sizeof value);
    value[sizeof value - 1] = '\0';
    const std::string before = value;
    ASSERT_LE(c.capacity, sizeof value);

    const uint32_t rc = IniGetValue(file.c_str(), c.section, c.key, value, c.capacity);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.rc == SDR_OK)
        EXPECT_EQ(std::string(value), Expand(c.value)) << c.name;
    else
        EXPECT_EQ(std::string(value), before) << c.name << ": value written on failure";
}

INSTANTIATE_TEST_SUITE_P(Cases, IniTable, ::testing::ValuesIn(kIniCases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(Ini, ArgumentsAndMissingFile) {
    test::TempDir dir;
    const std::string file = dir.write("ztkdm.ini", "k=1\n");
    char value[16];
    EXPECT_EQ(IniGetValue(file.c_str(), nullptr, nullptr, value, sizeof value), SDR_LIB_INVALIDARG);
    EXPECT_EQ(IniGetValue(dir.file("absent.ini").c_str(), nullptr, "k", value, sizeof value),
              SDR_FILENOEXIST);
    EXPECT_EQ(IniMatchKey(nullptr, "k", value, sizeof value), SDR_LIB_INVALIDARG);
    EXPECT_EQ(IniMatchKey("k=1", nullptr, value, sizeof value), SDR_LIB_INVALIDARG);
}

TEST(Ini, ReadLineDropsSpacesNotTabsAndReportsEnd) {
    test::TempDir dir;
    std::FILE* f = std::fopen(dir.write("f", "   a b\n\t c\n").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char line[kIniLineMax + 1];
    ASSERT_EQ(IniReadLine(f, line), SDR_OK);
    EXPECT_STREQ(line, "a b");
    ASSERT_EQ(IniReadLine(f, line), SDR_OK);
    EXPECT_STREQ(line, "\t c");
    EXPECT_EQ(IniReadLine(f, line), SDR_FILEOFSERR);
    std::fclose(f);
}

TEST(Ini, ReadLineKeepsFirst1024BytesOfLongLine) {
    test::TempDir dir;
    std::FILE* f = std::fopen(dir.write("f", std::string(1500, 'z') + "\nnext\n").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char line[kIniLineMax + 1];
    ASSERT_EQ(IniReadLine(f, line), SDR_OK);
    EXPECT_EQ(std::string(line), std::string(1024, 'z'));
    ASSERT_EQ(IniReadLine(f, line), SDR_OK);
    EXPECT_STREQ(line, "next");
    std::fclose(f);
}

TEST(Ini, TrimDropsLeadingBlanksOnly) {
    char text[] = " \t x y \t";
    IniTrim(text);
    EXPECT_STREQ(text, "x y \t");
}

}  // namespace
}  // namespace ztkdm
