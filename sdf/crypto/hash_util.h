// Byte-order helpers, rotations and the context wipe shared by the software
// hashes. Internal to the hash sources.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ztkdm::hash {

// Big-endian loads and stores on byte buffers of any alignment. The memcpy
// forms compile to one load and a byte swap.
inline uint32_t Be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t Be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void PutBe32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void PutBe64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Rotations defined for every count (std::rotl never shifts by the width).
inline constexpr uint32_t Rotl(uint32_t x, int n) { return std::rotl(x, n); }
inline constexpr uint32_t Rotr(uint32_t x, int n) { return std::rotr(x, n); }
inline constexpr uint64_t Rotr(uint64_t x, int n) { return std::rotr(x, n); }

}  // namespace ztkdm::hash
