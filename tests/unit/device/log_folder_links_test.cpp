// A log folder reached through a symbolic link, for every writer that opens
// its files through ztkdm::OpenAppendNoFollow: the SDF library's log and the
// Device binding's writer (the caller's file and the dated name under /tmp).
// A link in a sticky world-writable folder is followed only when it is the
// process's user's or that folder's owner's; every other link is followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "log.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "sdf.h"

namespace {

namespace fs = std::filesystem;

// Who owns the folder holding the link, and the link: the process's
// effective user, or one of two other users.
enum Role { kMe, kOther, kThird };

struct Row {
    const char* name;
    mode_t holderMode;
    Role holderOwner;
    Role linkOwner;
    bool earlier;   // the link is a folder before the last ("<link>/sub")
    bool relative;  // the link's text is "../target" rather than the full path
    bool followed;
};

constexpr mode_t kSharedMode = S_ISVTX | 0777;  // as /tmp

const Row kRows[] = {
    {"own folder", 0755, kMe, kMe, false, false, true},
    {"own folder, relative text", 0755, kMe, kMe, false, true, true},
    {"group-writable folder, another's link", 0775, kOther, kThird, false, false, true},
    {"world-writable folder without sticky bit", 0777, kOther, kThird, false, false, true},
    {"sticky folder, a third user's link", kSharedMode, kOther, kThird, false, false, false},
    {"sticky folder, a third user's link before the last folder", kSharedMode, kOther, kThird,
     true, false, false},
    // As root following a link another user made in /tmp.
    {"sticky folder of the process's user, another's link", kSharedMode, kMe, kOther, false,
     false, false},
    {"sticky folder, the process's user's link", kSharedMode, kOther, kMe, false, false, true},
    {"sticky folder, its owner's link", kSharedMode, kOther, kOther, false, false, true},
    {"own sticky folder, own link before the last folder", kSharedMode, kMe, kMe, true, true,
     true},
};

// The writers, each given the folder its file goes in (under /tmp).
struct Writer {
    const char* name;
    std::function<void(const std::string& folder)> write;
};

const Writer kWriters[] = {
    {"SDF library log",
     [](const std::string& folder) {
         ASSERT_EQ(ztkdm::SetLogFileName((folder + "/ztkdm.log").c_str()), SDR_OK);
         ztkdm::LogMessage(1, "ztkdm", "a.cpp", 1, 1, "line");
         ztkdm::SetLogFileName("");
     }},
    {"Device writer, caller's file",
     [](const std::string& folder) {
         const std::string file = folder + "/given.log";
         LogMessage_s(const_cast<char*>("unused"), const_cast<char*>(file.c_str()),
                      const_cast<char*>("mod"), 6, const_cast<char*>("f.c"), 1, 0,
                      const_cast<char*>("m"));
     }},
    {"Device writer, dated name under /tmp",
     [](const std::string& folder) {
         ASSERT_EQ(folder.rfind("/tmp/", 0), 0u);
         const std::string path = folder.substr(5);
         const unsigned char byte = 0x41;
         LogData(const_cast<char*>(path.c_str()), nullptr, const_cast<char*>("mod"), 5,
                 const_cast<char*>("f.c"), 1, const_cast<char*>("m"),
                 const_cast<unsigned char*>(&byte), 1);
     }},
};

// Two users other than the process's.
uid_t OtherUid(Role role) {
    const uid_t me = ::geteuid();
    std::vector<uid_t> others;
    for (uid_t u : {65534u, 65533u, 65532u})
        if (u != me) others.push_back(u);
    return role == kOther ? others[0] : others[1];
}
uid_t Uid(Role role) { return role == kMe ? ::geteuid() : OtherUid(role); }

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

    std::string root_, target_;
};

TEST_F(LogFolderLinks, FollowedUnlessPlantedInASharedFolder) {
    size_t byRule = 0;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        std::string folder;
        if (Plant(i, row, &folder)) {
            for (const Writer& w : kWriters) {
                SCOPED_TRACE(w.name);
                w.write(folder);
                EXPECT_EQ(Written(row), row.followed);
            }
            continue;
        }
        // Files cannot be given to another user here (not root, or a user
        // namespace that maps no other user): the row's owners are judged by
        // the rule the walk applies.
        ASSERT_TRUE(errno == EPERM || errno == EINVAL) << std::strerror(errno);
        ASSERT_FALSE(row.holderOwner == kMe && row.linkOwner == kMe);
        EXPECT_EQ(ztkdm::MayFollowFolderLink(row.holderMode, Uid(row.holderOwner),
                                             Uid(row.linkOwner), ::geteuid()),
                  row.followed);
        ++byRule;
    }
    if (byRule != 0)
        std::printf("[ note     ] %zu rows with other users' files judged by the rule alone\n",
                    byRule);
}

}  // namespace
