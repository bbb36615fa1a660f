// Block buffering and final padding shared by the Merkle-Damgard hashes
// (SM3, MD5, SHA-1, SHA-2). Internal to the hash sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ztkdm::hash {

// Absorbs length bytes into a hash whose pending partial block is the first
// index bytes of buffer. A completed buffer is compressed, further whole
// blocks are compressed straight from data, and the tail is kept in buffer.
// blocks(p, n) compresses n consecutive blocks at p.
template <size_t Block, class Blocks>
inline void Absorb(uint8_t* buffer, size_t index, const uint8_t* data, size_t length,
                   Blocks&& blocks) {
    if (length == 0) return;  // data may be null then
    if (index != 0) {
        const size_t fill = Block - index;
        if (length < fill) {
            std::memcpy(buffer + index, data, length);
            return;
        }
        std::memcpy(buffer + index, data, fill);
        blocks(buffer, size_t{1});
        data += fill;
        length -= fill;
    }
    const size_t whole = length / Block;
    if (whole != 0) {
        blocks(data, whole);
        data += whole * Block;
        length -= whole * Block;
    }
    if (length != 0) std::memcpy(buffer, data, length);
}

// Appends the padding (0x80, zeros) and the encoded message length to the
// pending index bytes and compresses the one or two final blocks. The
// length takes the last LengthBytes of the last block.
template <size_t Block, size_t LengthBytes, class Blocks>
inline void PadAndFinish(uint8_t* buffer, size_t index, const uint8_t* lengthField,
                         Blocks&& blocks) {
    buffer[index++] = 0x80;
    if (index > Block - LengthBytes) {
        std::memset(buffer + index, 0, Block - index);
        blocks(buffer, size_t{1});
        index = 0;
    }
    std::memset(buffer + index, 0, Block - LengthBytes - index);
    std::memcpy(buffer + Block - LengthBytes, lengthField, LengthBytes);
    blocks(buffer, size_t{1});
}

// Adds length bytes to a count of bits kept in two 32-bit words, low word
// first: the low word takes length * 8 modulo 2^32 and carries on wrapping,
// the high word takes the bits of length * 8 above 2^32.
inline void AddBits(uint32_t count[2], uint32_t length) {
    const uint32_t bits = length << 3;
    count[0] += bits;
    if (count[0] < bits) ++count[1];
    count[1] += length >> 29;
}

// Adds length bytes to a byte count kept in two words, low word first.
template <class Word>
inline void AddBytes(Word count[2], uint32_t length) {
    count[0] += length;
    if (count[0] < length) ++count[1];
}

}  // namespace ztkdm::hash
