// The C library's entry points that reach a device node. A program that
// loads this library ahead of the C library (LD_PRELOAD, or as a shared
// library it was linked with) calls these instead; each answers for the
// driver's own paths and descriptors and passes everything else to the
// next definition, the C library's (or a sanitizer's in front of it).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "driver.h"
#include "fpgasim.h"
#include "real.h"

namespace {

// The next definitions, resolved at load (dlsym may allocate), so that a
// call passed through allocates nothing and takes no lock: a virtual
// machine opens, writes and closes from any thread, in signal handlers too.
// A call that comes before the constructor ran (another preloaded library's
// constructor) resolves its own entry.
enum NextFn {
    kOpen, kOpen64, kOpenat, kOpenat64, kOpen2, kOpen64_2, kOpenat2, kOpenat64_2,
    kClose, kWrite, kIoctl, kDup2, kDup3, kNextCount
};
constexpr const char* kNextNames[kNextCount] = {
    "open", "open64", "openat", "openat64", "__open_2", "__open64_2", "__openat_2",
    "__openat64_2", "close", "write", "ioctl", "dup2", "dup3"};
std::atomic<void*> nextFns[kNextCount];

void* NextOf(NextFn fn) {
    void* next = nextFns[fn].load(std::memory_order_acquire);
    if (next == nullptr) {
        next = ::dlsym(RTLD_NEXT, kNextNames[fn]);
        nextFns[fn].store(next, std::memory_order_release);
    }
    return next;
}

__attribute__((constructor(101))) void ResolveNext() {
    for (int fn = 0; fn < kNextCount; ++fn) NextOf(static_cast<NextFn>(fn));
}

#define FPGASIM_NEXT(type, fn)                                   \
    const auto next = reinterpret_cast<type>(NextOf(fn));        \
    if (next == nullptr) {                                       \
        errno = ENOSYS;                                          \
        return -1;                                               \
    }

// Descriptors that are or once were nodes, one bit each: a call on any other
// descriptor goes straight to the next definition, without the driver's
// lock (which a delayed frame holds) and without allocating. A bit is never
// cleared, as the number may be a node again by the time it would be: the
// driver, under its lock, knows whether it is one now. Numbers beyond the
// bits always ask the driver.
constexpr int kTrackedDescriptors = 65536;
std::atomic<uint64_t> maybeNode[kTrackedDescriptors / 64];

bool MaybeNode(int fd) {
    if (fd < 0) return false;
    if (fd >= kTrackedDescriptors) return true;
    return ((maybeNode[fd / 64].load(std::memory_order_acquire) >> (fd % 64)) & 1u) != 0;
}

void MarkNode(int fd) {
    if (fd >= 0 && fd < kTrackedDescriptors)
        maybeNode[fd / 64].fetch_or(uint64_t{1} << (fd % 64), std::memory_order_release);
}

int OpenNode(const char* path) {
    const int fd = fpgasim::OpenNode(path);
    MarkNode(fd);
    return fd;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

namespace fpgasim::real {

int open(const char* path, int flags, mode_t mode) {
    FPGASIM_NEXT(OpenFn, kOpen);
    return next(path, flags, mode);
}

int close(int fd) {
    FPGASIM_NEXT(CloseFn, kClose);
    return next(fd);
}

ssize_t write(int fd, const void* data, size_t length) {
    FPGASIM_NEXT(WriteFn, kWrite);
    return next(fd, data, length);
}

int dup3(int from, int to, int flags) {
    if (flags == 0) {  // dup2's meaning: also for equal numbers
        FPGASIM_NEXT(Dup2Fn, kDup2);
        return next(from, to);
    }
    FPGASIM_NEXT(Dup3Fn, kDup3);
    return next(from, to, flags);
}

}  // namespace fpgasim::real

// The open family: glibc's plain and 64-bit names, and the checked forms
// that _FORTIFY_SOURCE builds call. The mode is read only when the flags
// say that one was passed.
#define FPGASIM_OPEN(name, fn)                                              \
    extern "C" FPGASIM_API int name(const char* path, int flags, ...) { \
        if (fpgasim::IsNodePath(path)) return OpenNode(path);  \
        mode_t mode = 0;                                                \
        if (TakesMode(flags)) {                                         \
            va_list args;                                               \
            va_start(args, flags);                                      \
            mode = static_cast<mode_t>(va_arg(args, unsigned));         \
            va_end(args);                                               \
        }                                                               \
        FPGASIM_NEXT(OpenFn, fn);                                    \
        return next(path, flags, mode);                                 \
    }

#define FPGASIM_OPENAT(name, fn)                                                     \
    extern "C" FPGASIM_API int name(int dir, const char* path, int flags, ...) { \
        if (fpgasim::IsNodePath(path)) return OpenNode(path);           \
        mode_t mode = 0;                                                         \
        if (TakesMode(flags)) {                                                  \
            va_list args;                                                        \
            va_start(args, flags);                                               \
            mode = static_cast<mode_t>(va_arg(args, unsigned));                  \
            va_end(args);                                                        \
        }                                                                        \
        FPGASIM_NEXT(OpenAtFn, fn);                                           \
        return next(dir, path, flags, mode);                                     \
    }

#define FPGASIM_OPEN_2(name, fn)                                           \
    extern "C" FPGASIM_API int name(const char* path, int flags) {     \
        if (fpgasim::IsNodePath(path)) return OpenNode(path); \
        FPGASIM_NEXT(Open2Fn, fn);                                  \
        return next(path, flags);                                      \
    }

#define FPGASIM_OPENAT_2(name, fn)                                              \
    extern "C" FPGASIM_API int name(int dir, const char* path, int flags) { \
        if (fpgasim::IsNodePath(path)) return OpenNode(path);      \
        FPGASIM_NEXT(OpenAt2Fn, fn);                                     \
        return next(dir, path, flags);                                      \
    }

FPGASIM_OPEN(open, kOpen)
FPGASIM_OPEN(open64, kOpen64)
FPGASIM_OPENAT(openat, kOpenat)
FPGASIM_OPENAT(openat64, kOpenat64)
FPGASIM_OPEN_2(__open_2, kOpen2)
FPGASIM_OPEN_2(__open64_2, kOpen64_2)
FPGASIM_OPENAT_2(__openat_2, kOpenat2)
FPGASIM_OPENAT_2(__openat64_2, kOpenat64_2)

extern "C" FPGASIM_API int close(int fd) {
    if (!MaybeNode(fd)) return fpgasim::real::close(fd);
    bool ours = false;
    const int result = fpgasim::CloseNode(fd, &ours);
    return ours ? result : fpgasim::real::close(fd);
}

extern "C" FPGASIM_API ssize_t write(int fd, const void* data, size_t length) {
    if (!MaybeNode(fd)) return fpgasim::real::write(fd, data, length);
    bool ours = false;
    const ssize_t result = fpgasim::WriteNode(fd, data, length, &ours);
    return ours ? result : fpgasim::real::write(fd, data, length);
}

extern "C" FPGASIM_API int dup2(int from, int to) {
    if (!MaybeNode(from) && !MaybeNode(to)) return fpgasim::real::dup3(from, to, 0);
    bool ours = false;
    const int result = fpgasim::DupNode(from, to, 0, &ours);
    if (ours && result >= 0) MarkNode(to);
    return ours ? result : fpgasim::real::dup3(from, to, 0);
}

extern "C" FPGASIM_API int dup3(int from, int to, int flags) {
    bool ours = false;
    int result = 0;
    if (MaybeNode(from) || MaybeNode(to)) result = fpgasim::DupNode(from, to, flags, &ours);
    if (ours) {
        if (result >= 0) MarkNode(to);
        return result;
    }
    FPGASIM_NEXT(Dup3Fn, kDup3);
    return next(from, to, flags);
}

// Declared here rather than through <sys/ioctl.h>, whose declaration
// carries a throw() clause this definition does not repeat.
extern "C" FPGASIM_API int ioctl(int fd, unsigned long code, ...) {
    va_list args;
    va_start(args, code);
    void* argument = va_arg(args, void*);
    va_end(args);
    bool ours = false;
    const int result = MaybeNode(fd) ? fpgasim::ControlNode(fd, code, argument, &ours) : 0;
    if (ours) return result;
    FPGASIM_NEXT(IoctlFn, kIoctl);
    return next(fd, code, argument);
}
