/*
 * Adds and removes block padding, steps big-endian counters in place and XORs a buffer's words.
 * UnpadBlock adds a whole-block check and leaves the rest to StripBlockPadding. Both counter
 * functions share one helper built on BlockCounter.
 */
#include "padding.h"

#include <cstring>

#include "bytes.h"

namespace ztkdm {
namespace {

void IncrementBigEndian(uint8_t* counter, uint32_t size) {
    BlockCounter c(counter, size);
    c.Increment();
    c.Store(counter);
}

}  // namespace

uint32_t PadBlock(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                  uint32_t* outLength, uint8_t blockSize) {
    if (blockSize == 0 || output == nullptr || outLength == nullptr ||
        (input == nullptr && inputLength != 0))
        return 1;
    // Whole input still gains a full block: 16 bytes with block size 16 give (1 + 1) * 16 = 32, so
    // pad is 16. The 64-bit arithmetic keeps lengths near 2^32 from wrapping before the capacity
    // check.
    const uint64_t total = (static_cast<uint64_t>(inputLength) / blockSize + 1) * blockSize;
    if (total > *outLength) return 1;
    const auto pad = static_cast<uint8_t>(total - inputLength);
    // memmove allows input and output to overlap, and runs before memset can overwrite input
    // bytes.
    if (inputLength != 0) std::memmove(output, input, inputLength);
    std::memset(output + inputLength, pad, pad);
    *outLength = static_cast<uint32_t>(total);
    return 0;
}

uint32_t UnpadBlock(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                    uint32_t* outLength, uint8_t blockSize) {
    // Length 0 passes this test and is refused by StripBlockPadding.
    if (blockSize == 0 || inputLength % blockSize != 0) return 1;
    return StripBlockPadding(input, inputLength, output, outLength, blockSize);
}

uint32_t StripBlockPadding(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t* outLength, uint8_t blockSize) {
    if (blockSize == 0 || input == nullptr || outLength == nullptr || inputLength == 0) return 1;
    const uint8_t pad = input[inputLength - 1];
    if (pad == 0 || pad > blockSize || pad > inputLength) return 1;
    for (uint32_t i = inputLength - pad; i < inputLength; ++i) {
        if (input[i] != pad) return 1;
    }
    const uint32_t length = inputLength - pad;
    if (output == nullptr || length > *outLength) return 1;
    if (length != 0) std::memmove(output, input, length);
    *outLength = length;
    return 0;
}

void IncCounter128(uint8_t counter[16]) { IncrementBigEndian(counter, 16); }

void IncCounter64(uint8_t counter[8]) { IncrementBigEndian(counter, 8); }

uint32_t XorChecksum32(const uint8_t* buffer, size_t length) {
    uint32_t sum = 0;
    if (buffer == nullptr) return 0;
    // With length 7 only bytes 0 to 3 are read, since 4 + 4 exceeds 7.
    for (size_t i = 0; i + 4 <= length; i += 4) {
        sum ^= LoadLe32(buffer + i);
    }
    return sum;
}

}  // namespace ztkdm
