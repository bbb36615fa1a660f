/*
 * Hashes a message with SM3 piece by piece over a plain state value. A caller begins with a
 * started or decoded state, absorbs pieces of any length, then finishes; each block is compressed
 * as soon as its 64 bytes are there, and the rest waits in the buffer. How full the buffer is
 * follows from the bit count alone, so absorbing and finishing both derive it from there. Message
 * and digest words are big-endian, while the encoded state is little-endian.
 */
#include "sm3.h"

#include <algorithm>

namespace cardsim {

namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                              0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

constexpr std::uint32_t rotl(std::uint32_t x, unsigned n) {
    // The rounds rotate their constant by j, up to 63, so the count is reduced first. Zero returns
    // early because shifting a 32-bit value by 32 is undefined.
    n %= 32;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}
constexpr std::uint32_t p0(std::uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
constexpr std::uint32_t p1(std::uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

std::uint32_t loadBe(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The compression function CF on one 64-byte block.
void compress(std::array<std::uint32_t, 8>& v, const std::uint8_t* block) {
    std::uint32_t w[68];
    std::uint32_t w1[64];
    for (int j = 0; j < 16; ++j) w[j] = loadBe(block + 4 * j);
    for (int j = 16; j < 68; ++j)
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];

    std::uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    for (unsigned j = 0; j < 64; ++j) {
        const std::uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
        const std::uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, j), 7);
        const std::uint32_t ss2 = ss1 ^ rotl(a, 12);
        const std::uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | (a & c) | (b & c);
        const std::uint32_t gg = j < 16 ? e ^ f ^ g : (e & f) | (~e & g);
        const std::uint32_t tt1 = ff + d + ss2 + w1[j];
        const std::uint32_t tt2 = gg + h + ss1 + w[j];
        d = c;
        c = rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl(f, 19);
        f = e;
        e = p0(tt2);
    }
    const std::uint32_t out[8] = {a, b, c, d, e, f, g, h};
    // The rounds work on copies because the previous v is still needed here, XORed into the
    // result.
    for (int i = 0; i < 8; ++i) v[i] ^= out[i];
}

}  // namespace

Sm3State sm3Start() {
    Sm3State s;
    s.v = kIv;
    return s;
}

void sm3Absorb(Sm3State& state, std::span<const std::uint8_t> data) {
    std::size_t pending = static_cast<std::size_t>((state.bits / 8) % 64);
    // The count moves on only after pending was taken from it; the other order would put the data
    // at the wrong buffer offset.
    state.bits += static_cast<std::uint64_t>(data.size()) * 8;
    while (!data.empty()) {
        // With 60 bytes pending and 10 arriving, 4 complete the block and the next turn stores 6
        // at its start.
        const std::size_t n = std::min(data.size(), 64 - pending);
        std::copy_n(data.begin(), n, state.buffer.begin() + static_cast<std::ptrdiff_t>(pending));
        pending += n;
        data = data.subspan(n);
        if (pending == 64) {
            compress(state.v, state.buffer.data());
            pending = 0;
        }
    }
}

// Works on its own copy of the state, so the caller's state stays as it was and can absorb more.
std::array<std::uint8_t, kSm3DigestSize> sm3Finish(Sm3State state) {
    // Kept before the padding is absorbed, since that advances state.bits and the length field
    // counts message bits only.
    const std::uint64_t bits = state.bits;
    const std::size_t pending = static_cast<std::size_t>((bits / 8) % 64);
    std::uint8_t tail[72] = {0x80};
    // Padding ends at byte 56 of a block, leaving 8 for the length: 3 pending bytes take 53, but
    // 56 pending take 64 and run into a further block. It is between 1 and 64 bytes, so the 0x80
    // marker is always included.
    const std::size_t padding = pending < 56 ? 56 - pending : 120 - pending;
    sm3Absorb(state, std::span<const std::uint8_t>(tail, padding));
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    // The length completes the block, so this call runs the last compression and v is final
    // afterwards.
    sm3Absorb(state, length);
    std::array<std::uint8_t, kSm3DigestSize> digest{};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            digest[static_cast<std::size_t>(4 * i + k)] =
                static_cast<std::uint8_t>(state.v[static_cast<std::size_t>(i)] >> (24 - 8 * k));
    return digest;
}

std::array<std::uint8_t, kSm3StateSize> sm3Encode(const Sm3State& state) {
    std::array<std::uint8_t, kSm3StateSize> out{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<std::uint8_t>(state.v[i] >> (8 * k));
    for (std::size_t k = 0; k < 8; ++k) out[32 + k] = static_cast<std::uint8_t>(state.bits >> (8 * k));
    std::copy(state.buffer.begin(), state.buffer.end(), out.begin() + 40);
    return out;
}

Sm3State sm3Decode(std::span<const std::uint8_t, kSm3StateSize> bytes) {
    Sm3State s;
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint32_t w = 0;
        for (std::size_t k = 0; k < 4; ++k) w |= static_cast<std::uint32_t>(bytes[4 * i + k]) << (8 * k);
        s.v[i] = w;
    }
    // The bytes are ORed in, which relies on bits starting at zero.
    for (std::size_t k = 0; k < 8; ++k) s.bits |= static_cast<std::uint64_t>(bytes[32 + k]) << (8 * k);
    std::copy(bytes.begin() + 40, bytes.end(), s.buffer.begin());
    return s;
}

}  // namespace cardsim
