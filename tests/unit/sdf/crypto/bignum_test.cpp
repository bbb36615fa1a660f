/*
 * Checks big-number routines against fixed answers, algebraic identities and inputs they have to
 * refuse. Numbers are vectors of 32-bit digits with the least significant digit first, passed as a
 * pointer and a count. Vectors written in hex go through DigitCount for their size and
 * DigitsFromHex for their digits, then into the routine, and the result is compared as a whole
 * vector. Many outputs are one digit longer than the count passed and pre-filled with kSentinel,
 * so a write past the end shows up as a changed last digit. Public and private variants of an
 * operation share one test body through tables of function pointers.
 */
#include "crypto/bignum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bignum_vectors.h"
#include "test_support.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::Digits;
using test::DigitSource;
using test::DigitsFromHex;
using test::FromHex;

// Fill value for outputs. A digit that still holds it after a call was not written, which is how
// both overruns and refusals are checked.
constexpr BigDigit kSentinel = 0xA5A5A5A5u;

// Rounds up at eight hex characters per digit: "0100000000" has 10 characters, so (10 + 7) / 8 = 2
// digits. Leading zeros count, because the length of the text and not its value sets the size;
// "00" is one digit.
size_t DigitCount(const char* hex) { return (std::strlen(hex) + 7) / 8; }

// The bytes are big-endian and the digits little-endian, so decoding starts at the last byte. With
// 09 01 02 03 04 the last four bytes make digit 0 = 0x01020304, the lone 09 becomes digit 1, and
// the digits left over up to the count are set to zero.
TEST(BigCodec, DecodeTakesDigitsFromTheEndOfTheString) {
    struct Case {
        Bytes bytes;
        size_t digits;
        Digits expected;
    } const cases[] = {
        {{0x01, 0x02, 0x03}, 2, {0x00010203, 0}},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 1, {0x05060708}},  // excess bytes ignored
        {{0x09, 0x01, 0x02, 0x03, 0x04}, 3, {0x01020304, 0x09, 0}},
        {{}, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        // One digit more than Big_Decode is told about; it has to keep the sentinel.
        Digits out(c.digits + 1, kSentinel);
        // For the empty case data() may be a null pointer, so only the length of zero tells the
        // routine that there is nothing to read.
        Big_Decode(out.data(), c.digits, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Digits(out.begin(), out.end() - 1), c.expected);
        EXPECT_EQ(out.back(), kSentinel) << "digit beyond the count written";
    }
}

// The length decides, not the size of the number: a longer output gets leading zeros, a shorter
// one loses the most significant bytes. Seven bytes of 0x0102030405060708 therefore start at 02,
// and a length of 0 writes nothing.
TEST(BigCodec, EncodeWritesExactlyTheLength) {
    struct Case {
        Digits digits;
        size_t length;
        Bytes expected;
    } const cases[] = {
        {{0x01020304}, 6, {0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
        {{0x01020304}, 2, {0x03, 0x04}},
        {{0x05060708, 0x01020304}, 7, {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {{0xFFFFFFFF}, 0, {}},
    };
    for (const Case& c : cases) {
        Bytes out(c.length + 1, 0xEE);
        Big_Encode(out.data(), c.length, c.digits.data(), c.digits.size());
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.expected);
        EXPECT_EQ(out.back(), 0xEE) << "byte beyond the length written";
    }
}

// Big_Add returns the carry out of the top digit and Big_Sub the borrow. Adding 1 to three
// all-ones digits ripples through each of them and leaves zero with carry 1; subtracting 1 from
// zero is the mirror image with borrow 1.
TEST(BigDigits, AddSubCompareAndCount) {
    const Digits ones = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const Digits one = {1, 0, 0};
    const Digits zero = {0, 0, 0};
    Digits r(3);
    EXPECT_EQ(Big_Add(r.data(), ones.data(), one.data(), 3), 1u);
    EXPECT_EQ(r, zero);
    EXPECT_EQ(Big_Sub(r.data(), zero.data(), one.data(), 3), 1u);
    EXPECT_EQ(r, ones);
    EXPECT_EQ(Big_Sub(r.data(), ones.data(), ones.data(), 3), 0u);
    EXPECT_EQ(r, zero);

    // Borrow through a zero digit, result written over an operand.
    Digits x = {0, 0, 5};
    // 5 * 2^64 - 1 has to borrow through two zero digits, giving 0xFFFFFFFF twice and 4 on top. As
    // x is operand and result at once, each digit must be read before it is overwritten. The
    // addition that follows undoes the step.
    EXPECT_EQ(Big_Sub(x.data(), x.data(), one.data(), 3), 0u);
    EXPECT_EQ(x, (Digits{0xFFFFFFFF, 0xFFFFFFFF, 4}));
    EXPECT_EQ(Big_Add(x.data(), x.data(), one.data(), 3), 0u);
    EXPECT_EQ(x, (Digits{0, 0, 5}));

    EXPECT_EQ(Big_Compare(ones.data(), one.data(), 3), 1);
    EXPECT_EQ(Big_Compare(one.data(), ones.data(), 3), -1);
    EXPECT_EQ(Big_Compare(one.data(), one.data(), 3), 0);
    // With a count of 0 there are no digits to tell the numbers apart, so they compare as equal.
    EXPECT_EQ(Big_Compare(ones.data(), one.data(), 0), 0);
    EXPECT_EQ(Big_Digits(zero.data(), 3), 0u);
    EXPECT_EQ(Big_Digits(one.data(), 3), 1u);
    // Big_Digits counts up to the highest digit that is not zero, within the count given. x is {0,
    // 0, 5}: three digits show the 5 and give 3, the lower two are both zero and give 0.
    EXPECT_EQ(Big_Digits(x.data(), 3), 3u);
    EXPECT_EQ(Big_Digits(x.data(), 2), 0u);

    Digits z(4, kSentinel);
    Big_Zero(z.data(), 3);
    EXPECT_EQ(z, (Digits{0, 0, 0, kSentinel}));
}

// Divides two digits by one. The quotient fits one digit only while the high digit w1 is below v.
// For 0x7FFFFFFF:12345678 / 0x80000000, dividing by 2^31 doubles the high digit and adds the top
// bit of the low one, here 0, which gives 0xFFFFFFFE. Outside that range the expected result is
// the largest digit.
TEST(BigDigits, DigitDivision) {
    struct Case {
        // w0 is the low digit and w1 the high one, so the table reads in the reverse of the
        // written order; the failure message prints w1 first.
        BigDigit w0, w1, v, expected;
    } const cases[] = {
        {0, 1, 0x80000000, 2},
        {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x12345678, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE},
        {0x00000000, 0x40000000, 0x80000001, 0x7FFFFFFF},
        {0xDEADBEEF, 0, 0x80000000, 1},
        // Outside the contract: the quotient does not fit one digit, or v = 0.
        {0, 0x80000000, 0x80000000, 0xFFFFFFFF},
        {5, 0, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const BigDigit w[2] = {c.w0, c.w1};
        BigDigit out = 0;
        Big_DigitDiv(&out, w, c.v);
        EXPECT_EQ(out, c.expected) << std::hex << c.w1 << ":" << c.w0 << " / " << c.v;
    }
}

// Two n-digit factors give exactly 2n digits, even when the upper ones are zero. That is why r has
// four digits plus the sentinel for n = 2.
TEST(BigMultiply, ProductsInTwiceTheDigits) {
    const Digits ones = {0xFFFFFFFF, 0xFFFFFFFF};
    Digits r(5, kSentinel);
    Big_Multiply(r.data(), ones.data(), ones.data(), 2);
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1
    EXPECT_EQ(r, (Digits{1, 0, 0xFFFFFFFE, 0xFFFFFFFF, kSentinel}));

    const Digits zero = {0, 0};
    // r still holds the previous product, so a zero factor must clear the four digits and not just
    // return early.
    Big_Multiply(r.data(), zero.data(), ones.data(), 2);
    EXPECT_EQ(r, (Digits{0, 0, 0, 0, kSentinel}));

    // The result may lie over an operand (which then needs room for 2n digits).
    Digits x = {0x89ABCDEF, 0x01234567, 0, 0};
    // Multiplying by 0x10 moves the number by one hex character: 0x0123456789ABCDEF becomes
    // 0x123456789ABCDEF0. The 1 shifted out of the low digit has to reach the high one although x
    // is being overwritten.
    const Digits y = {0x10, 0};
    Big_Multiply(x.data(), x.data(), y.data(), 2);
    EXPECT_EQ(x, (Digits{0x9ABCDEF0, 0x12345678, 0, 0}));
}

// Runs each vector three ways: into separate outputs, over the operands, and through Big_Mod for
// the remainder alone.
TEST(BigDivide, KnownAnswers) {
    for (const test::DivisionHex& c : test::kDivisions) {
        SCOPED_TRACE(c.label);
        const size_t xDigits = DigitCount(c.x);
        const size_t dDigits = DigitCount(c.d);
        const Digits x = DigitsFromHex(c.x, xDigits);
        const Digits d = DigitsFromHex(c.d, dDigits);
        // The quotient takes as many digits as the dividend and the remainder as many as the
        // divisor, whatever their values. Dividing "ffffffff" by "0100000000" gives a one-digit
        // quotient of 0 and a two-digit remainder, so the dividend may be the shorter number.
        Digits q(xDigits + 1, kSentinel), r(dDigits + 1, kSentinel);
        Big_Divide(q.data(), r.data(), x.data(), xDigits, d.data(), dDigits);
        EXPECT_EQ(Digits(q.begin(), q.end() - 1), DigitsFromHex(c.q, xDigits));
        EXPECT_EQ(Digits(r.begin(), r.end() - 1), DigitsFromHex(c.r, dDigits));
        EXPECT_EQ(q.back(), kSentinel);
        EXPECT_EQ(r.back(), kSentinel);

        // Quotient over the dividend, remainder over the divisor.
        Digits xq = x, dr = d;
        // Both inputs are destroyed by the outputs here, so the division has to work from its own
        // copies of them.
        Big_Divide(xq.data(), dr.data(), xq.data(), xDigits, dr.data(), dDigits);
        EXPECT_EQ(xq, DigitsFromHex(c.q, xDigits));
        EXPECT_EQ(dr, DigitsFromHex(c.r, dDigits));

        Digits m(dDigits, kSentinel);
        Big_Mod(m.data(), x.data(), xDigits, d.data(), dDigits);
        EXPECT_EQ(m, DigitsFromHex(c.r, dDigits));
    }
}

// Refusal shows only in the outputs: the digits must still hold the sentinel, not zeros or a
// partial result.
TEST(BigDivide, ZeroDivisorOrOversizedCountsLeaveOutputsUnwritten) {
    const Digits x = {1, 2, 3};
    const Digits zero = {0, 0};
    Digits q(3, kSentinel), r(2, kSentinel);
    Big_Divide(q.data(), r.data(), x.data(), 3, zero.data(), 2);
    EXPECT_EQ(q, Digits(3, kSentinel));
    EXPECT_EQ(r, Digits(2, kSentinel));
    Big_Mod(r.data(), x.data(), 3, zero.data(), 2);
    EXPECT_EQ(r, Digits(2, kSentinel));

    // The divisor x is valid here, so the dividend's count, one past kBigProductDigits, is the
    // sole reason to refuse.
    const Digits big(kBigProductDigits + 1, 7);
    Digits bq(kBigProductDigits + 1, kSentinel);
    Big_Divide(bq.data(), r.data(), big.data(), big.size(), x.data(), 3);
    EXPECT_EQ(bq, Digits(big.size(), kSentinel));
}

// Checks x = q * d + r with r < d on generated numbers of many lengths. The two conditions
// together allow just one q and r, so no table of answers is needed.
TEST(BigDivide, QuotientTimesDivisorPlusRemainderIsTheDividend) {
    DigitSource src(2024);
    for (int round = 0; round < 3000; ++round) {
        // Adding 1 keeps both counts from being zero. The divisor's count is drawn from the
        // dividend's.
        const size_t xDigits = 1 + src.Below(kBigDigits);
        const size_t dDigits = 1 + src.Below(xDigits);
        // Padded with zeros to kBigDigits, so the comparison, product and sum below can run at one
        // fixed width although the division gets the shorter counts. q and r are zeroed for the
        // same reason: Big_Divide fills only their low digits.
        Digits x(kBigDigits, 0), d(kBigDigits, 0);
        for (size_t i = 0; i < xDigits; ++i) x[i] = src.Next();
        for (size_t i = 0; i < dDigits; ++i) d[i] = src.Next();
        // Random digits may come out as zero, and a zero divisor would leave q and r unwritten.
        if (Big_Digits(d.data(), dDigits) == 0) d[0] = 1;

        Digits q(kBigDigits, 0), r(kBigDigits, 0);
        Big_Divide(q.data(), r.data(), x.data(), xDigits, d.data(), dDigits);
        ASSERT_LT(Big_Compare(r.data(), d.data(), kBigDigits), 0) << "round " << round;
        Digits back(kBigProductDigits, 0);
        Big_Multiply(back.data(), q.data(), d.data(), kBigDigits);
        // Adds r to the low half of the product. The sum should be x, which fits kBigDigits
        // digits, so a carry out of that half already proves the quotient or remainder wrong.
        ASSERT_EQ(Big_Add(back.data(), back.data(), r.data(), kBigDigits), 0u);
        ASSERT_TRUE(std::equal(x.begin(), x.end(), back.begin())) << "round " << round;
        // The upper half of the product has to be zero, or q * d would be larger than x even
        // though the low halves agree.
        ASSERT_EQ(Big_Digits(back.data() + kBigDigits, kBigDigits), 0u);
    }
}

// The exponentiations for public and for private numbers give the same; the
// private ones also say whether they wrote a result.
using ModExpFunction = bool (*)(BigDigit*, const BigDigit*, const BigDigit*, size_t,
                                const BigDigit*, size_t);
// One row for each exponentiation, so the tests below run the same checks on the three of them and
// name the failing one in the trace.
const struct {
    const char* name;
    ModExpFunction modExp;
    // True where the returned bool comes from the routine itself. Where it is false, the value is
    // a constant and tells nothing about refusal.
    bool reports;
} kModExpFunctions[] = {
    {"Big_ModExp",
     [](BigDigit* r, const BigDigit* x, const BigDigit* e, size_t eDigits, const BigDigit* d,
        size_t dDigits) {
         // The lambda captures nothing and so converts to ModExpFunction. Its fixed true fits the
         // checks that expect success.
         Big_ModExp(r, x, e, eDigits, d, dDigits);
         return true;
     },
     false},
    {"Big_ModExpSecret", Big_ModExpSecret, true},
    {"Big_ModExpSecretBase", Big_ModExpSecretBase, true}};

TEST(BigModExp, KnownAnswers) {
    for (const auto& f : kModExpFunctions) {
        for (const test::ModExpHex& c : test::kModExps) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.label);
            const size_t dDigits = DigitCount(c.d);
            const size_t eDigits = DigitCount(c.e);
            // The base has no count of its own: it is read in as many digits as the modulus, so a
            // short base has to be widened with zeros to dDigits. The exponent keeps its own
            // count.
            const Digits x = DigitsFromHex(c.x, dDigits);
            const Digits e = DigitsFromHex(c.e, eDigits);
            const Digits d = DigitsFromHex(c.d, dDigits);
            Digits r(dDigits + 1, kSentinel);
            EXPECT_TRUE(f.modExp(r.data(), x.data(), e.data(), eDigits, d.data(), dDigits));
            EXPECT_EQ(Digits(r.begin(), r.end() - 1), DigitsFromHex(c.r, dDigits));
            EXPECT_EQ(r.back(), kSentinel);

            Digits over = x;  // the result over the base
            // With the base as the output, the routine must not need the original base once it
            // starts writing the result.
            EXPECT_TRUE(f.modExp(over.data(), over.data(), e.data(), eDigits, d.data(), dDigits));
            EXPECT_EQ(over, DigitsFromHex(c.r, dDigits));
        }
    }
}

// An exponent of zero is given both as two zero digits and as a count of 0; each has to give 1. A
// zero modulus has to leave the output as it was.
TEST(BigModExp, ZeroExponentGivesOneAndZeroModulusWritesNothing) {
    for (const auto& f : kModExpFunctions) {
        SCOPED_TRACE(f.name);
        const Digits x = {5, 0}, d = {7, 1}, e = {0, 0};
        Digits r(2, kSentinel);
        EXPECT_TRUE(f.modExp(r.data(), x.data(), e.data(), 2, d.data(), 2));
        EXPECT_EQ(r, (Digits{1, 0}));
        EXPECT_TRUE(f.modExp(r.data(), x.data(), e.data(), 0, d.data(), 2));
        EXPECT_EQ(r, (Digits{1, 0}));

        const Digits zero = {0, 0}, one = {1, 0};
        Digits untouched(2, kSentinel);
        const bool written = f.modExp(untouched.data(), x.data(), one.data(), 1, zero.data(), 2);
        // One check for both kinds of row: a reporting function must return false where reports is
        // true, and the wrapper returns true where reports is false. Equal values would mean that
        // a private variant claimed to have written a result.
        EXPECT_NE(written, f.reports);
        EXPECT_EQ(untouched, Digits(2, kSentinel));
        Digits big(kBigDigits + 1, 1);
        if (f.reports) {
            // x and untouched have only two digits while the count says kBigDigits + 1, so the
            // count has to be refused before either of them is accessed.
            EXPECT_FALSE(f.modExp(untouched.data(), x.data(), one.data(), 1, big.data(),
                                  kBigDigits + 1));
            EXPECT_EQ(untouched, Digits(2, kSentinel));
        }
    }
}

TEST(BigModExp, BaseAboveTheModulusIsReducedFirst) {
    for (const auto& f : kModExpFunctions) {
        SCOPED_TRACE(f.name);
        const Digits d = {0x0000FFF1, 0};
        const Digits e = {3};
        const Digits x = {0x12345678, 0};  // above d
        Digits r(2, kSentinel);
        EXPECT_TRUE(f.modExp(r.data(), x.data(), e.data(), 1, d.data(), 2));
        // Worked out in 64 bits, where no product overflows since each factor is below 2^16. b =
        // 305419896 mod 65521 = 26515, its square leaves 4895, and 4895 * 26515 leaves 59345,
        // which is 0xE7D1.
        const uint64_t m = 0xFFF1, b = 0x12345678 % m;
        EXPECT_EQ(r, (Digits{static_cast<BigDigit>(b * b % m * b % m), 0}));
    }
}

// The product of two n-digit factors has up to 2n digits and must be reduced from all of them. The
// factors need not be below the modulus: x = 2^64 - 1 is larger than d = 2^63 - 1.
TEST(BigModMultiply, ReducesTheFullProduct) {
    using ModMultiplyFunction = bool (*)(BigDigit*, const BigDigit*, const BigDigit*,
                                         const BigDigit*, size_t);
    const struct {
        const char* name;
        ModMultiplyFunction modMultiply;
        bool reports;
    } functions[] = {{"Big_ModMultiply",
                      [](BigDigit* r, const BigDigit* x, const BigDigit* y, const BigDigit* d,
                         size_t n) {
                          Big_ModMultiply(r, x, y, d, n);
                          return true;
                      },
                      false},
                     {"Big_ModMultiplySecret", Big_ModMultiplySecret, true}};
    for (const auto& f : functions) {
        SCOPED_TRACE(f.name);
        // 2^64 - 1 = 2 * 2^63 - 1 = 1 mod 2^63 - 1, so its square is 1 as well.
        Digits x = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
        const Digits d = {0xFFFFFFFF, 0x7FFFFFFF};
        Digits r(2, kSentinel);
        EXPECT_TRUE(f.modMultiply(r.data(), x.data(), x.data(), d.data(), 2));
        EXPECT_EQ(r, (Digits{1, 0}));
        // Both factors and the result share one buffer here. Only the low two digits receive the
        // result; the upper two were zero before the call and have to stay so.
        EXPECT_TRUE(f.modMultiply(x.data(), x.data(), x.data(), d.data(), 2));
        EXPECT_EQ(x, (Digits{1, 0, 0, 0}));

        const Digits zero = {0, 0};
        // r still holds the 1 from the first multiplication, so that value and not the sentinel
        // shows that nothing was written.
        const bool written = f.modMultiply(r.data(), d.data(), d.data(), zero.data(), 2);
        EXPECT_NE(written, f.reports);
        EXPECT_EQ(r, (Digits{1, 0})) << "a zero modulus writes nothing";
    }
}

// The refusals of the private reductions: a zero modulus and counts past the
// largest numbers write nothing and say so.
TEST(BigModSecret, RefusedSizesWriteNothing) {
    // big is one digit longer than the largest count tested, so the oversized calls still point at
    // real digits. Its digits are ones, so a refusal cannot come from a zero modulus.
    const Digits big(kBigProductDigits + 1, 1), zero(2, 0), x = {5, 0};
    Digits r(kBigProductDigits + 1, kSentinel);
    const Digits untouched = r;
    EXPECT_FALSE(Big_ModSecret(r.data(), x.data(), 2, zero.data(), 2));
    // Only the dividend's count is too large here; the next call has a valid dividend and an
    // oversized modulus.
    EXPECT_FALSE(Big_ModSecret(r.data(), big.data(), kBigProductDigits + 1, big.data(), 2));
    EXPECT_FALSE(Big_ModSecret(r.data(), x.data(), 2, big.data(), kBigProductDigits + 1));
    // The limit per factor is kBigDigits and not kBigProductDigits, because the product needs
    // twice the digits of a factor.
    EXPECT_FALSE(Big_ModMultiplySecret(r.data(), big.data(), big.data(), big.data(),
                                       kBigDigits + 1));
    // The four calls share r, so one comparison at the end covers them.
    EXPECT_EQ(r, untouched);
}

// The private comparisons and the selection, at the edges of a borrow chain.
TEST(BigSecretCompare, BelowEqualAndSelect) {
    // below and equal are digits holding 0 or 1. In the third case x = 2^64 - 1 and y = 2^64: the
    // low digits of x are larger, but the borrow runs up to the top digit and makes x the smaller
    // number. The fourth case swaps the two.
    const struct {
        Digits x, y;
        BigDigit below, equal;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0, 1},
        {{0xFFFFFFFF, 0xFFFFFFFF, 1}, {0xFFFFFFFF, 0xFFFFFFFF, 1}, 0, 1},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0}, {0, 0, 1}, 1, 0},
        {{0, 0, 1}, {0xFFFFFFFF, 0xFFFFFFFF, 0}, 0, 0},
        {{4, 7, 9}, {5, 7, 9}, 1, 0},
        {{6, 7, 9}, {5, 7, 9}, 0, 0},
        {{0, 0x80000000, 0}, {0xFFFFFFFF, 0x7FFFFFFF, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        // The index comes from the address of c within cases, which works because c is a
        // reference; a copy would have an unrelated address.
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        EXPECT_EQ(Big_BelowSecret(c.x.data(), c.y.data(), 3), c.below);
        EXPECT_EQ(Big_EqualSecret(c.x.data(), c.y.data(), 3), c.equal);
        Digits r(4, kSentinel);
        // A selector of 1 takes the first number and 0 the second. Both calls write the same r, so
        // the second must replace the digits of the first completely.
        Big_SelectSecret(r.data(), 1, c.x.data(), c.y.data(), 3);
        EXPECT_EQ(Digits(r.begin(), r.begin() + 3), c.x);
        Big_SelectSecret(r.data(), 0, c.x.data(), c.y.data(), 3);
        EXPECT_EQ(Digits(r.begin(), r.begin() + 3), c.y);
        EXPECT_EQ(r[3], kSentinel);
    }
}

}  // namespace
}  // namespace ztkdm
