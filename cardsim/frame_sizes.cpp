#include "frame_sizes.h"

#include <algorithm>

#include "backup_commands.h"
#include "cipher_commands.h"
#include "ecc_commands.h"
#include "rsa_commands.h"

namespace cardsim {

namespace {

enum class Sizing : std::uint8_t {
    Fixed,     // both words as in the row
    Random,    // capacity: the row's plus the parameter word `countWord`, the words asked
    Piece,     // request: the row's plus word 3's count of data bytes in whole words
    TwoForms,  // request: the row's or `longWords`, whichever arrived (else the row's)
    Trailing,  // request: the row's header words plus the data that arrived behind them
};

struct CommandSize {
    std::uint32_t command;
    Family family;
    Sizing sizing;
    std::uint32_t requestWords;
    std::uint32_t capacityWords;
    std::uint32_t longWords = 0;  // TwoForms: the request with data
    std::uint8_t countWord = 3;   // Random: the word that counts the reply's words
};

constexpr Family W32 = Family::Word32;
constexpr Family W16 = Family::Word16;

// The requests and replies of README.md, counted in words of the family.
constexpr CommandSize kSizes[] = {
    {0x811, W32, Sizing::Fixed, 3, 68},       // reply: 16 + the 256-byte field
    {0x810, W32, Sizing::Fixed, 68, 2},       // request: 16 + the 256-byte field
    {0x80F, W32, Sizing::Fixed, 3, 6},        // reply: 8 + up to 16 bytes of text
    {0x80A, W32, Sizing::Fixed, 3, 36},       // reply: 16 + 32 u32 status words
    {0x20E, W32, Sizing::Fixed, 12, 3},       // request: 16 + the 32-byte key field
    {0x20D, W32, Sizing::Fixed, 4, 2},
    {0x20F, W32, Sizing::Fixed, 4, 2},
    {0x226, W32, Sizing::Fixed, 4, 104},      // reply: 16 + 400 data bytes
    {0x102, W32, Sizing::Random, 4, 4},       // reply: 16 + the words asked
    {0x108, W32, Sizing::Random, 5, 4, 0, 4},  // reply: 16 + the words of word 4
    {0x109, W32, Sizing::Trailing, 4, 2},     // request: 16 + the data
    {0x801, W32, Sizing::Fixed, 4, 2},
    {0x802, W32, Sizing::Fixed, 3, 2},
    {0x804, W32, Sizing::Fixed, 6, 2},        // request: 16 + the 8-byte password
    {0x805, W32, Sizing::Fixed, 4, 2},
    {0x806, W32, Sizing::TwoForms, 4, 2, 8},  // no data, or 16 + the 16-byte password
    {0x807, W32, Sizing::Fixed, 6, 2},        // request: 16 + the 8-byte password
    {0x808, W32, Sizing::Fixed, 8, 3},        // 16 + the 16-byte password; reply word 2
    {0x809, W32, Sizing::Fixed, 4, 2},
    {0x231, W32, Sizing::Fixed, 6, 2},        // request: 16 + the 8-byte password
    {0x222, W32, Sizing::Fixed, 4, 2},
    {0x901, W32, Sizing::Fixed, 6, 2},        // request: 16 + the 8-byte PIN
    {0x902, W32, Sizing::Fixed, 8, 2},        // request: 16 + old and new PIN
    {0x910, W32, Sizing::Fixed, 3, 20},       // reply: 16 + up to 64 data bytes
    {0x920, W32, Sizing::Piece, 4, 68},       // 16 + the command bytes; reply 16 + 256
    {0x534, W32, Sizing::Fixed, 3, 30},       // reply: 16 + the 104-byte state
    {0x535, W32, Sizing::Piece, 30, 30},   // request: 16 + state + the piece
    {0x536, W32, Sizing::Fixed, 30, 12},      // reply: 16 + the 32-byte digest
    {0x811, W16, Sizing::Fixed, 3, 132},      // reply: 8 + the 256-byte field
    {0x810, W16, Sizing::Fixed, 132, 2},      // request: 8 + the 256-byte field
    {0x80F, W16, Sizing::Fixed, 3, 10},       // reply: 4 + up to 16 bytes of text
    {0x80A, W16, Sizing::Fixed, 3, 36},       // reply: 8 + 32 u16 status words
    {0x20E, W16, Sizing::Fixed, 20, 3},       // request: 8 + the 32-byte key field
    {0x20D, W16, Sizing::Fixed, 4, 2},
    {0x20F, W16, Sizing::Fixed, 4, 2},
    {0x226, W16, Sizing::Fixed, 4, 204},      // reply: 8 + 400 data bytes
    {0x102, W16, Sizing::Random, 4, 4},       // reply: 8 + the words asked
    {0x108, W16, Sizing::Random, 7, 4, 0, 6},  // reply: 8 + the words of word 6
    {0x109, W16, Sizing::Trailing, 6, 2},     // request: 12 + the data
    {0x801, W16, Sizing::Fixed, 4, 2},
    {0x804, W16, Sizing::Fixed, 8, 2},        // request: 8 + the 8-byte password
    {0x805, W16, Sizing::Fixed, 4, 2},
    {0x806, W16, Sizing::TwoForms, 4, 2, 12},  // no data, or 8 + the 16-byte password
    {0x807, W16, Sizing::Fixed, 8, 2},        // request: 8 + the 8-byte password
    {0x808, W16, Sizing::Fixed, 12, 3},       // 8 + the 16-byte password; reply word 2
    {0x809, W16, Sizing::Fixed, 4, 2},
    {0x231, W16, Sizing::Fixed, 8, 2},        // request: 8 + the 8-byte password
    {0x222, W16, Sizing::Fixed, 4, 2},
    {0x901, W16, Sizing::Fixed, 8, 2},        // request: 8 + the 8-byte PIN
    {0x902, W16, Sizing::Fixed, 12, 2},       // request: 8 + old and new PIN
};

// The SM2 commands, 32-bit frames only. Word 3 is the key number or curve
// index; 0 carries the key or curve in the request (0x511, 0x521, 0x522,
// 0x525, 0x526) or asks for the generated pair in the reply (0x512), which
// gives those requests their other words.
enum class EccSizing : std::uint8_t {
    KeyWord,    // word 3 is the key number: `numbered` when nonzero, else `zero`
    KeyIndex,   // the same for the key index above a slot in word 3 (0x550)
    AgreedKey,  // `numbered`, its capacity plus keyBits (bytes 224..227) in whole words
};

struct EccSize {
    std::uint32_t command;
    FrameSize numbered;  // word 3 (its key index) nonzero
    FrameSize zero;      // word 3 (its key index) zero
    EccSizing sizing = EccSizing::KeyWord;
};

constexpr std::size_t kKeyBitsWord = 56;  // 0x528's keyBits, bytes 224..227

constexpr EccSize kEccSizes[] = {
    {0x511, {4, 2}, {53, 2}},    // index 0: 16 + the 196-byte curve record
    {0x512, {4, 4}, {4, 29}},    // key 0: the reply is 16 + the 100-byte pair
    {0x513, {53, 2}, {53, 2}},   // 16 + the curve record
    {0x514, {4, 53}, {4, 53}},   // reply: 16 + the curve record
    {0x515, {4, 2}, {4, 2}},
    {0x516, {29, 2}, {29, 2}},   // 16 + the 100-byte pair
    {0x517, {4, 21}, {4, 21}},   // reply: 16 + the 68-byte public key
    {0x518, {4, 2}, {4, 2}},
    {0x521, {12, 20}, {21, 20}},  // 16 + digest [+ 36-byte private key]; reply 16 + r, s
    {0x522, {28, 3}, {45, 3}},    // 16 + digest + r, s [+ 68-byte public key]; reply word 2
    {0x525, {39, 62}, {56, 62}},  // 16 + L + 136 [+ public key]; reply 16 + x, y, C, M
    {0x526, {63, 38}, {72, 38}},  // 16 + clength + x, y, C, M [+ private key]; reply 16 + 136
    // 16 + key number + x + 36 + 2 × 68 + keyBits + 2 × (4 + 64); reply 16 + the agreed key
    {0x528, {91, 4}, {91, 4}, EccSizing::AgreedKey},
    // 16 + words [+ public key]; reply 16 + x, y, C, M
    {0x550, {5, 62}, {22, 62}, EccSizing::KeyIndex},
    {0x551, {63, 4}, {63, 4}},    // 16 + clength + x, y, C, M; reply words 2 and 3
    {0x552, {79, 62}, {79, 62}},  // 16 + x, y, C, M + public key; reply 16 + x, y, C, M
};

}  // namespace

std::optional<FrameSize> layoutFrameSize(const CardData& card, const Request& rq) {
    if (isRsaCommand(rq.command())) return rsaFrameSize(card, rq);
    if (isBackupCommand(rq.command())) return backupFrameSize(card, rq);
    const Generation g = card.generation;
    const std::size_t w = wordSize(rq.family());
    // A cipher request's data are what arrived past the data offset (none
    // when it is shorter); the reply holds as many bytes from the output
    // offset, so the capacity follows the data.
    if (const auto c = cipherOffsets(g, rq.command())) {
        const std::size_t n = rq.size() > c->dataAt ? rq.size() - c->dataAt : 0;
        return FrameSize{(c->dataAt + n) / w, (c->outAt + n) / w};
    }
    if (rq.family() == Family::Word32) {
        for (const EccSize& e : kEccSizes) {
            if (e.command != rq.command()) continue;
            std::uint32_t key = rq.word(3).value_or(0);
            if (e.sizing == EccSizing::KeyIndex) key >>= kKeyIndexShift;
            FrameSize size = key == 0 ? e.zero : e.numbered;
            // The agreed key's ceil(keyBits / 8) bytes, zero-filled to whole words;
            // an absent keyBits counts as 0, the length is then wrong anyway.
            if (e.sizing == EccSizing::AgreedKey) {
                size.capacityWords += (std::uint64_t{rq.word(kKeyBitsWord).value_or(0)} + 31) / 32;
            }
            return size;
        }
    }
    for (const CommandSize& s : kSizes) {
        if (s.command != rq.command() || s.family != rq.family()) continue;
        // An absent parameter word counts as 0: the length is then wrong anyway.
        const std::uint64_t param = rq.word(3).value_or(0);
        FrameSize size{s.requestWords, s.capacityWords};
        if (s.sizing == Sizing::Random) size.capacityWords += rq.word(s.countWord).value_or(0);
        if (s.sizing == Sizing::Trailing) {
            size.requestWords = std::max<std::uint64_t>(size.requestWords, rq.size() / w);
        }
        if (s.sizing == Sizing::Piece) size.requestWords += (param + 3) / 4;
        if (s.sizing == Sizing::TwoForms && rq.size() == s.longWords * wordSize(rq.family())) {
            size.requestWords = s.longWords;
        }
        return size;
    }
    return std::nullopt;
}

}  // namespace cardsim
