/*
 * Reaches a card module through a file-system node on Linux. TransportOpen looks for the first
 * class that has a node for the index, then opens it as a device or connects to it as a socket,
 * and hands out a heap-allocated PosixModule as the opaque handle. TransportExchange and
 * TransportClose cast that handle back, and TransportClose frees it, so it must not be used
 * afterwards.
 */
#include "channel/transport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ztkdm {
namespace {

// The socket flag is fixed at open and selects connect or open there, and send or write in each
// exchange.
struct PosixModule {
    int fd;
    bool socket;
};

const char* DeviceDirectory() {
    // secure_getenv: a set-user-id program never takes the directory from its caller.
    const char* dir = ::secure_getenv("ZTKDM_DEVICE_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/dev";
}

bool NodePath(char* out, size_t capacity, uint32_t type, uint32_t member) {
    const int n = std::snprintf(out, capacity, "%s/ztpci-%u-%u", DeviceDirectory(), type, member);
    // snprintf returns the length it wanted to write, so a value of capacity or more means the
    // path was cut off and must not be used.
    return n > 0 && static_cast<size_t>(n) < capacity;
}

int ConnectSocket(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminator too: with the 108-byte sun_path of Linux, 107
    // characters is the longest that passes. This check is what bounds the strcpy below.
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one read returns at
    // most one reply.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and TransportOpen reports the errno of the failed connect.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

OpenResult TransportOpen(uint32_t index, void** handle, uint32_t* type, uint32_t* systemError,
                         const char** step) {
    *systemError = 0;
    char path[4096];
    struct stat st{};
    uint32_t found = 0;
    // The index is not carried over between classes. For index 0 with only ztpci-50-0 present, the
    // lookup of ztpci-1-0 fails and the next one sets found to 50. Zero is not a listed type, so
    // it can mean no match.
    for (uint32_t candidate : kInterfaceTypes) {
        if (NodePath(path, sizeof path, candidate, index) && ::stat(path, &st) == 0) {
            found = candidate;
            break;
        }
    }
    if (found == 0) {
        *systemError = static_cast<uint32_t>(errno);
        return OpenResult::NotFound;
    }

    // st still describes the matching node, because the loop stopped at the first successful stat.
    auto* module = new (std::nothrow) PosixModule{-1, S_ISSOCK(st.st_mode)};
    if (module == nullptr) {
        *step = "malloc memory error";
        return OpenResult::Failed;
    }
    module->fd = module->socket ? ConnectSocket(path) : ::open(path, O_RDWR | O_CLOEXEC);
    if (module->fd < 0) {
        *systemError = static_cast<uint32_t>(errno);
        *step = "CreateFile.";
        delete module;
        return OpenResult::Failed;
    }
    *handle = module;
    *type = found;
    return OpenResult::Opened;
}

void TransportClose(void* handle) {
    auto* module = static_cast<PosixModule*>(handle);
    if (module == nullptr) return;
    ::close(module->fd);
    delete module;
}

ExchangeResult TransportExchange(void* handle, const uint8_t* request, uint32_t requestLength,
                                 uint8_t* reply, uint32_t* replyLength, uint32_t* detail) {
    auto* module = static_cast<PosixModule*>(handle);
    *detail = 0;
    ssize_t written;
    do {
        // MSG_NOSIGNAL: a module that went away fails the write instead of
        // killing the process with SIGPIPE.
        written = module->socket ? ::send(module->fd, request, requestLength, MSG_NOSIGNAL)
                                 : ::write(module->fd, request, requestLength);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        *detail = static_cast<uint32_t>(errno);
        return ExchangeResult::WriteFailed;
    }
    if (static_cast<size_t>(written) != requestLength) {
        *detail = static_cast<uint32_t>(written);
        return ExchangeResult::ShortWrite;
    }

    ssize_t got;
    // A read interrupted by a signal before any data arrived is simply repeated; the request is
    // not sent again. *replyLength is the buffer's capacity until a read succeeds, and a read of 0
    // bytes returns Ok with length 0.
    do {
        got = ::read(module->fd, reply, *replyLength);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        *detail = static_cast<uint32_t>(errno);
        return ExchangeResult::ReadFailed;
    }
    *replyLength = static_cast<uint32_t>(got);
    return ExchangeResult::Ok;
}

}  // namespace ztkdm
