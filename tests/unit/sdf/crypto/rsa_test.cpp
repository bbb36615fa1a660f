/*
 * Checks the RSA block operations and the card constants against known vectors, boundary inputs
 * and damaged keys. Key texts become fixed-size private records, and the public record is copied
 * from the front of the private one, so a change to the bit count, modulus or exponent reaches
 * both halves. Buffers are pre-filled with 0xEE and lengths with a marker, which lets a test show
 * that a refused call wrote nothing and that an accepted one stopped at the modulus length.
 * Accepted public results are also fed to the private operation to show that it inverts them.
 */
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/rsa_card_constants.h"
#include "test_support.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::FromHex;
using test::PrivateRecord;
using test::PublicRecord;
using test::ToHex;

// Marker put in a length before a call. It is far above any block length here, so finding it
// afterwards means the call left the length alone.
constexpr uint32_t kUnset = 0xDEADBEEF;

TEST(RsaBlocks, KnownAnswers) {
    for (const test::RsaBlockHex& c : test::kRsaBlocks) {
        SCOPED_TRACE(std::to_string(c.key->bits) + " bits, " + c.label);
        const RSArefPrivateKey priv = PrivateRecord(*c.key);
        const RSArefPublicKey pub = PublicRecord(priv);
        const uint32_t k = c.key->bits / 8;
        const Bytes input = FromHex(c.input, k);

        // One byte more than a 2048-bit block needs, so out[k] exists as a guard even when k is
        // 256.
        Bytes out(256 + 1, 0xEE);
        uint32_t outLen = kUnset;
        ASSERT_EQ(RsaPublicBlock(out.data(), &outLen, input.data(), k, &pub), 0u);
        EXPECT_EQ(outLen, k);
        EXPECT_EQ(ToHex(out.data(), k), ToHex(FromHex(c.publicOutput, k)));
        EXPECT_EQ(out[k], 0xEE);

        // The public call left k here. Without the reset, a private call that never sets the
        // length would still pass.
        outLen = kUnset;
        // Runs on the original input, not on the public output: the vectors hold both results for
        // the same block.
        ASSERT_EQ(RsaPrivateBlock(out.data(), &outLen, input.data(), k, &priv), 0u);
        EXPECT_EQ(outLen, k);
        EXPECT_EQ(ToHex(out.data(), k), ToHex(FromHex(c.privateOutput, k)));
        EXPECT_EQ(out[k], 0xEE);

        // The named operations give the same.
        outLen = kUnset;
        // These take the key first and the output last, the reverse of the block functions.
        ASSERT_EQ(RSAPublicKeyEncrypt(nullptr, &pub, input.data(), k, out.data(), &outLen), 0u);
        EXPECT_EQ(outLen, k);
        EXPECT_EQ(ToHex(out.data(), k), ToHex(FromHex(c.publicOutput, k)));
        outLen = kUnset;
        ASSERT_EQ(RSAPrivateKeyEncrypt(nullptr, &priv, input.data(), k, out.data(), &outLen), 0u);
        EXPECT_EQ(outLen, k);
        EXPECT_EQ(ToHex(out.data(), k), ToHex(FromHex(c.privateOutput, k)));
    }
}

// Inputs at and around the modulus, and short inputs.
TEST(RsaBlocks, InputBounds) {
    const RSArefPrivateKey priv = PrivateRecord(test::kKey1024);
    const RSArefPublicKey pub = PublicRecord(priv);
    const Bytes n = FromHex(test::kKey1024.n, 128);
    Bytes nPlusHigh(256, 0);  // 256 bytes whose low 128 are below n
    nPlusHigh[0] = 1;
    Bytes nMinus1 = n;
    // The last byte of an odd number is at least 1, so the subtraction needs no borrow from the
    // byte before it.
    nMinus1[127] -= 1;  // n is odd

    // Refused rows leave publicOutput empty because it is never read for them. The n - 1 row works
    // because n - 1 is -1 modulo n, and -1 to an odd power stays -1. The 129-byte row holds the
    // small public exponent behind leading zeros, so it is its length that gets it refused, not
    // its value.
    struct Case {
        const char* label;
        Bytes input;
        bool accepted;
        Bytes publicOutput;  // when accepted and known
    } const cases[] = {
        {"input equal to the modulus", n, false, {}},
        {"input above the modulus", Bytes(128, 0xFF), false, {}},
        {"zero", Bytes(128, 0), true, Bytes(128, 0)},
        {"empty input is zero", Bytes{}, true, Bytes(128, 0)},
        {"one byte", Bytes{1}, true, FromHex("01", 128)},
        {"n - 1 to an odd power is n - 1", nMinus1, true, nMinus1},
        {"longer than the modulus, value below it", FromHex(test::kKey1024.e, 129), false, {}},
        {"longer than the modulus, high part nonzero", nPlusHigh, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto length = static_cast<uint32_t>(c.input.size());
        Bytes out(256, 0xEE);
        uint32_t outLen = kUnset;
        // For the empty row data() may be null, so a zero length has to be accepted whatever the
        // pointer is. A null input with length 128 is refused in RefusedKeys.
        const uint32_t rc = RsaPublicBlock(out.data(), &outLen, c.input.data(), length, &pub);
        if (!c.accepted) {
            EXPECT_EQ(rc, RSA_DATA_ERROR);
            EXPECT_EQ(outLen, kUnset);
            EXPECT_EQ(out, Bytes(256, 0xEE));
            // The private operation must refuse the same inputs. It shares the buffer and length
            // with the public call, so the checks below cover both.
            EXPECT_EQ(RsaPrivateBlock(out.data(), &outLen, c.input.data(), length, &priv),
                      RSA_DATA_ERROR);
            EXPECT_EQ(outLen, kUnset);
            EXPECT_EQ(out, Bytes(256, 0xEE));
            continue;
        }
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(outLen, 128u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), c.publicOutput);
        EXPECT_EQ(out[128], 0xEE);
        // The private block inverts it.
        Bytes back(256, 0xEE);
        ASSERT_EQ(RsaPrivateBlock(back.data(), &outLen, out.data(), 128, &priv), 0u);
        // Pads the input on the left to the block length before comparing: the one-byte input 01
        // comes back as 127 zero bytes and 01, the empty one as 128 zeros.
        EXPECT_EQ(ToHex(back.data(), 128), ToHex(FromHex(ToHex(c.input), 128)));
    }
}

// The last byte of a 128-byte field set to v, the rest zero.
void SetSmall(uint8_t (&field)[128], uint8_t v) {
    // The array reference keeps the type's size, so sizeof is 128 here; with a plain pointer it
    // would be the pointer's size. The fields are big-endian, hence the value in the last byte.
    std::memset(field, 0, sizeof field);
    field[127] = v;
}

// Key records the blocks refuse instead of overrunning the output or
// giving a wrong block. kKey1024's primes have 512 bits in their 1024-bit
// fields, so a digit in a field's first byte lies above its prime's.
TEST(RsaBlocks, RefusedKeys) {
    const RSArefPrivateKey good = PrivateRecord(test::kKey1024);
    // Each row damages one thing in a fresh copy of a good key. publicRefused marks damage that
    // the public operation must notice as well; where it is false the public operation is not
    // called. With a bit count of 1016, for example, the block would be 127 bytes while the
    // modulus fills 128.
    struct Case {
        const char* label;
        void (*spoil)(RSArefPrivateKey&);
        bool publicRefused;
    } const cases[] = {
        {"bit count 0", [](RSArefPrivateKey& k) { k.bits = 0; }, true},
        {"bit count 2049", [](RSArefPrivateKey& k) { k.bits = 2049; }, true},
        {"bit count 0xFFFFFFFF", [](RSArefPrivateKey& k) { k.bits = 0xFFFFFFFF; }, true},
        {"modulus longer than the bit count", [](RSArefPrivateKey& k) { k.bits = 1016; }, true},
        {"zero modulus", [](RSArefPrivateKey& k) { std::memset(k.m, 0, sizeof k.m); }, true},
        {"zero p", [](RSArefPrivateKey& k) { std::memset(k.prime[0], 0, 128); }, false},
        {"zero q", [](RSArefPrivateKey& k) { std::memset(k.prime[1], 0, 128); }, false},
        // Malformed private halves.
        {"even p", [](RSArefPrivateKey& k) { k.prime[0][127] ^= 1; }, false},
        {"even q", [](RSArefPrivateKey& k) { k.prime[1][127] ^= 1; }, false},
        {"p = 1", [](RSArefPrivateKey& k) { SetSmall(k.prime[0], 1); }, false},
        {"q = 2", [](RSArefPrivateKey& k) { SetSmall(k.prime[1], 2); }, false},
        {"p = q", [](RSArefPrivateKey& k) { std::memcpy(k.prime[0], k.prime[1], 128); }, false},
        {"dP = p", [](RSArefPrivateKey& k) { std::memcpy(k.pexp[0], k.prime[0], 128); }, false},
        {"dP with a digit above p's", [](RSArefPrivateKey& k) { k.pexp[0][0] = 1; }, false},
        {"dQ = q", [](RSArefPrivateKey& k) { std::memcpy(k.pexp[1], k.prime[1], 128); }, false},
        {"qInv = p", [](RSArefPrivateKey& k) { std::memcpy(k.coef, k.prime[0], 128); }, false},
        {"qInv with a digit above p's", [](RSArefPrivateKey& k) { k.coef[0] = 1; }, false},
        {"even modulus", [](RSArefPrivateKey& k) { k.m[255] ^= 1; }, false},
        // Well formed, but the result does not check with the public
        // exponent: a fault in one half of the CRT (an exponent or the
        // coefficient changed in its last bit, still below its prime), a
        // modulus or a public exponent that is not the primes'.
        {"dP changed in its last bit", [](RSArefPrivateKey& k) { k.pexp[0][127] ^= 1; }, false},
        {"dQ changed in its last bit", [](RSArefPrivateKey& k) { k.pexp[1][127] ^= 1; }, false},
        {"qInv changed in its last bit", [](RSArefPrivateKey& k) { k.coef[127] ^= 1; }, false},
        {"modulus changed in one byte", [](RSArefPrivateKey& k) { k.m[200] ^= 0x10; }, false},
        {"public exponent 65539", [](RSArefPrivateKey& k) { k.e[255] ^= 2; }, false},
    };
    // Far below the good key's 1024-bit modulus, so it would be accepted there and a refusal comes
    // from the damage to the key.
    const Bytes input = FromHex("0102030405", 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RSArefPrivateKey priv = good;
        c.spoil(priv);
        // Taken after the damage, so that a changed bit count, modulus or exponent is in the
        // public record too.
        const RSArefPublicKey pub = PublicRecord(priv);
        // Longer than the largest block of 256 bytes: a bit count of 2049 would round up to 257
        // bytes, and such an overrun lands inside the vector where the comparison below sees it.
        Bytes out(300, 0xEE);
        uint32_t outLen = kUnset;
        if (c.publicRefused) {
            EXPECT_EQ(RsaPublicBlock(out.data(), &outLen, input.data(), 128, &pub), RSA_DATA_ERROR);
            EXPECT_EQ(RSAPublicKeyEncrypt(nullptr, &pub, input.data(), 128, out.data(), &outLen),
                      RSA_DATA_ERROR);
        }
        EXPECT_EQ(RsaPrivateBlock(out.data(), &outLen, input.data(), 128, &priv), RSA_DATA_ERROR);
        EXPECT_EQ(RSAPrivateKeyEncrypt(nullptr, &priv, input.data(), 128, out.data(), &outLen),
                  RSA_DATA_ERROR);
        // Checked once after all the calls of the row, since none of them may touch the length or
        // the buffer.
        EXPECT_EQ(outLen, kUnset);
        EXPECT_EQ(out, Bytes(300, 0xEE));
    }

    // Null pointers.
    const RSArefPublicKey pub = PublicRecord(good);
    uint8_t out[256];
    uint32_t outLen = kUnset;
    // One argument is null in each call and the others stay valid, so the refusal can be put down
    // to that argument.
    EXPECT_EQ(RsaPublicBlock(nullptr, &outLen, input.data(), 128, &pub), RSA_DATA_ERROR);
    EXPECT_EQ(RsaPublicBlock(out, nullptr, input.data(), 128, &pub), RSA_DATA_ERROR);
    EXPECT_EQ(RsaPublicBlock(out, &outLen, nullptr, 128, &pub), RSA_DATA_ERROR);
    EXPECT_EQ(RsaPublicBlock(out, &outLen, input.data(), 128, nullptr), RSA_DATA_ERROR);
    EXPECT_EQ(RsaPrivateBlock(out, &outLen, input.data(), 128, nullptr), RSA_DATA_ERROR);
    EXPECT_EQ(outLen, kUnset);
}

TEST(RsaCardConstants, KnownAnswers) {
    for (const test::CardConstantHex& c : test::kCardConstants) {
        const RSArefPrivateKey priv = PrivateRecord(*c.key);
        const RSArefPublicKey pub = PublicRecord(priv);
        // The extra byte is a guard behind the constant. It is set once and checked after both
        // calls below.
        uint8_t out[kRsaCardConstantLength + 1];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(RsaCardConstantPublic(&pub, out), 0u);
        Bytes expected = FromHex(c.publicConstant, kRsaCardConstantLength);
        std::reverse(expected.begin(), expected.end());  // little-endian words, digit 0 first
        EXPECT_EQ(ToHex(out, kRsaCardConstantLength), ToHex(expected));
        EXPECT_EQ(out[kRsaCardConstantLength], 0xEE);
        // Word 33 is bytes 132 to 135. The OR is zero only if all four bytes are.
        EXPECT_EQ(out[132] | out[133] | out[134] | out[135], 0) << "word 33 of a 1024-bit modulus";

        // Written over the public constant in the same buffer, so bytes left from the first call
        // would show up in the comparison.
        EXPECT_EQ(RsaCardConstantPrimes(&priv, out), 0u);
        expected = FromHex(c.primesConstant, kRsaCardConstantLength);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ToHex(out, kRsaCardConstantLength), ToHex(expected));
        EXPECT_EQ(out[kRsaCardConstantLength], 0xEE);
    }

    // A zero modulus gives zeros rather than stale bytes.
    RSArefPublicKey zero{};
    // The modulus stays all zero under a valid bit count. RsaPublicBlock refuses such a key, while
    // the constant is expected to succeed.
    zero.bits = 1024;
    uint8_t out[kRsaCardConstantLength];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(RsaCardConstantPublic(&zero, out), 0u);
    EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0));
}

}  // namespace
}  // namespace ztkdm
