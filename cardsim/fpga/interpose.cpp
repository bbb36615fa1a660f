// The C library's entry points that reach a device node. A program that
// loads this library ahead of the C library (LD_PRELOAD, or as a shared
// library it was linked with) calls these instead; each answers for the
// driver's own paths and descriptors and passes everything else to the
// next definition, the C library's (or a sanitizer's in front of it).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "driver.h"
#include "fpgasim.h"
#include "real.h"

namespace {

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define FPGASIM_NEXT(type, name)               \
    static const auto next = Next<type>(name); \
    if (next == nullptr) {                     \
        errno = ENOSYS;                        \
        return -1;                             \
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
    FPGASIM_NEXT(OpenFn, "open");
    return next(path, flags, mode);
}

int close(int fd) {
    FPGASIM_NEXT(CloseFn, "close");
    return next(fd);
}

ssize_t write(int fd, const void* data, size_t length) {
    FPGASIM_NEXT(WriteFn, "write");
    return next(fd, data, length);
}

int dup3(int from, int to, int flags) {
    if (flags == 0) {  // dup2's meaning: also for equal numbers
        FPGASIM_NEXT(Dup2Fn, "dup2");
        return next(from, to);
    }
    FPGASIM_NEXT(Dup3Fn, "dup3");
    return next(from, to, flags);
}

}  // namespace fpgasim::real

// The open family: glibc's plain and 64-bit names, and the checked forms
// that _FORTIFY_SOURCE builds call. The mode is read only when the flags
// say that one was passed.
#define FPGASIM_OPEN(name)                                              \
    extern "C" FPGASIM_API int name(const char* path, int flags, ...) { \
        if (fpgasim::IsNodePath(path)) return fpgasim::OpenNode(path);  \
        mode_t mode = 0;                                                \
        if (TakesMode(flags)) {                                         \
            va_list args;                                               \
            va_start(args, flags);                                      \
            mode = static_cast<mode_t>(va_arg(args, unsigned));         \
            va_end(args);                                               \
        }                                                               \
        FPGASIM_NEXT(OpenFn, #name);                                    \
        return next(path, flags, mode);                                 \
    }

#define FPGASIM_OPENAT(name)                                                     \
    extern "C" FPGASIM_API int name(int dir, const char* path, int flags, ...) { \
        if (fpgasim::IsNodePath(path)) return fpgasim::OpenNode(path);           \
        mode_t mode = 0;                                                         \
        if (TakesMode(flags)) {                                                  \
            va_list args;                                                        \
            va_start(args, flags);                                               \
            mode = static_cast<mode_t>(va_arg(args, unsigned));                  \
            va_end(args);                                                        \
        }                                                                        \
        FPGASIM_NEXT(OpenAtFn, #name);                                           \
        return next(dir, path, flags, mode);                                     \
    }

#define FPGASIM_OPEN_2(name)                                           \
    extern "C" FPGASIM_API int name(const char* path, int flags) {     \
        if (fpgasim::IsNodePath(path)) return fpgasim::OpenNode(path); \
        FPGASIM_NEXT(Open2Fn, #name);                                  \
        return next(path, flags);                                      \
    }

#define FPGASIM_OPENAT_2(name)                                              \
    extern "C" FPGASIM_API int name(int dir, const char* path, int flags) { \
        if (fpgasim::IsNodePath(path)) return fpgasim::OpenNode(path);      \
        FPGASIM_NEXT(OpenAt2Fn, #name);                                     \
        return next(dir, path, flags);                                      \
    }

FPGASIM_OPEN(open)
FPGASIM_OPEN(open64)
FPGASIM_OPENAT(openat)
FPGASIM_OPENAT(openat64)
FPGASIM_OPEN_2(__open_2)
FPGASIM_OPEN_2(__open64_2)
FPGASIM_OPENAT_2(__openat_2)
FPGASIM_OPENAT_2(__openat64_2)

extern "C" FPGASIM_API int close(int fd) {
    bool ours = false;
    const int result = fpgasim::CloseNode(fd, &ours);
    return ours ? result : fpgasim::real::close(fd);
}

extern "C" FPGASIM_API ssize_t write(int fd, const void* data, size_t length) {
    bool ours = false;
    const ssize_t result = fpgasim::WriteNode(fd, data, length, &ours);
    return ours ? result : fpgasim::real::write(fd, data, length);
}

extern "C" FPGASIM_API int dup2(int from, int to) {
    bool ours = false;
    const int result = fpgasim::DupNode(from, to, 0, &ours);
    return ours ? result : fpgasim::real::dup3(from, to, 0);
}

extern "C" FPGASIM_API int dup3(int from, int to, int flags) {
    bool ours = false;
    const int result = fpgasim::DupNode(from, to, flags, &ours);
    if (ours) return result;
    FPGASIM_NEXT(Dup3Fn, "dup3");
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
    const int result = fpgasim::ControlNode(fd, code, argument, &ours);
    if (ours) return result;
    FPGASIM_NEXT(IoctlFn, "ioctl");
    return next(fd, code, argument);
}
