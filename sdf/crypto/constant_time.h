// Word operations for private values: masks instead of branches, behind a
// value barrier the optimiser cannot see through, so that a selection stays
// a selection in optimised code.
#pragma once

#include <cstdint>

namespace ztkdm::ct {

// v unchanged, but the compiler no longer knows anything of its value (that
// it is 0 or all ones, say) and cannot turn the arithmetic on it back into a
// branch.
inline uint32_t Opaque(uint32_t v) {
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// All ones for the bit 1, zero for 0.
inline uint32_t MaskOf(uint32_t bit) { return Opaque(0u - bit); }

// 1 when v is 0, else 0.
inline uint32_t IsZero(uint32_t v) { return (~v & (v - 1)) >> 31; }

// a where mask is all ones, b where it is zero.
inline uint32_t Select(uint32_t mask, uint32_t a, uint32_t b) { return (a & mask) | (b & ~mask); }

}  // namespace ztkdm::ct
