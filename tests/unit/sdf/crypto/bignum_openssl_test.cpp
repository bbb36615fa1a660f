// The big-number routines against OpenSSL's BN.
#include "crypto/bignum.h"

#include <gtest/gtest.h>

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
    size_t maxX, maxD;     // digit counts are drawn up to these
    BigDigit dTop;         // 0: drawn like the other digits
    size_t xTopOnes;       // that many top dividend digits are all ones
    bool dLikeX;           // divisor as many digits as the dividend
};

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

TEST(BigDivideOpenSsl, MatchesBnDiv) {
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(77);
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.label);
        for (int round = 0; round < 400; ++round) {
            const size_t xDigits = 1 + src.Below(shape.maxX);
            size_t dDigits = 1 + src.Below(shape.maxD < xDigits ? shape.maxD : xDigits);
            if (shape.dLikeX) dDigits = xDigits;
            Digits x(xDigits), d(dDigits);
            for (BigDigit& v : x) v = src.Next();
            for (BigDigit& v : d) v = src.Next();
            for (size_t i = 0; i < shape.xTopOnes && i < xDigits; ++i) x[xDigits - 1 - i] = 0xFFFFFFFF;
            if (shape.dTop != 0) d[dDigits - 1] = shape.dTop;
            if (Big_Digits(d.data(), dDigits) == 0) d[0] = 1;

            Digits q(xDigits), r(dDigits);
            Big_Divide(q.data(), r.data(), x.data(), xDigits, d.data(), dDigits);

            const test::Bn bx = BnFromDigits(x.data(), xDigits), bd = BnFromDigits(d.data(), dDigits);
            test::Bn bq = test::NewBn(), br = test::NewBn();
            ASSERT_EQ(BN_div(bq.get(), br.get(), bx.get(), bd.get(), ctx.get()), 1);
            ASSERT_EQ(q, BnDigits(bq.get(), xDigits)) << "round " << round;
            ASSERT_EQ(r, BnDigits(br.get(), dDigits)) << "round " << round;
        }
    }
}

TEST(BigMultiplyOpenSsl, MatchesBnMul) {
    test::BnCtx ctx(BN_CTX_new());
    DigitSource src(5);
    for (int round = 0; round < 500; ++round) {
        const size_t n = 1 + src.Below(kBigDigits);
        Digits x(n), y(n);
        for (BigDigit& v : x) v = src.Next();
        for (BigDigit& v : y) v = src.Next();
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
        const size_t eDigits = round % 10 == 0 ? dDigits : 1 + src.Below(4);
        Digits d(dDigits), x(dDigits), e(eDigits);
        for (BigDigit& v : d) v = src.Next();
        for (BigDigit& v : e) v = src.Next();
        for (BigDigit& v : x) v = src.Next();
        if (Big_Digits(d.data(), dDigits) == 0) d[0] = 3;
        const test::Bn bd = BnFromDigits(d.data(), dDigits);
        test::Bn bx = test::NewBn();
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

}  // namespace
}  // namespace ztkdm
