#include "pkcs1.h"

#include <cstddef>
#include <cstring>

#include "runtime/os_random.h"
#include "runtime/wipe.h"
#include "sdf.h"

namespace ztkdm {
namespace {

constexpr size_t kMaxBlock = 256;
constexpr uint32_t kMinFiller = 8;  // the least filler of the session-key blocks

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

}  // namespace

uint32_t PadPkcs1Type2(const uint8_t* data, uint32_t length, uint8_t* block, uint32_t k,
                       uint32_t minFiller) {
    // 00 02, the filler, 00, the message.
    if (block == nullptr || (data == nullptr && length != 0) || k > kMaxBlock ||
        uint64_t{length} + minFiller + 3 > k)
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

uint32_t PadPkcs1Type2_128(const uint8_t* data, uint32_t length, uint8_t* block) {
    return PadPkcs1Type2(data, length, block, 128, kMinFiller);
}

uint32_t PadPkcs1Type2_256(const uint8_t* data, uint32_t length, uint8_t* block) {
    return PadPkcs1Type2(data, length, block, 256, kMinFiller);
}

}  // namespace ztkdm
