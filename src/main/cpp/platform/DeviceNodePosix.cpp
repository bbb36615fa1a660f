// Device nodes on Linux: /dev/QKDR..., open/write/ioctl/close on the
// descriptor, errno as the error store.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DAS.h"
#include "platform/DeviceNode.h"
#include "platform/HeldNodes.h"

namespace {

int Descriptor(uint32_t handle) { return static_cast<int>(handle); }

bool CloseDescriptor(uint32_t handle) { return ::close(Descriptor(handle)) == 0; }

// The descriptors opened here and the calls in progress on them
// (platform/HeldNodes.h).
bp::node::HeldNodes& Held() {
    // never destroyed: calls may come during exit
    static auto* held = new bp::node::HeldNodes(CloseDescriptor, EBADF);
    return *held;
}

}  // namespace

namespace bp::node {

const char* PathPrefix() { return "/dev/QKDR"; }

bool FallsBackToPrimaryTag(int) { return false; }

bool Open(const char* path, uint32_t* handle) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Not kept open when there is no room to keep it, or when a call is
    // still running on its number (that descriptor was closed behind device
    // access's back under the call); a stale entry of the number is replaced.
    const auto added = Held().Add(static_cast<uint32_t>(fd));
    if (added != HeldNodes::Added::kAdded) {
        ::close(fd);
        DAS_SetError(added == HeldNodes::Added::kNoRoom ? OutOfMemoryError() : EBUSY);
        return false;
    }
    *handle = static_cast<uint32_t>(fd);
    return true;
}

// Forgotten at once; closed now, or by the last call in progress on it.
bool Close(uint32_t handle) { return Held().Close(handle); }

bool Usable(uint32_t handle) { return Held().Holds(handle); }

// Done when the whole buffer was written.
bool Write(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void*) {
    const Call call(Held(), handle);
    if (!call.held()) {
        if (length != 0) *written = 0;
        return false;
    }
    if (length == 0) return ::write(Descriptor(handle), buffer, 0) == 0;
    // Cleared first, so that a short write, which sets no errno, is not
    // taken for a refusal left over from an earlier call.
    errno = 0;
    const ssize_t result = ::write(Descriptor(handle), buffer, length);
    *written = result < 0 ? 0 : static_cast<uint32_t>(result);  // a failed write wrote nothing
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
    const Call call(Held(), handle);
    return call.held() &&
           ::ioctl(Descriptor(handle), static_cast<unsigned long>(code), &block) == 0;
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
