// Wiping of secrets (keys, private values, padding randomness) from memory.
#pragma once

#include <cstddef>
#include <cstring>

namespace ztkdm {

// Sets the bytes to zero; the empty asm that takes the pointer and clobbers
// memory makes the compiler keep the stores even when the buffer is never
// read again or goes out of scope right after.
inline void SecureWipe(void* data, size_t length) {
    if (data == nullptr || length == 0) return;
    std::memset(data, 0, length);
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Wipes a whole object (an array or a struct of plain data).
template <typename T>
inline void SecureWipeObject(T& object) {
    SecureWipe(&object, sizeof object);
}

}  // namespace ztkdm
