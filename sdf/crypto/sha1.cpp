// SHA-1: the streaming interface and the portable compression.
#include <cstring>

#include "crypto/hash_blocks.h"
#include "runtime/wipe.h"
#include "crypto/hash_util.h"
#include "crypto/md_buffer.h"
#include "crypto/sha.h"

namespace ztkdm {
namespace hash {
namespace {

// Round functions. In the majority rounds (b & c) and (d & (b ^ c)) have no
// bit in common, so they may be added separately.
#define ZT_F1(b, c, d) (d ^ (b & (c ^ d)))
#define ZT_F2(b, c, d) (b ^ c ^ d)

#define ZT_SHA1_ROUND(a, b, c, d, e, fn, k, w) \
    do {                                       \
        e += Rotl(a, 5) + fn(b, c, d) + (k) + (w); \
        b = Rotl(b, 30);                       \
    } while (0)

#define ZT_SHA1_ROUND3(a, b, c, d, e, k, w)                     \
    do {                                                        \
        e += Rotl(a, 5) + (k) + (w) + (b & c) + (d & (b ^ c));  \
        b = Rotl(b, 30);                                        \
    } while (0)

#define ZT_W0(i) (w[i])
#define ZT_WS(i)                                                                          \
    (w[(i) & 15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))

#define ZT_FIVE(i, fn, k, W)                          \
    ZT_SHA1_ROUND(a, b, c, d, e, fn, k, W(i + 0));    \
    ZT_SHA1_ROUND(e, a, b, c, d, fn, k, W(i + 1));    \
    ZT_SHA1_ROUND(d, e, a, b, c, fn, k, W(i + 2));    \
    ZT_SHA1_ROUND(c, d, e, a, b, fn, k, W(i + 3));    \
    ZT_SHA1_ROUND(b, c, d, e, a, fn, k, W(i + 4))

#define ZT_FIVE3(i, k)                              \
    ZT_SHA1_ROUND3(a, b, c, d, e, k, ZT_WS(i + 0)); \
    ZT_SHA1_ROUND3(e, a, b, c, d, k, ZT_WS(i + 1)); \
    ZT_SHA1_ROUND3(d, e, a, b, c, k, ZT_WS(i + 2)); \
    ZT_SHA1_ROUND3(c, d, e, a, b, k, ZT_WS(i + 3)); \
    ZT_SHA1_ROUND3(b, c, d, e, a, k, ZT_WS(i + 4))

ZT_HASH_CORE void Sha1Core(uint32_t H[5], const uint8_t* p, size_t blocks) {
    constexpr uint32_t k1 = 0x5a827999, k2 = 0x6ed9eba1, k3 = 0x8f1bbcdc, k4 = 0xca62c1d6;
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = Be32(p + 4 * i);
        ZT_FIVE(0, ZT_F1, k1, ZT_W0);
        ZT_FIVE(5, ZT_F1, k1, ZT_W0);
        ZT_FIVE(10, ZT_F1, k1, ZT_W0);
        ZT_SHA1_ROUND(a, b, c, d, e, ZT_F1, k1, ZT_W0(15));
        ZT_SHA1_ROUND(e, a, b, c, d, ZT_F1, k1, ZT_WS(16));
        ZT_SHA1_ROUND(d, e, a, b, c, ZT_F1, k1, ZT_WS(17));
        ZT_SHA1_ROUND(c, d, e, a, b, ZT_F1, k1, ZT_WS(18));
        ZT_SHA1_ROUND(b, c, d, e, a, ZT_F1, k1, ZT_WS(19));
        ZT_FIVE(20, ZT_F2, k2, ZT_WS);
        ZT_FIVE(25, ZT_F2, k2, ZT_WS);
        ZT_FIVE(30, ZT_F2, k2, ZT_WS);
        ZT_FIVE(35, ZT_F2, k2, ZT_WS);
        ZT_FIVE3(40, k3);
        ZT_FIVE3(45, k3);
        ZT_FIVE3(50, k3);
        ZT_FIVE3(55, k3);
        ZT_FIVE(60, ZT_F2, k4, ZT_WS);
        ZT_FIVE(65, ZT_F2, k4, ZT_WS);
        ZT_FIVE(70, ZT_F2, k4, ZT_WS);
        ZT_FIVE(75, ZT_F2, k4, ZT_WS);
        a = H[0] += a;
        b = H[1] += b;
        c = H[2] += c;
        d = H[3] += d;
        e = H[4] += e;
    }
}

#undef ZT_FIVE3
#undef ZT_FIVE
#undef ZT_WS
#undef ZT_W0
#undef ZT_SHA1_ROUND3
#undef ZT_SHA1_ROUND
#undef ZT_F2
#undef ZT_F1

}  // namespace

void Sha1BlocksPortable(uint32_t H[5], const uint8_t* data, size_t blocks) {
    Sha1Core(H, data, blocks);
}

ZT_BMI2_TARGET void Sha1BlocksBmi2(uint32_t H[5], const uint8_t* data, size_t blocks) {
    Sha1Core(H, data, blocks);
}

void Sha1Blocks(uint32_t H[5], const uint8_t* data, size_t blocks) {
    switch (ActiveHashKernels()) {
    case HashKernels::ShaNi:
        return Sha1BlocksShaNi(H, data, blocks);
    case HashKernels::Avx2:
    case HashKernels::Bmi2:
        return Sha1BlocksBmi2(H, data, blocks);
    default:
        break;
    }
    Sha1Core(H, data, blocks);
}

}  // namespace hash

namespace {

uint8_t* Buffer(Sha1SoftContext* context) { return reinterpret_cast<uint8_t*>(context->W); }

}  // namespace

void SHA1_Soft_Init(Sha1SoftContext* context) {
    static constexpr uint32_t kIv[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                        0xc3d2e1f0};
    SecureWipe(context, sizeof *context);
    std::memcpy(context->H, kIv, sizeof context->H);
}

void SHA1_Soft_Update(const uint8_t* data, uint32_t length, Sha1SoftContext* context) {
    const size_t index = context->count[0] % 64;
    hash::AddBytes(context->count, length);
    hash::Absorb<64>(Buffer(context), index, data, length,
                     [context](const uint8_t* p, size_t n) { hash::Sha1Blocks(context->H, p, n); });
}

void SHA1_Soft_Final(uint8_t* digest, Sha1SoftContext* context) {
    uint8_t bitLength[8];
    hash::PutBe32(bitLength, context->count[1] << 3 | context->count[0] >> 29);
    hash::PutBe32(bitLength + 4, context->count[0] << 3);
    hash::PadAndFinish<64, 8>(Buffer(context), context->count[0] % 64, bitLength,
                              [context](const uint8_t* p, size_t n) { hash::Sha1Blocks(context->H, p, n); });
    for (int i = 0; i < 5; ++i) hash::PutBe32(digest + 4 * i, context->H[i]);
}

void SHA1_Soft_Compress(Sha1SoftContext* context) {
    uint8_t block[64];
    for (int i = 0; i < 16; ++i) hash::PutBe32(block + 4 * i, context->W[i]);
    hash::Sha1Blocks(context->H, block, 1);
    SecureWipe(block, sizeof block);
}

}  // namespace ztkdm
