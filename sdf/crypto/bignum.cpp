#include "bignum.h"

#include <bit>

#include "crypto/bignum_core.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

using namespace bignum_core;

// Shifts by 0..31 bits; both work in place. ShiftLeft returns the bits
// shifted out of the top digit.
BigDigit ShiftLeft(BigDigit* out, const BigDigit* in, size_t n, unsigned shift) {
    if (shift == 0) {
        Copy(out, in, n);
        return 0;
    }
    BigDigit carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const BigDigit v = in[i];
        out[i] = (v << shift) | carry;
        carry = v >> (kDigitBits - shift);
    }
    return carry;
}

void ShiftRight(BigDigit* out, const BigDigit* in, size_t n, unsigned shift) {
    if (shift == 0) {
        Copy(out, in, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const BigDigit above = i + 1 < n ? in[i + 1] << (kDigitBits - shift) : 0;
        out[i] = (in[i] >> shift) | above;
    }
}

// A divisor prepared once for many divisions.
struct Divisor {
    BigDigit v[kBigProductDigits];   // shifted left until its top bit is set
    BigDigit vc[kBigProductDigits];  // 2^(32 dd) - v
    size_t dd;                       // significant digits
    unsigned shift;
    BigDigit inverse;                // floor((2^64 - 1) / top digit) - 2^32
};

// False for a zero divisor.
bool Prepare(Divisor& out, const BigDigit* d, size_t dDigits) {
    out.dd = Big_Digits(d, dDigits);
    if (out.dd == 0) return false;
    out.shift = static_cast<unsigned>(std::countl_zero(d[out.dd - 1]));
    ShiftLeft(out.v, d, out.dd, out.shift);
    Wide carry = 1;
    for (size_t i = 0; i < out.dd; ++i) {
        carry += static_cast<BigDigit>(~out.v[i]);
        out.vc[i] = Low(carry);
        carry >>= kDigitBits;
    }
    const BigDigit top = out.v[out.dd - 1];
    out.inverse = Low((static_cast<Wide>(~top) << kDigitBits | 0xFFFFFFFFu) / top);
    return true;
}

// floor((u1 2^32 + u0) / d) with its remainder, for u1 < d, d with its top
// bit set and inverse its reciprocal: the division by an invariant digit of
// Moeller and Granlund (IEEE Trans. Computers 60(2), 2011, algorithm 4),
// a product and two corrections instead of a hardware division.
inline BigDigit DivideTwoByOne(BigDigit u1, BigDigit u0, BigDigit d, BigDigit inverse,
                               BigDigit* remainder) {
    const Wide p = static_cast<Wide>(inverse) * u1 + (static_cast<Wide>(u1) << kDigitBits | u0);
    BigDigit q = High(p) + 1;
    BigDigit r = u0 - q * d;
    if (r > Low(p)) {
        --q;
        r += d;
    }
    if (r >= d) {
        ++q;
        r -= d;
    }
    *remainder = r;
    return q;
}

// Long division of w (xDigits digits and the overflow digit w[xDigits]) by
// the prepared divisor (w[xDigits..] below its shifted value v). Leaves the
// remainder in w[0..dd) with the digits above zero; stores the quotient
// digits 0..xDigits-dd in q when q is given.
//
// Each quotient digit is estimated from the top two digits of the running
// remainder and the top digit of v, then lowered while the estimate times
// the top two digits of v exceeds the top three of the remainder; that
// leaves it at most one too large, which the add-back step puts right.
void DivCore(BigDigit* q, BigDigit* w, size_t xDigits, const Divisor& d) {
    const size_t dd = d.dd;
    if (xDigits < dd) return;
    const BigDigit v1 = d.v[dd - 1];
    const BigDigit v2 = dd > 1 ? d.v[dd - 2] : 0;
    for (size_t j = xDigits - dd + 1; j-- > 0;) {
        const BigDigit top = w[j + dd];
        const BigDigit next = w[j + dd - 1];
        BigDigit k;
        Wide rhat;
        if (top >= v1) {  // top == v1: the digit is at most 2^32 - 1
            k = 0xFFFFFFFFu;
            rhat = static_cast<Wide>(next) + v1;
        } else {
            BigDigit r;
            k = DivideTwoByOne(top, next, v1, d.inverse, &r);
            rhat = r;
        }
        if (dd > 1) {
            const BigDigit w2 = w[j + dd - 2];
            while (rhat <= 0xFFFFFFFFu && static_cast<Wide>(k) * v2 > (rhat << kDigitBits | w2)) {
                --k;
                rhat += v1;
            }
        }
        // w[j..j+dd] -= k v, done as w + k (2^(32 dd) - v) - k 2^(32 dd): a
        // multiply-add keeps the carry chain short.
        const BigDigit carry = MulAdd(w + j, d.vc, dd, k);
        if (static_cast<Wide>(top) + carry < k) {  // one too large: add the divisor back
            --k;
            Big_Add(w + j, w + j, d.v, dd);
        }
        w[j + dd] = 0;
        if (q != nullptr) q[j] = k;
    }
}

struct DivideWork {
    Divisor divisor;
    BigDigit w[kBigProductDigits + 1];
};

// Big_Divide and Big_Mod; q may be null.
void Divide(BigDigit* q, BigDigit* r, const BigDigit* x, size_t xDigits, const BigDigit* d,
            size_t dDigits) {
    if (xDigits > kBigProductDigits || dDigits > kBigProductDigits) return;
    DivideWork work{};
    if (Prepare(work.divisor, d, dDigits)) {
        const Divisor& v = work.divisor;
        work.w[xDigits] = ShiftLeft(work.w, x, xDigits, v.shift);
        // x and d are fully read: q and r may lie over them from here on.
        if (q != nullptr) Big_Zero(q, xDigits);
        DivCore(q, work.w, xDigits, v);
        Big_Zero(r, dDigits);
        ShiftRight(r, work.w, v.dd, v.shift);
    }
    SecureWipeObject(work);
}

// Scratch of the exponentiation: the prepared modulus, the powers x, x^2,
// x^3, the running power and one double-length product.
struct ExpWork {
    Divisor modulus;
    BigDigit power[4][kBigDigits];
    BigDigit t[kBigDigits];
    BigDigit w[kBigProductDigits + 1];
};

// out = w mod the modulus, w holding a product of 2 dd digits; out may be
// any of the dd-digit numbers of the work area.
void ReduceProduct(ExpWork& work, BigDigit* out) {
    const Divisor& m = work.modulus;
    const size_t n = 2 * m.dd;
    work.w[n] = ShiftLeft(work.w, work.w, n, m.shift);
    DivCore(nullptr, work.w, n, m);
    ShiftRight(out, work.w, m.dd, m.shift);
}

void ModSquare(ExpWork& work, BigDigit* x) {
    SquareCore(work.w, x, work.modulus.dd);
    ReduceProduct(work, x);
}

void ModMultiply(ExpWork& work, BigDigit* x, const BigDigit* y) {
    MulCore(work.w, x, work.modulus.dd, y, work.modulus.dd);
    ReduceProduct(work, x);
}

}  // namespace

void Big_Decode(BigDigit* out, size_t digits, const uint8_t* bytes, size_t length) {
    size_t pos = length;
    for (size_t i = 0; i < digits; ++i) {
        BigDigit v = 0;
        for (unsigned b = 0; b < kDigitBits && pos > 0; b += 8)
            v |= static_cast<BigDigit>(bytes[--pos]) << b;
        out[i] = v;
    }
}

void Big_Encode(uint8_t* out, size_t length, const BigDigit* digits, size_t count) {
    size_t pos = length;
    for (size_t i = 0; i < count && pos > 0; ++i) {
        BigDigit v = digits[i];
        for (unsigned b = 0; b < 4 && pos > 0; ++b) {
            out[--pos] = static_cast<uint8_t>(v);
            v >>= 8;
        }
    }
    while (pos > 0) out[--pos] = 0;
}

void Big_Zero(BigDigit* x, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] = 0;
}

BigDigit Big_Add(BigDigit* r, const BigDigit* x, const BigDigit* y, size_t n) {
    Wide carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const Wide t = static_cast<Wide>(x[i]) + y[i] + carry;
        r[i] = Low(t);
        carry = t >> kDigitBits;
    }
    return Low(carry);
}

BigDigit Big_Sub(BigDigit* r, const BigDigit* x, const BigDigit* y, size_t n) {
    // The borrow is the sign of the wide difference: no branch on the digits.
    Wide borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        const Wide t = static_cast<Wide>(x[i]) - y[i] - borrow;
        r[i] = Low(t);
        borrow = t >> 63;
    }
    return Low(borrow);
}

int Big_Compare(const BigDigit* x, const BigDigit* y, size_t n) {
    while (n-- > 0) {
        if (x[n] > y[n]) return 1;
        if (x[n] < y[n]) return -1;
    }
    return 0;
}

size_t Big_Digits(const BigDigit* x, size_t n) {
    while (n > 0 && x[n - 1] == 0) --n;
    return n;
}

void Big_DigitDiv(BigDigit* out, const BigDigit w[2], BigDigit v) {
    if (v == 0 || w[1] >= v) {
        *out = 0xFFFFFFFFu;
        return;
    }
    *out = Low((static_cast<Wide>(w[1]) << kDigitBits | w[0]) / v);
}

void Big_Multiply(BigDigit* r, const BigDigit* x, const BigDigit* y, size_t n) {
    if (n > kBigDigits) return;
    // Every digit takes part, zero or not: the time depends on n alone.
    BigDigit t[kBigProductDigits];
    MulCore(t, x, n, y, n);
    Copy(r, t, 2 * n);
    SecureWipeObject(t);
}

void Big_Divide(BigDigit* q, BigDigit* r, const BigDigit* x, size_t xDigits, const BigDigit* d,
                size_t dDigits) {
    Divide(q, r, x, xDigits, d, dDigits);
}

void Big_Mod(BigDigit* r, const BigDigit* x, size_t xDigits, const BigDigit* d, size_t dDigits) {
    Divide(nullptr, r, x, xDigits, d, dDigits);
}

void Big_ModMultiply(BigDigit* r, const BigDigit* x, const BigDigit* y, const BigDigit* d,
                     size_t n) {
    if (n > kBigDigits) return;
    BigDigit product[kBigProductDigits];
    Big_Multiply(product, x, y, n);
    Big_Mod(r, product, 2 * n, d, n);
    SecureWipeObject(product);
}

void Big_ModExp(BigDigit* r, const BigDigit* x, const BigDigit* e, size_t eDigits,
                const BigDigit* d, size_t dDigits) {
    if (dDigits > kBigDigits) return;
    ExpWork work{};
    if (!Prepare(work.modulus, d, dDigits)) return;
    const size_t dd = work.modulus.dd;

    // x, x^2 and x^3 mod d, each over dd digits.
    work.w[dDigits] = ShiftLeft(work.w, x, dDigits, work.modulus.shift);
    DivCore(nullptr, work.w, dDigits, work.modulus);
    ShiftRight(work.power[1], work.w, dd, work.modulus.shift);
    Copy(work.power[2], work.power[1], dd);
    ModSquare(work, work.power[2]);
    Copy(work.power[3], work.power[2], dd);
    ModMultiply(work, work.power[3], work.power[1]);

    // Two exponent bits at a time from the top; leading zero pairs of the
    // top digit are skipped.
    work.t[0] = 1;
    const size_t k = Big_Digits(e, eDigits);
    for (size_t i = k; i-- > 0;) {
        BigDigit bits = e[i];
        unsigned pairs = kDigitBits / 2;
        if (i + 1 == k) {
            while ((bits & 0xC0000000u) == 0) {
                bits <<= 2;
                --pairs;
            }
        }
        for (; pairs > 0; --pairs, bits <<= 2) {
            const unsigned s = bits >> 30;
            ModSquare(work, work.t);
            ModSquare(work, work.t);
            if (s != 0) ModMultiply(work, work.t, work.power[s]);
        }
    }

    Big_Zero(r, dDigits);
    Copy(r, work.t, dd);
    SecureWipeObject(work);
}

}  // namespace ztkdm
