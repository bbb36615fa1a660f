// Request frames written out by hand: little-endian words of the 32-bit and
// 16-bit families, zero runs, and concatenation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;

// Little-endian words of the 32-bit and 16-bit frames.
inline Bytes W32(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}
inline Bytes W16(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace ztkdm::test
