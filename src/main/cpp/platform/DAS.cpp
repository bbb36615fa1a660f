// Device access: node paths, one write per exchange with its echo checks,
// the driver control calls. What reaches the system goes through
// platform/DeviceNode.h.
#include "platform/DAS.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Arguments.h"
#include "platform/DeviceNode.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace {

// Requests up to this size are kept on the stack to tell an answer from an
// unanswered buffer; longer ones (bulk frames) on the heap.
constexpr uint32_t kKeptOnStack = 1024;

// The device type whose tag ("P001") a failed open may fall back to.
constexpr int kPrimaryType = 0;

bool OpenPath(int type, int index, uint32_t* handle) {
    char path[64];
    if (!bp::DeviceNodePath(bp::node::PathPrefix(), type, index, path, sizeof path)) return false;
    return bp::node::Open(path, handle);
}

}  // namespace

bool bp::OpenServiceNode(int type, int index, uint32_t* handle, uint32_t badArgument) {
    if (handle == nullptr) {
        DAS_SetError(badArgument);
        return false;
    }
    return DAS_Open(type, index, handle);
}

extern "C" {

bool DAS_Open(int type, int index, uint32_t* handle) {
    if (handle == nullptr) {
        DAS_SetError(EINVAL);
        return false;
    }
    *handle = bp::kNoHandle;
    if (OpenPath(type, index, handle)) return true;
    if (!bp::node::FallsBackToPrimaryTag(type)) return false;
    return OpenPath(kPrimaryType, index, handle);
}

bool DAS_Close(uint32_t handle) { return bp::node::Close(handle); }

// A probe (length 0) needs neither buffer nor count.
bool DAS_WR(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void* overlapped) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(buffer, length), bp::Sized(written, length)}))
        return false;
    if (handle == bp::kNoHandle) {
        if (length != 0) *written = 0;
        DAS_SetError(bp::kDasNotOpen);
        return false;
    }
    if (!bp::node::Usable(handle)) {
        if (length != 0) *written = 0;
        return false;
    }
    if (length == 0) {  // from a byte of its own: the caller's buffer may be null
        uint8_t none = 0;
        uint32_t untouched = 0;
        return bp::node::Write(handle, &none, 0, &untouched, overlapped);
    }

    // The whole request is kept: a reply may equal it in its first bytes and
    // differ further on, and writing it again would run the command twice.
    uint8_t stackCopy[kKeptOnStack];
    uint8_t* kept = length <= kKeptOnStack ? stackCopy : static_cast<uint8_t*>(std::malloc(length));
    if (kept == nullptr) {
        DAS_SetError(bp::node::OutOfMemoryError());
        return false;
    }
    std::memcpy(kept, buffer, length);
    bool answered = false;
    bool done = true;
    for (int attempt = 0; attempt < 2 && done && !answered; ++attempt) {
        done = bp::node::Write(handle, buffer, length, written, overlapped);
        if (!done) {
            if (!bp::node::KeepsWriteError(DAS_GetError())) {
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
            uint32_t outLength, uint32_t* returned, void* overlapped) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(in, inLength), bp::Sized(out, outLength),
                                    bp::Needed(returned)}))
        return false;
    if (handle == bp::kNoHandle) {
        *returned = 0;
        DAS_SetError(bp::kDasNotOpen);
        return false;
    }
    if (!bp::node::Usable(handle)) {
        *returned = 0;
        return false;
    }
    return bp::node::Control(handle, code, in, inLength, out, outLength, returned, overlapped);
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

}  // extern "C"
