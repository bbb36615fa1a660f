// SM2 frames of the stand-in's tests, written out by hand: 32-bit words,
// the card layout of values (each 4-byte group reversed) and the card
// records of an OpenSSL key pair (tests/support/sm2_openssl.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"
#include "sm2_openssl.h"

namespace cardsim::test {

inline Bytes w32(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

// Word i of a 32-bit frame; all ones past its end.
inline std::uint32_t word(const Bytes& b, std::size_t i) {
    if (b.size() < 4 * i + 4) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(b[4 * i]) | static_cast<std::uint32_t>(b[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(b[4 * i + 2]) << 16 |
           static_cast<std::uint32_t>(b[4 * i + 3]) << 24;
}

// The card layout: each 4-byte group reversed (its own inverse).
inline Bytes swap32(Bytes b) {
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// n bytes from `at`; empty when they are not all there.
inline Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    if (at + n > b.size()) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

inline Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return b;
}

// A request of the header {length, capacity, command, parameter} and body.
inline Bytes frame(std::uint32_t capacity, std::uint32_t command, std::uint32_t param,
                   const Bytes& body = {}) {
    return cat({w32({static_cast<std::uint32_t>((16 + body.size()) / 4), capacity, command, param}),
                body});
}

// ---- card records of an OpenSSL pair

using ztkdm::test::sm2::Pair;

inline Bytes pubRecord(const Pair& p) { return cat({w32({256}), swap32(p.x), swap32(p.y)}); }
inline Bytes privRecord(const Pair& p) { return cat({w32({256}), swap32(p.d)}); }
inline Bytes pairRecord(const Pair& p) {
    return cat({w32({256}), swap32(p.d), swap32(p.x), swap32(p.y)});
}

// Bytes zero-filled to a field of n bytes, group-reversed as a whole.
inline Bytes cardField(const Bytes& bytes, std::size_t n) {
    Bytes f = bytes;
    f.resize(n, 0);
    return swap32(f);
}

// The 136-byte plaintext or C field.
inline Bytes plainField(const Bytes& plain) { return cardField(plain, 136); }

// The 232-byte cipher body x, y, C field, M of OpenSSL's ciphertext parts.
inline Bytes cipherBody(const ztkdm::test::sm2::CipherParts& c) {
    return cat({swap32(c.x), swap32(c.y), plainField(c.c), swap32(c.m)});
}

// The ciphertext parts of a cipher body at `at`, C its first clength bytes.
inline ztkdm::test::sm2::CipherParts cipherParts(const Bytes& b, std::size_t at,
                                                 std::size_t clength) {
    return {swap32(slice(b, at, 32)), swap32(slice(b, at + 32, 32)), swap32(slice(b, at + 200, 32)),
            slice(swap32(slice(b, at + 64, 136)), 0, clength)};
}

inline EccKeyPair simPair(const Pair& p) {
    EccKeyPair e;
    std::copy(p.d.begin(), p.d.end(), e.d.begin());
    std::copy(p.x.begin(), p.x.end(), e.x.begin());
    std::copy(p.y.begin(), p.y.end(), e.y.begin());
    return e;
}

inline Bytes arr(const std::array<std::uint8_t, 32>& a) { return Bytes(a.begin(), a.end()); }

}  // namespace cardsim::test
