// The pointer arguments of an exported function. One the call would
// dereference must be there: a null output, length pointer or fixed-size
// block, or a null buffer with a nonzero length, is refused with the
// service's code for a bad argument, before anything reaches the card.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/DAS.h"

namespace bp {

// A pointer argument and whether the call dereferences it.
struct PointerArgument {
    const void* pointer;
    bool needed;
};

// An output, a length pointer or a block of fixed size: always needed.
constexpr PointerArgument Needed(const void* pointer) { return {pointer, true}; }

// A buffer of `length` bytes: needed unless the length is 0.
constexpr PointerArgument Sized(const void* pointer, uint64_t length) {
    return {pointer, length != 0};
}

// A buffer of `length` bytes that only some of the call's routes read:
// needed where it is read and the length is not 0.
constexpr PointerArgument SizedWhereRead(bool read, const void* pointer, uint64_t length) {
    return {pointer, read && length != 0};
}

// The length a call hands on with a buffer that only some of its routes
// read: where it is not read a null buffer is taken as none (length 0),
// whatever length came with it.
constexpr uint32_t LengthWhereRead(bool read, const void* pointer, uint32_t length) {
    return read || pointer != nullptr ? length : 0;
}

// A buffer of *n bytes, n an in/out count (itself Needed): needed unless
// n is null or *n is 0.
inline PointerArgument SizedBy(const void* pointer, const uint32_t* n) {
    return {pointer, n != nullptr && *n != 0};
}

// True when every needed pointer is there; otherwise false with
// `badArgument` in the error store.
inline bool PointersGiven(uint32_t badArgument, std::initializer_list<PointerArgument> arguments) {
    for (const PointerArgument& a : arguments) {
        if (a.needed && a.pointer == nullptr) {
            DAS_SetError(badArgument);
            return false;
        }
    }
    return true;
}

}  // namespace bp
