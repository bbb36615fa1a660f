#include "rsa_card_constants.h"

#include <cstring>

#include "crypto/bignum.h"
#include "runtime/bytes.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr size_t kConstantWords = kRsaCardConstantLength / 4;  // 34
constexpr size_t kPrimeDigits = sizeof(RSArefPrivateKey::prime[0]) / sizeof(BigDigit);

// 2^(32 * digit + 19) in `digits` digits.
void PowerOfTwo(BigDigit* x, size_t digits, size_t digit) {
    Big_Zero(x, digits);
    x[digit] = 0x00080000u;
}

}  // namespace

uint32_t RsaCardConstantPublic(const RSArefPublicKey* key, uint8_t out[kRsaCardConstantLength]) {
    if (out == nullptr) return 0;
    std::memset(out, 0, kRsaCardConstantLength);
    if (key == nullptr) return 0;

    struct {
        BigDigit n[kBigDigits], dividend[kBigDigits], quotient[kBigDigits], remainder[kBigDigits];
    } w{};
    Big_Decode(w.n, kBigDigits, key->m, sizeof key->m);
    PowerOfTwo(w.dividend, kBigDigits, 64);  // 2^2067
    Big_Divide(w.quotient, w.remainder, w.dividend, kBigDigits, w.n,
               Big_Digits(w.n, kBigDigits));
    for (size_t i = 0; i < kConstantWords; ++i) StoreLe32(out + 4 * i, w.quotient[i]);
    SecureWipeObject(w);
    return 0;
}

uint32_t RsaCardConstantPrimes(const RSArefPrivateKey* key, uint8_t out[kRsaCardConstantLength]) {
    if (out == nullptr) return 0;
    std::memset(out, 0, kRsaCardConstantLength);
    if (key == nullptr) return 0;

    constexpr size_t kDividendDigits = 34;
    struct {
        BigDigit p[kBigDigits], q[kBigDigits], dividend[kDividendDigits];
        BigDigit q1[kDividendDigits], q2[kDividendDigits], remainder[kBigDigits];
        uint8_t q1Bytes[4 * kDividendDigits];
    } w{};
    Big_Decode(w.p, kBigDigits, key->prime[0], sizeof key->prime[0]);
    Big_Decode(w.q, kBigDigits, key->prime[1], sizeof key->prime[1]);
    PowerOfTwo(w.dividend, kDividendDigits, 32);  // 2^1043
    Big_Divide(w.q1, w.remainder, w.dividend, kDividendDigits, w.p,
               Big_Digits(w.p, kPrimeDigits));
    Big_Divide(w.q2, w.remainder, w.dividend, kDividendDigits, w.q,
               Big_Digits(w.q, kPrimeDigits));

    // Q1 takes bits 0..535 (bytes 0..66; byte 67 stays zero).
    for (size_t i = 0; i < kDividendDigits; ++i) StoreLe32(w.q1Bytes + 4 * i, w.q1[i]);
    std::memcpy(out, w.q1Bytes, 67);

    // Q2 from bit 532: word 16 gets g0 * 2^20 added, words 17..33 the rest.
    const BigDigit* g = w.q2;
    StoreLe32(out + 64, LoadLe32(out + 64) + (g[0] << 20));
    for (size_t i = 0; i < 16; ++i) StoreLe32(out + 4 * (17 + i), (g[i] >> 12) | (g[i + 1] << 20));
    StoreLe32(out + 4 * 33, g[16] >> 12);
    SecureWipeObject(w);
    return 0;
}

bool RsaPrimesAre512Bits(const RSArefPrivateKey& key) {
    constexpr size_t kHigh = sizeof key.prime[0] - 64;
    for (const uint8_t* prime : key.prime) {
        for (size_t i = 0; i < kHigh; ++i)
            if (prime[i] != 0) return false;
        if (prime[kHigh] < 0x80) return false;
    }
    return true;
}

}  // namespace ztkdm
