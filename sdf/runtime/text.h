// Small helpers for fixed-capacity text buffers.
#pragma once

#include <cstddef>
#include <cstring>

namespace ztkdm {

// Copies the terminated text into out; refuses (false, out untouched) when
// the text and its terminator do not fit in capacity.
inline bool CopyText(char* out, size_t capacity, const char* text) {
    const size_t n = std::strlen(text);
    if (out == nullptr || n + 1 > capacity) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// Length of a text that may fill its field without a terminator.
inline size_t BoundedLength(const char* text, size_t field) {
    const void* end = std::memchr(text, '\0', field);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : field;
}

}  // namespace ztkdm
