// Wiping of secrets (keys, private values, padding randomness) from memory.
#pragma once

#include <cstddef>

namespace ztkdm {

// Sets the bytes to zero through a volatile pointer, so the stores are kept
// even when the buffer is never read again or goes out of scope right after.
inline void SecureWipe(void* data, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (length-- > 0) *p++ = 0;
}

// Wipes a whole object (an array or a struct of plain data).
template <typename T>
inline void SecureWipeObject(T& object) {
    SecureWipe(&object, sizeof object);
}

}  // namespace ztkdm
