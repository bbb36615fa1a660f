// The digit loops that the big-number routines of bignum.cpp and
// bignum_secret.cpp share. Internal to those two files. Their loops run over
// the digit counts they are given, whatever the digits hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"

namespace ztkdm::bignum_core {

// Digit products and two-digit dividends.
using Wide = uint64_t;

constexpr unsigned kDigitBits = 32;

inline BigDigit Low(Wide v) { return static_cast<BigDigit>(v); }
inline BigDigit High(Wide v) { return static_cast<BigDigit>(v >> kDigitBits); }

inline void Copy(BigDigit* out, const BigDigit* in, size_t n) {
    if (out == in) return;
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

// r[0..n) += x[0..n) * k; returns the carry digit for r[n]. Four digits a
// step: their products are formed independently and only the carries run
// in a chain, which more than halves the time per digit on x86.
inline BigDigit MulAdd(BigDigit* r, const BigDigit* x, size_t n, BigDigit k) {
    // Every sum stays below 2^64: (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1.
    Wide carry = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Wide t0 = static_cast<Wide>(x[i]) * k + r[i];
        Wide t1 = static_cast<Wide>(x[i + 1]) * k + r[i + 1];
        Wide t2 = static_cast<Wide>(x[i + 2]) * k + r[i + 2];
        Wide t3 = static_cast<Wide>(x[i + 3]) * k + r[i + 3];
        t0 += carry;
        r[i] = Low(t0);
        t1 += t0 >> kDigitBits;
        r[i + 1] = Low(t1);
        t2 += t1 >> kDigitBits;
        r[i + 2] = Low(t2);
        t3 += t2 >> kDigitBits;
        r[i + 3] = Low(t3);
        carry = t3 >> kDigitBits;
    }
    for (; i < n; ++i) {
        const Wide t = static_cast<Wide>(x[i]) * k + r[i] + carry;
        r[i] = Low(t);
        carry = t >> kDigitBits;
    }
    return Low(carry);
}

// r = x * y over xn and yn digits into xn + yn digits; r overlaps neither.
inline void MulCore(BigDigit* r, const BigDigit* x, size_t xn, const BigDigit* y, size_t yn) {
    Big_Zero(r, xn + yn);
    for (size_t i = 0; i < xn; ++i) r[i + yn] = MulAdd(r + i, y, yn, x[i]);
}

// r = x * x into 2n digits: the products above the diagonal once, doubled,
// then the squares of the digits; r does not overlap x.
inline void SquareCore(BigDigit* r, const BigDigit* x, size_t n) {
    Big_Zero(r, 2 * n);
    for (size_t i = 0; i + 1 < n; ++i)
        r[i + n] = MulAdd(r + 2 * i + 1, x + i + 1, n - i - 1, x[i]);
    Wide carry = 0;
    BigDigit out = 0;  // the bit shifted out of the digit below
    for (size_t i = 0; i < n; ++i) {
        const Wide square = static_cast<Wide>(x[i]) * x[i];
        const BigDigit lo = r[2 * i], hi = r[2 * i + 1];
        const BigDigit lo2 = (lo << 1) | out;
        const BigDigit hi2 = (hi << 1) | (lo >> 31);
        out = hi >> 31;
        Wide t = static_cast<Wide>(lo2) + Low(square) + carry;
        r[2 * i] = Low(t);
        t = static_cast<Wide>(hi2) + High(square) + (t >> kDigitBits);
        r[2 * i + 1] = Low(t);
        carry = t >> kDigitBits;
    }
}

}  // namespace ztkdm::bignum_core
