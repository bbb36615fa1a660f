/*
 * Turns key numbers, raw buffers and status words from one byte order into another without
 * allocating. The RSA conversions share one table of field offsets and sizes: a record's bit count
 * is copied as a number, then a per-field converter runs over the table's first two entries for a
 * public key or the whole table for a private one. The ECC conversions name their fields directly
 * and use the 32-bit swap. Functions that take a free length check its divisibility before
 * writing, while the record functions rely on fixed field sizes and drop the inner status.
 */
#include "convert.h"

#include <cstring>

#include "runtime/bytes.h"

namespace ztkdm {
namespace {

// The number fields of the RSA records, in record order: where each lies in
// the API record and in the 16-bit family's record, and its size. The public
// records hold the first two.
struct RsaField {
    size_t api;
    size_t card16;
    size_t size;
};

#define ZT_RSA_FIELD(member) \
    {offsetof(RSArefPrivateKey, member), offsetof(Card16RsaPrivateKey, member), \
     sizeof(RSArefPrivateKey::member)}
// The API bit count takes four bytes and the card's two, so m starts at 4 and 2, and e at 260 and
// 258. The order matters: m and e must stay first, because public keys use just that prefix.
constexpr RsaField kRsaFields[] = {
    ZT_RSA_FIELD(m),        ZT_RSA_FIELD(e),        ZT_RSA_FIELD(d),
    ZT_RSA_FIELD(prime[0]), ZT_RSA_FIELD(prime[1]), ZT_RSA_FIELD(pexp[0]),
    ZT_RSA_FIELD(pexp[1]),  ZT_RSA_FIELD(coef),
};
#undef ZT_RSA_FIELD
constexpr size_t kRsaPublicFieldCount = 2;
constexpr size_t kRsaPrivateFieldCount = sizeof kRsaFields / sizeof kRsaFields[0];

// The offsets come from the private records but also serve the public ones, which holds only while
// e lies at the same place in both. These checks stop the build if a layout drifts.
static_assert(offsetof(RSArefPublicKey, e) == offsetof(RSArefPrivateKey, e));
static_assert(offsetof(Card16RsaPublicKey, e) == offsetof(Card16RsaPrivateKey, e));

// These two wrappers discard the status so that both conversions fit the void function pointer
// ConvertRsaFields takes.
void ReverseField(uint8_t* dst, const uint8_t* src, size_t n) { ReverseBytes(dst, src, n); }
void Swap32Field(uint8_t* dst, const uint8_t* src, size_t n) { SwapBytes32(dst, src, n); }

template <typename Record>
void ConvertRsaFields(Record* dst, const Record* src, size_t fieldCount,
                      void (*convert)(uint8_t*, const uint8_t*, size_t)) {
    // The count is an ordinary integer, not a number field, so it is copied and never
    // byte-swapped.
    dst->bits = src->bits;
    auto* d = reinterpret_cast<uint8_t*>(dst);
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    for (size_t i = 0; i < fieldCount; ++i)
        convert(d + kRsaFields[i].api, s + kRsaFields[i].api, kRsaFields[i].size);
}

// One 4-byte group between the big-endian and the 16-bit-word layouts; the
// same byte shuffle serves both directions.
void ShuffleGroup16(uint8_t* dst, const uint8_t* src) {
    dst[0] = src[1];
    dst[1] = src[0];
    dst[2] = src[3];
    dst[3] = src[2];
}

// Field conversion with sizes that are always multiples of 4.
void Card16Field(uint8_t* dst, const uint8_t* src, size_t n, int direction) {
    for (size_t k = 0; k < n / 4; ++k) {
        // The groups run in opposite directions on the two sides. With n = 8, card group 0..3
        // pairs with big-endian bytes 4..7, and card group 4..7 with bytes 0..3.
        const size_t bigEndian = n - 4 - 4 * k;
        const size_t card = 4 * k;
        if (direction == 1)
            ShuffleGroup16(dst + bigEndian, src + card);
        else
            ShuffleGroup16(dst + card, src + bigEndian);
    }
}

template <typename CardRecord, typename ApiRecord>
void ConvertCard16Record(CardRecord* card, ApiRecord* api, size_t fieldCount, int direction) {
    auto* c = reinterpret_cast<uint8_t*>(card);
    auto* a = reinterpret_cast<uint8_t*>(api);
    if (direction == 1) {
        api->bits = card->bits;
        for (size_t i = 0; i < fieldCount; ++i)
            Card16Field(a + kRsaFields[i].api, c + kRsaFields[i].card16, kRsaFields[i].size, 1);
    } else {
        // The card's count is 16 bits wide, so higher bits of the API count are dropped; 2048
        // passes unchanged.
        card->bits = static_cast<uint16_t>(api->bits & 0xFFFF);
        for (size_t i = 0; i < fieldCount; ++i)
            Card16Field(c + kRsaFields[i].card16, a + kRsaFields[i].api, kRsaFields[i].size, 0);
    }
}

}  // namespace

uint32_t RsaExponentIsShort(const RSArefPublicKey* key) {
    // The bound leaves out the last four bytes. For 65537 those are 00 01 00 01 and all before
    // them are zero, so the result is 1; a zero exponent also gives 1.
    for (size_t i = 0; i + 4 < sizeof key->e; ++i) {
        if (key->e[i] != 0) return 0;
    }
    return 1;
}

uint32_t RsaShortExponent(const RSArefPublicKey* key) {
    // Higher bytes are ignored without notice, so the value is the whole exponent only when
    // RsaExponentIsShort gives 1.
    return LoadBe32(key->e + sizeof key->e - 4);
}

uint32_t SwapBytes16(uint8_t* dst, const uint8_t* src, size_t length) {
    if (length % 2 != 0) return SDR_NOTSUPPORT;
    for (size_t i = 0; i < length; i += 2) {
        dst[i] = src[i + 1];
        dst[i + 1] = src[i];
    }
    return SDR_OK;
}

uint32_t SwapBytes16InPlace(uint8_t* buffer, size_t length) {
    if (length % 2 != 0) return SDR_NOTSUPPORT;
    for (size_t i = 0; i < length; i += 2) {
        // The first byte is saved because the next assignment overwrites it.
        const uint8_t t = buffer[i];
        buffer[i] = buffer[i + 1];
        buffer[i + 1] = t;
    }
    return SDR_OK;
}

uint32_t SwapBytes32(uint8_t* dst, const uint8_t* src, size_t length) {
    if (length % 4 != 0) return SDR_NOTSUPPORT;
    // 01 02 03 04 becomes 04 03 02 01. Working in place would fail, since dst[0] is written before
    // src[0] is read.
    for (size_t i = 0; i < length; i += 4) {
        dst[i] = src[i + 3];
        dst[i + 1] = src[i + 2];
        dst[i + 2] = src[i + 1];
        dst[i + 3] = src[i];
    }
    return SDR_OK;
}

uint32_t ReverseBytes(uint8_t* dst, const uint8_t* src, size_t length) {
    for (size_t i = 0; i < length; ++i) dst[i] = src[length - 1 - i];
    return SDR_OK;
}

void ReverseTail(uint8_t* dst, const uint8_t* src, size_t srcLength, size_t count) {
    // For the field 00 00 01 02, a count of 2 gives 02 01 and a count of 6 gives 02 01 followed by
    // four zeros. A count below the number's length drops its high bytes silently.
    const size_t present = count < srcLength ? count : srcLength;
    for (size_t i = 0; i < present; ++i) dst[i] = src[srcLength - 1 - i];
    // More significant than the whole field: the number's leading zeros.
    if (count > present) std::memset(dst + present, 0, count - present);
}

uint32_t RsaPublicKeyReverse(RSArefPublicKey* dst, const RSArefPublicKey* src) {
    ConvertRsaFields(dst, src, kRsaPublicFieldCount, ReverseField);
    return SDR_OK;
}

uint32_t RsaPrivateKeyReverse(RSArefPrivateKey* dst, const RSArefPrivateKey* src) {
    ConvertRsaFields(dst, src, kRsaPrivateFieldCount, ReverseField);
    return SDR_OK;
}

uint32_t RsaPublicKeySwap32(RSArefPublicKey* dst, const RSArefPublicKey* src) {
    ConvertRsaFields(dst, src, kRsaPublicFieldCount, Swap32Field);
    return SDR_OK;
}

uint32_t RsaPrivateKeySwap32(RSArefPrivateKey* dst, const RSArefPrivateKey* src) {
    ConvertRsaFields(dst, src, kRsaPrivateFieldCount, Swap32Field);
    return SDR_OK;
}

uint32_t EccPublicKeySwap32(ECCrefPublicKey* dst, const ECCrefPublicKey* src) {
    dst->bits = src->bits;
    SwapBytes32(dst->x, src->x, sizeof dst->x);
    SwapBytes32(dst->y, src->y, sizeof dst->y);
    return SDR_OK;
}

uint32_t EccPrivateKeySwap32(ECCrefPrivateKey* dst, const ECCrefPrivateKey* src) {
    dst->bits = src->bits;
    SwapBytes32(dst->K, src->K, sizeof dst->K);
    return SDR_OK;
}

uint32_t EccKeyPairFromCard(ECCrefPublicKey* pub, ECCrefPrivateKey* priv,
                            const CardEccKeyPair* card) {
    // The card keeps one bit count for the pair, so both API records receive it. Each swap length
    // comes from the destination field, so the card's field must be at least that long.
    pub->bits = card->bits;
    SwapBytes32(pub->x, card->x, sizeof pub->x);
    SwapBytes32(pub->y, card->y, sizeof pub->y);
    priv->bits = card->bits;
    SwapBytes32(priv->K, card->D, sizeof priv->K);
    return SDR_OK;
}

uint32_t EccKeyPairToCard(const ECCrefPublicKey* pub, const ECCrefPrivateKey* priv,
                          CardEccKeyPair* card) {
    // The card has room for a single count, so a mismatch is refused before anything is written.
    if (pub->bits != priv->bits) return 0xFFFFFFFFu;
    card->bits = pub->bits;
    SwapBytes32(card->D, priv->K, sizeof card->D);
    SwapBytes32(card->x, pub->x, sizeof card->x);
    SwapBytes32(card->y, pub->y, sizeof card->y);
    return SDR_OK;
}

void ReverseWords128(uint8_t* dst, const uint8_t* key, size_t keyLength) {
    // Any length other than 32 counts as one block, so key and dst must both span 16 bytes even
    // when keyLength is smaller.
    const size_t blocks = keyLength == 32 ? 2 : 1;
    for (size_t b = 0; b < blocks; ++b) {
        // Words w0 w1 w2 w3 become w3 w2 w1 w0; the bytes inside each word and the order of the
        // two blocks stay as they were.
        for (size_t w = 0; w < 4; ++w)
            std::memcpy(dst + 16 * b + 4 * w, key + 16 * b + 4 * (3 - w), 4);
    }
}

uint32_t ConvertCard16Words(uint8_t* dst, size_t dstCapacity, const uint8_t* src, size_t length,
                            int direction) {
    // Card16Field has no checks of its own and would leave a trailing partial group unconverted,
    // so both conditions are tested first. A zero length passes and writes nothing.
    if (length % 4 != 0 || length > dstCapacity) return SDR_NOTSUPPORT;
    Card16Field(dst, src, length, direction);
    return SDR_OK;
}

void RsaPublicKeyCard16(Card16RsaPublicKey* card, RSArefPublicKey* api, int direction) {
    ConvertCard16Record(card, api, kRsaPublicFieldCount, direction);
}

void RsaPrivateKeyCard16(Card16RsaPrivateKey* card, RSArefPrivateKey* api, int direction) {
    ConvertCard16Record(card, api, kRsaPrivateFieldCount, direction);
}

uint32_t WidenU16(const uint8_t* src, uint32_t* dst, size_t count) {
    // The bytes 34 12 become 0x00001234.
    for (size_t i = 0; i < count; ++i) dst[i] = LoadLe16(src + 2 * i);
    return SDR_OK;
}

uint32_t WidenStatus20(const uint8_t* src, DeviceStatus* status) {
    // The count comes from the destination array, so src must hold two bytes for each status word.
    return WidenU16(src, status->words, sizeof status->words / sizeof status->words[0]);
}

uint32_t WidenStatusEx(const uint8_t* src, DeviceStatusEx* status) {
    return WidenU16(src, status->words, sizeof status->words / sizeof status->words[0]);
}

}  // namespace ztkdm
