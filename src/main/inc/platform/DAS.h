// Device access (DAS): the FPGA card's device nodes, one command exchange
// (a frame the driver answers in the same buffer), the driver control
// calls, the error store (platform/DASError.h) and the trace files of
// failed exchanges.
//
// A service handle is the descriptor of an opened node (on Windows the file
// handle's low 32 bits); 0xFFFFFFFF means not open. The node of device type
// t and index i is "/dev/QKDR" ("\\.\QKDR" on Windows), the type's
// DeviceTag and the decimal index ("/dev/QKDRS0040" for 7, 0; a type
// without a tag gives "/dev/QKDR0" for 1024, 0). On Windows a failed open
// of type 1 or 4 is tried once more with type 0's tag "P001".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/BPExport.h"
#include "platform/DASError.h"  // DAS_SetError, DAS_GetError

namespace bp {

constexpr uint32_t kNoHandle = 0xFFFFFFFF;

// The device types of the provider's two nodes.
constexpr int kSChannelDevice = 7;     // "/dev/QKDRS0040": S channel and the card services
constexpr int kPChannelDevice = 1024;  // "/dev/QKDR0": P channel

// The node path of a device type and index: prefix, tag, decimal index.
// False when it does not fit `capacity`.
bool DeviceNodePath(const char* prefix, int type, int index, char* out, size_t capacity);

#ifdef _WIN32
// Driver control codes of the Windows driver: device type 0x22, functions
// 0x800 (Exist) to 0x807 (Reset), buffered transfer, any access.
constexpr uint32_t WindowsControlCode(uint32_t function) {
    return (0x22u << 16) | (function << 2);
}
enum class DriverCode : uint32_t {
    Exist = WindowsControlCode(0x800),            // 0x222000
    AllocKeyObject = WindowsControlCode(0x801),   // 0x222004
    FreeKeyObject = WindowsControlCode(0x802),    // 0x222008
    GetKeyObject = WindowsControlCode(0x803),     // 0x22200C
    SetKeyObject = WindowsControlCode(0x804),     // 0x222010
    LockKeyObject = WindowsControlCode(0x805),    // 0x222014
    UnLockKeyObject = WindowsControlCode(0x806),  // 0x222018
    Reset = WindowsControlCode(0x807),            // 0x22201C
};
#else
// Driver control codes of the Linux driver.
enum class DriverCode : uint32_t {
    Exist = 0x80,
    AllocKeyObject = 0x81,
    FreeKeyObject = 0x82,
    GetKeyObject = 0x83,
    SetKeyObject = 0x84,
    LockKeyObject = 0x85,
    UnLockKeyObject = 0x86,
    Reset = 0x87,
};
#endif

// The argument of a driver control call: input length, input, output
// length, output. Every field is as wide as a pointer, so the block is the
// 16 bytes of four 32-bit fields in the i386 build and carries whole
// pointers in the x86-64 build.
struct DasIoBlock {
    uintptr_t inLength;
    uintptr_t in;
    uintptr_t outLength;
    uintptr_t out;
};
static_assert(sizeof(void*) != 4 || sizeof(DasIoBlock) == 16, "i386: four 32-bit fields");
static_assert(sizeof(void*) != 8 || sizeof(DasIoBlock) == 32, "x86-64: four 64-bit fields");
static_assert(offsetof(DasIoBlock, in) == sizeof(void*) &&
                  offsetof(DasIoBlock, outLength) == 2 * sizeof(void*) &&
                  offsetof(DasIoBlock, out) == 3 * sizeof(void*),
              "fields in order, without padding");

// DAS_Open for a service with a code of its own for a bad argument: a null
// handle pointer is refused with `badArgument`, nothing opened.
bool OpenServiceNode(int type, int index, uint32_t* handle, uint32_t badArgument);

// Room of a trace line: "{{+ " date time, 32 bytes of " %02X", "\n", NUL.
constexpr size_t kTraceLineSize = 119;

}  // namespace bp

extern "C" {

// Start and stop hooks of BP_OnLoad and BP_OnUnload; nothing to do.
BP_API void DAS_Init();
BP_API void DAS_Done();

// The DeviceTag of types 0 to 10 ("P001", "S001", ..., "P006") and true;
// otherwise "" and false.
BP_API bool DAS_GetTag(int type, const char** tag);
// The device model name of types 0 to 10, the same way.
BP_API bool DAS_GetName(int type, const char** name);

// Opens the node of the type and index for reading and writing; *handle is
// its descriptor, or 0xFFFFFFFF with the system's error number kept. A null
// handle pointer is refused with EINVAL, nothing opened.
// Device access uses only descriptors it opened here and still holds:
// DAS_WR, DAS_IO and DAS_Close refuse any other handle (one closed, or a
// number since reused by another file) with EBADF, touching nothing.
BP_API bool DAS_Open(int type, int index, uint32_t* handle);
BP_API bool DAS_Close(uint32_t handle);

// One command exchange: writes the buffer, which the driver answers in
// place. A length of 0 is a probe (true iff the node takes a write of
// nothing; no trace). A buffer the driver left equal to the request is no
// answer: written once more, and a second such reply fails with
// 0x28010005; a reply that differs in any byte is an answer. A failed write fails with 0x28010004
// ("Maybe Timeout!"), except that EBADF and EACCES stay in the error store. *written receives
// the count the write reported (0 for a failed write). `overlapped` is not used on Linux.
BP_API bool DAS_WR(uint32_t handle, void* buffer, uint32_t length, uint32_t* written,
                   void* overlapped);

// Driver control call `code` with a DasIoBlock of the buffers; true iff it
// returned 0. *returned is outLength whether or not the call succeeded (0,
// with 0x28010001, on a handle that is not open).
BP_API bool DAS_IO(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
                   uint32_t outLength, uint32_t* returned, void* overlapped);
BP_API bool DAS_Exist(uint32_t handle);
BP_API bool DAS_Reset(uint32_t handle);

}  // extern "C"

// Trace of failed exchanges, in the current directory: "QKDRCMD.txt" holds
// the request and reply lines, "QKDRERR.txt" the device-access messages.
// Tracing never changes the error store. Data bytes (from byte 4) of frames
// that carry secrets are shown as "**": the caller says which, from the
// command's row (CommandFrame's Secrets).
//
// The request line "{{+ date time" and " %02X" for each of the first
// min(length, 32) bytes, "\n", into text (kTraceLineSize bytes).
void LogRequest(char* text, const uint8_t* frame, uint32_t length, bool secret);
// Nothing when ok. Otherwise appends the request line in text and the reply
// line "{{- date time" with the first min(length, 32) reply bytes to
// "QKDRCMD.txt", and writes "\n" and the reply line with up to 256 bytes to
// standard output; nothing anywhere when the file cannot be written.
// `secret` masks the reply's data bytes.
void LogResponse(const char* text, const uint8_t* frame, uint32_t length, bool ok, bool secret);
// Appends "{{* date time message\n" to "QKDRERR.txt".
void LogErr(const char* message);
