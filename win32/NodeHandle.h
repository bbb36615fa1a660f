// The provider's u32 service handle and the Windows HANDLE behind it. A
// handle is narrowed to its low 32 bits and widened by sign extension, as
// Windows itself does between 32- and 64-bit processes: INVALID_HANDLE_VALUE
// narrows to 0xFFFFFFFF (kNoHandle) and comes back as INVALID_HANDLE_VALUE,
// where a zero extension would give 0x00000000FFFFFFFF, another value on
// x86-64.
#pragma once

#include <windows.h>

#include <cstdint>

namespace bp::win32 {

inline uint32_t NarrowHandle(HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

inline HANDLE WidenHandle(uint32_t handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

}  // namespace bp::win32
