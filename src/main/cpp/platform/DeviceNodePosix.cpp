// Device nodes on Linux: /dev/QKDR..., open/write/ioctl/close on the
// descriptor, errno as the error store.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <map>

#include "platform/DAS.h"
#include "platform/DeviceNode.h"

namespace {

int Descriptor(uint32_t handle) { return static_cast<int>(handle); }

// The descriptors this layer opened on a device node and has not closed,
// each with the writes and control calls in progress on it. A handle outside
// them (closed, never opened here, or a number since reused by another file)
// is refused with EBADF before anything reaches it, so a stale handle never
// writes a frame into someone else's file. A close leaves the handle at once,
// but a descriptor with calls in progress (a thread that took the service's
// handle just before the last BP_OnUnload closed it) is closed by the last
// of them when it ends: its number is never closed under a call, nor reused
// for another file while one still writes to it. Nothing waits.
class HeldNodes {
public:
    void Add(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_[fd] = Node{};
    }
    // False (EBADF) for a descriptor not held.
    bool Close(int fd) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            Node* n = Live(fd);
            if (n == nullptr) return false;
            if (n->calls > 0) {
                n->closing = true;
                return true;
            }
            held_.erase(fd);
        }
        return ::close(fd) == 0;
    }
    bool Holds(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return Live(fd) != nullptr;
    }
    // A call on the descriptor begins; false (EBADF) when it is not held.
    bool Begin(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Node* n = Live(fd);
        if (n == nullptr) return false;
        ++n->calls;
        return true;
    }
    // The call ends; the last one closes a descriptor closed meanwhile. The
    // call's errno is kept.
    void End(int fd) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto n = held_.find(fd);
            if (--n->second.calls > 0 || !n->second.closing) return;
            held_.erase(n);
        }
        const int error = errno;
        ::close(fd);
        errno = error;
    }

private:
    struct Node {
        unsigned calls = 0;
        bool closing = false;
    };
    // The descriptor's entry unless it is not held or being closed (then
    // null, errno EBADF); with the lock held.
    Node* Live(int fd) {
        const auto n = held_.find(fd);
        if (n != held_.end() && !n->second.closing) return &n->second;
        errno = EBADF;
        return nullptr;
    }
    std::mutex mutex_;
    std::map<int, Node> held_;
};

HeldNodes& Held() {
    static HeldNodes* held = new HeldNodes;  // never destroyed: calls may come during exit
    return *held;
}

// A call on a held descriptor, from Begin to End.
class Call {
public:
    explicit Call(uint32_t handle) : fd_(Descriptor(handle)), held_(Held().Begin(fd_)) {}
    ~Call() {
        if (held_) Held().End(fd_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool held() const { return held_; }
    int fd() const { return fd_; }

private:
    int fd_;
    bool held_;
};

}  // namespace

namespace bp::node {

const char* PathPrefix() { return "/dev/QKDR"; }

bool FallsBackToPrimaryTag(int) { return false; }

bool Open(const char* path, uint32_t* handle) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    Held().Add(fd);
    *handle = static_cast<uint32_t>(fd);
    return true;
}

// Forgotten at once; closed now, or by the last call in progress on it.
bool Close(uint32_t handle) { return Held().Close(Descriptor(handle)); }

bool Usable(uint32_t handle) {
    if (Held().Holds(Descriptor(handle))) return true;
    errno = EBADF;
    return false;
}

// Done when the whole buffer was written.
bool Write(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void*) {
    const Call call(handle);
    if (!call.held()) {
        if (length != 0) *written = 0;
        return false;
    }
    if (length == 0) return ::write(call.fd(), buffer, 0) == 0;
    // Cleared first, so that a short write, which sets no errno, is not
    // taken for a refusal left over from an earlier call.
    errno = 0;
    const ssize_t result = ::write(call.fd(), buffer, length);
    *written = static_cast<uint32_t>(result);
    return result == static_cast<ssize_t>(length);
}

bool KeepsWriteError(uint32_t error) {
    return error == static_cast<uint32_t>(EBADF) || error == static_cast<uint32_t>(EACCES);
}

// The buffers travel in a DasIoBlock; the driver's count is not reported,
// so *returned is outLength whatever the call did.
bool Control(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
             uint32_t outLength, uint32_t* returned, void*) {
    DasIoBlock block = {inLength, reinterpret_cast<uintptr_t>(in), outLength,
                        reinterpret_cast<uintptr_t>(out)};
    *returned = outLength;
    const Call call(handle);
    return call.held() && ::ioctl(call.fd(), static_cast<unsigned long>(code), &block) == 0;
}

uint32_t OutOfMemoryError() { return ENOMEM; }

uint32_t AccessDeniedError() { return EACCES; }

const char* CommandTraceFile() { return "QKDRCMD.txt"; }
const char* ErrorTraceFile() { return "QKDRERR.txt"; }

}  // namespace bp::node

extern "C" {

void DAS_SetError(uint32_t code) { errno = static_cast<int>(code); }

uint32_t DAS_GetError() { return static_cast<uint32_t>(errno); }

}  // extern "C"
