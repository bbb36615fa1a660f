// Device access on Linux: the nodes under /dev, one write per exchange,
// ioctl for the driver control calls, errno as the error store.
#include "DAS.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ServiceError.h"

namespace {

constexpr char kNodePrefix[] = "/dev/QKDR";
// Bytes of the request kept to tell an answer from an unanswered buffer.
constexpr uint32_t kEchoCheckBytes = 32;

int Descriptor(uint32_t handle) { return static_cast<int>(handle); }

}  // namespace

extern "C" {

bool DAS_Open(int type, int index, uint32_t* handle) {
    *handle = bp::kNoHandle;
    char path[64];
    if (!bp::DeviceNodePath(kNodePrefix, type, index, path, sizeof path)) return false;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    *handle = static_cast<uint32_t>(fd);
    return true;
}

bool DAS_Close(uint32_t handle) { return ::close(Descriptor(handle)) == 0; }

bool DAS_WR(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void*) {
    if (handle == bp::kNoHandle) {
        *written = 0;
        DAS_SetError(bp::kDasNotOpen);
        return false;
    }
    if (length == 0) return ::write(Descriptor(handle), buffer, 0) == 0;

    uint8_t kept[kEchoCheckBytes];
    const uint32_t compared = length < kEchoCheckBytes ? length : kEchoCheckBytes;
    std::memcpy(kept, buffer, compared);
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        // Cleared first, so that a short write, which sets no errno, is not
        // taken for a refusal left over from an earlier call.
        errno = 0;
        const ssize_t result = ::write(Descriptor(handle), buffer, length);
        *written = static_cast<uint32_t>(result);
        if (result != static_cast<ssize_t>(length)) {
            const int error = errno;
            if (error != EBADF && error != EACCES) {
                DAS_SetError(bp::kDasWriteFailed);
                LogErr("Maybe Timeout!");
            }
            return false;
        }
        answered = std::memcmp(kept, buffer, compared) != 0;
        if (!answered && attempt == 0) LogErr("For the first time, Response = Request!");
    }
    if (!answered) {
        DAS_SetError(bp::kDasNoAnswer);
        LogErr("For the second time, Response = Request!");
    }
    return answered;
}

bool DAS_IO(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
            uint32_t outLength, uint32_t* returned, void*) {
    if (handle == bp::kNoHandle) {
        *returned = 0;
        DAS_SetError(bp::kDasNotOpen);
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
