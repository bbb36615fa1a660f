// Device access on Linux: the nodes under /dev, one write per exchange,
// ioctl for the driver control calls, errno as the error store.
#include "platform/DAS.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace {

constexpr char kNodePrefix[] = "/dev/QKDR";
// Requests up to this size are kept on the stack to tell an answer from an
// unanswered buffer; longer ones (bulk frames) on the heap.
constexpr uint32_t kKeptOnStack = 1024;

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

// True for a held node; otherwise EBADF in the error store.
bool Holds(uint32_t handle) {
    if (Held().Holds(Descriptor(handle))) return true;
    errno = EBADF;
    return false;
}

}  // namespace

extern "C" {

bool DAS_Open(int type, int index, uint32_t* handle) {
    *handle = bp::kNoHandle;
    char path[64];
    if (!bp::DeviceNodePath(kNodePrefix, type, index, path, sizeof path)) return false;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    Held().Add(fd);
    *handle = static_cast<uint32_t>(fd);
    return true;
}

// Forgotten before the close: the number may be reused at once.
bool DAS_Close(uint32_t handle) {
    if (!Held().Remove(Descriptor(handle))) {
        errno = EBADF;
        return false;
    }
    return ::close(Descriptor(handle)) == 0;
}

bool DAS_WR(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void*) {
    if (handle == bp::kNoHandle) {
        *written = 0;
        DAS_SetError(bp::kDasNotOpen);
        return false;
    }
    if (!Holds(handle)) {
        *written = 0;
        return false;
    }
    if (length == 0) return ::write(Descriptor(handle), buffer, 0) == 0;

    // The whole request is kept: a reply may equal it in its first bytes and
    // differ further on, and writing it again would run the command twice.
    uint8_t stackCopy[kKeptOnStack];
    uint8_t* kept = length <= kKeptOnStack ? stackCopy : static_cast<uint8_t*>(std::malloc(length));
    if (kept == nullptr) {
        errno = ENOMEM;
        return false;
    }
    std::memcpy(kept, buffer, length);
    bool answered = false;
    bool done = true;
    for (int attempt = 0; attempt < 2 && done && !answered; ++attempt) {
        // Cleared first, so that a short write, which sets no errno, is not
        // taken for a refusal left over from an earlier call.
        errno = 0;
        const ssize_t result = ::write(Descriptor(handle), buffer, length);
        *written = static_cast<uint32_t>(result);
        done = result == static_cast<ssize_t>(length);
        if (!done) {
            const int error = errno;
            if (error != EBADF && error != EACCES) {
                DAS_SetError(bp::kDasWriteFailed);
                LogErr("Maybe Timeout!");
            }
        } else {
            answered = std::memcmp(kept, buffer, length) != 0;
            if (!answered && attempt == 0) LogErr("For the first time, Response = Request!");
        }
    }
    if (done && !answered) {
        DAS_SetError(bp::kDasNoAnswer);
        LogErr("For the second time, Response = Request!");
    }
    ztkdm::SecureWipe(kept, length);  // the request may carry a PIN or a key
    if (kept != stackCopy) std::free(kept);
    return answered;
}

bool DAS_IO(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
            uint32_t outLength, uint32_t* returned, void*) {
    if (handle == bp::kNoHandle) {
        *returned = 0;
        DAS_SetError(bp::kDasNotOpen);
        return false;
    }
    if (!Holds(handle)) {
        *returned = 0;
        return false;
    }
    bp::DasIoBlock block = {inLength, reinterpret_cast<uintptr_t>(in), outLength,
                            reinterpret_cast<uintptr_t>(out)};
    const int result = ::ioctl(Descriptor(handle), static_cast<unsigned long>(code), &block);
    *returned = outLength;
    return result == 0;
}

bool DAS_Exist(uint32_t handle) {
    uint32_t returned = 0;
    return DAS_IO(handle, static_cast<uint32_t>(bp::DriverCode::Exist), nullptr, 0, nullptr, 0,
                  &returned, nullptr);
}

bool DAS_Reset(uint32_t handle) {
    uint32_t returned = 0;
    return DAS_IO(handle, static_cast<uint32_t>(bp::DriverCode::Reset), nullptr, 0, nullptr, 0,
                  &returned, nullptr);
}

void DAS_SetError(uint32_t code) { errno = static_cast<int>(code); }

uint32_t DAS_GetError() { return static_cast<uint32_t>(errno); }

}  // extern "C"
