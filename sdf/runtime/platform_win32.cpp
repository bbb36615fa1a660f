#include "platform.h"
#include "text.h"

#include <cstring>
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
    // FILE_APPEND_DATA alone makes every write land at the end of the file.
    HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(h, data, static_cast<DWORD>(length), &written, nullptr);
    ::CloseHandle(h);
    return ok && written == length;
}

}  // namespace ztkdm
