#include "platform.h"
#include "text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ztkdm {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool LocalTimeNow(std::tm* out) {
    const std::time_t now = std::time(nullptr);
    return now != static_cast<std::time_t>(-1) && ::localtime_r(&now, out) != nullptr;
}

bool SystemDirectory(char* out, size_t capacity) { return CopyText(out, capacity, "/etc"); }

bool WindowsDirectory(char* out, size_t capacity) { return CopyText(out, capacity, "/var"); }

bool DefaultLogFolder(char* out, size_t capacity) {
    return CopyText(out, capacity, "/var/log/ztkdm/");
}

bool LocateConfigFile(char* out, size_t capacity) {
    if (::access("ztkdm.ini", R_OK) == 0) return CopyText(out, capacity, "ztkdm.ini");
    return CopyText(out, capacity, "/etc/ztkdm.ini");
}

int OpenAppendNoFollow(const char* path, unsigned mode) {
    char folder[PATH_MAX];
    const char* base = path;
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::memcpy(folder, ".", 2);
    } else {
        // A folder that does not fit is part of a path the system refuses too.
        const size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof folder) return -1;
        if (n == 0) {
            std::memcpy(folder, "/", 2);
        } else {
            std::memcpy(folder, path, n);
            folder[n] = '\0';
        }
        base = slash + 1;
    }
    const int folderFd = ::open(folder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return -1;
    // O_APPEND makes each write one atomic append, so lines of several
    // processes interleave whole.
    int fd;
    do {
        fd = ::openat(folderFd, base, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    ::close(folderFd);
    return fd;
}

bool WriteAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool AppendToFile(const char* path, const void* data, size_t length) {
    const int fd = OpenAppendNoFollow(path, 0640);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, data, length);
    ::close(fd);
    return ok;
}

}  // namespace ztkdm
