// The SHA-NI kernels run over a software model of the x86 SHA instructions
// (written from the instruction descriptions of the Intel SDM), against the
// portable code. This checks the kernels' use of the instructions on any
// x86 CPU; the real instructions are checked by the other tests where the
// CPU has them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/hash_blocks.h"
#include "crypto/sha_ni.h"

namespace ztkdm::testing {
namespace {

// A count of 0 is handled apart because shifting a 32-bit value right by 32 is undefined.
uint32_t Rol(uint32_t x, int n) { return n == 0 ? x : (x << n | x >> (32 - n)); }
// n must be 1 to 31: for 0 this would ask Rol for a rotation by 32, which its check does not
// cover.
uint32_t Ror(uint32_t x, int n) { return Rol(x, 32 - n); }

// The set of operations the kernel template is instantiated with, in plain C++ instead of
// intrinsics. V stands for a 128-bit register. Results depend on the arguments alone, and lane and
// byte order must match the hardware exactly, since the kernels rely on both.
struct ModelOps {
    struct V {
        uint32_t d[4];  // lane 0 = bits 31:0
    };
    // Lanes are little-endian as in an x86 register: the bytes 01 02 03 04 make lane 0 equal to
    // 0x04030201.
    static V Bytes(const uint8_t (&b)[16]) {
        V v;
        for (int i = 0; i < 4; ++i)
            v.d[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
                     uint32_t{b[4 * i + 3]} << 24;
        return v;
    }
    static void ToBytes(const V& v, uint8_t (&b)[16]) {
        // The inverse of Bytes: byte 5, for example, is bits 15:8 of lane 1.
        for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(v.d[i / 4] >> (8 * (i % 4)));
    }
    // pshufb with a constant control of indexes.
    static V ShuffleBytes(const V& v, const int (&index)[16]) {
        uint8_t in[16], out[16];
        ToBytes(v, in);
        // Indexes must be 0 to 15. The zeroing that pshufb does for a control byte with its top
        // bit set is not modelled.
        for (int i = 0; i < 16; ++i) out[i] = in[index[i]];
        return Bytes(out);
    }

    static V Load(const uint8_t* p) {
        uint8_t b[16];
        // Copying through a local array puts no alignment demand on p.
        std::memcpy(b, p, 16);
        return Bytes(b);
    }
    static void Store(uint8_t* p, V v) {
        uint8_t b[16];
        ToBytes(v, b);
        std::memcpy(p, b, 16);
    }
    static V ByteSwap32(V v) {
        // Turns big-endian message words into lane values: the bytes 01 02 03 04 load as
        // 0x04030201 and become 0x01020304.
        static const int idx[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
        return ShuffleBytes(v, idx);
    }
    static V ReverseBytes(V v) {
        // Swaps the bytes in each word and the order of the words too, so the first message word
        // ends up in lane 3, where the SHA-1 operations expect it.
        static const int idx[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        return ShuffleBytes(v, idx);
    }
    // 0x1B is the bit pairs 00 01 10 11, read from the low end as 3, 2, 1, 0, so lane j takes lane
    // 3 - j.
    static V Reverse32(V v) { return Shuffle32<0x1B>(v); }
    template <int imm>
    static V Shuffle32(V v) {  // pshufd
        V r;
        for (int j = 0; j < 4; ++j) r.d[j] = v.d[(imm >> (2 * j)) & 3];
        return r;
    }
    template <int n>
    static V AlignR(V hi, V lo) {  // palignr: (hi:lo) >> 8n, low 16 bytes
        uint8_t h[16], l[16], r[16];
        ToBytes(hi, h);
        ToBytes(lo, l);
        // With n = 4 the result is lanes 1 to 3 of lo followed by lane 0 of hi. n may be 0 to 16;
        // beyond that the index would run past h.
        for (int i = 0; i < 16; ++i) r[i] = i + n < 16 ? l[i + n] : h[i + n - 16];
        return Bytes(r);
    }
    template <int imm>
    static V Blend16(V a, V b) {  // pblendw: word i from b where bit i is set
        uint8_t x[16], y[16];
        ToBytes(a, x);
        ToBytes(b, y);
        for (int w = 0; w < 8; ++w)
            if ((imm >> w) & 1) std::memcpy(x + 2 * w, y + 2 * w, 2);
        return Bytes(x);
    }
    static V Add32(V a, V b) {
        // Unsigned lanes wrap modulo 2^32 with no carry into the next, as SHA addition needs. The
        // parameter is a copy, so the caller's value stays.
        for (int i = 0; i < 4; ++i) a.d[i] += b.d[i];
        return a;
    }
    static V Xor(V a, V b) {
        for (int i = 0; i < 4; ++i) a.d[i] ^= b.d[i];
        return a;
    }
    // Arguments go from the highest lane down, while the initializer starts at lane 0, hence the
    // reversal.
    static V Set32(uint32_t l3, uint32_t l2, uint32_t l1, uint32_t l0) { return V{{l0, l1, l2, l3}}; }
    static uint32_t Lane3(V v) { return v.d[3]; }

    // SHA256RNDS2 xmm1(src1), xmm2(src2), <xmm0>(wk)
    static V Sha256Rnds2(V src1, V src2, V wk) {
        // The state is split as the instruction has it: src2 holds A, B, E, F and src1 holds C, D,
        // G, H, both from lane 3 down.
        uint32_t A = src2.d[3], B = src2.d[2], C = src1.d[3], D = src1.d[2];
        uint32_t E = src2.d[1], F = src2.d[0], G = src1.d[1], H = src1.d[0];
        for (int i = 0; i < 2; ++i) {
            const uint32_t ch = (E & F) ^ (~E & G);
            const uint32_t maj = (A & B) ^ (A & C) ^ (B & C);
            const uint32_t s0 = Ror(A, 2) ^ Ror(A, 13) ^ Ror(A, 22);
            const uint32_t s1 = Ror(E, 6) ^ Ror(E, 11) ^ Ror(E, 25);
            // wk already holds message word plus round constant. Two rounds use lanes 0 and 1, so
            // the caller has to move the upper two lanes down for the next pair.
            const uint32_t t = ch + s1 + wk.d[i] + H;
            const uint32_t nA = t + maj + s0, nE = t + D;
            H = G;
            G = F;
            F = E;
            E = nE;
            D = C;
            C = B;
            B = A;
            A = nA;
        }
        // Just the new A, B, E, F are returned. After two rounds the new C, D, G, H are the old A,
        // B, E, F, which the caller still has in src2.
        return V{{F, E, B, A}};
    }
    static uint32_t Sigma0(uint32_t w) { return Ror(w, 7) ^ Ror(w, 18) ^ (w >> 3); }
    static uint32_t Sigma1(uint32_t w) { return Ror(w, 17) ^ Ror(w, 19) ^ (w >> 10); }
    // First part of the message schedule: lane i becomes W[i] + Sigma0(W[i+1]). The last lane
    // needs W[4], which is why src2 is passed.
    static V Sha256Msg1(V src1, V src2) {
        return V{{src1.d[0] + Sigma0(src1.d[1]), src1.d[1] + Sigma0(src1.d[2]),
                  src1.d[2] + Sigma0(src1.d[3]), src1.d[3] + Sigma0(src2.d[0])}};
    }
    // Finishes four schedule words. src1 must already contain the Sha256Msg1 result plus the words
    // W[t-7]. w18 and w19 depend on w16 and w17, so the order of the lines matters.
    static V Sha256Msg2(V src1, V src2) {
        const uint32_t w14 = src2.d[2], w15 = src2.d[3];
        const uint32_t w16 = src1.d[0] + Sigma1(w14);
        const uint32_t w17 = src1.d[1] + Sigma1(w15);
        const uint32_t w18 = src1.d[2] + Sigma1(w16);
        const uint32_t w19 = src1.d[3] + Sigma1(w17);
        return V{{w16, w17, w18, w19}};
    }

    // SHA1RNDS4 xmm1(src1), xmm2(src2), imm8
    template <int f>
    static V Sha1Rnds4(V src1, V src2) {
        static const uint32_t k[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
        auto fn = [](uint32_t b, uint32_t c, uint32_t d) {
            if (f == 0) return (b & c) ^ (~b & d);
            if (f == 2) return (b & c) ^ (b & d) ^ (c & d);
            return b ^ c ^ d;
        };
        // E starts at 0 because four lanes have no room for it; the caller adds it to the first
        // message word beforehand, usually through Sha1Nexte.
        uint32_t A = src1.d[3], B = src1.d[2], C = src1.d[1], D = src1.d[0], E = 0;
        const uint32_t w[4] = {src2.d[3], src2.d[2], src2.d[1], src2.d[0]};
        for (int i = 0; i < 4; ++i) {
            const uint32_t nA = fn(B, C, D) + Rol(A, 5) + w[i] + E + k[f];
            E = D;
            D = C;
            C = Rol(B, 30);
            B = A;
            A = nA;
        }
        // E is dropped here. After four rounds it equals the starting A rotated by 30, so it can
        // be recovered from the earlier state.
        return V{{D, C, B, A}};
    }
    static V Sha1Nexte(V src1, V src2) {
        // Recovers that E from lane 3 of the earlier state and adds it to the first of the next
        // four message words.
        src2.d[3] += Rol(src1.d[3], 30);
        return src2;
    }
    static V Sha1Msg1(V src1, V src2) {
        const uint32_t w0 = src1.d[3], w1 = src1.d[2], w2 = src1.d[1], w3 = src1.d[0];
        const uint32_t w4 = src2.d[3], w5 = src2.d[2];
        // Lane 3 is w0 ^ w2, the start of W[16]. The caller still has to XOR in W[8] to W[11]
        // before Sha1Msg2.
        return V{{w5 ^ w3, w4 ^ w2, w3 ^ w1, w2 ^ w0}};
    }
    static V Sha1Msg2(V src1, V src2) {
        const uint32_t w13 = src2.d[2], w14 = src2.d[1], w15 = src2.d[0];
        const uint32_t w16 = Rol(src1.d[3] ^ w13, 1);
        const uint32_t w17 = Rol(src1.d[2] ^ w14, 1);
        const uint32_t w18 = Rol(src1.d[1] ^ w15, 1);
        // W[19] needs W[16], which is computed in this same call, so w16 has to come first.
        const uint32_t w19 = Rol(src1.d[0] ^ w16, 1);
        return V{{w19, w18, w17, w16}};
    }
};

using Model = hash::ShaNiKernels<ModelOps>;

bool CpuRunsTheKernelCode() {
#if defined(__x86_64__) || defined(__i386__)
    // The kernels are compiled for SSSE3 and SSE4.1 even in this model.
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
#else
    return true;
#endif
}

TEST(ShaNiKernelModel, MatchesThePortableCompression) {
    if (!CpuRunsTheKernelCode()) GTEST_SKIP() << "no SSE4.1";
    // A fixed seed makes a failure repeat with the same data on the next run.
    std::mt19937 rng(3);
    std::vector<uint8_t> data(64 * 9);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // One block tests a single compression; 2 and 9 also test that the state is carried from block
    // to block. 9 is the most the buffer holds.
    for (size_t blocks : {1, 2, 9}) {
        uint32_t h1[5], m1[5];
        // Both sides start from the same random state instead of the standard initial value, so a
        // lane mix-up is not tied to one set of constants.
        for (int i = 0; i < 5; ++i) h1[i] = m1[i] = static_cast<uint32_t>(rng());
        hash::Sha1BlocksPortable(h1, data.data(), blocks);
        Model::Sha1(m1, data.data(), blocks);
        EXPECT_EQ(0, std::memcmp(h1, m1, sizeof h1)) << "SHA-1, " << blocks << " blocks";

        uint32_t h2[8], m2[8];
        for (int i = 0; i < 8; ++i) h2[i] = m2[i] = static_cast<uint32_t>(rng());
        hash::Sha256BlocksPortable(h2, data.data(), blocks);
        Model::Sha256(m2, data.data(), blocks);
        EXPECT_EQ(0, std::memcmp(h2, m2, sizeof h2)) << "SHA-256, " << blocks << " blocks";
    }
}

}  // namespace
}  // namespace ztkdm::testing
