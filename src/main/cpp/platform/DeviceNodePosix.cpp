// Device nodes on Linux: /dev/QKDR..., open/write/ioctl/close on the
// descriptor, errno as the error store.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/DAS.h"
#include "platform/DeviceNode.h"

namespace {

int Descriptor(uint32_t handle) { return static_cast<int>(handle); }

// The descriptors this layer opened on a device node and has not closed. A
// handle outside them (closed, never opened here, or a number since reused
// by another file) is refused with EBADF before anything reaches it, so a
// stale handle never writes a frame into someone else's file.
class HeldNodes {
public:
    void Add(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.insert(fd);
    }
    bool Remove(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_.erase(fd) != 0;
    }
    bool Holds(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_.count(fd) != 0;
    }

private:
    std::mutex mutex_;
    std::set<int> held_;
};

HeldNodes& Held() {
    static HeldNodes* held = new HeldNodes;  // never destroyed: calls may come during exit
    return *held;
}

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

// Forgotten before the close: the number may be reused at once.
bool Close(uint32_t handle) {
    if (!Held().Remove(Descriptor(handle))) {
        errno = EBADF;
        return false;
    }
    return ::close(Descriptor(handle)) == 0;
}

bool Usable(uint32_t handle) {
    if (Held().Holds(Descriptor(handle))) return true;
    errno = EBADF;
    return false;
}

// Done when the whole buffer was written.
bool Write(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void*) {
    if (length == 0) return ::write(Descriptor(handle), buffer, 0) == 0;
    // Cleared first, so that a short write, which sets no errno, is not
    // taken for a refusal left over from an earlier call.
    errno = 0;
    const ssize_t result = ::write(Descriptor(handle), buffer, length);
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
    const int result = ::ioctl(Descriptor(handle), static_cast<unsigned long>(code), &block);
    *returned = outLength;
    return result == 0;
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
