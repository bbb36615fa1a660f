// The constant-time operations of bignum.h, for private numbers: reductions
// that shift a number in bit by bit and take the modulus off by mask, and
// exponentiations of Montgomery products, with a fixed window for a private
// exponent and bit by bit for a public one. Loops run over digit and bit
// counts (and a public exponent's bits); private values only ever meet
// masks.
#include <bit>

#include "crypto/bignum.h"
#include "crypto/bignum_core.h"
#include "crypto/constant_time.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

using namespace bignum_core;

constexpr BigDigit kZeroDigits[kBigProductDigits] = {};

using ct::IsZero;
using ct::MaskOf;

// r = a where mask is all ones, b where it is zero, over n digits.
void Select(BigDigit* r, BigDigit mask, const BigDigit* a, const BigDigit* b, size_t n) {
    for (size_t i = 0; i < n; ++i) r[i] = ct::Select(mask, a[i], b[i]);
}

// r = t mod m for t below 2m, given as n digits and the bit `top` above
// them: t - m unless that borrows with no top bit. r may be t; scratch holds
// n digits.
void SubtractOnce(BigDigit* r, const BigDigit* t, BigDigit top, const BigDigit* m, size_t n,
                  BigDigit* scratch) {
    const BigDigit borrow = Big_Sub(scratch, t, m, n);
    Select(r, MaskOf(top | (borrow ^ 1)), scratch, t, n);
}

// t = (t 2^bits + x mod 2^bits) mod m, for t below m (n digits): the bits of
// x from bit `bits` - 1 down, shifted in one at a time, each step's double
// (below 2m) brought below m as SubtractOnce does, with the subtraction in
// the shift's pass. scratch holds n digits.
void ShiftIn(BigDigit* t, const BigDigit* x, size_t bits, const BigDigit* m, size_t n,
             BigDigit* scratch) {
    for (size_t b = bits; b-- > 0;) {
        BigDigit carry = (x[b / kDigitBits] >> (b % kDigitBits)) & 1;
        Wide borrow = 0;
        for (size_t i = 0; i < n; ++i) {
            const BigDigit v = t[i];
            const BigDigit doubled = v << 1 | carry;
            carry = v >> (kDigitBits - 1);
            t[i] = doubled;
            const Wide difference = static_cast<Wide>(doubled) - m[i] - borrow;
            scratch[i] = Low(difference);
            borrow = difference >> 63;
        }
        Select(t, MaskOf(carry | (Low(borrow) ^ 1)), scratch, t, n);
    }
}

// Montgomery products modulo an odd m of n significant digits, R = 2^(32 n).
struct Montgomery {
    const BigDigit* m;
    size_t n;
    BigDigit inverse;  // -m^-1 mod 2^32
    BigDigit product[kBigProductDigits];
    BigDigit scratch[kBigDigits];
};

// -m0^-1 mod 2^32 for an odd m0: each Newton step doubles the correct low
// bits, of which m0 itself has three.
BigDigit NegatedInverse(BigDigit m0) {
    BigDigit inverse = m0;
    for (int i = 0; i < 4; ++i) inverse *= 2 - m0 * inverse;
    return 0u - inverse;
}

// out = product R^-1 mod m, the product (2n digits) below m R. Each step
// clears the lowest digit left with a multiple of m; the carry out of the
// top is kept apart and added one digit higher in the next step.
void Reduce(Montgomery& w, BigDigit* out) {
    BigDigit* t = w.product;
    const size_t n = w.n;
    BigDigit high = 0;
    for (size_t i = 0; i < n; ++i) {
        const Wide s = static_cast<Wide>(t[i + n]) + MulAdd(t + i, w.m, n, t[i] * w.inverse) + high;
        t[i + n] = Low(s);
        high = High(s);
    }
    SubtractOnce(out, t + n, high, w.m, n, w.scratch);
}

void MontMultiply(Montgomery& w, BigDigit* out, const BigDigit* a, const BigDigit* b) {
    MulCore(w.product, a, w.n, b, w.n);
    Reduce(w, out);
}

void MontSquare(Montgomery& w, BigDigit* x) {
    SquareCore(w.product, x, w.n);
    Reduce(w, x);
}

// out = x R^-1 mod m for x below m R given in n digits.
void MontReduceOne(Montgomery& w, BigDigit* out, const BigDigit* x) {
    Copy(w.product, x, w.n);
    Big_Zero(w.product + w.n, w.n);
    Reduce(w, out);
}

// What both exponentiations start from: the Montgomery context of m, R^2
// mod m, the base x R mod m and the power so far.
struct MontExp {
    Montgomery mont;
    BigDigit rr[kBigDigits];  // R^2 mod m
    BigDigit base[kBigDigits];
    BigDigit acc[kBigDigits];
};

// The frame of both exponentiations: a zero d or more than kBigDigits
// digits refused, an even d or 1 left to Big_ModExp, else `exp` run on a
// context over d's significant digits, with x (below R) in base; exp finds
// rr and leaves the power, times R, in acc, from which r is written.
template <typename Work, typename Exp>
bool MontgomeryModExp(BigDigit* r, const BigDigit* x, const BigDigit* e, size_t eDigits,
                      const BigDigit* d, size_t dDigits, Exp exp) {
    if (dDigits > kBigDigits) return false;
    const size_t n = Big_Digits(d, dDigits);
    if (n == 0) return false;
    if ((d[0] & 1) == 0 || (n == 1 && d[0] == 1)) {
        Big_ModExp(r, x, e, eDigits, d, dDigits);
        return true;
    }
    Work w{};
    Montgomery& mont = w.mont;
    mont.m = d;
    mont.n = n;
    mont.inverse = NegatedInverse(d[0]);
    // x below R when given in n digits (a Montgomery product reduces it),
    // else shifted in below m first.
    if (dDigits == n) {
        Copy(w.base, x, n);
    } else {
        ShiftIn(w.base, x, kDigitBits * dDigits, d, n, mont.scratch);
    }
    exp(w);
    MontReduceOne(mont, w.acc, w.acc);
    Big_Zero(r, dDigits);
    Copy(r, w.acc, n);
    SecureWipeObject(w);
    return true;
}

constexpr unsigned kWindowBits = 4;
constexpr unsigned kTableSize = 1u << kWindowBits;
constexpr size_t kWindowsPerDigit = kDigitBits / kWindowBits;

struct ExpWork : MontExp {
    BigDigit table[kTableSize][kBigDigits];  // x^k R mod m
    BigDigit pick[kBigDigits];
};

// Window w of the exponent (bits 4w .. 4w + 3).
BigDigit Window(const BigDigit* e, size_t w) {
    return (e[w / kWindowsPerDigit] >> (kWindowBits * (w % kWindowsPerDigit))) & (kTableSize - 1);
}

// out = table[index], every entry read.
void Pick(BigDigit* out, const BigDigit (*table)[kBigDigits], BigDigit index, size_t n) {
    Big_Zero(out, n);
    for (BigDigit k = 0; k < kTableSize; ++k) {
        const BigDigit mask = MaskOf(IsZero(k ^ index));
        for (size_t i = 0; i < n; ++i) out[i] |= table[k][i] & mask;
    }
}

}  // namespace

bool Big_ModSecret(BigDigit* r, const BigDigit* x, size_t xDigits, const BigDigit* d,
                   size_t dDigits) {
    if (xDigits > kBigProductDigits || dDigits > kBigProductDigits) return false;
    if (Big_Digits(d, dDigits) == 0) return false;
    struct {
        BigDigit t[kBigProductDigits], scratch[kBigProductDigits];
    } w{};
    ShiftIn(w.t, x, kDigitBits * xDigits, d, dDigits, w.scratch);
    Copy(r, w.t, dDigits);
    SecureWipeObject(w);
    return true;
}

bool Big_ModMultiplySecret(BigDigit* r, const BigDigit* x, const BigDigit* y, const BigDigit* d,
                           size_t n) {
    if (n > kBigDigits || Big_Digits(d, n) == 0) return false;
    struct {
        BigDigit product[kBigProductDigits], t[kBigDigits], scratch[kBigDigits];
    } w{};
    MulCore(w.product, x, n, y, n);
    ShiftIn(w.t, w.product, 2 * kDigitBits * n, d, n, w.scratch);
    Copy(r, w.t, n);
    SecureWipeObject(w);
    return true;
}

void Big_ModSubSecret(BigDigit* r, const BigDigit* x, const BigDigit* y, const BigDigit* d,
                      size_t n) {
    const BigDigit mask = MaskOf(Big_Sub(r, x, y, n));
    Wide carry = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += static_cast<Wide>(r[i]) + (d[i] & mask);
        r[i] = Low(carry);
        carry >>= kDigitBits;
    }
}

BigDigit Big_BelowSecret(const BigDigit* x, const BigDigit* y, size_t n) {
    Wide borrow = 0;
    for (size_t i = 0; i < n; ++i) borrow = (static_cast<Wide>(x[i]) - y[i] - borrow) >> 63;
    return Low(borrow);
}

BigDigit Big_EqualSecret(const BigDigit* x, const BigDigit* y, size_t n) {
    BigDigit differ = 0;
    for (size_t i = 0; i < n; ++i) differ |= x[i] ^ y[i];
    return IsZero(differ);
}

void Big_SelectSecret(BigDigit* r, BigDigit bit, const BigDigit* a, const BigDigit* b, size_t n) {
    Select(r, MaskOf(bit), a, b, n);
}

bool Big_ModExpSecret(BigDigit* r, const BigDigit* x, const BigDigit* e, size_t eDigits,
                      const BigDigit* d, size_t dDigits) {
    return MontgomeryModExp<ExpWork>(r, x, e, eDigits, d, dDigits, [&](ExpWork& w) {
        Montgomery& mont = w.mont;
        const size_t n = mont.n;
        // R^2 mod m: from 2^(bit length of m - 1), below m, doubled up to
        // 2^(64 n).
        const size_t top = kDigitBits * n - static_cast<size_t>(std::countl_zero(d[n - 1])) - 1;
        w.rr[top / kDigitBits] = BigDigit{1} << (top % kDigitBits);
        ShiftIn(w.rr, kZeroDigits, 2 * kDigitBits * n - top, d, n, mont.scratch);

        MontReduceOne(mont, w.table[0], w.rr);  // R mod m: the 1
        MontMultiply(mont, w.table[1], w.base, w.rr);
        for (unsigned k = 2; k < kTableSize; ++k)
            MontMultiply(mont, w.table[k], w.table[k - 1], w.table[1]);

        // Four squarings and one product for every window from the top, over
        // every digit of the exponent the caller gives.
        size_t windows = kWindowsPerDigit * eDigits;
        if (windows == 0) {
            Copy(w.acc, w.table[0], n);
        } else {
            Pick(w.acc, w.table, Window(e, --windows), n);
        }
        while (windows-- > 0) {
            for (unsigned s = 0; s < kWindowBits; ++s) MontSquare(mont, w.acc);
            Pick(w.pick, w.table, Window(e, windows), n);
            MontMultiply(mont, w.acc, w.acc, w.pick);
        }
    });
}

bool Big_ModExpSecretBase(BigDigit* r, const BigDigit* x, const BigDigit* e, size_t eDigits,
                          const BigDigit* d, size_t dDigits) {
    return MontgomeryModExp<MontExp>(r, x, e, eDigits, d, dDigits, [&](MontExp& w) {
        Montgomery& mont = w.mont;
        const size_t n = mont.n;
        // R^2 mod m by ordinary division, m being public: (R mod m)^2.
        BigDigit power[kBigDigits + 1] = {};
        power[n] = 1;
        Big_Mod(w.rr, power, n + 1, d, n);
        Big_ModMultiply(w.rr, w.rr, w.rr, d, n);

        // A squaring for every bit of e below its top, a product for every
        // bit set; only e steers.
        const size_t eTop = Big_Digits(e, eDigits);
        if (eTop == 0) {
            MontReduceOne(mont, w.acc, w.rr);  // R mod m: the 1
            return;
        }
        MontMultiply(mont, w.base, w.base, w.rr);
        Copy(w.acc, w.base, n);  // the top bit
        const size_t bits =
            kDigitBits * eTop - static_cast<size_t>(std::countl_zero(e[eTop - 1]));
        for (size_t b = bits - 1; b-- > 0;) {
            MontSquare(mont, w.acc);
            if ((e[b / kDigitBits] >> (b % kDigitBits)) & 1)
                MontMultiply(mont, w.acc, w.acc, w.base);
        }
    });
}

}  // namespace ztkdm
