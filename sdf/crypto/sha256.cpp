// SHA-224 and SHA-256: the streaming interface and the portable compression.
#include <cstring>

#include "crypto/hash_blocks.h"
#include "runtime/wipe.h"
#include "crypto/hash_util.h"
#include "crypto/md_buffer.h"
#include "crypto/sha.h"
#include "crypto/sha256_constants.h"

#if ZT_HASH_HAVE_X86
#include <immintrin.h>
#endif

namespace ztkdm {
namespace hash {
namespace {

constexpr const auto& kK = kSha256RoundConstants;

inline uint32_t Sig0(uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline uint32_t Sig1(uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline uint32_t Gam0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline uint32_t Gam1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

// One round; the caller renames the eight working variables instead of
// moving them. Ch's two terms share no bit and are added. Maj(a,b,c) is
// b ^ ((a ^ b) & (b ^ c)), and a ^ b of one round is b ^ c of the next, so
// the two are kept in ab and bc, which swap roles every round.
#define ZT_SHA256_ROUND(a, b, c, d, e, f, g, h, kw, ab, bc)      \
    do {                                                             \
        h = h + (kw) + (~e & g) + (e & f) + Sig1(e);                 \
        d += h;                                                      \
        ab = a ^ b;                                                  \
        h = h + (b ^ (ab & bc)) + Sig0(a);                           \
    } while (0)

#define ZT_SHA256_EIGHT(i, W)                                        \
    ZT_SHA256_ROUND(a, b, c, d, e, f, g, h, kK[j + i + 0] + W(i + 0), x, y); \
    ZT_SHA256_ROUND(h, a, b, c, d, e, f, g, kK[j + i + 1] + W(i + 1), y, x); \
    ZT_SHA256_ROUND(g, h, a, b, c, d, e, f, kK[j + i + 2] + W(i + 2), x, y); \
    ZT_SHA256_ROUND(f, g, h, a, b, c, d, e, kK[j + i + 3] + W(i + 3), y, x); \
    ZT_SHA256_ROUND(e, f, g, h, a, b, c, d, kK[j + i + 4] + W(i + 4), x, y); \
    ZT_SHA256_ROUND(d, e, f, g, h, a, b, c, kK[j + i + 5] + W(i + 5), y, x); \
    ZT_SHA256_ROUND(c, d, e, f, g, h, a, b, kK[j + i + 6] + W(i + 6), x, y); \
    ZT_SHA256_ROUND(b, c, d, e, f, g, h, a, kK[j + i + 7] + W(i + 7), y, x)

// The message word of the first 16 rounds, and the schedule step
// W[t] = g1(W[t-2]) + W[t-7] + g0(W[t-15]) + W[t-16] over a 16-word ring.
#define ZT_W0(i) (w[i])
#define ZT_WS(i)                                                                 \
    (w[(i) & 15] += Gam1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + Gam0(w[((i) + 1) & 15]))

ZT_HASH_CORE void Sha256Core(uint32_t H[8], const uint8_t* p, size_t blocks) {
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
        uint32_t x, y = b ^ c;
        int j = 0;
        ZT_SHA256_EIGHT(0, ZT_W0);
        ZT_SHA256_EIGHT(8, ZT_W0);
        for (j = 16; j < 64; j += 16) {
            ZT_SHA256_EIGHT(0, ZT_WS);
            ZT_SHA256_EIGHT(8, ZT_WS);
        }
        a = H[0] += a;
        b = H[1] += b;
        c = H[2] += c;
        d = H[3] += d;
        e = H[4] += e;
        f = H[5] += f;
        g = H[6] += g;
        h = H[7] += h;
    }
}

#undef ZT_W0
#undef ZT_WS
#undef ZT_SHA256_EIGHT

}  // namespace

void Sha256BlocksPortable(uint32_t H[8], const uint8_t* data, size_t blocks) {
    Sha256Core(H, data, blocks);
}

ZT_BMI2_TARGET void Sha256BlocksBmi2(uint32_t H[8], const uint8_t* data, size_t blocks) {
    Sha256Core(H, data, blocks);
}

#if ZT_HASH_HAVE_X86
namespace {

ZT_AVX2_TARGET ZT_HASH_CORE __m256i Gam0x8(__m256i x) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)),
                         _mm256_xor_si256(_mm256_srli_epi32(x, 18), _mm256_slli_epi32(x, 14))),
        _mm256_srli_epi32(x, 3));
}

// g1 of words 0 and 2 of each 128-bit half, each word doubled into its
// 64-bit lane first (x = [w, w, v, v]), so that a 64-bit shift right is a
// 32-bit rotation in the low half of the lane. Words 1 and 3 are garbage.
ZT_AVX2_TARGET ZT_HASH_CORE __m256i Gam1Pairs(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x, 17), _mm256_srli_epi64(x, 19)),
                            _mm256_srli_epi32(x, 10));
}

// One step of the schedule of two blocks (block a in the low, block b in the
// high 128-bit half): step s < 4 loads W[4s..4s+3], later steps compute them
// from the 16 words before over the ring x; each stores W + K to wk, where
// the word of round t of block a is at wk[(t / 4) * 8 + t % 4], of block b
// four words further.
template <int S>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha256Step(__m256i (&x)[4], const uint8_t* a, const uint8_t* b,
                                            uint32_t* wk) {
    __m256i w;
    if constexpr (S < 4) {
        const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                              3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * S));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * S));
        w = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), swap);
    } else {
        // Byte masks that gather words 0 and 2 into words 0, 1 (or 2, 3)
        // and clear the other two.
        const __m256i toLow = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1,
                                               -1, 0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1,
                                               -1, -1);
        const __m256i toHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9,
                                                10, 11, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3,
                                                8, 9, 10, 11);
        const __m256i x0 = x[S % 4], x1 = x[(S + 1) % 4], x2 = x[(S + 2) % 4], x3 = x[(S + 3) % 4];
        const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4);  // W[t-15..t-12]
        const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);   // W[t-7..t-4]
        w = _mm256_add_epi32(_mm256_add_epi32(x0, Gam0x8(w15)), w7);
        // Words 0 and 1 take g1 of W[t-2], W[t-1]; words 2 and 3 g1 of the
        // two words just made.
        w = _mm256_add_epi32(
            w, _mm256_shuffle_epi8(Gam1Pairs(_mm256_shuffle_epi32(x3, 0xFA)), toLow));
        w = _mm256_add_epi32(
            w, _mm256_shuffle_epi8(Gam1Pairs(_mm256_shuffle_epi32(w, 0x50)), toHigh));
    }
    x[S % 4] = w;
    const __m256i k = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK + 4 * S)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * S), _mm256_add_epi32(w, k));
}

template <int... S>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha256Schedule(__m256i (&x)[4], const uint8_t* a,
                                                const uint8_t* b, uint32_t* wk) {
    (Sha256Step<S>(x, a, b, wk), ...);
}

// Eight rounds of the block at offset O of wk (0 or 4), then step S of the
// schedule of the next two blocks: the vector work
// of the next blocks runs beside the scalar rounds of this one.
#define ZT_WK(t) cur[((t) / 4) * 8 + (t) % 4 + O]
#define ZT_EIGHT_STEP(t, S)                                            \
    ZT_SHA256_ROUND(a, b, c, d, e, f, g, h, ZT_WK((t) + 0), p, q);      \
    ZT_SHA256_ROUND(h, a, b, c, d, e, f, g, ZT_WK((t) + 1), q, p);      \
    ZT_SHA256_ROUND(g, h, a, b, c, d, e, f, ZT_WK((t) + 2), p, q);      \
    ZT_SHA256_ROUND(f, g, h, a, b, c, d, e, ZT_WK((t) + 3), q, p);      \
    ZT_SHA256_ROUND(e, f, g, h, a, b, c, d, ZT_WK((t) + 4), p, q);      \
    ZT_SHA256_ROUND(d, e, f, g, h, a, b, c, ZT_WK((t) + 5), q, p);      \
    ZT_SHA256_ROUND(c, d, e, f, g, h, a, b, ZT_WK((t) + 6), p, q);      \
    ZT_SHA256_ROUND(b, c, d, e, f, g, h, a, ZT_WK((t) + 7), q, p);      \
    Sha256Step<(S)>(x, na, nb, next)

template <int O, int S0>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha256RoundsAndSchedule(uint32_t H[8], const uint32_t* cur,
                                                         __m256i (&x)[4], const uint8_t* na,
                                                         const uint8_t* nb, uint32_t* next) {
    uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    uint32_t p, q = b ^ c;
    ZT_EIGHT_STEP(0, S0 + 0);
    ZT_EIGHT_STEP(8, S0 + 1);
    ZT_EIGHT_STEP(16, S0 + 2);
    ZT_EIGHT_STEP(24, S0 + 3);
    ZT_EIGHT_STEP(32, S0 + 4);
    ZT_EIGHT_STEP(40, S0 + 5);
    ZT_EIGHT_STEP(48, S0 + 6);
    ZT_EIGHT_STEP(56, S0 + 7);
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
    H[5] += f;
    H[6] += g;
    H[7] += h;
}
#undef ZT_EIGHT_STEP
#undef ZT_WK

// Compresses the blocks at data (two, or one when `two` is false) over the
// schedule in wk[C], while making that of the two at next (next + 64 being
// the same as next when there is only one, and next the same as data when
// there is none) into wk[1 - C]. The buffers are fixed per C so that their
// addresses need no register.
template <int C>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha256Pair(uint32_t H[8], uint32_t (&wk)[2][128], __m256i (&x)[4],
                                            bool two, const uint8_t* na, const uint8_t* nb) {
    Sha256RoundsAndSchedule<0, 0>(H, wk[C], x, na, nb, wk[1 - C]);
    if (two) Sha256RoundsAndSchedule<4, 8>(H, wk[C], x, na, nb, wk[1 - C]);
}

}  // namespace

ZT_AVX2_TARGET void Sha256BlocksAvx2(uint32_t H[8], const uint8_t* data, size_t blocks) {
    // A lone block (short messages, the padding) is faster in scalar code.
    if (blocks <= 1) return Sha256Core(H, data, blocks);
    alignas(32) uint32_t wk[2][128];
    __m256i x[4];
    // The schedule of blocks i and i + 1 is made while blocks i - 2 and
    // i - 1 are compressed; an odd last block is paired with itself, and
    // after the last the schedule of the last is made again, unused.
    Sha256Schedule<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(x, data, data + 64, wk[0]);
    const auto next = [&](const uint8_t*& na, const uint8_t*& nb) {
        const size_t done = blocks >= 2 ? 2 : 1;
        na = nb = data;
        if (blocks > done) {
            na = data + 64 * done;
            nb = blocks - done >= 2 ? na + 64 : na;
        }
        return done;
    };
    for (;;) {
        const uint8_t *na, *nb;
        size_t done = next(na, nb);
        Sha256Pair<0>(H, wk, x, done == 2, na, nb);
        blocks -= done;
        if (blocks == 0) break;
        data += 64 * done;
        done = next(na, nb);
        Sha256Pair<1>(H, wk, x, done == 2, na, nb);
        blocks -= done;
        if (blocks == 0) break;
        data += 64 * done;
    }
    SecureWipe(wk, sizeof wk);
}
#else
void Sha256BlocksAvx2(uint32_t H[8], const uint8_t* data, size_t blocks) {
    Sha256Core(H, data, blocks);
}
#endif
#undef ZT_SHA256_ROUND

void Sha256Blocks(uint32_t H[8], const uint8_t* data, size_t blocks) {
    switch (ActiveHashKernels()) {
    case HashKernels::ShaNi:
        return Sha256BlocksShaNi(H, data, blocks);
    case HashKernels::Avx2:
        return Sha256BlocksAvx2(H, data, blocks);
    case HashKernels::Bmi2:
        return Sha256BlocksBmi2(H, data, blocks);
    default:
        break;
    }
    Sha256Core(H, data, blocks);
}

}  // namespace hash

namespace {

constexpr uint32_t kSha224Iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                   0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kSha256Iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void Start(Sha256SoftContext* context, const uint32_t (&iv)[8]) {
    SecureWipe(context, sizeof *context);
    std::memcpy(context->H, iv, sizeof context->H);
}

uint8_t* Buffer(Sha256SoftContext* context) { return reinterpret_cast<uint8_t*>(context->W); }

}  // namespace

void SHA224_Soft_Init(Sha256SoftContext* context) { Start(context, kSha224Iv); }
void SHA256_Soft_Init(Sha256SoftContext* context) { Start(context, kSha256Iv); }

void SHA256_Soft_Update(const uint8_t* data, uint32_t length, Sha256SoftContext* context) {
    const size_t index = context->count[0] % 64;
    hash::AddBytes(context->count, length);
    hash::Absorb<64>(Buffer(context), index, data, length,
                     [context](const uint8_t* p, size_t n) { hash::Sha256Blocks(context->H, p, n); });
}

void SHA256_Soft_End(uint8_t* digest, Sha256SoftContext* context, uint32_t digestLength) {
    uint8_t bitLength[8];
    StoreBe32(bitLength, context->count[1] << 3 | context->count[0] >> 29);
    StoreBe32(bitLength + 4, context->count[0] << 3);
    hash::PadAndFinish<64, 8>(Buffer(context), context->count[0] % 64, bitLength,
                              [context](const uint8_t* p, size_t n) { hash::Sha256Blocks(context->H, p, n); });
    uint8_t out[32];
    for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, context->H[i]);
    if (digestLength != 0) std::memcpy(digest, out, digestLength < 32 ? digestLength : 32);
    SecureWipe(out, sizeof out);
}

void SHA224_Soft_Final(uint8_t* digest, Sha256SoftContext* context) {
    SHA256_Soft_End(digest, context, SHA224_DIGEST_LENGTH);
}

void SHA256_Soft_Final(uint8_t* digest, Sha256SoftContext* context) {
    SHA256_Soft_End(digest, context, SHA256_DIGEST_LENGTH);
}

void SHA256_Soft_Compress(Sha256SoftContext* context) {
    uint8_t block[64];
    for (int i = 0; i < 16; ++i) StoreBe32(block + 4 * i, context->W[i]);
    hash::Sha256Blocks(context->H, block, 1);
    SecureWipe(block, sizeof block);
}

}  // namespace ztkdm
