// The provider's encodings on their edge cases: CRC-8 and the PIN digits,
// group reversal, hexadecimal text, block padding, the sum checksum and the
// PKCS #1 blocks built and taken apart by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soft/EDS.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of the text without a terminating zero, so "123456789" gives 9 bytes.
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The reflected CRC-8 (polynomial 0x31), bit by bit, apart from crctable.
uint8_t BitwiseCrc8(const uint8_t* data, size_t n) {
    // The register starts at 0, so empty input gives 0, as GetCRC8 must for length 0.
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // 0x8C is 0x31 with its bits in reverse order, as the low bit leaves first. The byte 0x01
        // goes through 8C, 46, 23, 9D, C2, 61, BC and ends at 5E, the value expected of
        // crctable[1].
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>(crc & 1 ? crc >> 1 ^ 0x8C : crc >> 1);
    }
    return crc;
}

TEST(Encodings, Crc8AndPinDigits) {
    const Bytes check = Of("123456789");
    // 0xA1 is the well-known check value of this CRC for the nine digits.
    EXPECT_EQ(GetCRC8(check.data(), 9), 0xA1);
    EXPECT_EQ(GetCRC8(check.data(), 0), 0x00);
    EXPECT_EQ(crctable[1], 0x5E);
    EXPECT_EQ(crctable[255], 0x35);

    // The security officer's PIN field: 8 bytes, zero-padded.
    const uint8_t pin[8] = {'1', '2', '3', '4', '5', 0, 0, 0};
    uint8_t digits[8];
    // The 'x' fill shows which output bytes were written: digits[6] must survive a request for six
    // digits.
    std::memset(digits, 'x', sizeof digits);
    // This function returns 0 on success and 1 on refusal, the reverse of the bool results of the
    // encoders below.
    ASSERT_EQ(MBytes_To_NBytes(8, 6, pin, digits), 0);
    for (int i = 0; i < 6; ++i) {
        // Digit i comes from the CRC of the three bytes i to i + 2, taken modulo 10. The last
        // window, i = 5, covers bytes 5 to 7, so six digits use exactly the 8 input bytes.
        EXPECT_EQ(digits[i], '0' + BitwiseCrc8(pin + i, 3) % 10) << i;
        EXPECT_TRUE(digits[i] >= '0' && digits[i] <= '9');
    }
    EXPECT_EQ(digits[6], 'x');
    std::memset(digits, 'x', sizeof digits);
    // Eight digits from six bytes are refused before anything is written.
    EXPECT_EQ(MBytes_To_NBytes(6, 8, pin, digits), 1);
    EXPECT_EQ(digits[0], 'x');
    // 255 modulo 10 is 5.
    EXPECT_EQ(MapToShowable(255), '5');
}

// The order of the groups is reversed while the bytes inside a group keep theirs: with a unit of
// 4, the groups 1 2 3 4 and 5 6 7 8 trade places. Empty input succeeds.
TEST(Encodings, Reverse) {
    struct Case {
        Bytes in;
        uint32_t unit;
        Bytes out;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, 4, {5, 6, 7, 8, 1, 2, 3, 4}},
        {{1, 2, 3, 4, 5}, 1, {5, 4, 3, 2, 1}},
        {{1, 2, 3, 4, 5, 6}, 2, {5, 6, 3, 4, 1, 2}},  // the middle group stays
        {{1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {{}, 4, {}},
    };
    for (const Case& c : cases) {
        Bytes b = c.in;
        EXPECT_TRUE(Reverse(b.data(), static_cast<uint32_t>(b.size()), c.unit));
        EXPECT_EQ(b, c.out);
    }
    Bytes b = {1, 2, 3, 4, 5, 6};
    // Six bytes are not a whole number of 4-byte groups, and a unit of 0 has no groups to count;
    // both refusals leave the buffer as it was.
    EXPECT_FALSE(Reverse(b.data(), 6, 4));
    EXPECT_FALSE(Reverse(b.data(), 6, 0));
    EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(Encodings, HexText) {
    const Bytes data = {0x00, 0xAB, 0x1F, 0x90};
    uint8_t text[16];
    // The capacity is read as the room available and, on success, replaced by the size written.
    // Four bytes need 8 digits and the terminating zero, 9 in all, and that zero is counted in the
    // result.
    uint32_t capacity = 8;
    EXPECT_FALSE(STREncode(data.data(), 4, text, &capacity));  // no room for the zero
    EXPECT_EQ(capacity, 8u);
    capacity = 9;
    ASSERT_TRUE(STREncode(data.data(), 4, text, &capacity));
    EXPECT_EQ(capacity, 9u);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "00AB1F90");

    struct Case {
        std::string text;
        bool ok;
        Bytes out;
    };
    const Case cases[] = {
        {"00AB1F90", true, data}, {"00ab1f90", true, data},
        {"", true, {}},           {"ABC", false, {}},  // odd number of digits
        {"0G", false, {}},                             // not a digit: would decode as 0x06 + 6
        {"1:", false, {}},                             // below 'A', above '9'
        {"  ", false, {}},        {"a@", false, {}},
    };
    // Both cases of letter decode alike, while STREncode writes capitals.
    for (const Case& c : cases) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        uint32_t size = sizeof out;
        const Bytes in = Of(c.text);
        EXPECT_EQ(STRDecode(in.data(), static_cast<uint32_t>(in.size()), out, &size), c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(Bytes(out, out + size), c.out) << c.text;
        } else {
            // A refusal changes neither the size nor the first output byte. For "ABC" this means
            // the odd length is noticed before the valid pair "AB" is stored.
            EXPECT_EQ(size, sizeof out) << c.text;
            EXPECT_EQ(out[0], 0xEE) << c.text;
        }
    }
    uint8_t out[1];
    uint32_t size = 1;
    EXPECT_FALSE(STRDecode(text, 4, out, &size));  // 2 bytes into 1
}

TEST(Encodings, BlockPadding) {
    // The lengths lie on both sides of a block boundary, and 0 stands for empty input.
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 31u}) {
        Bytes b(64, 0x5A);
        uint32_t capacity = 64;
        // Input and output are the same buffer, here and in the decoding below.
        ASSERT_TRUE(PADEncode(16, b.data(), n, b.data(), &capacity)) << n;
        // Padding is added even to whole blocks: n = 15 gives 16 bytes with one byte of 1, n = 16
        // gives 32 with sixteen bytes of 16, and n = 17 gives 32 with fifteen bytes of 15.
        const uint32_t padded = (n / 16 + 1) * 16;
        EXPECT_EQ(capacity, padded) << n;
        const auto pad = static_cast<uint8_t>(padded - n);
        EXPECT_TRUE(std::all_of(b.begin() + n, b.begin() + padded, [pad](uint8_t x) {
            return x == pad;
        })) << n;
        uint32_t length = 64;
        ASSERT_TRUE(PADDecode(16, b.data(), capacity, b.data(), &length)) << n;
        EXPECT_EQ(length, n);
    }
    Bytes b(32, 0);
    uint32_t capacity = 31;  // 16 bytes need 32
    EXPECT_FALSE(PADEncode(16, b.data(), 16, b.data(), &capacity));
    EXPECT_EQ(capacity, 31u);
    capacity = 64;
    // A block size of 0 must be refused before it is used as a divisor.
    EXPECT_FALSE(PADEncode(0, b.data(), 4, b.data(), &capacity));

    struct Case {
        Bytes in;
        uint32_t capacity;
        bool ok;
        uint32_t length;
    };
    // The last byte gives the padding length p: here p = 2, which leaves 14 bytes of data.
    const Bytes ok16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 2, 2};
    // Returns a copy of ok16 with one byte changed, so the rows stay independent.
    auto with = [&](size_t i, uint8_t v) {
        Bytes x = ok16;
        x[i] = v;
        return x;
    };
    const Case cases[] = {
        {ok16, 16, true, 14},
        {ok16, 14, true, 14},
        {ok16, 13, false, 0},  // capacity below n - p
        {with(15, 0x00), 16, false, 0},
        {with(15, 0x11), 16, false, 0},  // above the block size
        {with(14, 3), 16, false, 0},     // a padding byte differs
        {{}, 16, false, 0},
        {{3, 3}, 16, false, 0},  // p above n
        {{7, 1}, 16, true, 1},   // not whole blocks
    };
    for (const Case& c : cases) {
        Bytes out(16, 0xEE);
        // The length goes in as capacity and comes out as the data size, so it is set anew for
        // each row.
        uint32_t length = c.capacity;
        EXPECT_EQ(
            PADDecode(16, c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(), &length),
            c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
                      Bytes(c.in.begin(), c.in.begin() + length));
        } else {
            // On refusal neither the length nor the output may change, so no data is copied before
            // the padding has been checked.
            EXPECT_EQ(length, c.capacity);
            EXPECT_EQ(out, Bytes(16, 0xEE));
        }
    }
}

TEST(Encodings, SumChecksum) {
    Bytes b = {'a', 'b', 'c', 0};
    // The checksum takes one byte after the data, so three bytes need a capacity of 4.
    uint32_t capacity = 3;
    EXPECT_FALSE(CRCEncode(b.data(), 3, b.data(), &capacity));
    capacity = 4;
    ASSERT_TRUE(CRCEncode(b.data(), 3, b.data(), &capacity));
    EXPECT_EQ(capacity, 4u);
    // The checksum is the low byte of the sum: 97 + 98 + 99 = 294 = 0x126, which leaves 0x26.
    EXPECT_EQ(b[3], 0x26);

    Bytes out(3, 0);
    uint32_t length = 3;
    ASSERT_TRUE(CRCDecode(b.data(), 4, out.data(), &length));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out, Of("abc"));
    // The three data bytes do not fit into 2, although the checksum is right.
    length = 2;
    EXPECT_FALSE(CRCDecode(b.data(), 4, out.data(), &length));
    // One more than the true sum, so the comparison fails and the length stays at 3.
    b[3] = 0x27;
    length = 3;
    EXPECT_FALSE(CRCDecode(b.data(), 4, b.data(), &length));
    EXPECT_EQ(length, 3u);
    // Empty input has no checksum byte to compare with.
    EXPECT_FALSE(CRCDecode(b.data(), 0, b.data(), &length));
    const uint8_t zero = 0;
    length = 0;
    EXPECT_TRUE(CRCDecode(&zero, 1, nullptr, &length));  // the sum of nothing
}

// A k-byte type-1 block: 00 01, filler, 00, SHA1DERTag, digest.
Bytes SignBlock(const Bytes& filler, const Bytes& digest) {
    // With a tag of 15 bytes the fixed parts take 2 + 1 + 15 = 18 bytes, so in a 128-byte block
    // the filler and digest lengths must add up to 110.
    Bytes b = {0x00, 0x01};
    b.insert(b.end(), filler.begin(), filler.end());
    b.push_back(0x00);
    b.insert(b.end(), std::begin(SHA1DERTag), std::end(SHA1DERTag));
    b.insert(b.end(), digest.begin(), digest.end());
    return b;
}

TEST(Encodings, SignatureBlock) {
    const Bytes digest(20, 0xD1);
    Bytes block(128, 0);
    ASSERT_TRUE(RSASignEncode(128, digest.data(), 20, block.data()));
    // A 20-byte digest leaves 110 - 20 = 90 filler bytes.
    EXPECT_EQ(block, SignBlock(Bytes(90, 0xFF), digest));
    // The longest input keeps the eight bytes 0xFF the decoder demands, and
    // decodes back; one byte more is refused by both.
    const Bytes longest(103, 0xD2);
    Bytes one(128, 0);
    // 110 - 8 = 102 is the longest input for this block size.
    ASSERT_TRUE(RSASignEncode(128, longest.data(), 102, one.data()));
    EXPECT_EQ(one, SignBlock(Bytes(8, 0xFF), Bytes(longest.begin(), longest.end() - 1)));
    uint8_t decoded[128];
    uint32_t decodedLength = sizeof decoded;
    ASSERT_TRUE(RSASignDecode(128, one.data(), decoded, &decodedLength));
    EXPECT_EQ(Bytes(decoded, decoded + decodedLength), Bytes(longest.begin(), longest.end() - 1));
    const Bytes before = one;
    EXPECT_FALSE(RSASignEncode(128, longest.data(), 103, one.data()));
    // The refused call must leave the block from the earlier call intact.
    EXPECT_EQ(one, before);
    // One filler byte would still fit here, 110 - 109, but that is fewer than eight.
    EXPECT_FALSE(RSASignEncode(128, longest.data(), 109, one.data()));
    Bytes small(128, 0);
    // 27 is the smallest block for a one-byte input: 2 + 8 + 1 + 15 + 1. At 26 the filler would
    // drop to seven.
    EXPECT_TRUE(RSASignEncode(27, digest.data(), 1, small.data()));
    EXPECT_FALSE(RSASignEncode(26, digest.data(), 1, small.data()));
    EXPECT_FALSE(RSASignEncode(128, digest.data(), 0, small.data()));  // no digest to decode
    // 17 is below the 18 fixed bytes, where an unsigned subtraction for the filler length would
    // wrap to a huge number.
    EXPECT_FALSE(RSASignEncode(17, digest.data(), 0, small.data()));

    uint8_t out[128];
    uint32_t length = sizeof out;
    ASSERT_TRUE(RSASignDecode(128, block.data(), out, &length));
    EXPECT_EQ(Bytes(out, out + length), digest);

    struct Case {
        const char* what;
        Bytes block;
        uint32_t capacity;
        bool ok;
    };
    Bytes nonFf = SignBlock(Bytes(90, 0xFF), digest);
    // The filler occupies indexes 2 to 91, so this spoils one byte in its middle.
    nonFf[40] = 0xFE;
    Bytes badTag = SignBlock(Bytes(90, 0xFF), digest);
    // The tag starts at index 93, after header, filler and zero; this flips a bit in its eleventh
    // byte.
    badTag[2 + 90 + 1 + 10] ^= 1;
    Bytes type2 = SignBlock(Bytes(90, 0xFF), digest);
    type2[1] = 0x02;
    Bytes noZero = SignBlock(Bytes(90, 0xFF), digest);
    // Index 92 is the zero that ends the filler; overwritten, the filler runs straight into the
    // tag.
    noZero[92] = 0xFF;
    // The rows keep the total at 110 bytes of filler and digest, such as 8 + 102, 7 + 103 and 110
    // + 0, so a refusal comes from the content or the capacity and not from a wrong block size.
    const Case cases[] = {
        {"eight 0xFF", SignBlock(Bytes(8, 0xFF), Bytes(102, 7)), 128, true},
        {"seven 0xFF", SignBlock(Bytes(7, 0xFF), Bytes(103, 7)), 128, false},
        {"no filler", SignBlock({}, Bytes(110, 7)), 128, false},
        {"filler not 0xFF", SignBlock(Bytes(90, 0x11), digest), 128, false},
        {"one byte not 0xFF", nonFf, 128, false},
        {"bad DigestInfo", badTag, 128, false},
        {"type 2", type2, 128, false},
        {"no 00", noZero, 128, false},
        {"empty digest", SignBlock(Bytes(110, 0xFF), {}), 128, false},
        {"capacity of 19", SignBlock(Bytes(90, 0xFF), digest), 19, false},
        {"capacity of 20", SignBlock(Bytes(90, 0xFF), digest), 20, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.block.size(), 128u) << c.what;
        std::memset(out, 0xEE, sizeof out);
        // The decoder overwrites the length on success, so it is set again before each call.
        length = c.capacity;
        EXPECT_EQ(RSASignDecode(128, c.block.data(), out, &length), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(length, c.capacity) << c.what;
            EXPECT_EQ(out[0], 0xEE) << c.what;
        }
    }
}

TEST(Encodings, EncryptionBlock) {
    // 124 is the longest message for a 128-byte block: two header bytes, one filler byte and the
    // zero take the other four.
    const Bytes message(124, 0x4D);
    // The decoder ends the filler at its first zero, so a zero inside it would cut the block in
    // the wrong place. If filler bytes were drawn evenly from all 256 values, about one block in
    // three would contain one, so 200 rounds would show it.
    for (int round = 0; round < 200; ++round) {  // no filler byte is ever 0
        Bytes block(128, 0);
        ASSERT_TRUE(RSAEncryptEncode(128, message.data(), 16, block.data()));
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0x02);
        // A 16-byte message leaves 128 - 3 - 16 = 109 filler bytes, at indexes 2 to 110.
        EXPECT_TRUE(
            std::none_of(block.begin() + 2, block.begin() + 111, [](uint8_t x) { return x == 0; }));
        EXPECT_EQ(block[111], 0x00);
    }
    Bytes block(128, 0);
    ASSERT_TRUE(RSAEncryptEncode(128, message.data(), 124, block.data()));
    EXPECT_NE(block[2], 0x00);  // one filler byte
    EXPECT_EQ(block[3], 0x00);
    EXPECT_EQ(Bytes(block.begin() + 4, block.end()), message);
    // With 125 bytes there would be no room for filler.
    EXPECT_FALSE(RSAEncryptEncode(128, message.data(), 125, Bytes(128).data()));

    uint8_t out[128];
    uint32_t length = sizeof out;
    ASSERT_TRUE(RSAEncryptDecode(128, block.data(), out, &length));
    EXPECT_EQ(Bytes(out, out + length), message);
    length = 123;  // below the message
    EXPECT_FALSE(RSAEncryptDecode(128, block.data(), out, &length));
    EXPECT_EQ(length, 123u);

    struct Case {
        const char* what;
        size_t zeroAt;  // position of the 00 after the filler, or 0 for none
        uint8_t type;
        bool ok;
    };
    const Case cases[] = {
        {"message of one byte", 126, 0x02, true},
        {"00 last", 127, 0x02, false},
        {"no 00", 0, 0x02, false},
        {"type 1", 50, 0x01, false},
    };
    for (const Case& c : cases) {
        // The 0x33 fill is nonzero, so the sole zero after the header is the one placed at zeroAt.
        // Index 0 is part of the header, which frees the value 0 to mean none.
        Bytes b(128, 0x33);
        b[0] = 0x00;
        b[1] = c.type;
        if (c.zeroAt != 0) b[c.zeroAt] = 0x00;
        length = sizeof out;
        EXPECT_EQ(RSAEncryptDecode(128, b.data(), out, &length), c.ok) << c.what;
        if (c.ok) {
            // The message is what follows the zero: at index 126 that is 128 - 126 - 1 = 1 byte.
            // At 127 nothing would be left, and the decoder refuses an empty message.
            EXPECT_EQ(length, 128 - c.zeroAt - 1) << c.what;
        }
    }
}

}  // namespace
