// The card key numbers of a key pair index: index i has its signing pair at
// card key number 2i - 1 and its encryption pair at 2i. Every front and
// back-end that names a pair by index gets its number here.
#pragma once

#include <cstdint>

namespace ztkdm {

enum class PairUse : uint8_t { Sign, Encrypt };

// The card key number of index i for the use, computed without wrapping.
// False, *number untouched, when it does not fit the field that carries it
// (at most max) or is 0 (index 0, which names no pair: a number of 0 means
// a key carried in the request).
inline bool PairKeyNumber(uint32_t index, PairUse use, uint32_t* number,
                          uint64_t max = UINT32_MAX) {
    const uint64_t twice = uint64_t{2} * index;
    const uint64_t n = use == PairUse::Sign ? twice - 1 : twice;
    if (index == 0 || n > max) return false;
    *number = static_cast<uint32_t>(n);
    return true;
}

}  // namespace ztkdm
