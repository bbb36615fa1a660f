// The SHA-NI instantiation of the SHA-1 and SHA-256 kernels.
#include "crypto/sha_ni.h"

#include "crypto/hash_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZT_HAVE_SHA_NI 1
#else
#define ZT_HAVE_SHA_NI 0
#endif

namespace ztkdm::hash {

#if ZT_HAVE_SHA_NI

namespace {

// The kernels that call these wrappers are compiled for the same three extensions through
// ZT_SHA_NI_TARGET. The two lists must stay matched, because an always_inline function can only be
// inlined into a caller whose target covers its own.
#define ZT_NI_OP __attribute__((target("sha,sse4.1,ssse3"), always_inline)) static inline

struct NiOps {
    using V = __m128i;
    ZT_NI_OP V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    ZT_NI_OP void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // The lowest mask byte is 3, so result byte 0 comes from source byte 3: message bytes 00 01 02
    // 03 become the lane value 0x00010203.
    ZT_NI_OP V ByteSwap32(V v) {
        return _mm_shuffle_epi8(v, _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL));
    }
    // The mask runs from 15 down to 0, which also reverses the lanes. The first big-endian message
    // word therefore lands in lane 3, where the SHA-1 instructions take the earliest word.
    ZT_NI_OP V ReverseBytes(V v) {
        return _mm_shuffle_epi8(v, _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL));
    }
    ZT_NI_OP V Reverse32(V v) { return _mm_shuffle_epi32(v, 0x1B); }
    template <int imm>
    ZT_NI_OP V Shuffle32(V v) { return _mm_shuffle_epi32(v, imm); }
    template <int bytes>
    ZT_NI_OP V AlignR(V hi, V lo) { return _mm_alignr_epi8(hi, lo, bytes); }
    template <int imm>
    ZT_NI_OP V Blend16(V a, V b) { return _mm_blend_epi16(a, b, imm); }
    ZT_NI_OP V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    ZT_NI_OP V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    ZT_NI_OP V Set32(uint32_t l3, uint32_t l2, uint32_t l1, uint32_t l0) {
        return _mm_set_epi32(static_cast<int>(l3), static_cast<int>(l2), static_cast<int>(l1),
                             static_cast<int>(l0));
    }
    ZT_NI_OP uint32_t Lane3(V v) { return static_cast<uint32_t>(_mm_extract_epi32(v, 3)); }
    // The instruction reads only the two low lanes of wk, one per round. This is why the kernel
    // calls it twice per group and moves the high lanes down with Shuffle32<0x0E> in between.
    ZT_NI_OP V Sha256Rnds2(V cdgh, V abef, V wk) { return _mm_sha256rnds2_epu32(cdgh, abef, wk); }
    ZT_NI_OP V Sha256Msg1(V a, V b) { return _mm_sha256msg1_epu32(a, b); }
    ZT_NI_OP V Sha256Msg2(V a, V b) { return _mm_sha256msg2_epu32(a, b); }
    // f has to be an immediate, hence a template parameter. The kernel passes g / 5, so groups 0-4
    // use 0 and groups 15-19 use 3, one value for each 20 rounds.
    template <int f>
    ZT_NI_OP V Sha1Rnds4(V abcd, V e) { return _mm_sha1rnds4_epu32(abcd, e, f); }
    ZT_NI_OP V Sha1Nexte(V a, V b) { return _mm_sha1nexte_epu32(a, b); }
    ZT_NI_OP V Sha1Msg1(V a, V b) { return _mm_sha1msg1_epu32(a, b); }
    ZT_NI_OP V Sha1Msg2(V a, V b) { return _mm_sha1msg2_epu32(a, b); }
};

#undef ZT_NI_OP

}  // namespace

// Nothing here tests the CPU, so the caller must already know that it has these instructions.
ZT_SHA_NI_TARGET void Sha1BlocksShaNi(uint32_t H[5], const uint8_t* data, size_t blocks) {
    ShaNiKernels<NiOps>::Sha1(H, data, blocks);
}

ZT_SHA_NI_TARGET void Sha256BlocksShaNi(uint32_t H[8], const uint8_t* data, size_t blocks) {
    ShaNiKernels<NiOps>::Sha256(H, data, blocks);
}

#else

// On other architectures the same names forward to the portable code, so callers need no
// conditional of their own.
void Sha1BlocksShaNi(uint32_t H[5], const uint8_t* data, size_t blocks) {
    Sha1BlocksPortable(H, data, blocks);
}

void Sha256BlocksShaNi(uint32_t H[8], const uint8_t* data, size_t blocks) {
    Sha256BlocksPortable(H, data, blocks);
}

#endif

}  // namespace ztkdm::hash
