// SHA-1 and SHA-256 block functions on the x86 SHA extensions. The kernels
// are templates over a small set of vector operations: the library
// instantiates them with the real instructions (sha_ni.cpp), and the tests
// with a bit-exact software model of the same instructions, so the kernels
// are checked on CPUs that lack SHA-NI too. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sha256_constants.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZT_SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#else
#define ZT_SHA_NI_TARGET
#endif

namespace ztkdm::hash {

// Ops provides: V (a 128-bit value of four 32-bit lanes, lane 0 lowest),
// Load/Store (16 bytes, any alignment), ByteSwap32 (the bytes of each lane
// reversed), ReverseBytes (all 16 reversed), Reverse32 (lanes reversed), Shuffle32<imm>, AlignR<bytes>(hi, lo),
// Blend16<imm>, Add32, Xor, Set32(l3, l2, l1, l0), Lane3, and the SHA
// instructions Sha256Rnds2, Sha256Msg1, Sha256Msg2, Sha1Rnds4<f>, Sha1Nexte,
// Sha1Msg1, Sha1Msg2 with the operand order of the intrinsics.

template <class Ops>
struct ShaNiKernels {
    using V = typename Ops::V;

    // Four rounds of SHA-256 (group g of 16) with the schedule work that
    // overlaps them; m[g % 4] holds W[4g..4g+3].
    template <int g>
    ZT_SHA_NI_TARGET static inline void Sha256Group(V& abef, V& cdgh, V (&m)[4], const uint8_t* p) {
        constexpr const auto& kK = kSha256RoundConstants;
        V& cur = m[g % 4];
        if constexpr (g < 4) cur = Ops::ByteSwap32(Ops::Load(p + 16 * g));
        V wk = Ops::Add32(cur, Ops::Set32(kK[4 * g + 3], kK[4 * g + 2], kK[4 * g + 1], kK[4 * g]));
        cdgh = Ops::Sha256Rnds2(cdgh, abef, wk);
        if constexpr (g >= 3 && g <= 14) {
            // W[4g+4..4g+7]: msg1 was applied to it three groups ago.
            V& next = m[(g + 1) % 4];
            next = Ops::Sha256Msg2(Ops::Add32(next, Ops::template AlignR<4>(cur, m[(g + 3) % 4])), cur);
        }
        wk = Ops::template Shuffle32<0x0E>(wk);
        abef = Ops::Sha256Rnds2(abef, cdgh, wk);
        if constexpr (g >= 1 && g <= 12) {
            V& prev = m[(g + 3) % 4];
            prev = Ops::Sha256Msg1(prev, cur);
        }
    }

    template <int... g>
    ZT_SHA_NI_TARGET static inline void Sha256Rounds(V& abef, V& cdgh, V (&m)[4], const uint8_t* p) {
        (Sha256Group<g>(abef, cdgh, m, p), ...);
    }

    ZT_SHA_NI_TARGET static void Sha256(uint32_t H[8], const uint8_t* p, size_t blocks) {
        // H as loaded is (A,B,C,D) and (E,F,G,H) in lanes 0..3; the
        // instructions want (F,E,B,A) and (H,G,D,C).
        const V abcd = Ops::Load(reinterpret_cast<const uint8_t*>(H));
        const V efgh = Ops::Load(reinterpret_cast<const uint8_t*>(H + 4));
        const V cdab = Ops::template Shuffle32<0xB1>(abcd);
        const V hgfe = Ops::template Shuffle32<0x1B>(efgh);
        V abef = Ops::template AlignR<8>(cdab, hgfe);
        V cdgh = Ops::template Blend16<0xF0>(hgfe, cdab);
        for (; blocks != 0; --blocks, p += 64) {
            const V abefSaved = abef, cdghSaved = cdgh;
            V m[4];
            Sha256Rounds<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(abef, cdgh, m, p);
            abef = Ops::Add32(abef, abefSaved);
            cdgh = Ops::Add32(cdgh, cdghSaved);
        }
        const V feba = Ops::template Shuffle32<0x1B>(abef);
        const V dchg = Ops::template Shuffle32<0xB1>(cdgh);
        Ops::Store(reinterpret_cast<uint8_t*>(H), Ops::template Blend16<0xF0>(feba, dchg));
        Ops::Store(reinterpret_cast<uint8_t*>(H + 4), Ops::template AlignR<8>(dchg, feba));
    }

    // Four rounds of SHA-1 (group g of 20). e[g % 2] carries E (plus the
    // message) into this group; e[(g + 1) % 2] keeps ABCD for the next.
    template <int g>
    ZT_SHA_NI_TARGET static inline void Sha1Group(V& abcd, V (&e)[2], V (&m)[4], const uint8_t* p) {
        V& cur = m[g % 4];
        if constexpr (g < 4) cur = Ops::ReverseBytes(Ops::Load(p + 16 * g));
        if constexpr (g == 0) {
            e[0] = Ops::Add32(e[0], cur);
        } else {
            e[g % 2] = Ops::Sha1Nexte(e[g % 2], cur);
        }
        e[(g + 1) % 2] = abcd;
        if constexpr (g >= 3 && g <= 18) {
            V& next = m[(g + 1) % 4];
            next = Ops::Sha1Msg2(next, cur);
        }
        abcd = Ops::template Sha1Rnds4<g / 5>(abcd, e[g % 2]);
        if constexpr (g >= 1 && g <= 16) {
            V& prev = m[(g + 3) % 4];
            prev = Ops::Sha1Msg1(prev, cur);
        }
        if constexpr (g >= 2 && g <= 17) {
            V& back2 = m[(g + 2) % 4];
            back2 = Ops::Xor(back2, cur);
        }
    }

    template <int... g>
    ZT_SHA_NI_TARGET static inline void Sha1Rounds(V& abcd, V (&e)[2], V (&m)[4], const uint8_t* p) {
        (Sha1Group<g>(abcd, e, m, p), ...);
    }

    ZT_SHA_NI_TARGET static void Sha1(uint32_t H[5], const uint8_t* p, size_t blocks) {
        // The instructions keep A in lane 3 and E in lane 3 of its own value.
        V abcd = Ops::Reverse32(Ops::Load(reinterpret_cast<const uint8_t*>(H)));
        V e0 = Ops::Set32(H[4], 0, 0, 0);
        for (; blocks != 0; --blocks, p += 64) {
            const V abcdSaved = abcd, eSaved = e0;
            V e[2] = {e0, e0};
            V m[4];
            Sha1Rounds<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19>(
                abcd, e, m, p);
            e0 = Ops::Sha1Nexte(e[0], eSaved);
            abcd = Ops::Add32(abcd, abcdSaved);
        }
        Ops::Store(reinterpret_cast<uint8_t*>(H), Ops::Reverse32(abcd));
        H[4] = Ops::Lane3(e0);
    }
};

}  // namespace ztkdm::hash
