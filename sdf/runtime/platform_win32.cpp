#include "platform.h"
#include "text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <windows.h>

namespace ztkdm {
namespace {

// GetSystemDirectoryA/GetWindowsDirectoryA return the length without the
// terminator, or the needed size when the buffer is too small.
template <typename Getter>
bool QueryDirectory(Getter getter, char* out, size_t capacity) {
    char buffer[MAX_PATH + 1] = {};
    const UINT n = getter(buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return false;
    return CopyText(out, capacity, buffer);
}

// Puts the thread's last error back when the scope ends, so a caller that
// keeps an error code there still reads it after the call.
class KeepLastError {
public:
    KeepLastError() : saved_(::GetLastError()) {}
    ~KeepLastError() { ::SetLastError(saved_); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    const DWORD saved_;
};

// Closes the handle when the scope ends.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (open()) ::CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool open() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    const HANDLE h_;
};

// Bytes on the stack, or on the heap when more are needed; get() is null
// when that allocation fails.
template <size_t kLocal>
class Scratch {
public:
    explicit Scratch(size_t size)
        : data_(size <= kLocal ? local_ : new (std::nothrow) char[size]) {}
    ~Scratch() {
        if (data_ != local_) delete[] data_;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    char* get() const { return data_; }

private:
    char local_[kLocal];
    char* const data_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the folder part of a path: up to its last separator, which is
// kept only for a root ("C:\", "\"), or up to a drive's ":" ("C:name").
// 0 when the file is in the current directory.
size_t FolderLength(const char* path) {
    size_t end = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) end = i + 1;
    }
    if (end == 0 || path[end - 1] == ':') return end;
    size_t n = end - 1;
    while (n > 0 && IsSeparator(path[n - 1])) --n;
    return n == 0 || path[n - 1] == ':' ? n + 1 : n;
}

// Attributes of the object itself (the handles are opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so a junction, link or mount point shows as
// one); false if they cannot be read.
bool ReadAttributes(HANDLE h, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return false;
    *attributes = info.dwFileAttributes;
    return true;
}

bool IsPlainFolder(HANDLE h) {
    DWORD attributes = 0;
    return ReadAttributes(h, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A file on a disk: no device, pipe or console, no folder, no reparse point.
bool IsPlainFile(HANDLE h) {
    DWORD attributes = 0;
    return ::GetFileType(h) == FILE_TYPE_DISK && ReadAttributes(h, &attributes) &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                          FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::GetCurrentThreadId()); }

bool LocalTimeNow(std::tm* out) {
    const std::time_t now = std::time(nullptr);
    return now != static_cast<std::time_t>(-1) && ::localtime_s(out, &now) == 0;
}

bool SystemDirectory(char* out, size_t capacity) {
    return QueryDirectory(::GetSystemDirectoryA, out, capacity);
}

bool WindowsDirectory(char* out, size_t capacity) {
    return QueryDirectory(::GetWindowsDirectoryA, out, capacity);
}

bool DefaultLogFolder(char* out, size_t capacity) {
    // The system drive ("C:") of the Windows directory, then "\log\".
    char windows[MAX_PATH + 1];
    if (!WindowsDirectory(windows, sizeof windows) || std::strlen(windows) < 2) return false;
    char folder[8] = {windows[0], windows[1], '\\', 'l', 'o', 'g', '\\', '\0'};
    return CopyText(out, capacity, folder);
}

bool LocateConfigFile(char* out, size_t capacity) {
    if (::GetFileAttributesA("ztkdm.ini") != INVALID_FILE_ATTRIBUTES)
        return CopyText(out, capacity, "ztkdm.ini");
    char system[MAX_PATH + 1];
    if (!SystemDirectory(system, sizeof system)) return false;
    const size_t n = std::strlen(system);
    static const char kName[] = "\\ztkdm.ini";
    if (n + sizeof kName > capacity) return false;
    std::memcpy(out, system, n);
    std::memcpy(out + n, kName, sizeof kName);
    return true;
}

bool AppendToFile(const char* path, const void* data, size_t length) {
    const KeepLastError keep;
    if (path == nullptr || (data == nullptr && length != 0) || length > MAXDWORD) return false;

    // Text mode, as the C runtime's "a": each "\n" becomes "\r\n". The
    // whole text goes out in one write, so lines of several writers stay whole.
    const auto* text = static_cast<const char*>(data);
    const size_t newlines = static_cast<size_t>(std::count(text, text + length, '\n'));
    if (newlines > MAXDWORD - length) return false;
    const size_t total = length + newlines;
    Scratch<4096> converted(total);
    if (converted.get() == nullptr) return false;
    char* out = converted.get();
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') *out++ = '\r';
        *out++ = text[i];
    }

    // The folder first, held until the text is written: opened itself, never
    // what a junction or link there points to, and without delete sharing so
    // it cannot be renamed or replaced meanwhile (FILE_TRAVERSE makes the
    // handle count in the sharing checks; attribute access alone would not).
    const size_t folderLength = FolderLength(path);
    Scratch<MAX_PATH + 1> folderName(folderLength + 2);
    if (folderName.get() == nullptr) return false;
    std::memcpy(folderName.get(), path, folderLength);
    const bool current = folderLength == 0 || path[folderLength - 1] == ':';
    folderName.get()[folderLength] = current ? '.' : '\0';
    folderName.get()[folderLength + 1] = '\0';
    const DWORD itself = FILE_FLAG_OPEN_REPARSE_POINT;
    const FileHandle folder(::CreateFileA(folderName.get(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | itself,
                                          nullptr));
    if (!folder.open() || !IsPlainFolder(folder.get())) return false;

    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the
    // end of the file; FILE_READ_ATTRIBUTES lets the file's kind be checked.
    const FileHandle file(::CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | itself,
                                        nullptr));
    if (!file.open() || !IsPlainFile(file.get())) return false;
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file.get(), converted.get(), static_cast<DWORD>(total), &written, nullptr);
    return ok && written == total;
}

}  // namespace ztkdm
