/*
 * Describes, as constant tables, how symmetric cipher requests and replies are laid out: three
 * frame layouts, each with one table for encryption and one for decryption. A row ties an
 * algorithm id to a card command and to the places of key, IV, data and output. The rows are
 * checked while compiling, then each table is wrapped with its frame family, service name and
 * error code into a spec. FindCipherLayout searches a spec's rows from the top, so a row limited
 * to one length has to stand before the general row of the same algorithm.
 */
#include "backends/cipher_layouts.h"

#include "backends/card_commands.h"
#include "backends/cipher_requests.h"
#include "sdf.h"

namespace ztkdm {
namespace {

using K = KeyArrangement;
using I = IvPlacement;

// Each row names its fields; those left out keep their defaults.

// 32-bit frames: header words at 0, 4, 8, 12 (key id); key field at 16.
// 0x202 encryption folds the IV into the first block: one block goes as
// SSF33 ECB (0x401), more as 0x403, whose bytes 32..63 are left zero.
constexpr CipherLayout kEncrypt1113Rows[] = {
    {.algorithm = 0x101, .command = CMD_SM1_ECB_ENC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::WordsReversed, .dataOffset = 48, .requestExtra = 48, .replyExtra = 16,
     .outputOffset = 16},
    {.algorithm = 0x102, .command = CMD_SM1_CBC_ENC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::WordsReversed, .iv = I::AsIs, .ivOffset = 48, .dataOffset = 64, .requestExtra = 64,
     .replyExtra = 16, .outputOffset = 16},
    {.algorithm = 0x201, .command = CMD_SSF33_ECB_ENC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::Swapped, .dataOffset = 32, .swapData = true, .requestExtra = 32, .replyExtra = 16,
     .outputOffset = 16, .swapBack = true},
    {.algorithm = 0x202, .onlyLength = 16, .command = CMD_SSF33_ECB_ENC, .block = 16,
     .keyOffset = 16, .keySize = 16, .key = K::Swapped, .iv = I::FoldedIntoFirstBlock,
     .dataOffset = 32, .swapData = true, .requestExtra = 32, .replyExtra = 16, .outputOffset = 16,
     .swapBack = true},
    {.algorithm = 0x202, .command = CMD_SSF33_CBC_ENC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::Swapped, .iv = I::FoldedIntoFirstBlock, .dataOffset = 64, .swapData = true,
     .requestExtra = 64, .replyExtra = 48, .outputOffset = 48, .swapBack = true},
    {.algorithm = 0x801, .command = CMD_ALG800_ECB_ENC, .block = 8, .keyOffset = 16, .keySize = 16,
     .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32, .outputOffset = 32},
    {.algorithm = 0x4001, .command = CMD_ALG4000_ECB_ENC, .block = 8, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x401, .command = CMD_SM4_ECB_ENC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32, .outputOffset = 32},
    {.algorithm = 0x2001, .command = CMD_ALG2000_ECB_ENC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x2002, .command = CMD_ALG2000_CBC_ENC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .iv = I::AsIs, .ivOffset = 32, .dataOffset = 48,
     .requestExtra = 48, .replyExtra = 32, .outputOffset = 32},
};

// The card decrypts CBC of SSF33, SM4 and the 8-byte families in ECB; the
// builder chains.
constexpr CipherLayout kDecrypt1113Rows[] = {
    {.algorithm = 0x101, .command = CMD_SM1_ECB_DEC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::WordsReversed, .dataOffset = 48, .requestExtra = 48, .replyExtra = 16,
     .outputOffset = 16},
    {.algorithm = 0x102, .command = CMD_SM1_CBC_DEC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::WordsReversed, .iv = I::AsIs, .ivOffset = 48, .dataOffset = 64, .requestExtra = 64,
     .replyExtra = 16, .outputOffset = 16},
    {.algorithm = 0x201, .command = CMD_SSF33_ECB_DEC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::Swapped, .dataOffset = 32, .swapData = true, .requestExtra = 32, .replyExtra = 16,
     .outputOffset = 16, .swapBack = true},
    {.algorithm = 0x202, .command = CMD_SSF33_ECB_DEC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::Swapped, .dataOffset = 32, .swapData = true, .requestExtra = 32, .replyExtra = 16,
     .outputOffset = 16, .swapBack = true, .chain = true},
    {.algorithm = 0x801, .command = CMD_ALG800_ECB_DEC, .block = 8, .keyOffset = 16, .keySize = 16,
     .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32, .outputOffset = 32},
    {.algorithm = 0x802, .command = CMD_ALG800_ECB_DEC, .block = 8, .keyOffset = 16, .keySize = 16,
     .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32, .outputOffset = 32,
     .chain = true},
    {.algorithm = 0x4001, .command = CMD_ALG4000_ECB_DEC, .block = 8, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x4002, .command = CMD_ALG4000_ECB_DEC, .block = 8, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32, .chain = true},
    {.algorithm = 0x401, .command = CMD_SM4_ECB_DEC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32, .outputOffset = 32},
    {.algorithm = 0x402, .command = CMD_SM4_ECB_DEC, .block = 16, .keyOffset = 16, .keySize = 16,
     .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32, .outputOffset = 32,
     .chain = true},
    {.algorithm = 0x2001, .command = CMD_ALG2000_ECB_DEC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x2002, .command = CMD_ALG2000_CBC_DEC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .iv = I::AsIs, .ivOffset = 32, .dataOffset = 48,
     .requestExtra = 48, .replyExtra = 32, .outputOffset = 32},
};

// 16-bit frames: header words at 0, 2, 4, 6 (key id). The ECB commands
// 0x410 (8-byte blocks) and 0x412 (SM4) take a direction word at byte 8
// (1 encrypt, 0 decrypt); 0x410 also a family word at byte 10 (0: the 0x800
// family, 1: the 0x4000 family). 0x412 has no family: byte 10 stays zero.
constexpr CipherLayout kEncrypt15Rows[] = {
    {.algorithm = 0x101, .command = CMD_SM1_ECB_ENC, .block = 16, .keyOffset = 8, .keySize = 32,
     .key = K::Swapped, .dataOffset = 40, .swapData = true, .requestExtra = 40, .replyExtra = 40,
     .outputOffset = 40, .swapBack = true},
    {.algorithm = 0x102, .command = CMD_SM1_CBC_ENC, .block = 16, .keyOffset = 8, .keySize = 32,
     .key = K::Swapped, .iv = I::Swapped, .ivOffset = 40, .dataOffset = 56, .swapData = true,
     .requestExtra = 56, .replyExtra = 56, .outputOffset = 56, .swapBack = true},
    {.algorithm = 0x201, .command = CMD_SSF33_ECB_ENC, .block = 16, .keyOffset = 8, .keySize = 16,
     .key = K::Swapped, .dataOffset = 24, .swapData = true, .requestExtra = 24, .replyExtra = 24,
     .outputOffset = 24, .swapBack = true},
    {.algorithm = 0x202, .command = CMD_SSF33_CBC_ENC, .block = 16, .keyOffset = 8, .keySize = 16,
     .key = K::Swapped, .iv = I::Swapped, .ivOffset = 24, .dataOffset = 40, .swapData = true,
     .requestExtra = 40, .replyExtra = 40, .outputOffset = 40, .swapBack = true},
    {.algorithm = 0x801, .command = CMD16_ECB8, .block = 8,
     .params = {{.offset = 8, .value = 1}, {.offset = 10, .value = 0}}, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x4001, .command = CMD16_ECB8, .block = 8,
     .params = {{.offset = 8, .value = 1}, {.offset = 10, .value = 1}}, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x401, .command = CMD16_SM4_ECB, .block = 16,
     .params = {{.offset = 8, .value = 1}, {}},
     .keyOffset = 16, .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32,
     .replyExtra = 32, .outputOffset = 32},
};

// SM1 and SSF33 have CBC commands of their own here, so their rows carry an IV field and no chain
// flag. 0x802, 0x4002 and 0x402 reuse the frame of their ECB row and set chain: 0x4002 goes out as
// 0x410 with 0 at byte 8 and 1 at byte 10, and the builder applies the IV and the previous
// ciphertext blocks afterwards. That works for decryption because all ciphertext is known
// beforehand. Encryption would need each output block before the next input, so the encrypt table
// has no such rows.
constexpr CipherLayout kDecrypt15Rows[] = {
    {.algorithm = 0x101, .command = CMD_SM1_ECB_DEC, .block = 16, .keyOffset = 8, .keySize = 32,
     .key = K::Swapped, .dataOffset = 40, .swapData = true, .requestExtra = 40, .replyExtra = 40,
     .outputOffset = 40, .swapBack = true},
    {.algorithm = 0x102, .command = CMD_SM1_CBC_DEC, .block = 16, .keyOffset = 8, .keySize = 32,
     .key = K::Swapped, .iv = I::Swapped, .ivOffset = 40, .dataOffset = 56, .swapData = true,
     .requestExtra = 56, .replyExtra = 56, .outputOffset = 56, .swapBack = true},
    {.algorithm = 0x201, .command = CMD_SSF33_ECB_DEC, .block = 16, .keyOffset = 8, .keySize = 16,
     .key = K::Swapped, .dataOffset = 24, .swapData = true, .requestExtra = 24, .replyExtra = 24,
     .outputOffset = 24, .swapBack = true},
    {.algorithm = 0x202, .command = CMD_SSF33_CBC_DEC, .block = 16, .keyOffset = 8, .keySize = 16,
     .key = K::Swapped, .iv = I::Swapped, .ivOffset = 24, .dataOffset = 40, .swapData = true,
     .requestExtra = 40, .replyExtra = 40, .outputOffset = 40, .swapBack = true},
    {.algorithm = 0x801, .command = CMD16_ECB8, .block = 8,
     .params = {{.offset = 8, .value = 0}, {.offset = 10, .value = 0}}, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x802, .command = CMD16_ECB8, .block = 8,
     .params = {{.offset = 8, .value = 0}, {.offset = 10, .value = 0}}, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32, .chain = true},
    {.algorithm = 0x4001, .command = CMD16_ECB8, .block = 8,
     .params = {{.offset = 8, .value = 0}, {.offset = 10, .value = 1}}, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x4002, .command = CMD16_ECB8, .block = 8,
     .params = {{.offset = 8, .value = 0}, {.offset = 10, .value = 1}}, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32, .chain = true},
    {.algorithm = 0x401, .command = CMD16_SM4_ECB, .block = 16,
     .params = {{.offset = 8, .value = 0}, {}},
     .keyOffset = 16, .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32,
     .replyExtra = 32, .outputOffset = 32},
    {.algorithm = 0x402, .command = CMD16_SM4_ECB, .block = 16,
     .params = {{.offset = 8, .value = 0}, {}},
     .keyOffset = 16, .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32,
     .replyExtra = 32, .outputOffset = 32, .chain = true},
};

// 32-bit frames of types 120, 121, 123: SM1 and the 0x2000 family only.
constexpr CipherLayout kEncrypt22Rows[] = {
    {.algorithm = 0x101, .command = CMD_SM1_ECB_ENC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::SecondHalf, .dataOffset = 48, .requestExtra = 48, .replyExtra = 48,
     .outputOffset = 48},
    {.algorithm = 0x102, .command = CMD_SM1_CBC_ENC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::SecondHalf, .iv = I::AsIs, .ivOffset = 48, .dataOffset = 64, .requestExtra = 64,
     .replyExtra = 64, .outputOffset = 64},
    {.algorithm = 0x2001, .command = CMD_ALG2000_ECB_ENC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x2002, .command = CMD_ALG2000_CBC_ENC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .iv = I::AsIs, .ivOffset = 32, .dataOffset = 48,
     .requestExtra = 48, .replyExtra = 48, .outputOffset = 48},
};

// Same frames as the encrypt table above, with only the command codes changed, so an offset edited
// in one table normally has to change in the other. Both CBC algorithms have a card command, hence
// no chain flag. In these rows the output starts where the request's data starts: for 0x102 that
// is 16 header + 32 key + 16 IV = 64. The 1113 rows for the same algorithm expect the output at
// 16, so the tables cannot be shared although the frame family is the same.
constexpr CipherLayout kDecrypt22Rows[] = {
    {.algorithm = 0x101, .command = CMD_SM1_ECB_DEC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::SecondHalf, .dataOffset = 48, .requestExtra = 48, .replyExtra = 48,
     .outputOffset = 48},
    {.algorithm = 0x102, .command = CMD_SM1_CBC_DEC, .block = 16, .keyOffset = 16, .keySize = 32,
     .key = K::SecondHalf, .iv = I::AsIs, .ivOffset = 48, .dataOffset = 64, .requestExtra = 64,
     .replyExtra = 64, .outputOffset = 64},
    {.algorithm = 0x2001, .command = CMD_ALG2000_ECB_DEC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .dataOffset = 32, .requestExtra = 32, .replyExtra = 32,
     .outputOffset = 32},
    {.algorithm = 0x2002, .command = CMD_ALG2000_CBC_DEC, .block = 16, .keyOffset = 16,
     .keySize = 16, .key = K::AsIs, .iv = I::AsIs, .ivOffset = 32, .dataOffset = 48,
     .requestExtra = 48, .replyExtra = 48, .outputOffset = 48},
};

// Every field of a row lies within its request or reply: the parameter
// words and the key and IV fields before the data, the data at the end of
// the request, the output within the reply, and both frames within a
// lent work room.
constexpr bool FieldsFit(const CipherLayout& row, CardFamily family) {
    // First byte a row may use for itself: 16 in 32-bit frames (words at 0, 4, 8 and the key id at
    // 12), 8 in 16-bit frames (words at 0, 2, 4 and the key id at 6). A field placed lower would
    // overwrite the header.
    const size_t header = HeaderBytes(family) + WordSize(family);  // with the key id
    // An entry with offset 0 counts as unused, which is how the SM4 rows leave their second
    // parameter empty. Offset 0 lies inside the header, so it can never be a real parameter
    // position.
    for (const ParamWord& p : row.params) {
        // For the 0x801 row of the 16-bit tables the family word sits at 10 and ends at 12, before
        // the key at 16, so it passes. A word at 6 would fail, because it would land on the key
        // id.
        if (p.offset != 0 && (p.offset < header || p.offset + WordSize(family) > row.keyOffset))
            return false;
    }
    // Only these two placements give the IV a field of its own. A folded IV travels inside the
    // first data block, and a chained row leaves the IV to the builder; such rows name no
    // ivOffset, so the range test must be skipped for them.
    const bool ivField = row.iv == IvPlacement::AsIs || row.iv == IvPlacement::Swapped;
    // Traced for 0x102 in the 1113 tables: key 16 to 47, IV 48 to 63, data from 64, equal to
    // requestExtra. That equality puts the data last, so the request is requestExtra bytes plus
    // the data length. Gaps are allowed before the data, as in the 0x403 row, where the key ends
    // at 32 and the data starts at 64. The IV is taken as 16 bytes, which holds because every row
    // with an IV field has 16-byte blocks. Both extras must also be whole frame words.
    return row.keyOffset >= header && row.keyOffset + row.keySize <= row.dataOffset &&
           (!ivField || (row.ivOffset >= row.keyOffset + row.keySize &&
                         row.ivOffset + 16 <= row.dataOffset)) &&
           row.dataOffset == row.requestExtra && row.outputOffset <= row.replyExtra &&
           row.requestExtra % WordSize(family) == 0 && row.replyExtra % WordSize(family) == 0 &&
           row.requestExtra <= kMaxCipherFrameExtra && row.replyExtra <= kMaxCipherFrameExtra;
}

// Takes the table as an array reference, so its length comes from the type: a row added to a table
// is checked without a count to maintain.
template <size_t N>
constexpr bool RowsFit(const CipherLayout (&rows)[N], CardFamily family) {
    for (const CipherLayout& row : rows) {
        // One bad row fails the whole table, and through the assertions below it stops the build.
        if (!FieldsFit(row, family)) return false;
    }
    return true;
}

// Runs while compiling, so a wrong offset never reaches a card. The family passed here must match
// the one given to Spec for the same table, since it sets the header size and word size the rows
// are measured against.
static_assert(RowsFit(kEncrypt1113Rows, CardFamily::Word32) &&
              RowsFit(kDecrypt1113Rows, CardFamily::Word32));
// The family matters: the SM1 and SSF33 rows here start the key at byte 8, which is right after a
// 16-bit header but would be rejected under Word32, where the header takes 16 bytes.
static_assert(RowsFit(kEncrypt15Rows, CardFamily::Word16) &&
              RowsFit(kDecrypt15Rows, CardFamily::Word16));
// These layouts differ from the 1113 ones but use the same 32-bit header, so they are held to the
// same limits.
static_assert(RowsFit(kEncrypt22Rows, CardFamily::Word32) &&
              RowsFit(kDecrypt22Rows, CardFamily::Word32));

// Bundles one table with what the builder needs to know about it. The row count is deduced from
// the array, so it cannot drift from the table. The spec refers to the rows instead of copying
// them, which is sound because the tables have static storage and live as long as the program. The
// service name follows from the family alone: both 32-bit groups share one name, and the 16-bit
// group has its own.
template <size_t N>
constexpr CipherBuilderSpec Spec(const char* name, CardFamily family, uint32_t abilityError,
                                 const CipherLayout (&rows)[N]) {
    return {.name = name,
            .family = family,
            .serviceName = family == CardFamily::Word32 ? "ZTCSM_ProcessingService"
                                                        : "ZTCSM_ProcessingService_KV15",
            .abilityError = abilityError,
            .rows = rows,
            .rowCount = N};
}

}  // namespace

// Spec is constexpr and gets only constants, so these objects are filled in before any dynamic
// initialisation runs and do not depend on the order in which source files are initialised.
const CipherBuilderSpec kEncrypt1113 =
    Spec("ZTIF_Encrypt_1113", CardFamily::Word32, SDR_NOTSUPPORT, kEncrypt1113Rows);
// The error code differs from the encrypt spec of the same cards, so a failure can look different
// in each direction. The algorithms differ as well: 0x402, 0x802 and 0x4002 have rows here but
// none for encryption.
const CipherBuilderSpec kDecrypt1113 =
    Spec("ZTIF_Decrypt_1113", CardFamily::Word32, SDR_ALGMODNOTSUPPORT, kDecrypt1113Rows);
// Word16 also selects the KV15 service name inside Spec. Unlike the 32-bit specs, both 16-bit
// specs carry the same error code, and neither has rows for the 0x2000 family.
const CipherBuilderSpec kEncrypt15 =
    Spec("ZTIF_Encrypt_15", CardFamily::Word16, SDR_ALGNOTSUPPORT, kEncrypt15Rows);
const CipherBuilderSpec kDecrypt15 =
    Spec("ZTIF_Decrypt_15", CardFamily::Word16, SDR_ALGNOTSUPPORT, kDecrypt15Rows);
// Family, service name and error code equal those of kEncrypt1113; the name and the table are what
// set it apart. SM4 ECB (0x401), for example, has a row there and none here.
const CipherBuilderSpec kEncrypt22 =
    Spec("ZTIF_Encrypt_22", CardFamily::Word32, SDR_NOTSUPPORT, kEncrypt22Rows);
const CipherBuilderSpec kDecrypt22 =
    Spec("ZTIF_Decrypt_22", CardFamily::Word32, SDR_ALGMODNOTSUPPORT, kDecrypt22Rows);

// Returns the first row that fits the algorithm and the data length n. For encryption with 0x202
// on 1113 cards, n = 16 takes the row with command 0x401 and data at 32, since a single block with
// the IV folded in gives the same result in ECB as in CBC. With n = 48 that row is passed over and
// the next one, 0x403 with data at 64, is used. The pointer leads into a static table: it stays
// valid and must not be freed.
const CipherLayout* FindCipherLayout(const CipherBuilderSpec& spec, uint32_t algorithm,
                                     uint32_t n) {
    for (size_t i = 0; i < spec.rowCount; ++i) {
        const CipherLayout& row = spec.rows[i];
        // onlyLength 0 stands for any length. If the general 0x202 row came first, it would match
        // 16 bytes too and the single-block row would never be reached. The length is not compared
        // with the row's block size here, so finding a row does not mean that n is a whole number
        // of blocks.
        if (row.algorithm == algorithm && (row.onlyLength == 0 || row.onlyLength == n))
            return &row;
    }
    // No row means this card group does not offer the algorithm in this direction, such as 0x802
    // with kEncrypt1113. The caller has to test for null before reading the layout.
    return nullptr;
}

}  // namespace ztkdm
