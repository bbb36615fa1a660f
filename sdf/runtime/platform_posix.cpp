#include "platform.h"
#include "text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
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

bool MayFollowFolderLink(unsigned linkOwner, unsigned follower) {
    return linkOwner == 0 || linkOwner == follower;
}

namespace {

// The kernel's bound on the links one lookup follows.
constexpr int kMaxFolderLinks = 40;

// openat, again after a signal.
int OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenRoot(bool absolute) {
    return OpenAt(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int Refuse(int dirFd, int error) {
    ::close(dirFd);
    errno = error;
    return -1;
}

// Opens the folder (an O_PATH descriptor) walking its path one name at a
// time, every name opened without following a link. A link met anywhere on
// the path, not only the folder's own name, is judged by MayFollowFolderLink
// on the owner of the link's own descriptor, so what is judged is what is
// followed; its text then takes its place in the rest of the path ("/"
// restarts the walk at the root, ".." steps to the physical parent, as the
// kernel's walk does). A refused link gives EACCES, more than 40 links (a
// loop among them) ELOOP.
int OpenFolderTrustedLinks(const char* folder) {
    char rest[PATH_MAX];
    const size_t length = std::strlen(folder);
    if (length >= sizeof rest) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(rest, folder, length + 1);
    const unsigned follower = ::geteuid();
    int dirFd = OpenRoot(rest[0] == '/');
    if (dirFd < 0) return -1;
    int links = 0;
    size_t at = 0;
    for (;;) {
        while (rest[at] == '/') ++at;
        if (rest[at] == '\0') return dirFd;
        size_t end = at;
        while (rest[end] != '\0' && rest[end] != '/') ++end;
        char name[NAME_MAX + 1];
        if (end - at > NAME_MAX) return Refuse(dirFd, ENAMETOOLONG);
        std::memcpy(name, rest + at, end - at);
        name[end - at] = '\0';

        // A folder opened with O_DIRECTORY (which also mounts an automount
        // point); only a name that is no folder is looked at as a link.
        int next = OpenAt(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            ::close(dirFd);
            dirFd = next;
            at = end;
            continue;
        }
        if (errno != ENOTDIR && errno != ELOOP) return Refuse(dirFd, errno);
        next = OpenAt(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return Refuse(dirFd, errno);
        struct stat entry {};
        if (::fstat(next, &entry) != 0 || !S_ISLNK(entry.st_mode)) {
            ::close(next);
            return Refuse(dirFd, ENOTDIR);
        }
        int error = ++links > kMaxFolderLinks                       ? ELOOP
                    : !MayFollowFolderLink(entry.st_uid, follower) ? EACCES
                                                                   : 0;
        char target[PATH_MAX];
        const ssize_t n = error == 0 ? ::readlinkat(next, "", target, sizeof target) : -1;
        if (error == 0 && n < 0) error = errno;
        ::close(next);
        if (error != 0) return Refuse(dirFd, error);
        const size_t tail = std::strlen(rest + end);
        // A text that filled the buffer may have been cut.
        if (n == 0 || static_cast<size_t>(n) + tail >= sizeof rest)
            return Refuse(dirFd, n == 0 ? ENOENT : ENAMETOOLONG);
        // The link's text, then what followed its name (empty or from "/").
        std::memmove(rest + n, rest + end, tail + 1);
        std::memcpy(rest, target, static_cast<size_t>(n));
        at = 0;
        if (target[0] == '/') {
            ::close(dirFd);
            dirFd = OpenRoot(true);
            if (dirFd < 0) return -1;
        }
    }
}

}  // namespace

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
    const int folderFd = OpenFolderTrustedLinks(folder);
    if (folderFd < 0) return -1;
    // O_APPEND makes each write one atomic append, so lines of several
    // processes interleave whole. The file itself is never a link. O_NONBLOCK
    // keeps a FIFO from holding the open until a reader comes (with none the
    // open fails with ENXIO).
    const int fd = OpenAt(folderFd, base,
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        errno = openError;
        return -1;
    }
    // A regular file's writes ignore O_NONBLOCK, but a mandatory lock would
    // turn a wait into a lost line; the flag is cleared (a failure leaves it).
    // Anything else that opened (a FIFO with a reader, a terminal, /dev/null)
    // keeps it: a write that would wait fails with EAGAIN and the line is
    // lost, so a reader that stops reading never holds the process.
    struct stat file {};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

namespace {

// Holds SIGPIPE back on the calling thread while it lives: a write to a FIFO
// whose reader has gone then fails with EPIPE instead of ending the process.
// A SIGPIPE that write raised is taken off again, one already pending is
// left as it was.
class HoldBackSigpipe {
public:
    HoldBackSigpipe() {
        ::sigemptyset(&pipe_);
        ::sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        wasPending_ = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
    }
    ~HoldBackSigpipe() {
        if (!held_) return;
        if (raised_ && !wasPending_) {
            const int saved = errno;
            const timespec now{};
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
            errno = saved;
        }
        (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    HoldBackSigpipe(const HoldBackSigpipe&) = delete;
    HoldBackSigpipe& operator=(const HoldBackSigpipe&) = delete;

    // The write failed with `error`: EPIPE raised a SIGPIPE.
    void Failed(int error) { raised_ = error == EPIPE; }

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool wasPending_ = false;
    bool held_ = false;
    bool raised_ = false;
};

}  // namespace

bool WriteAll(int fd, const void* data, size_t length) {
    HoldBackSigpipe hold;
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            hold.Failed(errno);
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
