// Block padding of wrapped session keys, counter-mode counters and the word
// checksum of backup records. None allocates, logs or touches the card.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/bytes.h"

namespace ztkdm {

// Pads to a whole number of blocks with 1..blockSize bytes, each holding the
// number of padding bytes. *outLength holds the capacity on entry and the
// padded length on success. 0 on success; 1 (nothing written) for a block
// size of 0, a null buffer or too small a capacity.
uint32_t PadBlock(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t* outLength, uint8_t blockSize);

// Removes that padding after checking every padding byte. 0 on success; 1
// (nothing written) for a block size of 0, an input that is not a nonzero
// multiple of the block, bad padding or too small a capacity.
uint32_t UnpadBlock(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                    uint32_t* outLength, uint8_t blockSize);

// The same removal without asking for whole blocks: 1 (nothing written) for
// a block size of 0, an empty input, a last byte p of 0 or above the block
// size or the input length, a padding byte other than p, or too small a
// capacity.
uint32_t StripBlockPadding(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t* outLength, uint8_t blockSize);

// A counter-mode counter: one big-endian number of a block of 16 or 8
// bytes, held as two 64-bit halves (an 8-byte block is the low half alone).
// It counts modulo 2^(8 block): the block of all 0xFF bytes is followed by
// the block of zeros.
class BlockCounter {
public:
    // The first `size` bytes of `block`; size 8 or 16.
    BlockCounter(const uint8_t* block, uint32_t size)
        : wide_(size == 16),
          high_(wide_ ? LoadBe64(block) : 0),
          low_(LoadBe64(wide_ ? block + 8 : block)) {}

    // Writes the counter's block (its size of bytes).
    void Store(uint8_t* block) const {
        if (wide_) {
            StoreBe64(block, high_);
            block += 8;
        }
        StoreBe64(block, low_);
    }

    // Adds one. The carry out of an 8-byte block's low half reaches a high
    // half that is never stored.
    void Increment() {
        if (++low_ == 0) ++high_;
    }

private:
    bool wide_;
    uint64_t high_;
    uint64_t low_;
};

// Adds one to a big-endian counter of 16 or 8 bytes; all 0xFF wraps to zero.
void IncCounter128(uint8_t counter[16]);
void IncCounter64(uint8_t counter[8]);

// XOR of the whole little-endian 32-bit words of the buffer (trailing bytes
// ignored; 0 for fewer than 4 bytes).
uint32_t XorChecksum32(const uint8_t* buffer, size_t length);

}  // namespace ztkdm
