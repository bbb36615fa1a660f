// SHA-1: the streaming interface and the portable compression.
#include <cstring>

#include "crypto/hash_blocks.h"
#include "runtime/wipe.h"
#include "crypto/hash_util.h"
#include "crypto/md_buffer.h"
#include "crypto/sha.h"

#if ZT_HASH_HAVE_X86
#include <immintrin.h>

#include <utility>
#endif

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
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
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

#if ZT_HASH_HAVE_X86
constexpr uint32_t kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

ZT_AVX2_TARGET ZT_HASH_CORE __m256i Rotl8(__m256i x, int n) {
    return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

// One step of the schedule of two blocks (block a in the low, block b in the
// high 128-bit half): step s < 4 loads W[4s..4s+3], later steps compute them
// over the ring x of the 16 words before; each stores W + K to wk, where the
// word of round t of block a is at wk[(t / 4) * 8 + t % 4], of block b four
// words further.
template <int S>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha1Step(__m256i (&x)[4], const uint8_t* a, const uint8_t* b,
                                          uint32_t* wk) {
    __m256i w;
    if constexpr (S < 4) {
        const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                              3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * S));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * S));
        w = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), swap);
    } else {
        const __m256i x0 = x[S % 4], x1 = x[(S + 1) % 4], x2 = x[(S + 2) % 4], x3 = x[(S + 3) % 4];
        // W[t-16] ^ W[t-14] ^ W[t-8] ^ W[t-3], with 0 for the W[t] that the
        // last word needs as its W[t-3]; that term is folded in afterwards:
        // rotl1(u ^ rotl1(v)) = rotl1(u) ^ rotl2(v).
        const __m256i u = _mm256_xor_si256(
            _mm256_xor_si256(x0, _mm256_alignr_epi8(x1, x0, 8)),
            _mm256_xor_si256(x2, _mm256_srli_si256(x3, 4)));
        w = _mm256_xor_si256(Rotl8(u, 1), Rotl8(_mm256_slli_si256(u, 12), 2));
    }
    x[S % 4] = w;
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * S),
                       _mm256_add_epi32(w, _mm256_set1_epi32(static_cast<int>(kK[S / 5]))));
}

template <int... S>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha1Schedule(__m256i (&x)[4], const uint8_t* a,
                                              const uint8_t* b, uint32_t* wk,
                                              std::integer_sequence<int, S...>) {
    (Sha1Step<S>(x, a, b, wk), ...);
}

// One round over W + K.
#define ZT_SHA1_ROUND(a, b, c, d, e, fn, wk)        \
    do {                                            \
        e = e + (wk) + fn(b, c, d) + Rotl(a, 5);     \
        b = Rotl(b, 30);                            \
    } while (0)
#define ZT_F3(b, c, d) ((b & c) + (d & (b ^ c)))

// Rounds 5I..5I+4 of the block at offset O of wk (0 or 4), then, every
// eight rounds or so, one step of the schedule of the next two blocks
// (steps S0..S0+9 over the 80 rounds), so that the vector work of the next
// blocks runs beside the scalar rounds of this one.
template <int I, int O, int S0>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha1FiveAndStep(uint32_t& a, uint32_t& b, uint32_t& c,
                                                 uint32_t& d, uint32_t& e, const uint32_t* cur,
                                                 __m256i (&x)[4], const uint8_t* na,
                                                 const uint8_t* nb, uint32_t* next) {
    constexpr int t = 5 * I;
#define ZT_WK(r) cur[((t + (r)) / 4) * 8 + (t + (r)) % 4 + O]
#define ZT_FIVE(fn)                                  \
    ZT_SHA1_ROUND(a, b, c, d, e, fn, ZT_WK(0));      \
    ZT_SHA1_ROUND(e, a, b, c, d, fn, ZT_WK(1));      \
    ZT_SHA1_ROUND(d, e, a, b, c, fn, ZT_WK(2));      \
    ZT_SHA1_ROUND(c, d, e, a, b, fn, ZT_WK(3));      \
    ZT_SHA1_ROUND(b, c, d, e, a, fn, ZT_WK(4))
    if constexpr (t < 20) {
        ZT_FIVE(ZT_F1);
    } else if constexpr (t < 40 || t >= 60) {
        ZT_FIVE(ZT_F2);
    } else {
        ZT_FIVE(ZT_F3);
    }
#undef ZT_FIVE
#undef ZT_WK
    if constexpr ((I + 1) * 10 / 16 != I * 10 / 16) {
        if (na != nullptr) Sha1Step<S0 + I * 10 / 16>(x, na, nb, next);
    }
}

#undef ZT_F3
#undef ZT_SHA1_ROUND

template <int O, int S0, int... I>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha1RoundsAndSchedule(uint32_t H[5], const uint32_t* cur,
                                                       __m256i (&x)[4], const uint8_t* na,
                                                       const uint8_t* nb, uint32_t* next,
                                                       std::integer_sequence<int, I...>) {
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    (Sha1FiveAndStep<I, O, S0>(a, b, c, d, e, cur, x, na, nb, next), ...);
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
}
#endif

#undef ZT_F2
#undef ZT_F1

}  // namespace

void Sha1BlocksPortable(uint32_t H[5], const uint8_t* data, size_t blocks) {
    Sha1Core(H, data, blocks);
}

ZT_BMI2_TARGET void Sha1BlocksBmi2(uint32_t H[5], const uint8_t* data, size_t blocks) {
    Sha1Core(H, data, blocks);
}

#if ZT_HASH_HAVE_X86
ZT_AVX2_TARGET void Sha1BlocksAvx2(uint32_t H[5], const uint8_t* data, size_t blocks) {
    // A lone block (short messages, the padding) is faster in scalar code.
    if (blocks <= 1) return Sha1Core(H, data, blocks);
    alignas(32) uint32_t wk[2][160];
    __m256i x[4];
    // The schedule of blocks i and i + 1 is made while blocks i - 2 and
    // i - 1 are compressed; an odd last block is paired with itself.
    Sha1Schedule(x, data, blocks >= 2 ? data + 64 : data, wk[0],
                 std::make_integer_sequence<int, 20>{});
    for (int cur = 0;; cur ^= 1) {
        const bool two = blocks >= 2;
        const size_t done = two ? 2 : 1;
        const uint8_t* na = nullptr;
        const uint8_t* nb = nullptr;
        if (blocks > done) {
            na = data + 64 * done;
            nb = blocks - done >= 2 ? na + 64 : na;
        }
        Sha1RoundsAndSchedule<0, 0>(H, wk[cur], x, na, nb, wk[cur ^ 1],
                                    std::make_integer_sequence<int, 16>{});
        if (!two) break;
        Sha1RoundsAndSchedule<4, 10>(H, wk[cur], x, na, nb, wk[cur ^ 1],
                                     std::make_integer_sequence<int, 16>{});
        blocks -= 2;
        if (blocks == 0) break;
        data += 128;
    }
    SecureWipe(wk, sizeof wk);
}
#else
void Sha1BlocksAvx2(uint32_t H[5], const uint8_t* data, size_t blocks) {
    Sha1Core(H, data, blocks);
}
#endif

void Sha1Blocks(uint32_t H[5], const uint8_t* data, size_t blocks) {
    switch (ActiveHashKernels()) {
    case HashKernels::ShaNi:
        return Sha1BlocksShaNi(H, data, blocks);
    case HashKernels::Avx2:
        return Sha1BlocksAvx2(H, data, blocks);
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
    StoreBe32(bitLength, context->count[1] << 3 | context->count[0] >> 29);
    StoreBe32(bitLength + 4, context->count[0] << 3);
    hash::PadAndFinish<64, 8>(Buffer(context), context->count[0] % 64, bitLength,
                              [context](const uint8_t* p, size_t n) { hash::Sha1Blocks(context->H, p, n); });
    for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, context->H[i]);
}

void SHA1_Soft_Compress(Sha1SoftContext* context) {
    uint8_t block[64];
    for (int i = 0; i < 16; ++i) StoreBe32(block + 4 * i, context->W[i]);
    hash::Sha1Blocks(context->H, block, 1);
    SecureWipe(block, sizeof block);
}

}  // namespace ztkdm
