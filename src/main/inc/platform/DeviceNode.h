// The operating system's side of device access: open a device node by path,
// write one frame, one driver control call, close, and the thread's error
// store. DAS.cpp keeps the rules every platform shares (node paths, the
// echo retry, the error mapping, tracing) and reaches the system only here.
//
// Linux (DeviceNodePosix.cpp): nodes under /dev, open/write/ioctl/close,
// errno. Windows (win32/DeviceNodeWin32.cpp): "\\.\QKDR..." paths,
// CreateFileA/WriteFile/DeviceIoControl/CloseHandle, the last error.
//
// A handle is the provider's u32 service handle; 0xFFFFFFFF (kNoHandle) is
// never passed to Write or Control.
#pragma once

#include <cstdint>

namespace bp::node {

// What comes before the tag and index of a node path: "/dev/QKDR" or
// "\\.\QKDR".
const char* PathPrefix();

// True when an open of this device type that fails is tried once more with
// the tag of type 0 ("P001") and the same index.
bool FallsBackToPrimaryTag(int type);

// Opens the node for reading and writing. False with the system's error in
// the error store; *handle is set only on success.
bool Open(const char* path, uint32_t* handle);

// Closes the handle, or leaves it to the last write or control call in
// progress on it; refused for a handle not open.
bool Close(uint32_t handle);

// False, with the system's error in the error store, for a handle the
// layer will not pass to the system: one it did not open, or closed while
// calls were still in progress on it (platform/HeldNodes.h).
bool Usable(uint32_t handle);

// One write of the buffer, which the driver may answer in place. True when
// the write counts as done; *written receives the count the system
// reported. A zero length is a probe: *written is not touched.
bool Write(uint32_t handle, void* buffer, uint32_t length, uint32_t* written, void* overlapped);

// True for a failed write's system error that stays in the error store
// instead of becoming "the write failed" (a handle the system refuses).
bool KeepsWriteError(uint32_t error);

// Driver control call `code` with the buffers; true iff the system reports
// success. *returned receives the byte count the layer reports.
bool Control(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
             uint32_t outLength, uint32_t* returned, void* overlapped);

// The system's error for memory that could not be had.
uint32_t OutOfMemoryError();

// The error of a write to a node that refuses access: the card went away or
// was reset (EACCES on Linux, ERROR_ACCESS_DENIED on Windows).
uint32_t AccessDeniedError();

// The trace files of failed exchanges and device-access messages.
const char* CommandTraceFile();
const char* ErrorTraceFile();

}  // namespace bp::node
