// MD5 (RFC 1321): the streaming interface and the compression.
#include <cstring>

#include "crypto/hash_blocks.h"
#include "runtime/wipe.h"
#include "crypto/hash_util.h"
#include "crypto/md5.h"
#include "crypto/md_buffer.h"

namespace ztkdm {
namespace hash {
namespace {

#define ZT_F(b, c, d) (d ^ (b & (c ^ d)))
#define ZT_G(b, c, d) (c ^ (d & (b ^ c)))
#define ZT_H(b, c, d) (b ^ c ^ d)
#define ZT_I(b, c, d) (c ^ (b | ~d))

#define ZT_MD5_STEP(fn, a, b, c, d, xk, t, s)      \
    do {                                           \
        a += fn(b, c, d) + (xk) + (t);             \
        a = Rotl(a, s) + b;                        \
    } while (0)

ZT_HASH_CORE void Md5Core(uint32_t state[4], const uint8_t* p, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
    ZT_MD5_STEP(ZT_F, a, b, c, d, x[0], 0xd76aa478, 7);
    ZT_MD5_STEP(ZT_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    ZT_MD5_STEP(ZT_F, c, d, a, b, x[2], 0x242070db, 17);
    ZT_MD5_STEP(ZT_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    ZT_MD5_STEP(ZT_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    ZT_MD5_STEP(ZT_F, d, a, b, c, x[5], 0x4787c62a, 12);
    ZT_MD5_STEP(ZT_F, c, d, a, b, x[6], 0xa8304613, 17);
    ZT_MD5_STEP(ZT_F, b, c, d, a, x[7], 0xfd469501, 22);
    ZT_MD5_STEP(ZT_F, a, b, c, d, x[8], 0x698098d8, 7);
    ZT_MD5_STEP(ZT_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    ZT_MD5_STEP(ZT_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    ZT_MD5_STEP(ZT_F, b, c, d, a, x[11], 0x895cd7be, 22);
    ZT_MD5_STEP(ZT_F, a, b, c, d, x[12], 0x6b901122, 7);
    ZT_MD5_STEP(ZT_F, d, a, b, c, x[13], 0xfd987193, 12);
    ZT_MD5_STEP(ZT_F, c, d, a, b, x[14], 0xa679438e, 17);
    ZT_MD5_STEP(ZT_F, b, c, d, a, x[15], 0x49b40821, 22);
    ZT_MD5_STEP(ZT_G, a, b, c, d, x[1], 0xf61e2562, 5);
    ZT_MD5_STEP(ZT_G, d, a, b, c, x[6], 0xc040b340, 9);
    ZT_MD5_STEP(ZT_G, c, d, a, b, x[11], 0x265e5a51, 14);
    ZT_MD5_STEP(ZT_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    ZT_MD5_STEP(ZT_G, a, b, c, d, x[5], 0xd62f105d, 5);
    ZT_MD5_STEP(ZT_G, d, a, b, c, x[10], 0x02441453, 9);
    ZT_MD5_STEP(ZT_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    ZT_MD5_STEP(ZT_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    ZT_MD5_STEP(ZT_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    ZT_MD5_STEP(ZT_G, d, a, b, c, x[14], 0xc33707d6, 9);
    ZT_MD5_STEP(ZT_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    ZT_MD5_STEP(ZT_G, b, c, d, a, x[8], 0x455a14ed, 20);
    ZT_MD5_STEP(ZT_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    ZT_MD5_STEP(ZT_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    ZT_MD5_STEP(ZT_G, c, d, a, b, x[7], 0x676f02d9, 14);
    ZT_MD5_STEP(ZT_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);
    ZT_MD5_STEP(ZT_H, a, b, c, d, x[5], 0xfffa3942, 4);
    ZT_MD5_STEP(ZT_H, d, a, b, c, x[8], 0x8771f681, 11);
    ZT_MD5_STEP(ZT_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    ZT_MD5_STEP(ZT_H, b, c, d, a, x[14], 0xfde5380c, 23);
    ZT_MD5_STEP(ZT_H, a, b, c, d, x[1], 0xa4beea44, 4);
    ZT_MD5_STEP(ZT_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    ZT_MD5_STEP(ZT_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    ZT_MD5_STEP(ZT_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    ZT_MD5_STEP(ZT_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    ZT_MD5_STEP(ZT_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    ZT_MD5_STEP(ZT_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    ZT_MD5_STEP(ZT_H, b, c, d, a, x[6], 0x04881d05, 23);
    ZT_MD5_STEP(ZT_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    ZT_MD5_STEP(ZT_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    ZT_MD5_STEP(ZT_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    ZT_MD5_STEP(ZT_H, b, c, d, a, x[2], 0xc4ac5665, 23);
    ZT_MD5_STEP(ZT_I, a, b, c, d, x[0], 0xf4292244, 6);
    ZT_MD5_STEP(ZT_I, d, a, b, c, x[7], 0x432aff97, 10);
    ZT_MD5_STEP(ZT_I, c, d, a, b, x[14], 0xab9423a7, 15);
    ZT_MD5_STEP(ZT_I, b, c, d, a, x[5], 0xfc93a039, 21);
    ZT_MD5_STEP(ZT_I, a, b, c, d, x[12], 0x655b59c3, 6);
    ZT_MD5_STEP(ZT_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    ZT_MD5_STEP(ZT_I, c, d, a, b, x[10], 0xffeff47d, 15);
    ZT_MD5_STEP(ZT_I, b, c, d, a, x[1], 0x85845dd1, 21);
    ZT_MD5_STEP(ZT_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    ZT_MD5_STEP(ZT_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    ZT_MD5_STEP(ZT_I, c, d, a, b, x[6], 0xa3014314, 15);
    ZT_MD5_STEP(ZT_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    ZT_MD5_STEP(ZT_I, a, b, c, d, x[4], 0xf7537e82, 6);
    ZT_MD5_STEP(ZT_I, d, a, b, c, x[11], 0xbd3af235, 10);
    ZT_MD5_STEP(ZT_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    ZT_MD5_STEP(ZT_I, b, c, d, a, x[9], 0xeb86d391, 21);
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
    }
}

#undef ZT_MD5_STEP
#undef ZT_I
#undef ZT_H
#undef ZT_G
#undef ZT_F

}  // namespace

void Md5BlocksPortable(uint32_t state[4], const uint8_t* data, size_t blocks) {
    Md5Core(state, data, blocks);
}

ZT_BMI2_TARGET void Md5BlocksBmi2(uint32_t state[4], const uint8_t* data, size_t blocks) {
    Md5Core(state, data, blocks);
}

void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks) {
    switch (ActiveHashKernels()) {
    case HashKernels::ShaNi:
        if (!CpuHasBmi2()) break;
        [[fallthrough]];
    case HashKernels::Avx2:
    case HashKernels::Bmi2:
        return Md5BlocksBmi2(state, data, blocks);
    default:
        break;
    }
    Md5Core(state, data, blocks);
}

}  // namespace hash

void MD5_Soft_Init(Md5SoftContext* context) {
    static constexpr uint32_t kIv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    SecureWipe(context, sizeof *context);
    std::memcpy(context->state, kIv, sizeof context->state);
}

void MD5_Soft_Update(Md5SoftContext* context, const uint8_t* data, uint32_t length) {
    const size_t index = (context->count[0] >> 3) % 64;
    hash::AddBits(context->count, length);
    hash::Absorb<64>(context->buffer, index, data, length,
                     [context](const uint8_t* p, size_t n) { hash::Md5Blocks(context->state, p, n); });
}

void MD5_Soft_Final(uint8_t* digest, Md5SoftContext* context) {
    uint8_t bitLength[8];
    StoreLe32(bitLength, context->count[0]);
    StoreLe32(bitLength + 4, context->count[1]);
    hash::PadAndFinish<64, 8>(context->buffer, (context->count[0] >> 3) % 64, bitLength,
                              [context](const uint8_t* p, size_t n) { hash::Md5Blocks(context->state, p, n); });
    for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
    SecureWipe(context, sizeof *context);
}

void MD5_Soft_Compress(Md5SoftContext* context, const uint8_t* block) {
    hash::Md5Blocks(context->state, block, 1);
}

}  // namespace ztkdm
