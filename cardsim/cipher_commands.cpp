#include "cipher_commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ciphers.h"

namespace cardsim {

namespace {

enum class Direction : std::uint8_t {
    Encrypt,
    Decrypt,
    FromWord,  // 16-bit u16 at byte 8: 1 encrypt, 0 decrypt
};

enum class Chaining : std::uint8_t {
    Ecb,
    Cbc,        // CBC from the IV in the request
    CbcZeroIv,  // CBC from a zero IV: the host has folded its IV into the first block
};

enum class KeyField : std::uint8_t {
    Key16,             // 16 bytes
    Sm1,               // 32 bytes, the key from byte 0; bytes 16..31 zero: a 16-byte key
    Sm1WordsReversed,  // the same with the four u32 words of each 16-byte half reversed
    Sm1SecondHalf,     // 32 bytes; first half zero: a 16-byte key in the second half
};

constexpr std::uint8_t kG1113 = 1, kG15 = 2, kG22 = 4, kG32 = kG1113 | kG22;

constexpr std::uint8_t generationBit(Generation g) {
    switch (g) {
    case Generation::G1113: return kG1113;
    case Generation::G15: return kG15;
    case Generation::G22: return kG22;
    }
    return 0;
}

struct CipherLayout {
    std::uint32_t command;
    std::uint8_t generations;
    CipherFamily family;
    Direction direction;
    Chaining chaining;
    KeyField keyField;
    std::size_t keyAt, ivAt, dataAt, outAt;  // byte offsets; ivAt only with Chaining::Cbc
    bool swapped;     // key, IV and data in swapped byte pairs; the output swapped back
    bool familyWord;  // 16-bit u16 at byte 10: 0 the 0x800 family, 1 the 0x4000 family
};

using F = CipherFamily;
using D = Direction;
using C = Chaining;
using K = KeyField;

// Word indexes of the 16-bit control words at bytes 8 and 10.
constexpr std::size_t kDirectionWord = 4;
constexpr std::size_t kFamilyWord = 5;

constexpr CipherLayout kLayouts[] = {
    // 32-bit frames, the same in _1113 and _22 (the _22 builders send only
    // 0x405-0x408 and 0x421-0x424; the others are answered as _1113 does).
    {0x401, kG32, F::Ssf33, D::Encrypt, C::Ecb, K::Key16, 16, 0, 32, 16, true, false},
    {0x402, kG32, F::Ssf33, D::Decrypt, C::Ecb, K::Key16, 16, 0, 32, 16, true, false},
    {0x403, kG32, F::Ssf33, D::Encrypt, C::CbcZeroIv, K::Key16, 16, 0, 64, 48, true, false},
    {0x410, kG32, F::Alg4000, D::Encrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x411, kG32, F::Alg4000, D::Decrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x412, kG32, F::Alg800, D::Encrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x413, kG32, F::Alg800, D::Decrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x414, kG32, F::Sm4, D::Encrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x415, kG32, F::Sm4, D::Decrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x421, kG32, F::Alg2000, D::Encrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    {0x422, kG32, F::Alg2000, D::Decrypt, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
    // _1113
    {0x405, kG1113, F::Sm1, D::Encrypt, C::Ecb, K::Sm1WordsReversed, 16, 0, 48, 16, false, false},
    {0x406, kG1113, F::Sm1, D::Decrypt, C::Ecb, K::Sm1WordsReversed, 16, 0, 48, 16, false, false},
    {0x407, kG1113, F::Sm1, D::Encrypt, C::Cbc, K::Sm1WordsReversed, 16, 48, 64, 16, false, false},
    {0x408, kG1113, F::Sm1, D::Decrypt, C::Cbc, K::Sm1WordsReversed, 16, 48, 64, 16, false, false},
    {0x423, kG1113, F::Alg2000, D::Encrypt, C::Cbc, K::Key16, 16, 32, 48, 32, false, false},
    {0x424, kG1113, F::Alg2000, D::Decrypt, C::Cbc, K::Key16, 16, 32, 48, 32, false, false},
    // _22
    {0x405, kG22, F::Sm1, D::Encrypt, C::Ecb, K::Sm1SecondHalf, 16, 0, 48, 48, false, false},
    {0x406, kG22, F::Sm1, D::Decrypt, C::Ecb, K::Sm1SecondHalf, 16, 0, 48, 48, false, false},
    {0x407, kG22, F::Sm1, D::Encrypt, C::Cbc, K::Sm1SecondHalf, 16, 48, 64, 64, false, false},
    {0x408, kG22, F::Sm1, D::Decrypt, C::Cbc, K::Sm1SecondHalf, 16, 48, 64, 64, false, false},
    {0x423, kG22, F::Alg2000, D::Encrypt, C::Cbc, K::Key16, 16, 32, 48, 48, false, false},
    {0x424, kG22, F::Alg2000, D::Decrypt, C::Cbc, K::Key16, 16, 32, 48, 48, false, false},
    // _15: 16-bit frames, header of four u16 words
    {0x401, kG15, F::Ssf33, D::Encrypt, C::Ecb, K::Key16, 8, 0, 24, 24, true, false},
    {0x402, kG15, F::Ssf33, D::Decrypt, C::Ecb, K::Key16, 8, 0, 24, 24, true, false},
    {0x403, kG15, F::Ssf33, D::Encrypt, C::Cbc, K::Key16, 8, 24, 40, 40, true, false},
    {0x404, kG15, F::Ssf33, D::Decrypt, C::Cbc, K::Key16, 8, 24, 40, 40, true, false},
    {0x405, kG15, F::Sm1, D::Encrypt, C::Ecb, K::Sm1, 8, 0, 40, 40, true, false},
    {0x406, kG15, F::Sm1, D::Decrypt, C::Ecb, K::Sm1, 8, 0, 40, 40, true, false},
    {0x407, kG15, F::Sm1, D::Encrypt, C::Cbc, K::Sm1, 8, 40, 56, 56, true, false},
    {0x408, kG15, F::Sm1, D::Decrypt, C::Cbc, K::Sm1, 8, 40, 56, 56, true, false},
    {0x410, kG15, F::Alg800, D::FromWord, C::Ecb, K::Key16, 16, 0, 32, 32, false, true},
    {0x412, kG15, F::Sm4, D::FromWord, C::Ecb, K::Key16, 16, 0, 32, 32, false, false},
};

const CipherLayout* findLayout(Generation g, std::uint32_t command) {
    const std::uint8_t bit = generationBit(g);
    for (const CipherLayout& l : kLayouts) {
        if (l.command == command && (l.generations & bit) != 0) return &l;
    }
    return nullptr;
}

void swapPairs(std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
}

void reverseWords(std::uint8_t* block) {
    for (std::size_t i = 0; i < 2; ++i) {
        std::swap_ranges(block + 4 * i, block + 4 * i + 4, block + 12 - 4 * i);
    }
}

bool allZero(const std::uint8_t* b, std::size_t n) {
    return std::all_of(b, b + n, [](std::uint8_t v) { return v == 0; });
}

// The key the request carries, with the layout's arrangement undone.
CipherKey frameKey(const CipherLayout& l, const Request& rq) {
    const std::size_t size = l.keyField == KeyField::Key16 ? 16 : 32;
    const auto field = *rq.bytes(l.keyAt, size);  // within the checked data offset
    CipherKey key;
    std::uint8_t* b = key.bytes.bytes().data();
    std::copy(field.begin(), field.end(), b);
    if (l.swapped) swapPairs(b, size);
    switch (l.keyField) {
    case KeyField::Key16: key.length = 16; break;
    case KeyField::Sm1: key.length = sm1KeyLength(key.bytes); break;
    case KeyField::Sm1WordsReversed:
        reverseWords(b);
        reverseWords(b + 16);
        key.length = sm1KeyLength(key.bytes);
        break;
    case KeyField::Sm1SecondHalf:
        if (allZero(b, 16)) {
            std::copy(b + 16, b + 32, b);
            std::fill(b + 16, b + 32, std::uint8_t{0});
            key.length = 16;
        } else {
            key.length = 32;
        }
        break;
    }
    return key;
}

}  // namespace

std::optional<CipherOffsets> cipherOffsets(Generation g, std::uint32_t command) {
    const CipherLayout* l = findLayout(g, command);
    if (l == nullptr) return std::nullopt;
    return CipherOffsets{l->dataAt, l->outAt};
}

// Word 3 is the key id: 0 the key in the request, 1..100 a KEK, any other a
// session-key slot. The data runs from the layout's data offset to the end
// of the request; the reply holds exactly as many output bytes.
std::uint32_t serveCipher(CardData& card, const Request& rq, ReplyWriter& reply) {
    const CipherLayout* l = findLayout(card.generation, rq.command());
    if (l == nullptr) return kStatusUnknownCommand;
    if (rq.size() < l->dataAt) return kStatusBadParameter;

    bool encrypt = l->direction == Direction::Encrypt;
    if (l->direction == Direction::FromWord) {
        const std::uint32_t d = *rq.word(kDirectionWord);
        if (d > 1) return kStatusBadValue;
        encrypt = d == 1;
    }
    CipherFamily family = l->family;
    if (l->familyWord) {
        const std::uint32_t f = *rq.word(kFamilyWord);
        if (f > 1) return kStatusBadValue;
        family = f == 0 ? CipherFamily::Alg800 : CipherFamily::Alg4000;
    }
    const std::size_t n = rq.size() - l->dataAt;
    if (n % blockSize(family) != 0) return kStatusBadValue;

    const std::uint32_t keyId = *rq.word(3);
    CipherKey key;
    if (keyId == 0) {
        key = frameKey(*l, rq);
    } else {
        const KeyBytes* stored = card.keys.find(keyId);
        if (stored == nullptr) return kStatusNoKey;
        key.bytes = *stored;
        key.length = family == CipherFamily::Sm1 ? sm1KeyLength(*stored) : 16;
    }

    const auto input = *rq.bytes(l->dataAt, n);
    std::vector<std::uint8_t> data(input.begin(), input.end());
    if (l->swapped) swapPairs(data.data(), data.size());
    std::array<std::uint8_t, 16> iv{};
    if (l->chaining == Chaining::Cbc) {
        const auto given = *rq.bytes(l->ivAt, iv.size());
        std::copy(given.begin(), given.end(), iv.begin());
        if (l->swapped) swapPairs(iv.data(), iv.size());
    }
    const std::uint8_t* chain = l->chaining == Chaining::Ecb ? nullptr : iv.data();
    if (!runCipher(family, encrypt, key, chain, data)) return kStatusCipherFailure;
    if (l->swapped) swapPairs(data.data(), data.size());
    reply.resize(l->outAt + n);
    reply.putBytes(l->outAt, data);
    return 0;
}

}  // namespace cardsim
