// The big-number routines against OpenSSL's BN.
#include "crypto/bignum.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "openssl_support.h"

namespace ztkdm {
namespace {

using test::BnDigits;
using test::BnFromDigits;
using test::Digits;
using test::DigitSource;

// Shapes of dividend and divisor. The top digits chosen here decide the
// normalising shift and how far the quotient estimate is off.
struct Shape {
    const char* label;
    // Upper limits for the draw; the divisor is further held to the dividend's digit count.
    size_t maxX, maxD;     // digit counts are drawn up to these
    BigDigit dTop;         // 0: drawn like the other digits
    size_t xTopOnes;       // that many top dividend digits are all ones
    // Overrides the drawn divisor length, so maxD has no effect on such a shape.
    bool dLikeX;           // divisor as many digits as the dividend
};

// 0xFFFFFFFF and 0x80000000 are the largest and smallest top digits with the high bit set, so
// neither needs a shift, while a top digit of 1 has 31 zero bits to shift out.
const Shape kShapes[] = {
    {"patterned digits", kBigProductDigits, kBigDigits, 0, 0, false},
    {"divisor top digit all ones (no shift)", kBigProductDigits, kBigDigits, 0xFFFFFFFF, 0, false},
    {"divisor top bit only", kBigProductDigits, kBigDigits, 0x80000000, 0, false},
    {"divisor top digit 1 (shift 31)", kBigProductDigits, kBigDigits, 1, 0, false},
    {"dividend top digits all ones", kBigProductDigits, kBigDigits, 0xFFFFFFFF, 3, false},
    {"dividend top digits all ones, patterned divisor", kBigProductDigits, kBigDigits, 0, 4, false},
    {"one-digit divisor", kBigProductDigits, 1, 0, 2, false},
    {"divisor as long as the dividend", kBigDigits, kBigDigits, 0, 1, true},
};

// Runs 400 rounds for each of the 8 shapes, 3200 divisions, and compares quotient and remainder
// with BN_div. The trace names the shape and the message the round.
TEST(BigDivideOpenSsl, MatchesBnDiv) {
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(77);
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.label);
        for (int round = 0; round < 400; ++round) {
            const size_t xDigits = 1 + src.Below(shape.maxX);
            // The added 1 rules out empty numbers. The divisor never has more digits than the
            // dividend, though its value may still be larger, which gives a quotient of 0.
            size_t dDigits = 1 + src.Below(shape.maxD < xDigits ? shape.maxD : xDigits);
            if (shape.dLikeX) dDigits = xDigits;
            Digits x(xDigits), d(dDigits);
            for (BigDigit& v : x) v = src.Next();
            for (BigDigit& v : d) v = src.Next();
            // Done after the random fill, which would overwrite it. For 5 digits and xTopOnes 3 it
            // sets digits 4, 3 and 2; the second condition stops it when the dividend is shorter
            // than that.
            for (size_t i = 0; i < shape.xTopOnes && i < xDigits; ++i) x[xDigits - 1 - i] = 0xFFFFFFFF;
            if (shape.dTop != 0) d[dDigits - 1] = shape.dTop;
            // Random digits may all be 0, and division by zero has no result to compare, so the
            // divisor becomes 1.
            if (Big_Digits(d.data(), dDigits) == 0) d[0] = 1;

            // These sizes always suffice: a divisor of at least 1 keeps the quotient no larger
            // than the dividend, and the remainder is below the divisor.
            Digits q(xDigits), r(dDigits);
            Big_Divide(q.data(), r.data(), x.data(), xDigits, d.data(), dDigits);

            const test::Bn bx = BnFromDigits(x.data(), xDigits), bd = BnFromDigits(d.data(), dDigits);
            test::Bn bq = test::NewBn(), br = test::NewBn();
            ASSERT_EQ(BN_div(bq.get(), br.get(), bx.get(), bd.get(), ctx.get()), 1);
            // BN's result is asked for in the full digit count, so zero digits above the value are
            // compared too, and a stale upper digit fails the test.
            ASSERT_EQ(q, BnDigits(bq.get(), xDigits)) << "round " << round;
            ASSERT_EQ(r, BnDigits(br.get(), dDigits)) << "round " << round;
        }
    }
}

// Multiplies two numbers of equal length and checks the double-length product against BN_mul, over
// 500 rounds.
TEST(BigMultiplyOpenSsl, MatchesBnMul) {
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(5);
    for (int round = 0; round < 500; ++round) {
        const size_t n = 1 + src.Below(kBigDigits);
        Digits x(n), y(n);
        for (BigDigit& v : x) v = src.Next();
        for (BigDigit& v : y) v = src.Next();
        // Two n-digit factors need up to 2n digits: for n = 1, 0xFFFFFFFF squared is
        // 0xFFFFFFFE00000001, which fills both.
        Digits r(2 * n);
        Big_Multiply(r.data(), x.data(), y.data(), n);
        test::Bn br = test::NewBn();
        ASSERT_EQ(BN_mul(br.get(), BnFromDigits(x.data(), n).get(), BnFromDigits(y.data(), n).get(),
                         ctx.get()),
                  1);
        ASSERT_EQ(r, BnDigits(br.get(), 2 * n)) << "round " << round;
    }
}

// Odd and even moduli of every size, exponents short and long.
TEST(BigModExpOpenSsl, MatchesBnModExp) {
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(99);
    for (int round = 0; round < 120; ++round) {
        const size_t dDigits = 1 + src.Below(kBigDigits);
        // The work grows with the exponent's length, so only 12 of the 120 rounds (0, 10, up to
        // 110) use one as long as the modulus; the others draw a short one.
        const size_t eDigits = round % 10 == 0 ? dDigits : 1 + src.Below(4);
        Digits d(dDigits), x(dDigits), e(eDigits);
        for (BigDigit& v : d) v = src.Next();
        for (BigDigit& v : e) v = src.Next();
        for (BigDigit& v : x) v = src.Next();
        // A modulus of 0 would make the reduction below fail, so it is replaced by 3.
        if (Big_Digits(d.data(), dDigits) == 0) d[0] = 3;
        const test::Bn bd = BnFromDigits(d.data(), dDigits);
        test::Bn bx = test::NewBn();
        // The base is brought below the modulus first, and both routines then start from the same
        // reduced value.
        BN_mod(bx.get(), BnFromDigits(x.data(), dDigits).get(), bd.get(), ctx.get());
        x = BnDigits(bx.get(), dDigits);

        Digits r(dDigits);
        Big_ModExp(r.data(), x.data(), e.data(), eDigits, d.data(), dDigits);
        test::Bn br = test::NewBn();
        ASSERT_EQ(BN_mod_exp(br.get(), bx.get(), BnFromDigits(e.data(), eDigits).get(), bd.get(),
                             ctx.get()),
                  1);
        ASSERT_EQ(r, BnDigits(br.get(), dDigits))
            << "round " << round << ", " << dDigits << " modulus digits";
    }
}

// The exponentiations for private exponents and for private bases equal
// BN_mod_exp and Big_ModExp: odd moduli (its Montgomery path) and even ones and 1 (Big_ModExp's)
// of every size, given in their own digits or with a zero digit above;
// bases 0, 1, d - 1 and random ones below d or above it; exponents at the
// edges of the four-bit windows, over the modulus's digits, shorter and
// longer.
TEST(BigModExpSecretOpenSsl, MatchesBnModExp) {
    // Zero and None differ in length: Zero passes dd digits that are all 0, None passes a digit
    // count of 0.
    enum class Exp { Zero, One, Fifteen, Sixteen, TopBit, AllOnes, Random, Short, Longer, None };
    const Exp kExps[] = {Exp::Zero,    Exp::One,    Exp::Fifteen, Exp::Sixteen, Exp::TopBit,
                         Exp::AllOnes, Exp::Random, Exp::Short,   Exp::Longer,  Exp::None};
    enum class Base { Zero, One, Top, Below, Any };
    const Base kBases[] = {Base::Zero, Base::One, Base::Top, Base::Below, Base::Any};
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(1109);
    for (int round = 0; round < 150; ++round) {
        // dd is the modulus's true length and dDigits the length handed to the routines. The first
        // four rounds use one digit, which leaves room for the tiny moduli set below.
        const size_t dd = round < 4 ? 1 : 1 + src.Below(kBigDigits);
        // Every third round adds a zero digit on top, unless the modulus already has the full
        // kBigDigits.
        const size_t dDigits = round % 3 == 0 && dd < kBigDigits ? dd + 1 : dd;
        Digits d(dDigits, 0);
        for (size_t i = 0; i < dd; ++i) d[i] = src.Next();
        // A zero top digit would make the modulus shorter than dd says. The shift keeps the added
        // 1 from wrapping: at most 0xFFFFFF + 1.
        if (d[dd - 1] == 0) d[dd - 1] = 1 + (src.Next() >> 8);
        if (round == 0) d[0] = 1;  // the modulus 1
        if (round == 1) d[0] = 3;
        // Rounds divisible by 5 get an even modulus, the others an odd one; rounds 0 and 1 keep
        // their fixed 1 and 3.
        if (round > 1) d[0] = round % 5 == 0 ? d[0] & ~1u : d[0] | 1;
        const test::Bn bd = BnFromDigits(d.data(), dDigits);

        // The exponent kind changes each round and the base kind every 10 rounds, so 50 rounds
        // cover all 10 x 5 pairs and 150 rounds cover them three times. Round 37 takes Short (37 %
        // 10 = 7) with Below (37 / 10 = 3).
        const Exp kind = kExps[round % std::size(kExps)];
        size_t eDigits = kind == Exp::Short ? 1 : kind == Exp::Longer ? dd + 2 : dd;
        if (kind == Exp::None) eDigits = 0;
        // The spare digit keeps the vector non-empty when eDigits is 0, so e.data() still points
        // at storage. It is not counted in the length passed on.
        Digits e(eDigits + 1, 0);
        for (size_t i = 0; i < eDigits; ++i) {
            switch (kind) {
                case Exp::AllOnes: e[i] = 0xFFFFFFFF; break;
                case Exp::Random:
                case Exp::Short:
                case Exp::Longer: e[i] = src.Next(); break;
                // The other kinds stay all zero here; the lines after the loop set their single
                // digit.
                default: break;
            }
        }
        if (kind == Exp::One) e[0] = 1;
        // 15 fills exactly one four-bit window (1111); 16 is the first value to need a second one
        // (1 0000).
        if (kind == Exp::Fifteen) e[0] = 15;
        if (kind == Exp::Sixteen) e[0] = 16;
        if (kind == Exp::TopBit) e[eDigits - 1] = 0x80000000;
        // Keeps the top digit non-zero, so the exponent really is two digits longer than the
        // modulus.
        if (kind == Exp::Longer) e[eDigits - 1] |= 1;

        const Base base = kBases[(round / std::size(kExps)) % std::size(kBases)];
        Digits x(dDigits, 0);
        test::Bn bx = test::NewBn();
        if (base == Base::One) BN_one(bx.get());
        // The largest reduced base, d - 1.
        if (base == Base::Top) BN_sub(bx.get(), bd.get(), BN_value_one());
        if (base == Base::Below || base == Base::Any) {
            for (BigDigit& v : x) v = src.Next();
            bx = BnFromDigits(x.data(), dDigits);
            // Only Below is reduced. Any keeps its random digits, so it may exceed the modulus,
            // most clearly when the modulus has a zero digit on top.
            if (base == Base::Below) BN_mod(bx.get(), bx.get(), bd.get(), ctx.get());
        }
        x = BnDigits(bx.get(), dDigits);

        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(dd) +
                     " modulus digits in " + std::to_string(dDigits) + ", " +
                     std::to_string(eDigits) + " exponent digits");
        Digits r(dDigits), fast(dDigits), secretBase(dDigits);
        ASSERT_TRUE(Big_ModExpSecret(r.data(), x.data(), e.data(), eDigits, d.data(), dDigits));
        // The reference for both private routines. It also covers the zero exponents, which are
        // not compared with BN further down.
        Big_ModExp(fast.data(), x.data(), e.data(), eDigits, d.data(), dDigits);
        EXPECT_EQ(r, fast);
        ASSERT_TRUE(Big_ModExpSecretBase(secretBase.data(), x.data(), e.data(), eDigits, d.data(),
                                         dDigits));
        EXPECT_EQ(secretBase, fast) << "Big_ModExpSecretBase";
        // Round 0 is such a case: exponent 0 with modulus 1, where a result reduced modulo 1 would
        // be 0 and not 1.
        if (eDigits == 0 || Big_Digits(e.data(), eDigits) == 0) continue;  // 1, not reduced
        test::Bn br = test::NewBn();
        ASSERT_EQ(BN_mod_exp(br.get(), bx.get(), BnFromDigits(e.data(), eDigits).get(), bd.get(),
                             ctx.get()),
                  1);
        EXPECT_EQ(r, BnDigits(br.get(), dDigits));
    }
}

// The reductions, the product and the difference for private numbers equal
// BN's, moduli odd and even, given with and without a zero digit above.
TEST(BigSecretArithmeticOpenSsl, MatchesBn) {
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(4);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t n = 1 + src.Below(kBigDigits);
        // Even rounds pass the modulus with a zero digit above it when there is room; the operands
        // a and b are then random in that digit as well.
        const size_t dDigits = round % 2 == 0 && n < kBigDigits ? n + 1 : n;
        // Drawn independently of the modulus, so the number to reduce may have fewer digits than
        // the modulus or many more.
        const size_t xDigits = 1 + src.Below(kBigProductDigits);
        Digits d(dDigits, 0), x(xDigits), a(dDigits), b(dDigits);
        for (size_t i = 0; i < n; ++i) d[i] = src.Next();
        if (Big_Digits(d.data(), dDigits) == 0) d[0] = 1;
        for (BigDigit& v : x) v = src.Next();
        for (BigDigit& v : a) v = src.Next();
        for (BigDigit& v : b) v = src.Next();
        const test::Bn bd = BnFromDigits(d.data(), dDigits);
        test::Bn want = test::NewBn();

        Digits r(dDigits);
        ASSERT_TRUE(Big_ModSecret(r.data(), x.data(), xDigits, d.data(), dDigits));
        ASSERT_EQ(BN_mod(want.get(), BnFromDigits(x.data(), xDigits).get(), bd.get(), ctx.get()), 1);
        EXPECT_EQ(r, BnDigits(want.get(), dDigits)) << "Big_ModSecret";

        // a and b go in unreduced, so the product is also checked for factors above the modulus.
        ASSERT_TRUE(Big_ModMultiplySecret(r.data(), a.data(), b.data(), d.data(), dDigits));
        const test::Bn ba = BnFromDigits(a.data(), dDigits), bb = BnFromDigits(b.data(), dDigits);
        ASSERT_EQ(BN_mod_mul(want.get(), ba.get(), bb.get(), bd.get(), ctx.get()), 1);
        EXPECT_EQ(r, BnDigits(want.get(), dDigits)) << "Big_ModMultiplySecret";

        // The difference of two numbers below d.
        test::Bn ra = test::NewBn(), rb = test::NewBn();
        // The subtraction is tested only on operands below d, so a and b are reduced first.
        BN_mod(ra.get(), ba.get(), bd.get(), ctx.get());
        BN_mod(rb.get(), bb.get(), bd.get(), ctx.get());
        const Digits x1 = BnDigits(ra.get(), dDigits), y1 = BnDigits(rb.get(), dDigits);
        Big_ModSubSecret(r.data(), x1.data(), y1.data(), d.data(), dDigits);
        // BN_mod_sub gives the non-negative result, so a larger second operand wraps by d: with d
        // = 7, 2 - 5 becomes 4.
        ASSERT_EQ(BN_mod_sub(want.get(), ra.get(), rb.get(), bd.get(), ctx.get()), 1);
        EXPECT_EQ(r, BnDigits(want.get(), dDigits)) << "Big_ModSubSecret";
    }
}

}  // namespace
}  // namespace ztkdm
