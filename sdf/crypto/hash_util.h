// Byte-order helpers, rotations and the context wipe shared by the software
// hashes. Internal to the hash sources.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/bytes.h"

namespace ztkdm::hash {

// Byte-order loads and stores: runtime/bytes.h.

// Rotations defined for every count (std::rotl never shifts by the width).
inline constexpr uint32_t Rotl(uint32_t x, int n) { return std::rotl(x, n); }
inline constexpr uint32_t Rotr(uint32_t x, int n) { return std::rotr(x, n); }
inline constexpr uint64_t Rotr(uint64_t x, int n) { return std::rotr(x, n); }

}  // namespace ztkdm::hash
