// SHA-384 and SHA-512: the streaming interface and the portable compression.
#include <cstring>

#include "crypto/hash_blocks.h"
#include "runtime/wipe.h"
#include "crypto/hash_util.h"
#include "crypto/md_buffer.h"
#include "crypto/sha.h"

#include <utility>

#if ZT_HASH_HAVE_X86
#include <immintrin.h>
#endif

namespace ztkdm {
namespace hash {
namespace {

constexpr uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

inline uint64_t Sig0(uint64_t x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
inline uint64_t Sig1(uint64_t x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
inline uint64_t Gam0(uint64_t x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
inline uint64_t Gam1(uint64_t x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

#define ZT_SHA512_ROUND(a, b, c, d, e, f, g, h, kw, ab, bc)      \
    do {                                                             \
        h += Sig1(e) + (e & f) + (~e & g) + (kw);                    \
        d += h;                                                      \
        ab = a ^ b;                                                  \
        h += Sig0(a) + (b ^ (ab & bc));                              \
    } while (0)

#define ZT_SHA512_EIGHT(i, W)                                          \
    ZT_SHA512_ROUND(a, b, c, d, e, f, g, h, kK[j + i + 0] + W(i + 0), x, y); \
    ZT_SHA512_ROUND(h, a, b, c, d, e, f, g, kK[j + i + 1] + W(i + 1), y, x); \
    ZT_SHA512_ROUND(g, h, a, b, c, d, e, f, kK[j + i + 2] + W(i + 2), x, y); \
    ZT_SHA512_ROUND(f, g, h, a, b, c, d, e, kK[j + i + 3] + W(i + 3), y, x); \
    ZT_SHA512_ROUND(e, f, g, h, a, b, c, d, kK[j + i + 4] + W(i + 4), x, y); \
    ZT_SHA512_ROUND(d, e, f, g, h, a, b, c, kK[j + i + 5] + W(i + 5), y, x); \
    ZT_SHA512_ROUND(c, d, e, f, g, h, a, b, kK[j + i + 6] + W(i + 6), x, y); \
    ZT_SHA512_ROUND(b, c, d, e, f, g, h, a, kK[j + i + 7] + W(i + 7), y, x)

#define ZT_W0(i) (w[i])
#define ZT_WS(i)                                                                 \
    (w[(i) & 15] += Gam1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + Gam0(w[((i) + 1) & 15]))

ZT_HASH_CORE void Sha512Core(uint64_t H[8], const uint8_t* p, size_t blocks) {
    uint64_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    for (; blocks != 0; --blocks, p += 128) {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBe64(p + 8 * i);
        uint64_t x, y = b ^ c;
        int j = 0;
        ZT_SHA512_EIGHT(0, ZT_W0);
        ZT_SHA512_EIGHT(8, ZT_W0);
        for (j = 16; j < 80; j += 16) {
            ZT_SHA512_EIGHT(0, ZT_WS);
            ZT_SHA512_EIGHT(8, ZT_WS);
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
#undef ZT_SHA512_EIGHT

#if ZT_HASH_HAVE_X86
// The round constants for two blocks side by side: row s holds K[2s],
// K[2s+1] twice, matching the rows of the schedule below.
struct PairedConstants {
    alignas(32) uint64_t k[160];
};

constexpr PairedConstants MakePairedConstants() {
    PairedConstants r{};
    for (int s = 0; s < 40; ++s) {
        r.k[4 * s] = r.k[4 * s + 2] = kK[2 * s];
        r.k[4 * s + 1] = r.k[4 * s + 3] = kK[2 * s + 1];
    }
    return r;
}

constexpr PairedConstants kK2 = MakePairedConstants();

ZT_AVX2_TARGET ZT_HASH_CORE __m256i Rotr64x4(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

ZT_AVX2_TARGET ZT_HASH_CORE __m256i Load256(const uint64_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

ZT_AVX2_TARGET ZT_HASH_CORE void Store256(uint64_t* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// The schedule of two blocks is kept in rows of four words: row s holds
// W[2s], W[2s+1] of the first block (low 128-bit half) and of the second
// (high half), and wk holds each row plus its constants, so the word of
// round t is at wk[(t / 2) * 4 + t % 2], two words further for the second
// block. x is the ring of the last eight rows, row s in x[s % 8].

// Row s < 8: message words 2s and 2s + 1 of blocks a and b, big-endian.
template <int S>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha512LoadRow(__m256i (&x)[8], const uint8_t* a, const uint8_t* b,
                                               uint64_t* wk) {
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                          6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * S));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * S));
    x[S] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), swap);
    Store256(wk + 4 * S, _mm256_add_epi64(x[S], Load256(kK2.k + 4 * S)));
}

template <int... S>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha512LoadRows(__m256i (&x)[8], const uint8_t* a,
                                                const uint8_t* b, uint64_t* wk,
                                                std::integer_sequence<int, S...>) {
    (Sha512LoadRow<S>(x, a, b, wk), ...);
}

// A later row, in ring slot R, from the eight before it (g1 needs only
// W[t-2] and W[t-1], both in the row before). row and k point at the row's
// place in wk and in kK2.
template <int R>
ZT_AVX2_TARGET ZT_HASH_CORE void Sha512NextRow(__m256i (&x)[8], uint64_t* row, const uint64_t* k) {
    const __m256i x0 = x[R], x1 = x[(R + 1) % 8], x4 = x[(R + 4) % 8], x5 = x[(R + 5) % 8],
                  x7 = x[(R + 7) % 8];
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 8);  // W[t-15], W[t-14]
    const __m256i w7 = _mm256_alignr_epi8(x5, x4, 8);   // W[t-7], W[t-6]
    // A rotation by 8 is a byte shuffle, which leaves the shift unit free.
    const __m256i rotr8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1,
                                           2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    const __m256i g0 = _mm256_xor_si256(
        _mm256_xor_si256(Rotr64x4(w15, 1), _mm256_shuffle_epi8(w15, rotr8)),
        _mm256_srli_epi64(w15, 7));
    const __m256i g1 = _mm256_xor_si256(_mm256_xor_si256(Rotr64x4(x7, 19), Rotr64x4(x7, 61)),
                                        _mm256_srli_epi64(x7, 6));
    const __m256i w = _mm256_add_epi64(_mm256_add_epi64(x0, g0), _mm256_add_epi64(w7, g1));
    x[R] = w;
    Store256(row, _mm256_add_epi64(w, Load256(k)));
}

// Sixteen rounds over the words at r (rows 0..7 from r), each pair of
// rounds followed by STEP(n), n = 0..7.
#define ZT_R(t, a, b, c, d, e, f, g, h, ab, bc) \
    ZT_SHA512_ROUND(a, b, c, d, e, f, g, h, r[((t) / 2) * 4 + (t) % 2], ab, bc)
#define ZT_SIXTEEN(STEP)                                      \
    ZT_R(0, a, b, c, d, e, f, g, h, p, q);                    \
    ZT_R(1, h, a, b, c, d, e, f, g, q, p);                    \
    STEP(0);                                                  \
    ZT_R(2, g, h, a, b, c, d, e, f, p, q);                    \
    ZT_R(3, f, g, h, a, b, c, d, e, q, p);                    \
    STEP(1);                                                  \
    ZT_R(4, e, f, g, h, a, b, c, d, p, q);                    \
    ZT_R(5, d, e, f, g, h, a, b, c, q, p);                    \
    STEP(2);                                                  \
    ZT_R(6, c, d, e, f, g, h, a, b, p, q);                    \
    ZT_R(7, b, c, d, e, f, g, h, a, q, p);                    \
    STEP(3);                                                  \
    ZT_R(8, a, b, c, d, e, f, g, h, p, q);                    \
    ZT_R(9, h, a, b, c, d, e, f, g, q, p);                    \
    STEP(4);                                                  \
    ZT_R(10, g, h, a, b, c, d, e, f, p, q);                   \
    ZT_R(11, f, g, h, a, b, c, d, e, q, p);                   \
    STEP(5);                                                  \
    ZT_R(12, e, f, g, h, a, b, c, d, p, q);                   \
    ZT_R(13, d, e, f, g, h, a, b, c, q, p);                   \
    STEP(6);                                                  \
    ZT_R(14, c, d, e, f, g, h, a, b, p, q);                   \
    ZT_R(15, b, c, d, e, f, g, h, a, q, p);                   \
    STEP(7)
// Row 8 further on of both blocks, eight rows per sixteen rounds.
#define ZT_NEXT_ROW(n) Sha512NextRow<(n)>(x, r + 32 + 4 * (n), k + 4 * (n))
#define ZT_NO_ROW(n) (void)0
#endif
}  // namespace

void Sha512BlocksPortable(uint64_t H[8], const uint8_t* data, size_t blocks) {
    Sha512Core(H, data, blocks);
}

ZT_BMI2_TARGET void Sha512BlocksBmi2(uint64_t H[8], const uint8_t* data, size_t blocks) {
    Sha512Core(H, data, blocks);
}

#if ZT_HASH_HAVE_X86
// Blocks go in pairs (an odd last one alone). The schedule of both is made
// in AVX2 vectors beside the first block's rounds 0..63, sixteen rounds
// ahead of its use; the second block's rounds then only read it. The loops
// are kept rolled so that the code stays small enough for the CPU's decoded
// instruction cache.
ZT_AVX2_TARGET void Sha512BlocksAvx2(uint64_t H[8], const uint8_t* data, size_t blocks) {
    // A lone block (short messages, the padding) is faster in scalar code,
    // which wastes no vector half on it.
    if (blocks == 1) return Sha512Core(H, data, 1);
    alignas(32) uint64_t wk[160];
    uint64_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    for (; blocks != 0;) {
        const bool two = blocks >= 2;
        __m256i x[8];
        // An odd last block fills both halves, the second unused.
        Sha512LoadRows(x, data, two ? data + 128 : data, wk, std::make_integer_sequence<int, 8>{});
        uint64_t p, q = b ^ c;
        const uint64_t* k = kK2.k + 32;
#pragma GCC unroll 1
        for (uint64_t* r = wk; r != wk + 128; r += 32, k += 32) {
            ZT_SIXTEEN(ZT_NEXT_ROW);
        }
        {
            const uint64_t* const r = wk + 128;
            ZT_SIXTEEN(ZT_NO_ROW);
        }
        a = H[0] += a;
        b = H[1] += b;
        c = H[2] += c;
        d = H[3] += d;
        e = H[4] += e;
        f = H[5] += f;
        g = H[6] += g;
        h = H[7] += h;
        if (!two) break;
        q = b ^ c;
#pragma GCC unroll 1
        for (int j = 2; j != 162; j += 32) {
            const uint64_t* const r = wk + j;
            ZT_SIXTEEN(ZT_NO_ROW);
        }
        a = H[0] += a;
        b = H[1] += b;
        c = H[2] += c;
        d = H[3] += d;
        e = H[4] += e;
        f = H[5] += f;
        g = H[6] += g;
        h = H[7] += h;
        blocks -= 2;
        data += 256;
    }
    SecureWipe(wk, sizeof wk);
}
#undef ZT_NEXT_ROW
#undef ZT_NO_ROW
#undef ZT_SIXTEEN
#undef ZT_R
#else
void Sha512BlocksAvx2(uint64_t H[8], const uint8_t* data, size_t blocks) {
    Sha512Core(H, data, blocks);
}
#endif

#undef ZT_SHA512_ROUND

void Sha512Blocks(uint64_t H[8], const uint8_t* data, size_t blocks) {
    switch (ActiveHashKernels()) {
    case HashKernels::ShaNi:
        // The SHA instructions do not cover SHA-512: the best kernel the
        // CPU has without them.
        if (CpuHasAvx2()) return Sha512BlocksAvx2(H, data, blocks);
        if (!CpuHasBmi2()) break;
        return Sha512BlocksBmi2(H, data, blocks);
    case HashKernels::Avx2:
        return Sha512BlocksAvx2(H, data, blocks);
    case HashKernels::Bmi2:
        return Sha512BlocksBmi2(H, data, blocks);
    default:
        break;
    }
    Sha512Core(H, data, blocks);
}

}  // namespace hash

namespace {

constexpr uint64_t kSha384Iv[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};
constexpr uint64_t kSha512Iv[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

void Start(Sha512SoftContext* context, const uint64_t (&iv)[8]) {
    SecureWipe(context, sizeof *context);
    std::memcpy(context->H, iv, sizeof context->H);
}

uint8_t* Buffer(Sha512SoftContext* context) { return reinterpret_cast<uint8_t*>(context->W); }

}  // namespace

void SHA384_Soft_Init(Sha512SoftContext* context) { Start(context, kSha384Iv); }
void SHA512_Soft_Init(Sha512SoftContext* context) { Start(context, kSha512Iv); }

void SHA512_Soft_Update(const uint8_t* data, uint32_t length, Sha512SoftContext* context) {
    const size_t index = static_cast<size_t>(context->count[0] % 128);
    hash::AddBytes(context->count, length);
    hash::Absorb<128>(Buffer(context), index, data, length,
                      [context](const uint8_t* p, size_t n) { hash::Sha512Blocks(context->H, p, n); });
}

void SHA512_Soft_End(uint8_t* digest, Sha512SoftContext* context, uint32_t digestLength) {
    uint8_t bitLength[16];
    StoreBe64(bitLength, context->count[1] << 3 | context->count[0] >> 61);
    StoreBe64(bitLength + 8, context->count[0] << 3);
    hash::PadAndFinish<128, 16>(Buffer(context), static_cast<size_t>(context->count[0] % 128),
                                bitLength,
                                [context](const uint8_t* p, size_t n) { hash::Sha512Blocks(context->H, p, n); });
    uint8_t out[64];
    for (int i = 0; i < 8; ++i) StoreBe64(out + 8 * i, context->H[i]);
    if (digestLength != 0) std::memcpy(digest, out, digestLength < 64 ? digestLength : 64);
    SecureWipe(out, sizeof out);
}

void SHA384_Soft_Final(uint8_t* digest, Sha512SoftContext* context) {
    SHA512_Soft_End(digest, context, SHA384_DIGEST_LENGTH);
}

void SHA512_Soft_Final(uint8_t* digest, Sha512SoftContext* context) {
    SHA512_Soft_End(digest, context, SHA512_DIGEST_LENGTH);
}

void SHA512_Soft_Compress(Sha512SoftContext* context) {
    uint8_t block[128];
    for (int i = 0; i < 16; ++i) StoreBe64(block + 8 * i, context->W[i]);
    hash::Sha512Blocks(context->H, block, 1);
    SecureWipe(block, sizeof block);
}

}  // namespace ztkdm
