#include "backends/cipher_layouts.h"

#include "sdf.h"

namespace ztkdm {
namespace {

using K = KeyArrangement;
using I = IvPlacement;

// Rows: identifier, only length, command, block, u16 parameters,
//       key offset, key size, key arrangement, IV placement, IV offset,
//       data offset, data swapped, request extra, reply extra,
//       output offset, swapped back, chained.

// 32-bit frames: header words at 0, 4, 8, 12 (key id); key field at 16.
// 0x202 encryption folds the IV into the first block: one block goes as
// SSF33 ECB (0x401), more as 0x403, whose bytes 32..63 are left zero.
const CipherLayout kEncrypt1113Rows[] = {
    {0x101, 0, 0x405, 16, {}, 16, 32, K::WordsReversed, I::None, 0, 48, false, 48, 16, 16, false, false},
    {0x102, 0, 0x407, 16, {}, 16, 32, K::WordsReversed, I::AsIs, 48, 64, false, 64, 16, 16, false, false},
    {0x201, 0, 0x401, 16, {}, 16, 16, K::Swapped, I::None, 0, 32, true, 32, 16, 16, true, false},
    {0x202, 16, 0x401, 16, {}, 16, 16, K::Swapped, I::FoldedIntoFirstBlock, 0, 32, true, 32, 16, 16, true, false},
    {0x202, 0, 0x403, 16, {}, 16, 16, K::Swapped, I::FoldedIntoFirstBlock, 0, 64, true, 64, 48, 48, true, false},
    {0x801, 0, 0x412, 8, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x4001, 0, 0x410, 8, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x401, 0, 0x414, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x2001, 0, 0x421, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x2002, 0, 0x423, 16, {}, 16, 16, K::AsIs, I::AsIs, 32, 48, false, 48, 32, 32, false, false},
};

// The card decrypts CBC of SSF33, SM4 and the 8-byte families in ECB; the
// builder chains.
const CipherLayout kDecrypt1113Rows[] = {
    {0x101, 0, 0x406, 16, {}, 16, 32, K::WordsReversed, I::None, 0, 48, false, 48, 16, 16, false, false},
    {0x102, 0, 0x408, 16, {}, 16, 32, K::WordsReversed, I::AsIs, 48, 64, false, 64, 16, 16, false, false},
    {0x201, 0, 0x402, 16, {}, 16, 16, K::Swapped, I::None, 0, 32, true, 32, 16, 16, true, false},
    {0x202, 0, 0x402, 16, {}, 16, 16, K::Swapped, I::None, 0, 32, true, 32, 16, 16, true, true},
    {0x801, 0, 0x413, 8, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x802, 0, 0x413, 8, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, true},
    {0x4001, 0, 0x411, 8, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x4002, 0, 0x411, 8, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, true},
    {0x401, 0, 0x415, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x402, 0, 0x415, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, true},
    {0x2001, 0, 0x422, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x2002, 0, 0x424, 16, {}, 16, 16, K::AsIs, I::AsIs, 32, 48, false, 48, 32, 32, false, false},
};

// 16-bit frames: header words at 0, 2, 4, 6 (key id). The ECB commands
// 0x410 (8-byte blocks) and 0x412 (SM4) take a direction word at byte 8
// (1 encrypt, 0 decrypt); 0x410 also a family word at byte 10 (0: the 0x800
// family, 1: the 0x4000 family). 0x412 has no family: byte 10 stays zero.
const CipherLayout kEncrypt15Rows[] = {
    {0x101, 0, 0x405, 16, {}, 8, 32, K::Swapped, I::None, 0, 40, true, 40, 40, 40, true, false},
    {0x102, 0, 0x407, 16, {}, 8, 32, K::Swapped, I::Swapped, 40, 56, true, 56, 56, 56, true, false},
    {0x201, 0, 0x401, 16, {}, 8, 16, K::Swapped, I::None, 0, 24, true, 24, 24, 24, true, false},
    {0x202, 0, 0x403, 16, {}, 8, 16, K::Swapped, I::Swapped, 24, 40, true, 40, 40, 40, true, false},
    {0x801, 0, 0x410, 8, {{8, 1}, {10, 0}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x4001, 0, 0x410, 8, {{8, 1}, {10, 1}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x401, 0, 0x412, 16, {{8, 1}, {}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
};

const CipherLayout kDecrypt15Rows[] = {
    {0x101, 0, 0x406, 16, {}, 8, 32, K::Swapped, I::None, 0, 40, true, 40, 40, 40, true, false},
    {0x102, 0, 0x408, 16, {}, 8, 32, K::Swapped, I::Swapped, 40, 56, true, 56, 56, 56, true, false},
    {0x201, 0, 0x402, 16, {}, 8, 16, K::Swapped, I::None, 0, 24, true, 24, 24, 24, true, false},
    {0x202, 0, 0x404, 16, {}, 8, 16, K::Swapped, I::Swapped, 24, 40, true, 40, 40, 40, true, false},
    {0x801, 0, 0x410, 8, {{8, 0}, {10, 0}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x802, 0, 0x410, 8, {{8, 0}, {10, 0}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, true},
    {0x4001, 0, 0x410, 8, {{8, 0}, {10, 1}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x4002, 0, 0x410, 8, {{8, 0}, {10, 1}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, true},
    {0x401, 0, 0x412, 16, {{8, 0}, {}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x402, 0, 0x412, 16, {{8, 0}, {}}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, true},
};

// 32-bit frames of types 120, 121, 123: SM1 and the 0x2000 family only.
const CipherLayout kEncrypt22Rows[] = {
    {0x101, 0, 0x405, 16, {}, 16, 32, K::SecondHalf, I::None, 0, 48, false, 48, 48, 48, false, false},
    {0x102, 0, 0x407, 16, {}, 16, 32, K::SecondHalf, I::AsIs, 48, 64, false, 64, 64, 64, false, false},
    {0x2001, 0, 0x421, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x2002, 0, 0x423, 16, {}, 16, 16, K::AsIs, I::AsIs, 32, 48, false, 48, 48, 48, false, false},
};

const CipherLayout kDecrypt22Rows[] = {
    {0x101, 0, 0x406, 16, {}, 16, 32, K::SecondHalf, I::None, 0, 48, false, 48, 48, 48, false, false},
    {0x102, 0, 0x408, 16, {}, 16, 32, K::SecondHalf, I::AsIs, 48, 64, false, 64, 64, 64, false, false},
    {0x2001, 0, 0x422, 16, {}, 16, 16, K::AsIs, I::None, 0, 32, false, 32, 32, 32, false, false},
    {0x2002, 0, 0x424, 16, {}, 16, 16, K::AsIs, I::AsIs, 32, 48, false, 48, 48, 48, false, false},
};

template <size_t N>
constexpr CipherBuilderSpec Spec(const char* name, CardFamily family, uint32_t abilityError,
                                 const CipherLayout (&rows)[N]) {
    const bool word32 = family == CardFamily::Word32;
    return {name,
            family,
            word32 ? "ZTCSM_ProcessingService" : "ZTCSM_ProcessingService_KV15",
            abilityError,
            word32 ? 68u : 58u,
            rows,
            N};
}

}  // namespace

const CipherBuilderSpec kEncrypt1113 =
    Spec("ZTIF_Encrypt_1113", CardFamily::Word32, SDR_NOTSUPPORT, kEncrypt1113Rows);
const CipherBuilderSpec kDecrypt1113 =
    Spec("ZTIF_Decrypt_1113", CardFamily::Word32, SDR_ALGMODNOTSUPPORT, kDecrypt1113Rows);
const CipherBuilderSpec kEncrypt15 =
    Spec("ZTIF_Encrypt_15", CardFamily::Word16, SDR_ALGNOTSUPPORT, kEncrypt15Rows);
const CipherBuilderSpec kDecrypt15 =
    Spec("ZTIF_Decrypt_15", CardFamily::Word16, SDR_ALGNOTSUPPORT, kDecrypt15Rows);
const CipherBuilderSpec kEncrypt22 =
    Spec("ZTIF_Encrypt_22", CardFamily::Word32, SDR_NOTSUPPORT, kEncrypt22Rows);
const CipherBuilderSpec kDecrypt22 =
    Spec("ZTIF_Decrypt_22", CardFamily::Word32, SDR_ALGMODNOTSUPPORT, kDecrypt22Rows);

const CipherLayout* FindCipherLayout(const CipherBuilderSpec& spec, uint32_t algorithm,
                                     uint32_t n) {
    for (size_t i = 0; i < spec.rowCount; ++i) {
        const CipherLayout& row = spec.rows[i];
        if (row.algorithm == algorithm && (row.onlyLength == 0 || row.onlyLength == n))
            return &row;
    }
    return nullptr;
}

}  // namespace ztkdm
