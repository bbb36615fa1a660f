// The stand-in's own SM3 (GB/T 32905), with a state that travels in the card
// SM3 frames: the card keeps nothing between requests, so whichever module
// serves the next piece continues from the bytes it is sent.
//
// State bytes (104): V as eight little-endian u32 words (0..31), the number
// of message bits absorbed as a little-endian u64 (32..39), the 64-byte block
// buffer (40..103), of which the first (bits / 8) mod 64 bytes are pending.
// Every 104-byte value is a state: nothing in it is checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cardsim {

constexpr std::size_t kSm3StateSize = 104;
constexpr std::size_t kSm3DigestSize = 32;

struct Sm3State {
    std::array<std::uint32_t, 8> v{};
    std::uint64_t bits = 0;
    std::array<std::uint8_t, 64> buffer{};
};

Sm3State sm3Start();
void sm3Absorb(Sm3State& state, std::span<const std::uint8_t> data);
std::array<std::uint8_t, kSm3DigestSize> sm3Finish(Sm3State state);

std::array<std::uint8_t, kSm3StateSize> sm3Encode(const Sm3State& state);
Sm3State sm3Decode(std::span<const std::uint8_t, kSm3StateSize> bytes);

}  // namespace cardsim
