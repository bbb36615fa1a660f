#include "platform.h"
#include "text.h"

#include <cerrno>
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

bool AppendToFile(const char* path, const void* data, size_t length) {
    // O_APPEND makes each write one atomic append, so lines of several
    // processes interleave whole; O_NOFOLLOW refuses a planted link.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    bool ok = true;
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace ztkdm
