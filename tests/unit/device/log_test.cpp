#include "log.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "local_date.h"

namespace {

using ztkdm::test::LocalDate;

namespace fs = std::filesystem;

// The writer's functions take char* texts and only read them.
char* W(const std::string& s) { return const_cast<char*>(s.c_str()); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename());
    return names;
}

// The local time of t as an entry shows it.
std::string Stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The mark the writer puts after the module for the calling thread.
std::string Mark() {
    const uint32_t mark = static_cast<uint32_t>(getpid()) * 65536u +
                          static_cast<uint32_t>(pthread_self());
    return std::to_string(mark);
}

// An entry as it should read, its time written "TS" (see Stamped::Normalize).
std::string Entry(const std::string& module, const std::string& rest,
                  const std::string& mark = Mark()) {
    return "\n<TS><" + module + "><" + mark + "d>" + rest;
}

// Makes a fresh directory under /tmp from a template ending in XXXXXX.
std::string MakeTempDir(std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

class LogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir("/tmp/ztkdm_devlog_XXXXXX");
        ASSERT_FALSE(dir_.empty());
        name_ = fs::path(dir_).filename();
        Remove(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& p : cleanup_) fs::remove_all(p, ec);
    }

    void Remove(const std::string& path) { cleanup_.push_back(path); }

    std::string OtherDir() {
        std::string d = MakeTempDir("/tmp/ztkdm_devlog_other_XXXXXX");
        EXPECT_FALSE(d.empty());
        Remove(d);
        return d;
    }

    // The calls, recording the span of time their entries may carry.
    void Message(const char* path, const char* logFile, const char* module, int level,
                 const char* file, int line, unsigned code, const char* message) {
        Before();
        LogMessage_s(const_cast<char*>(path), const_cast<char*>(logFile),
                     const_cast<char*>(module), level, const_cast<char*>(file), line, code,
                     const_cast<char*>(message));
        last_ = std::time(nullptr);
    }
    void Data(const char* path, const char* logFile, const char* module, int level,
              const char* file, int line, const char* message, const unsigned char* bytes,
              unsigned length) {
        Before();
        LogData(const_cast<char*>(path), const_cast<char*>(logFile), const_cast<char*>(module),
                level, const_cast<char*>(file), line, const_cast<char*>(message),
                const_cast<unsigned char*>(bytes), length);
        last_ = std::time(nullptr);
    }

    // The file's text with each entry's time, when it is a second within
    // the calls made, written "TS"; a wrong or malformed time stays as it is.
    std::string Normalize(const std::string& text) const {
        std::set<std::string> stamps;
        for (std::time_t t = first_; t <= last_; ++t) stamps.insert(Stamp(t));
        std::string out;
        size_t at = 0;
        for (;;) {
            const size_t p = text.find("\n<", at);
            if (p == std::string::npos) break;
            out.append(text, at, p + 2 - at);
            at = p + 2;
            if (text.size() >= at + 20 && text[at + 19] == '>' &&
                stamps.count(text.substr(at, 19)) != 0) {
                out += "TS";
                at += 19;
            }
        }
        out.append(text, at, std::string::npos);
        return out;
    }
    std::string Logged(const std::string& path) const { return Normalize(ReadFile(path)); }

    // The dated names the calls made so far may have used.
    std::set<std::string> DatedNames(const std::string& module) const {
        return {module + "_" + LocalDate(first_) + ".log",
                module + "_" + LocalDate(last_) + ".log"};
    }

    std::string dir_;   // a fresh directory, /tmp/<name_>
    std::string name_;  // its name, the path text of the dated file names

private:
    void Before() {
        const std::time_t now = std::time(nullptr);
        if (first_ == -1) first_ = now;
        last_ = now;
    }
    std::time_t first_ = -1, last_ = -1;
    std::vector<std::string> cleanup_;
};

TEST_F(LogWriter, EmptyLogFileTextOpensTheDatedFileInTmpPath) {
    Message(name_.c_str(), "", "mod", 3, "f.c", 12, 5, "x");
    const std::set<std::string> names = Names(dir_);
    ASSERT_EQ(names.size(), 1u);
    const std::string file = *names.begin();
    EXPECT_TRUE(DatedNames("mod").count(file)) << file;
    EXPECT_EQ(Logged(dir_ + "/" + file), Entry("mod", "<Warning>x<5>(f.c:12)"));

    // A second entry is appended; the first ends without a line feed.
    Message(name_.c_str(), "", "mod", 6, "g.c", 7, 0, "y");
    if (Names(dir_).size() == 1) {  // unless the date changed in between
        EXPECT_EQ(Logged(dir_ + "/" + file),
                  Entry("mod", "<Warning>x<5>(f.c:12)") + Entry("mod", "<Trace>y(g.c:7)"));
    }
}

TEST_F(LogWriter, CallerFileNameIsTheWholeName) {
    const std::string file = dir_ + "/given.log";
    Message("no_such_directory_for_this_test", file.c_str(), "mod", 2, "f.c", 1, 0x10, "m");
    EXPECT_EQ(Names(dir_), std::set<std::string>{"given.log"});
    EXPECT_EQ(Logged(file), Entry("mod", "<Error>[0x00000010]m(f.c:1)"));
}

TEST_F(LogWriter, EachLevelHasItsFormat) {
    struct Case {
        int level;
        unsigned code;
        const char* rest;  // after the common prefix; "" writes nothing
    };
    const Case cases[] = {
        {1, 0x2A, "<Erit>[0x0000002a]msg(src.c:77)"},
        {2, 0x1000003, "<Error>[0x01000003]msg(src.c:77)"},
        {3, 5, "<Warning>msg<5>(src.c:77)"},
        {4, 0xFFFFFFFF, "<Info>msg(-1)(src.c:77)"},
        {5, 7, "<Debug>msg(7)(src.c:77)"},
        {6, 9, "<Trace>msg(src.c:77)"},
        {7, 1, ""},
        {0, 1, ""},
        {-1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string file = dir_ + "/level" + std::to_string(c.level) + ".log";
        Message(name_.c_str(), file.c_str(), "mod", c.level, "src.c", 77, c.code, "msg");
        // Every level creates the file, also when it writes nothing.
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(Logged(file), c.rest[0] == '\0' ? "" : Entry("mod", c.rest));
    }
}

TEST_F(LogWriter, DumpWritesSixteenBytesARow) {
    const std::string pad13(13 * 3, ' ');
    const std::string pad15(15 * 3, ' ');
    const std::string pad7(7 * 3, ' ');
    struct Case {
        const char* name;
        int level;  // ignored: the header is always of the Debug kind
        std::vector<unsigned char> bytes;
        std::string rows;
    };
    const Case cases[] = {
        {"empty", 7, {}, ""},
        {"three", 1, {0x41, 0x20, 0x7E}, "0000h   41 20 7E " + pad13 + " A.~\n"},
        {"nine", 5,
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'},
         "0000h   41 42 43 44 45 46 47 48  49 " + pad7 + " ABCDEFGHI\n"},
        {"seventeen", 0,
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
          0x0E, 0x0F, 0x10},
         "0000h   00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  ................\n"
         "0010h   10 " + pad15 + " .\n"},
        {"characters", 3,
         {0x20, 0x21, 0x7E, 0x7F, 0x80, 0xFF, '\n', 'a', 'z', '0', '9', '<', '%', 's', 0x1F,
          0x00},
         "0000h   20 21 7E 7F 80 FF 0A 61  7A 30 39 3C 25 73 1F 00  .!~....az09<%s..\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_ + "/" + c.name + ".log";
        const auto length = static_cast<unsigned>(c.bytes.size());
        Data("unused", file.c_str(), "mod", c.level, "d.c", 3, "buf", c.bytes.data(), length);
        EXPECT_EQ(Logged(file),
                  Entry("mod", "<Debug>buf(" + std::to_string(length) + ")(d.c:3)\n") + c.rows);
    }
}

TEST_F(LogWriter, DumpOffsetsCountOnInLowercaseHex) {
    const std::vector<unsigned char> bytes(0x1A1, 0xFF);
    const std::string file = dir_ + "/long.log";
    Data("unused", file.c_str(), "mod", 5, "d.c", 3, "buf", bytes.data(),
         static_cast<unsigned>(bytes.size()));
    const std::string header = Entry("mod", "<Debug>buf(417)(d.c:3)\n");
    const std::string text = Logged(file);
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
    std::vector<std::string> rows;
    for (size_t at = header.size(); at < text.size();) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        rows.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(rows.size(), 27u);
    const std::string full =
        " FF FF FF FF FF FF FF FF  FF FF FF FF FF FF FF FF  ................\n";
    EXPECT_EQ(rows[10], "00a0h  " + full);
    EXPECT_EQ(rows[25], "0190h  " + full);
    EXPECT_EQ(rows[26], "01a0h   FF " + std::string(45, ' ') + " .\n");
}

TEST_F(LogWriter, MissingDirectoryIsNotCreated) {
    const std::string absent = name_ + "/absent";
    Message(absent.c_str(), "", "mod", 6, "f.c", 1, 0, "m");
    const std::string given = dir_ + "/absent2/given.log";
    Message("unused", given.c_str(), "mod", 6, "f.c", 1, 0, "m");
    const unsigned char byte = 1;
    Data(absent.c_str(), "", "mod", 5, "f.c", 1, "m", &byte, 1);
    EXPECT_TRUE(Names(dir_).empty());
}

TEST_F(LogWriter, NewFileModeIsReadWriteForAllLessTheUmask) {
    for (const mode_t mask : {mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const std::string file = dir_ + "/mode" + std::to_string(mask) + ".log";
        const mode_t old = umask(mask);
        Message("unused", file.c_str(), "mod", 6, "f.c", 1, 0, "m");
        umask(old);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// Someone else under /tmp plants a link as the log file; the writer must not
// write through it, nor create the file it points to (folder links:
// log_folder_links_test.cpp).
TEST_F(LogWriter, SymbolicLinksAreNotFollowed) {
    const std::string other = OtherDir();
    const std::string target = other + "/target";

    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string path, logFile;
    };
    const auto linkDatedNames = [&](const std::string& to) {
        // Both dates the call may use (it might run across midnight).
        for (std::time_t t : {std::time(nullptr), std::time(nullptr) + 60}) {
            const std::string link = dir_ + "/mod_" + LocalDate(t) + ".log";
            fs::remove(link);
            fs::create_symlink(to, link);
        }
    };
    const Case cases[] = {
        {"dated file is a link to a file", [&] { linkDatedNames(target); }, name_, ""},
        {"dated file is a dangling link", [&] { linkDatedNames(other + "/created"); }, name_,
         ""},
        {"caller file is a link",
         [&] { fs::create_symlink(target, dir_ + "/given.log"); }, "unused",
         dir_ + "/given.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path(), ec);
        WriteFile(target, "keep");
        c.plant();

        const unsigned char byte = 0x41;
        Message(c.path.c_str(), c.logFile.c_str(), "mod", 6, "f.c", 1, 0, "m");
        Data(c.path.c_str(), c.logFile.c_str(), "mod", 5, "f.c", 1, "m", &byte, 1);

        EXPECT_EQ(ReadFile(target), "keep");
        EXPECT_EQ(Names(other), std::set<std::string>{"target"});
        for (const auto& e : fs::directory_iterator(dir_)) EXPECT_TRUE(fs::is_symlink(e.path()));
    }
}

// A text that does not fit the working texts logs nothing: no file under a
// shortened name, no write past a buffer (AddressSanitizer watches the asan
// build). Up to the limits the names work.
TEST_F(LogWriter, NamesThatDoNotFitLogNothing) {
    // /tmp/<249 characters>/ is the longest directory text (255).
    const std::string dir249 = MakeTempDir("/tmp/ztkdm_devlog_" + std::string(230, 'p') + "XXXXXX");
    Remove(dir249);
    ASSERT_EQ(dir249.size(), 5u + 249u);
    const std::string path249 = dir249.substr(5);
    // Its file name fits 299 characters with a module of 31, not of 32.
    const std::string module31(31, 'm'), module32(32, 'n');
    Message(path249.c_str(), "", module31.c_str(), 6, "f.c", 1, 0, "fits");
    Message(path249.c_str(), "", module32.c_str(), 6, "f.c", 1, 0, "too long");
    const std::set<std::string> names = Names(dir249);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(DatedNames(module31).count(*names.begin()));
    EXPECT_EQ(Logged(dir249 + "/" + *names.begin()), Entry(module31, "<Trace>fits(f.c:1)"));

    // /tmp/<250 characters>/ does not fit, though the directory exists.
    const std::string dir250 = MakeTempDir("/tmp/ztkdm_devlog_" + std::string(231, 'q') + "XXXXXX");
    Remove(dir250);
    ASSERT_EQ(dir250.size(), 5u + 250u);
    Message(dir250.substr(5).c_str(), "", "m", 6, "f.c", 1, 0, "too long");
    Data(dir250.substr(5).c_str(), "", "m", 5, "f.c", 1, "too long", nullptr, 0);
    EXPECT_TRUE(Names(dir250).empty());

    // A caller's file name of 299 characters is used, one of 300 is not.
    const auto nameOfLength = [&](char sub, size_t length) {
        const std::string d = dir_ + "/" + std::string(200, sub);
        fs::create_directory(d);
        return d + "/" + std::string(length - d.size() - 1, 'f');
    };
    const std::string name299 = nameOfLength('a', 299), name300 = nameOfLength('b', 300);
    ASSERT_EQ(name299.size(), 299u);
    ASSERT_EQ(name300.size(), 300u);
    Message("unused", name299.c_str(), "mod", 6, "f.c", 1, 0, "fits");
    Message("unused", name300.c_str(), "mod", 6, "f.c", 1, 0, "too long");
    EXPECT_EQ(Logged(name299), Entry("mod", "<Trace>fits(f.c:1)"));
    EXPECT_TRUE(Names(fs::path(name300).parent_path()).empty());

    // Far longer texts, for paths that do not exist, are refused as well.
    const std::string huge(5000, 'h');
    Message(huge.c_str(), "", "mod", 6, "f.c", 1, 0, "m");
    Message(name_.c_str(), "", huge.c_str(), 6, "f.c", 1, 0, "m");
    Message("unused", (dir_ + "/" + huge).c_str(), "mod", 6, "f.c", 1, 0, "m");
    Data(name_.c_str(), "", huge.c_str(), 5, "f.c", 1, "m", nullptr, 0);
    EXPECT_EQ(Names(dir_), (std::set<std::string>{std::string(200, 'a'), std::string(200, 'b')}));
}

TEST_F(LogWriter, LongTextsAreLoggedWhole) {
    const std::string big(10000, 'x');
    const std::string file = dir_ + "/long.log";
    Message("unused", file.c_str(), "mod", 6, "f.c", 1, 0, big.c_str());
    Message("unused", file.c_str(), big.c_str(), 4, big.c_str(), 2, 3, "m");
    const unsigned char bytes[] = {0x30, 0x31};
    Data("unused", file.c_str(), "mod", 5, "f.c", 4, big.c_str(), bytes, 2);
    EXPECT_EQ(Logged(file), Entry("mod", "<Trace>" + big + "(f.c:1)") +
                                Entry(big, "<Info>m(3)(" + big + ":2)") +
                                Entry("mod", "<Debug>" + big + "(2)(f.c:4)\n") + "0000h   30 31 " +
                                std::string(14 * 3, ' ') + " 01\n");
}

// A null text is taken as an empty one, a null buffer as an empty buffer.
TEST_F(LogWriter, NullArgumentsAreEmpty) {
    const std::string file = dir_ + "/null.log";
    Message(nullptr, file.c_str(), nullptr, 3, nullptr, 3, 5, nullptr);
    Data(nullptr, file.c_str(), nullptr, 5, nullptr, 4, nullptr, nullptr, 5);
    EXPECT_EQ(Logged(file), Entry("", "<Warning><5>(:3)") + Entry("", "<Debug>(0)(:4)\n"));

    // A null log-file text selects the dated name.
    Message(name_.c_str(), nullptr, "mod", 6, "f.c", 1, 0, "m");
    EXPECT_EQ(Names(dir_).size(), 2u);
    for (const auto& n : DatedNames("mod")) fs::remove(dir_ + "/" + n);
    EXPECT_EQ(Names(dir_), std::set<std::string>{"null.log"});

    // A null path text is the empty one: the file lies in /tmp itself.
    const std::string module = name_ + "_nullpath";
    Message(nullptr, nullptr, module.c_str(), 6, "f.c", 1, 0, "m");
    bool found = false;
    for (const auto& n : DatedNames(module)) {
        const std::string p = "/tmp/" + n;
        if (fs::is_regular_file(p)) {
            found = true;
            EXPECT_EQ(Logged(p), Entry(module, "<Trace>m(f.c:1)"));
        }
        Remove(p);
    }
    EXPECT_TRUE(found);
}

// Each entry goes out in one write, so entries of several threads never
// interleave inside one another, also entries longer than a stdio buffer.
TEST_F(LogWriter, EntriesOfThreadsStayWhole) {
    const std::string file = dir_ + "/threads.log";
    constexpr int kThreads = 8, kEntries = 40;
    std::vector<std::string> marks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            marks[t] = Mark();
            const std::string message(10000, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i)
                LogMessage_s(W("unused"), W(file), W("mod"), 6, W("t.c"), t, 0, W(message));
        });
    }
    for (auto& th : threads) th.join();

    const std::string text = ReadFile(file);
    std::vector<int> count(kThreads);
    size_t at = 0;
    while (at < text.size()) {
        const size_t next = text.find("\n<", at + 1);
        const std::string entry = text.substr(at, next == std::string::npos ? next : next - at);
        at = next == std::string::npos ? text.size() : next;
        // "\n<" + 19 characters of time + "><mod><"
        ASSERT_GT(entry.size(), 28u);
        const std::string rest = entry.substr(28);
        bool matched = false;
        for (int t = 0; t < kThreads && !matched; ++t) {
            if (rest == marks[t] + "d><Trace>" + std::string(10000, static_cast<char>('a' + t)) +
                            "(t.c:" + std::to_string(t) + ")") {
                matched = true;
                ++count[t];
            }
        }
        ASSERT_TRUE(matched) << entry.substr(0, 80);
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kEntries) << t;
}

}  // namespace
