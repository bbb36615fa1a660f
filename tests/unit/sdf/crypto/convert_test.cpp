/*
 * Pins down the exact byte layouts produced when big-endian key records are converted to reversed,
 * word-swapped and card forms and back. The tests begin with the plain byte swaps, go on to the
 * RSA and ECC records built from them, and end with the widening of status words. Inputs carry a
 * different value at each place of interest, and results are compared as raw bytes, so a field at
 * a wrong offset or in a wrong order shows up. Outputs are often filled with 0xEE first, to tell
 * bytes that were written as zero from bytes that were not written.
 */
#include "crypto/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ztkdm {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the memory of a record, so that two records can be compared byte for byte and offsets
// checked directly. It suits plain records only; padding bytes would take part in the comparison
// as well.
template <typename T>
Bytes Raw(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

// offset + length must not go past the end of b. The casts give the signed type that iterator
// arithmetic works with.
Bytes Slice(const Bytes& b, size_t offset, size_t length) {
    return Bytes(b.begin() + static_cast<long>(offset),
                 b.begin() + static_cast<long>(offset + length));
}

// An exponent is short when it fits the last four bytes of its 256-byte field. In the record the
// bit count takes bytes 0 to 3, the modulus 4 to 259 and the exponent 260 to 515, so bytes 260 to
// 511 have to be zero and 512 to 515 hold the value, most significant byte first.
TEST(RsaExponent, ShortExponentTest) {
    RSArefPublicKey key{};
    key.bits = 2048;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&key);
    raw[513] = 0x01;
    raw[514] = 0x00;
    raw[515] = 0x01;
    EXPECT_EQ(RsaExponentIsShort(&key), 1u);
    EXPECT_EQ(RsaShortExponent(&key), 0x00010001u);

    // Sets the top bit of the value: it must come back as 0x80010001, as an unsigned number.
    raw[512] = 0x80;  // still inside the last four bytes
    EXPECT_EQ(RsaExponentIsShort(&key), 1u);
    EXPECT_EQ(RsaShortExponent(&key), 0x80010001u);

    // First, middle and last byte of the range that has to be zero. Each round changes a fresh
    // copy, so just one byte is at fault.
    for (size_t at : {size_t{260}, size_t{400}, size_t{511}}) {
        RSArefPublicKey k = key;
        reinterpret_cast<uint8_t*>(&k)[at] = 1;
        EXPECT_EQ(RsaExponentIsShort(&k), 0u) << "record byte " << at;
    }
    RSArefPublicKey k = key;
    reinterpret_cast<uint8_t*>(&k)[259] = 1;  // last modulus byte: not the exponent
    EXPECT_EQ(RsaExponentIsShort(&k), 1u);
}

// The swaps accept only lengths that are a multiple of their group size. Another length returns
// SDR_NOTSUPPORT before a byte is written, while a length of 0 succeeds and writes nothing.
TEST(ByteSwaps, PairsAndWords) {
    uint8_t dst[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t ab[] = {0x41, 0x42, 0x43};
    EXPECT_EQ(SwapBytes16(dst, ab, 2), 0u);
    EXPECT_EQ(Bytes(dst, dst + 2), (Bytes{0x42, 0x41}));
    EXPECT_EQ(SwapBytes16(dst + 2, ab, 3), static_cast<uint32_t>(SDR_NOTSUPPORT));
    EXPECT_EQ(Bytes(dst + 2, dst + 8), Bytes(6, 0xEE));
    EXPECT_EQ(SwapBytes16(dst + 2, ab, 0), 0u);
    EXPECT_EQ(dst[2], 0xEE);

    // After the refused call with length 3, the buffer has to hold the earlier result and not a
    // half-finished second swap.
    uint8_t inPlace[] = {1, 2, 3, 4};
    EXPECT_EQ(SwapBytes16InPlace(inPlace, 4), 0u);
    EXPECT_EQ(Bytes(inPlace, inPlace + 4), (Bytes{2, 1, 4, 3}));
    EXPECT_EQ(SwapBytes16InPlace(inPlace, 3), static_cast<uint32_t>(SDR_NOTSUPPORT));
    EXPECT_EQ(Bytes(inPlace, inPlace + 4), (Bytes{2, 1, 4, 3}));

    const uint8_t seq[] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t out[8] = {};
    EXPECT_EQ(SwapBytes32(out, seq, 8), 0u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{3, 2, 1, 0, 7, 6, 5, 4}));
    std::memset(out, 0xEE, sizeof out);
    // Six is a multiple of two but not of four, so a check for even lengths alone would let it
    // through.
    EXPECT_EQ(SwapBytes32(out, seq, 6), static_cast<uint32_t>(SDR_NOTSUPPORT));
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0xEE));

    // A full reversal has no groups, so an odd length such as 5 is accepted.
    EXPECT_EQ(ReverseBytes(out, seq, 5), 0u);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{4, 3, 2, 1, 0}));
}

// The third argument is the size of the big-endian field, the fourth the number of bytes wanted.
// Two bytes of 01 02 03 04 give 04 03, least significant first, and the byte behind them stays
// untouched.
TEST(ReverseTail, TakesLeastSignificantBytesAndNeverReadsBeforeTheField) {
    const uint8_t field[] = {0x01, 0x02, 0x03, 0x04};
    uint8_t out[6];
    std::memset(out, 0xEE, sizeof out);
    ReverseTail(out, field, 4, 2);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x04, 0x03, 0xEE}));
    // A count beyond the field: the number's leading zeros (ASan would catch a read before it).
    ReverseTail(out, field, 4, 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x04, 0x03, 0x02, 0x01, 0x00, 0x00}));
}

// The order of the four-byte groups is reversed, and inside each group the two bytes of each
// 16-bit half change places. 00 11 22 33 44 55 66 77 first becomes 44 55 66 77 00 11 22 33, then
// 55 44 77 66 11 00 33 22. The same steps lead back, which the call with a last argument of 1
// confirms.
TEST(ConvertCard16Words, KnownVectorBothWays) {
    const uint8_t bigEndian[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const uint8_t card[] = {0x55, 0x44, 0x77, 0x66, 0x11, 0x00, 0x33, 0x22};
    uint8_t out[8];
    EXPECT_EQ(ConvertCard16Words(out, sizeof out, bigEndian, 8, 0), 0u);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(card, card + 8));
    EXPECT_EQ(ConvertCard16Words(out, sizeof out, card, 8, 1), 0u);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(bigEndian, bigEndian + 8));

    std::memset(out, 0xEE, sizeof out);
    // Two separate refusals: a length that is not a multiple of four, then an output capacity of 4
    // for 8 bytes. Neither may write a part of the result.
    EXPECT_EQ(ConvertCard16Words(out, sizeof out, card, 6, 1), static_cast<uint32_t>(SDR_NOTSUPPORT));
    EXPECT_EQ(ConvertCard16Words(out, 4, card, 8, 1), static_cast<uint32_t>(SDR_NOTSUPPORT));
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0xEE));
}

// A 1024-bit modulus 0x80 0x01 0x02 ... 0x7F right-aligned in its 256-byte field.
RSArefPublicKey Key1024() {
    // The first 128 bytes of the modulus field stay zero, so the tests can see where a layout puts
    // the padding. The bytes of the modulus differ from one another, so a misplaced one is
    // noticed.
    RSArefPublicKey key{};
    key.bits = 1024;
    for (size_t i = 0; i < 128; ++i) key.m[128 + i] = static_cast<uint8_t>(i == 0 ? 0x80 : i);
    key.e[253] = 0x01;
    key.e[255] = 0x01;
    return key;
}

TEST(RsaRecords, ReversedLayoutPutsZerosAtTheEnd) {
    const RSArefPublicKey key = Key1024();
    RSArefPublicKey out;
    // The zeros expected behind the 128 modulus bytes must come from the conversion itself, since
    // the record starts out as 0xEE.
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(RsaPublicKeyReverse(&out, &key), 0u);
    EXPECT_EQ(out.bits, 1024u);
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(out.m[i], key.m[255 - i]) << i;
    EXPECT_EQ(Bytes(out.m + 128, out.m + 256), Bytes(128, 0));
    // The big-endian tail 00 01 00 01 reads 01 00 01 00 when reversed.
    EXPECT_EQ(Bytes(out.e, out.e + 4), (Bytes{0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(Bytes(out.e + 4, out.e + 256), Bytes(252, 0));
}

// Only the bytes inside each group of four are reversed and the groups keep their places: 80 01 02
// 03 turns into 03 02 01 80 at the same offset. The padding therefore stays in front, unlike in
// the full reversal.
TEST(RsaRecords, WordLayoutKeepsZerosAtTheStart) {
    const RSArefPublicKey key = Key1024();
    RSArefPublicKey out;
    EXPECT_EQ(RsaPublicKeySwap32(&out, &key), 0u);
    EXPECT_EQ(Bytes(out.m, out.m + 128), Bytes(128, 0));
    EXPECT_EQ(Bytes(out.m + 128, out.m + 136), (Bytes{0x03, 0x02, 0x01, 0x80, 0x07, 0x06, 0x05, 0x04}));
    EXPECT_EQ(Bytes(out.e + 252, out.e + 256), (Bytes{0x01, 0x00, 0x01, 0x00}));
}

// Each private field's least significant byte marked with its field number.
RSArefPrivateKey MarkedPrivateKey() {
    RSArefPrivateKey key{};
    key.bits = 2048;
    uint8_t* fields[] = {key.m, key.e, key.d, key.prime[0], key.prime[1],
                         key.pexp[0], key.pexp[1], key.coef};
    // Has to follow the order of the fields array: the three full-length numbers first, then the
    // five of half the length.
    const size_t sizes[] = {256, 256, 256, 128, 128, 128, 128, 128};
    for (size_t f = 0; f < 8; ++f) {
        // Together with the next line this marks both ends of a field: A0 + f on the least
        // significant byte, B0 + f on the most significant. A conversion that skips a field, mixes
        // up two or uses a wrong length moves or loses a mark.
        fields[f][sizes[f] - 1] = static_cast<uint8_t>(0xA0 + f);
        fields[f][0] = static_cast<uint8_t>(0xB0 + f);  // most significant byte
    }
    return key;
}

TEST(RsaRecords, PrivateConversionsCoverEveryField) {
    const RSArefPrivateKey key = MarkedPrivateKey();
    // Offsets in the record: 4 bytes of bit count, three fields of 256 bytes, then five of 128.
    // They are written out so that the test also fixes the layout of the structure.
    const size_t apiOffsets[] = {4, 260, 516, 772, 900, 1028, 1156, 1284};
    const size_t sizes[] = {256, 256, 256, 128, 128, 128, 128, 128};

    RSArefPrivateKey reversed;
    EXPECT_EQ(RsaPrivateKeyReverse(&reversed, &key), 0u);
    RSArefPrivateKey swapped;
    EXPECT_EQ(RsaPrivateKeySwap32(&swapped, &key), 0u);
    const Bytes r = Raw(reversed), s = Raw(swapped);
    EXPECT_EQ(reversed.bits, 2048u);
    EXPECT_EQ(swapped.bits, 2048u);
    for (size_t f = 0; f < 8; ++f) {
        const size_t at = apiOffsets[f], n = sizes[f];
        // A full reversal exchanges the two ends, so the least significant mark comes first and
        // the other one last.
        EXPECT_EQ(r[at], 0xA0 + f) << f;
        EXPECT_EQ(r[at + n - 1], 0xB0 + f) << f;
        EXPECT_EQ(s[at + 3], 0xB0 + f) << f;       // first group reversed
        EXPECT_EQ(s[at + n - 4], 0xA0 + f) << f;   // last group reversed
    }
}

TEST(Card16Records, BitCountAndFieldsInTheSixteenBitLayout) {
    RSArefPublicKey key{};
    key.bits = 2048;
    const uint8_t tail[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    std::memcpy(key.m + 248, tail, 8);
    key.e[255] = 0x03;
    Card16RsaPublicKey card;
    // The 248 zero bytes of the modulus checked below have to be written by the conversion.
    std::memset(&card, 0xEE, sizeof card);
    RsaPublicKeyCard16(&card, &key, 0);
    const Bytes raw = Raw(card);
    // The bit count shrinks to 16 bits, low byte first: 2048 = 0x0800 is stored as 00 08. The
    // modulus follows at offset 2 and the exponent at 258, each starting with its least
    // significant group.
    EXPECT_EQ(Slice(raw, 0, 2), (Bytes{0x00, 0x08}));
    EXPECT_EQ(Slice(raw, 2, 8), (Bytes{0x55, 0x44, 0x77, 0x66, 0x11, 0x00, 0x33, 0x22}));
    EXPECT_EQ(Slice(raw, 10, 248), Bytes(248, 0));
    EXPECT_EQ(Slice(raw, 258, 4), (Bytes{0x00, 0x00, 0x03, 0x00}));

    RSArefPublicKey back;
    std::memset(&back, 0xEE, sizeof back);
    // The arguments keep their places when the direction changes: with 1 the card record is the
    // source and the second argument is filled.
    RsaPublicKeyCard16(&card, &back, 1);
    EXPECT_EQ(back.bits, 2048u);
    // Compares the whole record, so the widened bit count and the zero padding have to match as
    // well.
    EXPECT_EQ(Raw(back), Raw(key));
}

TEST(Card16Records, PrivateRecordFieldOffsetsAndRoundTrip) {
    RSArefPrivateKey key = MarkedPrivateKey();
    key.bits = 0x10800;  // only the low 16 bits travel
    Card16RsaPrivateKey card;
    RsaPrivateKeyCard16(&card, &key, 0);
    const Bytes raw = Raw(card);
    EXPECT_EQ(Slice(raw, 0, 2), (Bytes{0x00, 0x08}));
    // Two less than the offsets in the API record, because the bit count takes two bytes here and
    // not four.
    const size_t cardOffsets[] = {2, 258, 514, 770, 898, 1026, 1154, 1282};
    const size_t sizes[] = {256, 256, 256, 128, 128, 128, 128, 128};
    for (size_t f = 0; f < 8; ++f) {
        // Group 0 (least significant) is 00 00 00 A0+f, stored as 00 00 A0+f 00.
        EXPECT_EQ(raw[cardOffsets[f] + 2], 0xA0 + f) << f;
        // The most significant group B0+f 00 00 00 is stored last as 00 B0+f 00 00.
        EXPECT_EQ(raw[cardOffsets[f] + sizes[f] - 3], 0xB0 + f) << f;
    }
    RSArefPrivateKey back;
    RsaPrivateKeyCard16(&card, &back, 1);
    key.bits = 0x0800;  // widened back with the upper half zero
    EXPECT_EQ(Raw(back), Raw(key));
}

// Reverses the order of the four 32-bit words in a 16-byte block and leaves the bytes inside a
// word alone, so bytes 12 to 15 come first.
TEST(ReverseWords128, OneBlockUnlessThirtyTwoBytes) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    const Bytes block0 = {12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
    const Bytes block1 = {28, 29, 30, 31, 24, 25, 26, 27, 20, 21, 22, 23, 16, 17, 18, 19};
    // A length of 24 is handled like 16: one block is converted and the second half of the output
    // stays untouched. Only 32 gives two blocks, which keep their own order.
    for (size_t length : {size_t{16}, size_t{24}}) {
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        ReverseWords128(out, key, length);
        EXPECT_EQ(Bytes(out, out + 16), block0) << length;
        EXPECT_EQ(Bytes(out + 16, out + 32), Bytes(16, 0xEE)) << length;
    }
    uint8_t out[32];
    ReverseWords128(out, key, 32);
    EXPECT_EQ(Bytes(out, out + 16), block0);
    EXPECT_EQ(Bytes(out + 16, out + 32), block1);
}

// The card record has 100 bytes: a 4-byte bit count, the private number at 4, x at 36 and y at 68.
// The private number comes first although the function takes the public key first. Within each
// number the bytes of a four-byte group are reversed, so 80 81 82 83 is stored as 83 82 81 80.
TEST(EccRecords, CardKeyPairLayoutAndRefusal) {
    ECCrefPublicKey pub{};
    ECCrefPrivateKey priv{};
    pub.bits = priv.bits = 256;
    // The three numbers use separate value ranges, from 0x00, 0x40 and 0x80, so a byte in the card
    // record reveals which one it came from.
    for (int i = 0; i < 32; ++i) {
        pub.x[i] = static_cast<uint8_t>(i);
        pub.y[i] = static_cast<uint8_t>(0x40 + i);
        priv.K[i] = static_cast<uint8_t>(0x80 + i);
    }
    CardEccKeyPair card;
    ASSERT_EQ(EccKeyPairToCard(&pub, &priv, &card), 0u);
    const Bytes raw = Raw(card);
    EXPECT_EQ(Slice(raw, 0, 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Slice(raw, 4, 4), (Bytes{0x83, 0x82, 0x81, 0x80}));
    EXPECT_EQ(Slice(raw, 36, 4), (Bytes{0x03, 0x02, 0x01, 0x00}));
    EXPECT_EQ(Slice(raw, 96, 4), (Bytes{0x5F, 0x5E, 0x5D, 0x5C}));

    ECCrefPublicKey pubBack;
    ECCrefPrivateKey privBack;
    EXPECT_EQ(EccKeyPairFromCard(&pubBack, &privBack, &card), 0u);
    EXPECT_EQ(Raw(pubBack), Raw(pub));
    EXPECT_EQ(Raw(privBack), Raw(priv));

    // A private key of 255 bits beside a public key of 256 is refused with all bits of the status
    // set, and the card record must stay as it was.
    ECCrefPrivateKey odd = priv;
    odd.bits = 255;
    CardEccKeyPair untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(EccKeyPairToCard(&pub, &odd, &untouched), 0xFFFFFFFFu);
    EXPECT_EQ(Raw(untouched), Bytes(100, 0xEE));

    ECCrefPublicKey pubSwapped;
    EXPECT_EQ(EccPublicKeySwap32(&pubSwapped, &pub), 0u);
    // The swap of a single key gives the same bytes as the matching part of the card record, so
    // the earlier result serves as the expected value.
    EXPECT_EQ(Bytes(pubSwapped.x, pubSwapped.x + 32), Slice(raw, 36, 32));
    ECCrefPrivateKey privSwapped;
    EXPECT_EQ(EccPrivateKeySwap32(&privSwapped, &priv), 0u);
    EXPECT_EQ(Bytes(privSwapped.K, privSwapped.K + 32), Slice(raw, 4, 32));
}

// Reads 16-bit words with the low byte first and widens each to 32 bits. 0xFFFF must become
// 0x0000FFFF; sign extension would give 0xFFFFFFFF.
TEST(Widen, SixteenBitStatusWordsZeroExtended) {
    uint8_t words[64];
    for (int i = 0; i < 32; ++i) {
        words[2 * i] = static_cast<uint8_t>(i);
        // Gives word 1 the value 0xFF01. Its two bytes differ, so reading them in the wrong order
        // would be noticed.
        words[2 * i + 1] = i == 1 ? 0xFF : 0x00;
    }
    words[0] = 0xFF;
    words[1] = 0xFF;
    DeviceStatus status;
    std::memset(&status, 0xEE, sizeof status);
    EXPECT_EQ(WidenStatus20(words, &status), 0u);
    EXPECT_EQ(status.words[0], 0xFFFFu);
    EXPECT_EQ(status.words[1], 0xFF01u);
    // Index 19 is the last of the twenty words in the short form; the extended form is checked at
    // index 31, the end of the 64-byte input.
    EXPECT_EQ(status.words[19], 19u);
    DeviceStatusEx ex;
    EXPECT_EQ(WidenStatusEx(words, &ex), 0u);
    EXPECT_EQ(ex.words[31], 31u);
}

}  // namespace
}  // namespace ztkdm
