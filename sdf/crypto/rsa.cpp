#include "rsa.h"

#include <bit>

#include "crypto/bignum.h"
#include "crypto/constant_time.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// A prime field of the private record: 1024 bits.
constexpr size_t kPrimeDigits = sizeof(RSArefPrivateKey::prime[0]) / sizeof(BigDigit);

size_t BitLength(const BigDigit* x, size_t n) {
    const size_t digits = Big_Digits(x, n);
    if (digits == 0) return 0;
    return 32 * digits - static_cast<size_t>(std::countl_zero(x[digits - 1]));
}

// The checks both blocks share; the output length on success, 0 otherwise.
uint32_t OutputLength(const uint8_t* out, const uint32_t* outLen, const uint8_t* input,
                      uint32_t inputLength, const void* key, uint32_t bits) {
    if (out == nullptr || outLen == nullptr || key == nullptr) return 0;
    if (input == nullptr && inputLength != 0) return 0;
    if (bits == 0 || bits > RSAref_MAX_BITS) return 0;
    const uint32_t k = (bits + 7) / 8;
    return inputLength <= k ? k : 0;
}

// The input is usable when the modulus fits the bit count and the input's
// whole value lies below the modulus.
bool InputBelowModulus(const BigDigit* x, const BigDigit* n, uint32_t bits) {
    return BitLength(n, kBigDigits) <= bits && Big_Compare(x, n, kBigDigits) < 0;
}

// The private numbers of one block, and what is derived from them.
struct PrivateWork {
    BigDigit x[kBigDigits], n[kBigDigits], e[kBigDigits];
    BigDigit p[kBigDigits], q[kBigDigits], dP[kBigDigits], dQ[kBigDigits], qInv[kBigDigits];
    BigDigit xP[kBigDigits], xQ[kBigDigits], mP[kBigDigits], mQ[kBigDigits];
    BigDigit t[kBigDigits], h[kBigDigits];
    BigDigit m[kBigProductDigits];
    BigDigit check[kBigDigits], previous[kBigDigits];
};

// What is tested of a prime by branches, since no prime of a key differs in
// it: that it has digits, is odd and is not 1 (the top digit of a one-digit
// number). A record that fails is refused at once.
bool PrimeUsable(const BigDigit* p, size_t digits) {
    return digits != 0 && (p[0] & 1) != 0 && (digits > 1 || p[0] > 1);
}

// m = x^d mod n by the Chinese remainder theorem, each prime with its own
// digits, then m^e mod n compared with x. False only for a size the
// routines refuse (none of a usable record); *sound receives 1 when the
// record is well formed (p and q differ, dP, dQ and qInv below their
// primes) and m checks, else 0. Nothing here branches on what is private.
bool PrivateCrt(PrivateWork& w, size_t pDigits, size_t qDigits, BigDigit* sound) {
    const size_t nDigits = Big_Digits(w.n, kBigDigits);
    // mP = x^dP mod p, mQ = x^dQ mod q; an exponent below its prime has no
    // digit above the prime's.
    if (!Big_ModSecret(w.xP, w.x, nDigits, w.p, pDigits) ||
        !Big_ModSecret(w.xQ, w.x, nDigits, w.q, qDigits) ||
        !Big_ModExpSecret(w.mP, w.xP, w.dP, pDigits, w.p, pDigits) ||
        !Big_ModExpSecret(w.mQ, w.xQ, w.dQ, qDigits, w.q, qDigits))
        return false;

    // t = (mP - mQ) mod p. mQ is first reduced by p: with q > p it may
    // exceed p.
    if (!Big_ModSecret(w.t, w.mQ, qDigits, w.p, pDigits)) return false;
    Big_ModSubSecret(w.t, w.mP, w.t, w.p, pDigits);

    // h = qInv * t mod p; m = mQ + h * q, below p * q.
    if (!Big_ModMultiplySecret(w.h, w.qInv, w.t, w.p, pDigits)) return false;
    Big_Multiply(w.m, w.h, w.q, pDigits > qDigits ? pDigits : qDigits);
    Big_Add(w.m, w.m, w.mQ, kBigDigits);

    // A fault in one half would make m right modulo one prime only, and
    // m^e - x a multiple of the other: a result that does not check is
    // never given out. e and n are public; m is read over n's digits.
    if (!Big_ModExpSecretBase(w.check, w.m, w.e, kBigDigits, w.n, nDigits))
        return false;
    *sound = Big_BelowSecret(w.dP, w.p, kPrimeDigits) & Big_BelowSecret(w.dQ, w.q, kPrimeDigits) &
             Big_BelowSecret(w.qInv, w.p, kPrimeDigits) &
             (Big_EqualSecret(w.p, w.q, kPrimeDigits) ^ 1) &
             Big_BelowSecret(w.m, w.n, kBigDigits) & Big_EqualSecret(w.check, w.x, nDigits);
    return true;
}

}  // namespace

uint32_t RsaPublicBlock(uint8_t* out, uint32_t* outLen, const uint8_t* input,
                        uint32_t inputLength, const RSArefPublicKey* key) {
    const uint32_t k =
        OutputLength(out, outLen, input, inputLength, key, key != nullptr ? key->bits : 0);
    if (k == 0) return RSA_DATA_ERROR;

    struct {
        BigDigit x[kBigDigits], n[kBigDigits], e[kBigDigits], m[kBigDigits];
    } w{};
    Big_Decode(w.x, kBigDigits, input, inputLength);
    Big_Decode(w.n, kBigDigits, key->m, sizeof key->m);
    Big_Decode(w.e, kBigDigits, key->e, sizeof key->e);

    uint32_t rc = RSA_DATA_ERROR;
    if (InputBelowModulus(w.x, w.n, key->bits)) {
        const size_t nDigits = Big_Digits(w.n, kBigDigits);
        Big_ModExp(w.m, w.x, w.e, Big_Digits(w.e, kBigDigits), w.n, nDigits);
        Big_Encode(out, k, w.m, nDigits);
        *outLen = k;
        rc = 0;
    }
    SecureWipeObject(w);
    return rc;
}

uint32_t RsaPrivateBlock(uint8_t* out, uint32_t* outLen, const uint8_t* input,
                         uint32_t inputLength, const RSArefPrivateKey* key) {
    const uint32_t k =
        OutputLength(out, outLen, input, inputLength, key, key != nullptr ? key->bits : 0);
    if (k == 0) return RSA_DATA_ERROR;

    PrivateWork w{};
    Big_Decode(w.x, kBigDigits, input, inputLength);
    Big_Decode(w.n, kBigDigits, key->m, sizeof key->m);
    Big_Decode(w.e, kBigDigits, key->e, sizeof key->e);
    Big_Decode(w.p, kBigDigits, key->prime[0], sizeof key->prime[0]);
    Big_Decode(w.q, kBigDigits, key->prime[1], sizeof key->prime[1]);
    Big_Decode(w.dP, kBigDigits, key->pexp[0], sizeof key->pexp[0]);
    Big_Decode(w.dQ, kBigDigits, key->pexp[1], sizeof key->pexp[1]);
    Big_Decode(w.qInv, kBigDigits, key->coef, sizeof key->coef);
    const size_t pDigits = Big_Digits(w.p, kPrimeDigits);
    const size_t qDigits = Big_Digits(w.q, kPrimeDigits);

    uint32_t rc = RSA_DATA_ERROR;
    BigDigit sound = 0;
    if (PrimeUsable(w.p, pDigits) && PrimeUsable(w.q, qDigits) && (w.n[0] & 1) != 0 &&
        InputBelowModulus(w.x, w.n, key->bits) && PrivateCrt(w, pDigits, qDigits, &sound)) {
        // The outcome by masks too: out and *outLen take the result only
        // when it is sound, else they keep what they held.
        const uint32_t mask = ct::MaskOf(sound);
        Big_Decode(w.previous, kBigDigits, out, k);
        Big_SelectSecret(w.m, sound, w.m, w.previous, kBigDigits);
        Big_Encode(out, k, w.m, kBigDigits);
        *outLen = ct::Select(mask, k, *outLen);
        rc = ct::Select(mask, 0, RSA_DATA_ERROR);
    }
    SecureWipeObject(w);
    return rc;
}

uint32_t RSAPublicKeyEncrypt(SGD_HANDLE /*handle*/, const RSArefPublicKey* key,
                             const uint8_t* input, uint32_t inputLength, uint8_t* out,
                             uint32_t* outLen) {
    return RsaPublicBlock(out, outLen, input, inputLength, key);
}

uint32_t RSAPrivateKeyEncrypt(SGD_HANDLE /*handle*/, const RSArefPrivateKey* key,
                              const uint8_t* input, uint32_t inputLength, uint8_t* out,
                              uint32_t* outLen) {
    return RsaPrivateBlock(out, outLen, input, inputLength, key);
}

}  // namespace ztkdm
