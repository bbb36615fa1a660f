// Fixed-size unsigned big numbers: arrays of 32-bit digits, least
// significant digit first. Every digit count is passed explicitly; digits
// above a count are neither read nor written. Nothing allocates, nothing is
// kept between calls, and every routine is reentrant. A result may be
// written over one of the operands (never a quotient over its remainder).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztkdm {

using BigDigit = uint32_t;

// A number of the RSA blocks: 2048 bits and one spare digit.
inline constexpr size_t kBigDigits = 65;
// A product of two such numbers.
inline constexpr size_t kBigProductDigits = 2 * kBigDigits;

// Digits from a big-endian byte string, four bytes per digit from the end of
// the string; stops when the digits or the bytes run out, the remaining
// digits are zero (bytes beyond the digits are ignored).
void Big_Decode(BigDigit* out, size_t digits, const uint8_t* bytes, size_t length);

// The digits as exactly `length` big-endian bytes, written from the end;
// leading bytes beyond the digits are zero, digits that do not fit are
// dropped.
void Big_Encode(uint8_t* out, size_t length, const BigDigit* digits, size_t count);

void Big_Zero(BigDigit* x, size_t count);

// r = x + y over n digits; the carry out (0 or 1).
BigDigit Big_Add(BigDigit* r, const BigDigit* x, const BigDigit* y, size_t n);

// r = x - y over n digits; the borrow out (0 or 1).
BigDigit Big_Sub(BigDigit* r, const BigDigit* x, const BigDigit* y, size_t n);

// Big_Add and Big_Sub have no branch on the digits' values.

// 1 if x > y, -1 if x < y, 0 if equal, over n digits.
int Big_Compare(const BigDigit* x, const BigDigit* y, size_t n);

// Index of the highest nonzero digit plus one; 0 for zero.
size_t Big_Digits(const BigDigit* x, size_t n);

// *out = floor((w[1] * 2^32 + w[0]) / v); requires w[1] < v and the top bit
// of v set. Outside that (the quotient does not fit a digit, or v = 0) the
// saturated digit 0xFFFFFFFF.
void Big_DigitDiv(BigDigit* out, const BigDigit w[2], BigDigit v);

// r = x * y in 2n digits; n at most kBigDigits (otherwise nothing is written).
// Every digit takes part: the time depends on n only.
void Big_Multiply(BigDigit* r, const BigDigit* x, const BigDigit* y, size_t n);

// q = floor(x / d) in xDigits digits, r = x mod d in dDigits digits. A
// divisor of value 0, or a count above kBigProductDigits, returns at once
// and leaves q and r unwritten.
void Big_Divide(BigDigit* q, BigDigit* r, const BigDigit* x, size_t xDigits, const BigDigit* d,
                size_t dDigits);

// r = x mod d in dDigits digits; unwritten under the conditions of Big_Divide.
void Big_Mod(BigDigit* r, const BigDigit* x, size_t xDigits, const BigDigit* d, size_t dDigits);

// r = x * y mod d, all in n digits; n at most kBigDigits, d nonzero
// (otherwise nothing is written).
void Big_ModMultiply(BigDigit* r, const BigDigit* x, const BigDigit* y, const BigDigit* d,
                     size_t n);

// r = x^e mod d in dDigits digits, x read in dDigits digits (meant to be
// below d; a larger x is reduced first). A zero exponent gives 1, not
// reduced by d. A zero d or dDigits above kBigDigits leaves r unwritten.
void Big_ModExp(BigDigit* r, const BigDigit* x, const BigDigit* e, size_t eDigits,
                const BigDigit* d, size_t dDigits);

// The same results for private numbers, in constant time: no branch and no
// memory address depends on a digit's value, only on the digit counts (and
// where said, on whether the modulus is zero, even or 1: a prime is none of
// these). Each returns false, leaving r unwritten, where its counterpart
// above leaves r unwritten, and true otherwise.

// Big_Mod: r = x mod d in dDigits digits, d read in dDigits digits.
[[nodiscard]] bool Big_ModSecret(BigDigit* r, const BigDigit* x, size_t xDigits,
                                 const BigDigit* d, size_t dDigits);

// Big_ModMultiply: r = x * y mod d, all in n digits.
[[nodiscard]] bool Big_ModMultiplySecret(BigDigit* r, const BigDigit* x, const BigDigit* y,
                                         const BigDigit* d, size_t n);

// r = (x - y) mod d in n digits, for x and y below d.
void Big_ModSubSecret(BigDigit* r, const BigDigit* x, const BigDigit* y, const BigDigit* d,
                      size_t n);

// Big_ModExp for a private base or exponent: Montgomery products over the
// modulus's significant digits (their count is the one value of d that
// steers the time), the exponent read four bits at a time over all eDigits
// digits (the caller's count, whatever the digits hold) with one product for
// every window, the power for it picked from a table of 16 by masks. An even
// modulus or 1 takes Big_ModExp.
[[nodiscard]] bool Big_ModExpSecret(BigDigit* r, const BigDigit* x, const BigDigit* e,
                                    size_t eDigits, const BigDigit* d, size_t dDigits);

// Big_ModExp for a private base with a public exponent and modulus (the
// check of a private result): Montgomery products, a squaring for every bit
// of e below its top and a product for every bit set. The time depends on e
// and d, never on x. An even modulus or 1 takes Big_ModExp.
[[nodiscard]] bool Big_ModExpSecretBase(BigDigit* r, const BigDigit* x, const BigDigit* e,
                                        size_t eDigits, const BigDigit* d, size_t dDigits);

// Comparisons and a selection whose results are private: 1 or 0, never a
// branch.
// 1 if x < y over n digits, else 0.
BigDigit Big_BelowSecret(const BigDigit* x, const BigDigit* y, size_t n);
// 1 if x = y over n digits, else 0.
BigDigit Big_EqualSecret(const BigDigit* x, const BigDigit* y, size_t n);
// r = a where bit is 1, b where it is 0, over n digits; r may be a or b.
void Big_SelectSecret(BigDigit* r, BigDigit bit, const BigDigit* a, const BigDigit* b, size_t n);

}  // namespace ztkdm
