// File appends on Windows: text lines with CRLF in one write, at the end of
// what is there, never through a reparse point (the file or its folder), the
// folder held against renames until the append is done, and the caller's
// last error kept on every path.
//
// Wine 8.0 cannot make a reparse point: CreateSymbolicLinkA reports success
// and creates nothing, FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED,
// and a unix symbolic link in the prefix is followed, its handle showing the
// target's attributes. So this program replaces its own import slot of
// GetFileInformationByHandle: the objects a test marks (by volume and file
// index, as a real reparse point is a property of the object) report
// FILE_ATTRIBUTE_REPARSE_POINT. The WriteFile slot is replaced too, to count
// the writes and to act while one is under way.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/log.h"
#include "runtime/platform.h"
#include "sdf.h"
#include "import_slots.h"
#include "temp_dir.h"

extern "C" {
extern decltype(&GetFileInformationByHandle) g_fileInformationSlot
    ZT_IMPORT_SLOT(GetFileInformationByHandle, 8);
extern decltype(&WriteFile) g_writeFileSlot ZT_IMPORT_SLOT(WriteFile, 20);
}

namespace ztkdm {
namespace {

using FileId = std::tuple<DWORD, DWORD, DWORD>;

decltype(&GetFileInformationByHandle) g_realFileInformation;
decltype(&WriteFile) g_realWriteFile;

// One test thread drives the replacements: no lock, which could also change
// the last error a call is about to report.
struct Hooks {
    std::vector<FileId> reparsePoints;
    std::vector<DWORD> writes;
    std::function<void()> duringWrite;
};

Hooks& H() {
    static Hooks* hooks = new Hooks;
    return *hooks;
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

BOOL WINAPI ReportingFileInformation(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    if (!g_realFileInformation(h, info)) return FALSE;
    for (const FileId& id : H().reparsePoints) {
        if (id == IdOf(*info)) info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return TRUE;
}

BOOL WINAPI CountingWriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD written,
                              LPOVERLAPPED overlapped) {
    H().writes.push_back(length);
    if (H().duringWrite) {
        const DWORD error = ::GetLastError();
        H().duringWrite();
        ::SetLastError(error);
    }
    return g_realWriteFile(h, buffer, length, written, overlapped);
}

// The volume and file index of a file or folder, read past the replacement.
FileId IdOfPath(const std::string& path) {
    const HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    EXPECT_TRUE(g_realFileInformation(h, &info)) << path;
    ::CloseHandle(h);
    return IdOf(info);
}

// A value no call here would set by itself.
constexpr DWORD kCallersError = 0x2A51F00D;

class AppendWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] {
            test::ReplaceImportSlot(&g_fileInformationSlot, &ReportingFileInformation,
                                    &g_realFileInformation);
            test::ReplaceImportSlot(&g_writeFileSlot, &CountingWriteFile, &g_realWriteFile);
        });
        H() = Hooks{};
    }
    void TearDown() override { H() = Hooks{}; }

    static void MarkReparsePoint(const std::string& path) {
        H().reparsePoints.push_back(IdOfPath(path));
    }
    static bool Append(const std::string& path, const std::string& text) {
        return AppendToFile(path.c_str(), text.data(), text.size());
    }
    // No handle of the call is left open: the file opens without sharing.
    static bool OpensExclusively(const std::string& path) {
        const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(h);
        return true;
    }

    test::TempDir dir_;
};

TEST_F(AppendWin32, TextLinesGetCrlfInOneWrite) {
    const struct {
        const char* name;
        std::string text;
        std::string file;
    } cases[] = {
        {"empty", "", ""},
        {"no line break", "abc", "abc"},
        {"log line", "\n<2026-01-05 07:08:09><ztkdm>x", "\r\n<2026-01-05 07:08:09><ztkdm>x"},
        {"trace lines", "{{+ 00 51\n{{- 00 00\n", "{{+ 00 51\r\n{{- 00 00\r\n"},
        {"breaks only", "\n\n\n", "\r\n\r\n\r\n"},
        // As the C runtime's text mode: a "\r" already there stays.
        {"carriage return kept", "a\r\nb", "a\r\r\nb"},
        {"zero byte", std::string("a\0\nb", 4), std::string("a\0\r\nb", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(std::string(c.name) + ".txt");
        H().writes.clear();
        ASSERT_TRUE(Append(path, c.text));
        EXPECT_EQ(test::TempDir::read(path), c.file);
        EXPECT_EQ(H().writes, std::vector<DWORD>{static_cast<DWORD>(c.file.size())});
    }
}

// Past the stack buffer the converted text is still one write.
TEST_F(AppendWin32, LongTextIsStillOneWrite) {
    std::string text, file;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "line " + std::to_string(i);
        text += line + "\n";
        file += line + "\r\n";
    }
    const std::string path = dir_.file("long.txt");
    ASSERT_TRUE(Append(path, text));
    EXPECT_EQ(test::TempDir::read(path), file);
    EXPECT_EQ(H().writes, std::vector<DWORD>{static_cast<DWORD>(file.size())});
}

TEST_F(AppendWin32, AppendsLandAtTheEndOfWhatIsThere) {
    const std::string path = dir_.write("existing.txt", "first\r\nno break yet");
    ASSERT_TRUE(Append(path, "\nsecond\n"));
    ASSERT_TRUE(Append(path, "third\n"));
    EXPECT_EQ(test::TempDir::read(path), "first\r\nno break yet\r\nsecond\r\nthird\r\n");
    EXPECT_TRUE(OpensExclusively(path));
}

// The caller's last error, on success and on each refusal.
TEST_F(AppendWin32, CallersLastErrorSurvives) {
    const std::string folder = dir_.file("folder");
    std::filesystem::create_directory(folder);
    const std::string marked = dir_.write("marked.txt", "");
    const struct {
        const char* name;
        std::string path;
        bool appended;
    } cases[] = {
        {"new file", dir_.file("new.txt"), true},
        {"existing file", dir_.write("old.txt", "x"), true},
        {"missing folder", dir_.file("missing\\new.txt"), false},
        {"a folder", folder, false},
        {"a device", "NUL", false},
        {"reparse point", marked, false},
        {"empty name", "", false},
    };
    MarkReparsePoint(marked);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(kCallersError);
        EXPECT_EQ(Append(c.path, "line\n"), c.appended);
        EXPECT_EQ(::GetLastError(), kCallersError);
    }
    ::SetLastError(kCallersError);
    EXPECT_FALSE(AppendToFile(nullptr, "x", 1));
    EXPECT_EQ(::GetLastError(), kCallersError);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

// A file that is a reparse point, or one in a folder that is one, gets
// nothing, and no handle of the call stays open.
TEST_F(AppendWin32, NothingThroughAReparsePoint) {
    const std::string sub = dir_.file("sub");
    std::filesystem::create_directory(sub);
    const std::string fileInSub = sub + "\\kept.txt";
    {
        SCOPED_TRACE("the file");
        const std::string path = dir_.write("link.txt", "before\r\n");
        MarkReparsePoint(path);
        EXPECT_FALSE(Append(path, "must not land\n"));
        EXPECT_EQ(test::TempDir::read(path), "before\r\n");
        EXPECT_TRUE(OpensExclusively(path));
    }
    {
        SCOPED_TRACE("the folder, the file there already");
        dir_.write("sub\\kept.txt", "before\r\n");
        MarkReparsePoint(sub);
        EXPECT_FALSE(Append(fileInSub, "must not land\n"));
        EXPECT_EQ(test::TempDir::read(fileInSub), "before\r\n");
        EXPECT_TRUE(OpensExclusively(sub));
    }
    {
        SCOPED_TRACE("the folder, no file yet");
        const std::string path = sub + "\\new.txt";
        EXPECT_FALSE(Append(path, "must not land\n"));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(H().writes.empty());
}

// A name without a folder part is in the current directory, checked as ".".
TEST_F(AppendWin32, BareNameChecksTheCurrentDirectory) {
    char saved[MAX_PATH + 1];
    ASSERT_NE(::GetCurrentDirectoryA(sizeof saved, saved), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryA(dir_.path().string().c_str()));
    EXPECT_TRUE(Append("bare.txt", "here\n"));
    EXPECT_TRUE(Append("C:bare.txt", "and here\n"));
    MarkReparsePoint(dir_.path().string());
    EXPECT_FALSE(Append("bare.txt", "not here\n"));
    EXPECT_FALSE(Append("C:bare.txt", "nor here\n"));
    ASSERT_TRUE(::SetCurrentDirectoryA(saved));
    EXPECT_EQ(test::TempDir::read(dir_.file("bare.txt")), "here\r\nand here\r\n");
}

// While the line is written the folder cannot be renamed away; once the
// call returns it can.
TEST_F(AppendWin32, FolderIsHeldUntilTheAppendIsDone) {
    const std::string folder = dir_.file("held");
    const std::string moved = dir_.file("moved");
    std::filesystem::create_directory(folder);
    BOOL movedDuringWrite = TRUE;
    DWORD moveError = 0;
    H().duringWrite = [&] {
        movedDuringWrite = ::MoveFileA(folder.c_str(), moved.c_str());
        moveError = ::GetLastError();
    };
    EXPECT_TRUE(Append(folder + "\\x.txt", "line\n"));
    EXPECT_FALSE(movedDuringWrite);
    EXPECT_EQ(moveError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    H().duringWrite = nullptr;
    EXPECT_TRUE(::MoveFileA(folder.c_str(), moved.c_str()));
    EXPECT_EQ(test::TempDir::read(moved + "\\x.txt"), "line\r\n");
}

// Through the library's log writer: a log folder that is a reparse point
// gets no line.
TEST_F(AppendWin32, LogWriterRefusesAReparseFolder) {
    const std::string folder = dir_.file("log");
    std::filesystem::create_directory(folder);
    const std::string file = folder + "\\ztkdm.log";
    ASSERT_EQ(SetLogFileName(file.c_str()), SDR_OK);
    LogMessage(1, "ztkdm", "a.cpp", 1, 1, "first");
    MarkReparsePoint(folder);
    LogMessage(1, "ztkdm", "a.cpp", 2, 1, "second");
    SetLogFileName("");
    const std::string text = test::TempDir::read(file);
    EXPECT_EQ(text.rfind("\r\n<", 0), 0u) << text;
    EXPECT_NE(text.find("first"), std::string::npos) << text;
    EXPECT_EQ(text.find("second"), std::string::npos) << text;
}

}  // namespace
}  // namespace ztkdm
