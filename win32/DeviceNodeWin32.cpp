// Device nodes on Windows: "\\.\QKDR..." device paths, CreateFileA,
// WriteFile, DeviceIoControl and CloseHandle on the file handle, the
// thread's last error as the error store.
#include <windows.h>

#include "NodeHandle.h"
#include "platform/DAS.h"
#include "platform/DeviceNode.h"
#include "platform/HeldNodes.h"

namespace {

using bp::win32::NarrowHandle;
using bp::win32::WidenHandle;

// The device types whose nodes may stand under the primary tag instead.
constexpr int kFallbackTypes[] = {1, 4};

bool CloseFileHandle(uint32_t handle) { return ::CloseHandle(WidenHandle(handle)) != FALSE; }

// The handles opened here and the calls in progress on them
// (platform/HeldNodes.h). INVALID_HANDLE_VALUE (0xFFFFFFFF) is never among
// them: it is also the current process's pseudo-handle, which CloseHandle
// accepts, and is refused with every other handle not open.
bp::node::HeldNodes& Held() {
    // never destroyed: calls may come during exit
    static auto* held = new bp::node::HeldNodes(CloseFileHandle, ERROR_INVALID_HANDLE);
    return *held;
}

}  // namespace

namespace bp::node {

const char* PathPrefix() { return "\\\\.\\QKDR"; }

bool FallsBackToPrimaryTag(int type) {
    for (int t : kFallbackTypes) {
        if (t == type) return true;
    }
    return false;
}

// Read and write access, shared for reading only; the device must exist.
bool Open(const char* path, uint32_t* handle) {
    const HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Not kept open when there is no room to keep it, or when a call is
    // still running on its number (that handle was closed behind device
    // access's back under the call); a stale entry of the number is replaced.
    const auto added = Held().Add(NarrowHandle(h));
    if (added != HeldNodes::Added::kAdded) {
        ::CloseHandle(h);
        DAS_SetError(added == HeldNodes::Added::kNoRoom ? OutOfMemoryError() : ERROR_BUSY);
        return false;
    }
    *handle = NarrowHandle(h);
    return true;
}

// Forgotten at once; closed now, or by the last call in progress on it.
bool Close(uint32_t handle) { return Held().Close(handle); }

// A handle not open here (closed, never opened, or a value the system has
// since given to another object) is refused with ERROR_INVALID_HANDLE, as
// Windows refuses a closed one.
bool Usable(uint32_t handle) { return Held().Holds(handle); }

// Done when WriteFile succeeds, whatever count it reports.
bool Write(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void* overlapped) {
    const Call call(Held(), handle);
    if (!call.held()) {
        if (length != 0) *written = 0;
        return false;
    }
    DWORD count = 0;
    const BOOL ok = ::WriteFile(WidenHandle(handle), buffer, length, &count,
                                static_cast<OVERLAPPED*>(overlapped));
    if (length != 0) *written = count;
    return ok != FALSE;
}

// An invalid handle, a handle in an invalid state, or the device refusing
// access (it went away).
bool KeepsWriteError(uint32_t error) {
    return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_HANDLE_STATE ||
           error == ERROR_ACCESS_DENIED;
}

// The buffers go to the driver as they are; *returned is the driver's count.
bool Control(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
             uint32_t outLength, uint32_t* returned, void* overlapped) {
    const Call call(Held(), handle);
    if (!call.held()) {
        *returned = 0;
        return false;
    }
    DWORD count = 0;
    const BOOL ok = ::DeviceIoControl(WidenHandle(handle), code, in, inLength, out, outLength,
                                      &count, static_cast<OVERLAPPED*>(overlapped));
    *returned = count;
    return ok != FALSE;
}

uint32_t OutOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

uint32_t AccessDeniedError() { return ERROR_ACCESS_DENIED; }

const char* CommandTraceFile() { return "C:\\QKDRCMD.txt"; }
const char* ErrorTraceFile() { return "C:\\QKDRERR.txt"; }

}  // namespace bp::node

extern "C" {

void DAS_SetError(uint32_t code) { ::SetLastError(code); }

uint32_t DAS_GetError() { return ::GetLastError(); }

}  // extern "C"
