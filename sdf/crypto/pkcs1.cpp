#include "pkcs1.h"

#include <cstddef>
#include <cstring>

#include "runtime/os_random.h"
#include "runtime/wipe.h"
#include "sdf.h"

namespace ztkdm {
namespace {

constexpr size_t kMaxBlock = 256;
constexpr size_t kOverhead = 11;  // 00 02, at least eight filler bytes, 00

// Rounds of drawing before a source that keeps giving zeros counts as
// failed; a sound source needs more than a few with negligible odds.
constexpr int kMaxDrawRounds = 64;

// Fills `length` bytes with random bytes in 1..255, drawing again for every
// zero byte drawn.
bool NonzeroRandom(uint8_t* out, size_t length) {
    uint8_t draw[kMaxBlock];
    size_t have = 0;
    bool ok = true;
    for (int round = 0; have < length; ++round) {
        const size_t want = length - have;
        if (round == kMaxDrawRounds || !OsRandomBytes(draw, want)) {
            ok = false;
            break;
        }
        for (size_t i = 0; i < want; ++i)
            if (draw[i] != 0) out[have++] = draw[i];
    }
    SecureWipeObject(draw);
    return ok;
}

uint32_t PadType2(const uint8_t* data, uint32_t length, uint8_t* block, size_t k) {
    if (block == nullptr || (data == nullptr && length != 0) || length > k - kOverhead)
        return SDR_LIB_INVALIDARG;
    const size_t fillerLength = k - length - 3;
    uint8_t filler[kMaxBlock];
    if (!NonzeroRandom(filler, fillerLength)) {
        SecureWipeObject(filler);
        return SDR_UNKNOWERR;
    }
    // The message first, so that it may lie anywhere inside the block.
    if (length != 0) std::memmove(block + k - length, data, length);
    block[0] = 0x00;
    block[1] = 0x02;
    std::memcpy(block + 2, filler, fillerLength);
    block[k - length - 1] = 0x00;
    SecureWipeObject(filler);
    return 0;
}

}  // namespace

uint32_t PadPkcs1Type2_128(const uint8_t* data, uint32_t length, uint8_t* block) {
    return PadType2(data, length, block, 128);
}

uint32_t PadPkcs1Type2_256(const uint8_t* data, uint32_t length, uint8_t* block) {
    return PadType2(data, length, block, 256);
}

}  // namespace ztkdm
