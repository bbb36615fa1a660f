// A log folder reached through a symbolic link, and a log file that is no
// regular file, for every writer that opens its files through
// ztkdm::OpenAppendNoFollow: the SDF library's log, the Device binding's
// writer (the caller's file and the dated name under /tmp) and the BP
// provider's command trace in the working folder. A folder link is followed
// only when it is root's or the process's user's, wherever it sits; a FIFO
// as the file is never waited for: refused at once with no reader, given the
// lines with one, and what a reader that never reads leaves no room for is
// lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "local_date.h"
#include "log.h"
#include "platform/DAS.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "sdf.h"

namespace {

using ztkdm::test::LocalDate;

namespace fs = std::filesystem;

// Who owns the folder holding the link, and the link: the process's
// effective user, root, or one of two other users.
enum Role { kMe, kRoot, kOther, kThird };

// The file the writer opens in the link's target: a regular file it creates,
// or a FIFO with no reader, with a reader that reads, or with one that never
// reads.
enum FileKind { kRegular, kFifoNoReader, kFifoReading, kFifoStalled };

struct Row {
    const char* name;
    mode_t holderMode;
    Role holderOwner;
    Role linkOwner;
    bool earlier;   // the link is a folder before the last ("<link>/sub")
    bool relative;  // the link's text is "../target" rather than the full path
    bool followed;
    FileKind file;
};

constexpr mode_t kSharedMode = S_ISVTX | 0777;  // as /tmp

// The holder folder's mode and owner do not matter, only the link's owner.
const Row kRows[] = {
    {"root's link", 0755, kRoot, kRoot, false, false, true, kRegular},
    {"own link", 0755, kMe, kMe, false, true, true, kRegular},
    {"own link before the last folder, in another's sticky folder", kSharedMode, kOther, kMe,
     true, true, true, kRegular},
    // A process of root creating its file through /tmp/u/logs -> target.
    {"another's link in a folder that user owns", 0755, kOther, kOther, false, false, false,
     kRegular},
    {"another's link in a folder that user owns, before the last folder", 0755, kOther, kOther,
     true, true, false, kRegular},
    {"another's link in a group-writable folder", 0775, kOther, kThird, false, false, false,
     kRegular},
    {"another's link in the process's own folder", 0755, kMe, kOther, false, true, false,
     kRegular},
    {"another's link in a sticky world-writable folder of root (as /tmp)", kSharedMode, kRoot,
     kOther, false, false, false, kRegular},
    {"a sticky world-writable folder's owner's link", kSharedMode, kOther, kOther, false, false,
     false, kRegular},
    {"a FIFO with no reader as the file", 0755, kMe, kMe, false, false, true, kFifoNoReader},
    {"a FIFO with a reader as the file", 0755, kMe, kMe, false, false, true, kFifoReading},
    {"a FIFO whose reader never reads as the file", 0755, kMe, kMe, false, false, true,
     kFifoStalled},
};

// The writers, each given the folder its file goes in (under /tmp), with the
// names it may open there.
struct Writer {
    const char* name;
    std::function<void(const std::string& folder)> write;
    std::function<std::vector<std::string>(const std::string& folder)> files;
    // False for the BP trace: its folder is the working directory, entered
    // before the writer runs, so only the file itself is the writer's.
    bool walksFolder;
    const char* line;  // text of the line a call writes
};

const Writer kWriters[] = {
    {"SDF library log",
     [](const std::string& folder) {
         ASSERT_EQ(ztkdm::SetLogFileName((folder + "/ztkdm.log").c_str()), SDR_OK);
         ztkdm::LogMessage(1, "ztkdm", "a.cpp", 1, 1, "line");
         ztkdm::SetLogFileName("");
     },
     [](const std::string& folder) { return std::vector<std::string>{folder + "/ztkdm.log"}; },
     true, "<Error>[0x00000001]line(a.cpp:1)"},
    {"Device writer, caller's file",
     [](const std::string& folder) {
         const std::string file = folder + "/given.log";
         LogMessage_s(const_cast<char*>("unused"), const_cast<char*>(file.c_str()),
                      const_cast<char*>("mod"), 6, const_cast<char*>("f.c"), 1, 0,
                      const_cast<char*>("m"));
     },
     [](const std::string& folder) { return std::vector<std::string>{folder + "/given.log"}; },
     true, "<Trace>m(f.c:1)"},
    {"Device writer, dated name under /tmp",
     [](const std::string& folder) {
         ASSERT_EQ(folder.rfind("/tmp/", 0), 0u);
         const std::string path = folder.substr(5);
         const unsigned char byte = 0x41;
         LogData(const_cast<char*>(path.c_str()), nullptr, const_cast<char*>("mod"), 5,
                 const_cast<char*>("f.c"), 1, const_cast<char*>("m"),
                 const_cast<unsigned char*>(&byte), 1);
     },
     [](const std::string& folder) {
         // Both dates the call may use (it might run across midnight).
         const std::time_t now = std::time(nullptr);
         std::vector<std::string> names{folder + "/mod_" + LocalDate(now) + ".log"};
         const std::string later = folder + "/mod_" + LocalDate(now + 60) + ".log";
         if (later != names[0]) names.push_back(later);
         return names;
     },
     true, "<Debug>m(1)(f.c:1)\n0000h   41 "},
    {"BP command trace in the working folder",
     [](const std::string& folder) {
         const fs::path previous = fs::current_path();
         fs::current_path(folder);
         char request[bp::kTraceLineSize];
         const uint8_t frame[4] = {0x6A, 0x88, 0, 0};
         LogRequest(request, frame, sizeof frame, false);
         LogResponse(request, frame, sizeof frame, false, false);
         fs::current_path(previous);
     },
     [](const std::string& folder) { return std::vector<std::string>{folder + "/QKDRCMD.txt"}; },
     false, " 6A 88 00 00\n{{- "},
};

// Two users other than the process's.
uid_t OtherUid(Role role) {
    const uid_t me = ::geteuid();
    std::vector<uid_t> others;
    for (uid_t u : {65534u, 65533u, 65532u})
        if (u != me) others.push_back(u);
    return role == kOther ? others[0] : others[1];
}
uid_t Uid(Role role) {
    if (role == kMe) return ::geteuid();
    return role == kRoot ? 0 : OtherUid(role);
}

// Runs f in a child process and gives its exit code, or -1 when the child
// did not exit by itself: one still inside f after a few seconds (waiting
// for a FIFO's reader) is ended by its own alarm, so such a writer fails
// the row instead of holding up the test.
int InChild(const std::function<int()>& f) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        ::alarm(5);
        ::_exit(f());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogFolderLinks : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ztkdm_loglinks_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        target_ = root_ + "/target";
        fs::create_directories(target_ + "/sub");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The row's folder and link, owned as the row says; false when the owners
    // cannot be given (no right to chown, or a user namespace that maps no
    // other user).
    bool Plant(size_t index, const Row& row, std::string* logFolder) {
        const std::string holder = root_ + "/" + std::to_string(index);
        const std::string link = holder + "/link";
        fs::create_directory(holder);
        EXPECT_EQ(::chmod(holder.c_str(), row.holderMode), 0);
        EXPECT_EQ(::symlink(row.relative ? "../target" : target_.c_str(), link.c_str()), 0);
        *logFolder = row.earlier ? link + "/sub" : link;
        return ::chown(holder.c_str(), Uid(row.holderOwner), static_cast<gid_t>(-1)) == 0 &&
               ::lchown(link.c_str(), Uid(row.linkOwner), static_cast<gid_t>(-1)) == 0;
    }

    // Empties the folder the row's link leads to; true when a writer put a
    // file in it.
    bool Written(const Row& row) const {
        bool any = false;
        for (const auto& e : fs::directory_iterator(target_ + (row.earlier ? "/sub" : ""))) {
            if (e.path().filename() == "sub") continue;
            any = true;
            fs::remove(e.path());
        }
        return any;
    }

    // The writer's files are FIFOs of the row's kind. The calls run in a
    // child with its standard output on /dev/null (the BP trace echoes its
    // line there), so a writer that waits on the FIFO fails the row instead
    // of hanging: with no reader one call must come back at once, the FIFO
    // left as it was; with a reader one call sends its line down; with a
    // reader that never reads 3000 calls come back (more than the pipe
    // holds: the lines that do not fit are lost) and the pipe holds lines.
    void ExpectFifo(const Writer& w, const std::string& folder, FileKind kind) const {
        const std::vector<std::string> files = w.files(folder);
        for (const std::string& f : files) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
        std::vector<int> readers;
        if (kind != kFifoNoReader) {
            for (const std::string& f : files) {
                readers.push_back(::open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                ASSERT_GE(readers.back(), 0);
            }
        }
        const int calls = kind == kFifoStalled ? 3000 : 1;
        EXPECT_EQ(InChild([&] {
                      const int null = ::open("/dev/null", O_WRONLY);
                      if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 100;
                      for (int i = 0; i < calls; ++i) w.write(folder);
                      return 0;
                  }),
                  0)
            << "the writer waited on the FIFO";

        std::string got;
        for (const int r : readers) {
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(r, chunk, sizeof chunk)) > 0)
                got.append(chunk, static_cast<size_t>(n));
            ::close(r);
        }
        if (kind != kFifoNoReader) {
            EXPECT_NE(got.find(w.line), std::string::npos) << "no line went down the FIFO";
        }
        for (const std::string& f : files) {
            struct stat st {};
            EXPECT_EQ(::lstat(f.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            fs::remove(f);
        }
    }

    std::string root_, target_;
};

TEST_F(LogFolderLinks, FollowedOnlyWhenRootsOrOwnAndAFifoNeverWaitedFor) {
    size_t byRule = 0;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        std::string folder;
        if (Plant(i, row, &folder)) {
            for (const Writer& w : kWriters) {
                SCOPED_TRACE(w.name);
                if (row.file != kRegular) {
                    ExpectFifo(w, folder, row.file);
                } else if (w.walksFolder) {
                    w.write(folder);
                    EXPECT_EQ(Written(row), row.followed);
                }
            }
            continue;
        }
        // Files cannot be given to another user here (not root, or a user
        // namespace that maps no other user): the row's owners are judged by
        // the rule the walk applies.
        ASSERT_TRUE(errno == EPERM || errno == EINVAL) << std::strerror(errno);
        ASSERT_FALSE(Uid(row.holderOwner) == ::geteuid() && Uid(row.linkOwner) == ::geteuid());
        EXPECT_EQ(ztkdm::MayFollowFolderLink(Uid(row.linkOwner), ::geteuid()), row.followed);
        ++byRule;
    }
    if (byRule != 0)
        std::printf("[ note     ] %zu rows with other users' files judged by the rule alone\n",
                    byRule);
}

// Each refusal of the open has its own error: a link loop or too many links
// ELOOP, another user's link EACCES, a FIFO with no reader as the file
// ENXIO. What opens is blocking when it is a regular file and left
// non-blocking otherwise (a FIFO with a reader, a terminal, a device). Each
// open runs in a child, which reports the error as its exit code.
TEST_F(LogFolderLinks, EachRefusalHasItsError) {
    const std::string dir = root_ + "/errors";
    fs::create_directory(dir);
    // Own links "<n>_0" -> "<n>_1" -> ... -> "<n>_<n-1>" -> target.
    const auto chain = [&](int n) {
        const std::string name = dir + "/" + std::to_string(n) + "_";
        for (int i = 0; i < n; ++i) {
            const std::string to =
                i + 1 < n ? std::to_string(n) + "_" + std::to_string(i + 1) : target_;
            EXPECT_EQ(::symlink(to.c_str(), (name + std::to_string(i)).c_str()), 0);
        }
        return name + "0/x.log";
    };
    const std::string fifo = dir + "/fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string readFifo = dir + "/read.log";
    ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
    const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // A terminal: the other side of a pseudo-terminal, where one can be had.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* pts = terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0
                          ? ::ptsname(terminal)
                          : nullptr;
    ASSERT_EQ(::symlink("loop_b", (dir + "/loop_a").c_str()), 0);
    ASSERT_EQ(::symlink("loop_a", (dir + "/loop_b").c_str()), 0);

    struct Case {
        const char* name;
        std::string path;
        int error;  // 0: opens
        bool nonBlocking;
    };
    std::vector<Case> cases = {
        {"40 links", chain(40), 0, false},
        {"41 links", chain(41), ELOOP, false},
        {"a loop of links", dir + "/loop_a/x.log", ELOOP, false},
        {"a FIFO with no reader", fifo, ENXIO, false},
        {"a FIFO with a reader", readFifo, 0, true},
        {"a device", "/dev/null", 0, true},
    };
    if (pts != nullptr) cases.push_back({"a terminal", pts, 0, true});
    // An exit code no errno value takes: opened, but blocking where it should
    // not be or the other way round.
    constexpr int kWrongMode = 255;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InChild([&] {
                      const int fd = ztkdm::OpenAppendNoFollow(c.path.c_str(), 0600);
                      if (fd < 0) return errno;
                      const bool nonBlocking = (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
                      ::close(fd);
                      return nonBlocking == c.nonBlocking ? 0 : kWrongMode;
                  }),
                  c.error)
            << std::strerror(c.error);
    }
    ::close(reader);
    if (terminal >= 0) ::close(terminal);

    // Another user's link, where a link can be given to one.
    const std::string theirs = dir + "/theirs";
    ASSERT_EQ(::symlink(target_.c_str(), theirs.c_str()), 0);
    if (::lchown(theirs.c_str(), OtherUid(kOther), static_cast<gid_t>(-1)) == 0) {
        EXPECT_EQ(ztkdm::OpenAppendNoFollow((theirs + "/x.log").c_str(), 0600), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // The descriptor of a regular file blocks as any other: no O_NONBLOCK left.
    const int own = ztkdm::OpenAppendNoFollow((dir + "/own.log").c_str(), 0600);
    ASSERT_GE(own, 0);
    EXPECT_EQ(::fcntl(own, F_GETFL) & O_NONBLOCK, 0);
    ::close(own);
}

// A FIFO's reader may leave between the open and the write: the write then
// fails (the line is lost) and leaves no SIGPIPE to end the process, whether
// the caller lets SIGPIPE through or holds it back; the caller's mask stays
// as it was, and a SIGPIPE it already had pending stays pending.
TEST(LogPipeWriter, AReaderThatLeftLosesTheLineNotTheProcess) {
    struct Case {
        const char* name;
        bool blocked;  // the caller holds SIGPIPE back
        bool pending;  // ... and has one pending already
    };
    const Case cases[] = {
        {"SIGPIPE let through", false, false},
        {"SIGPIPE held back", true, false},
        {"SIGPIPE held back and already pending", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InChild([&] {
                      int ends[2];
                      if (::pipe2(ends, O_CLOEXEC) != 0) return 100;
                      ::close(ends[0]);
                      ::signal(SIGPIPE, SIG_DFL);
                      sigset_t pipeOnly;
                      ::sigemptyset(&pipeOnly);
                      ::sigaddset(&pipeOnly, SIGPIPE);
                      if (c.blocked) ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
                      if (c.pending) ::raise(SIGPIPE);
                      if (ztkdm::WriteAll(ends[1], "x", 1)) return 1;
                      sigset_t mask, pending;
                      ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                      ::sigpending(&pending);
                      if ((::sigismember(&mask, SIGPIPE) == 1) != c.blocked) return 2;
                      if ((::sigismember(&pending, SIGPIPE) == 1) != c.pending) return 3;
                      return 0;
                  }),
                  0)
            << "-1: ended by a signal; 1: written; 2: mask changed; 3: pending changed";
    }
}

}  // namespace
