// Overwrites memory with zeros in a way the compiler cannot drop, for
// secrets and contexts about to be freed.
#pragma once

#include <cstddef>

namespace ztkdm {

inline void SecureWipe(void* data, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (length-- > 0) *p++ = 0;
}

}  // namespace ztkdm
