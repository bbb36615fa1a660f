// The reduction constants that the older card generations take beside every
// 1024-bit RSA key a request carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdf.h"

namespace ztkdm {

inline constexpr size_t kRsaCardConstantLength = 136;

// floor(2^2067 / n) for a 1024-bit modulus n, as 34 little-endian 32-bit
// words, least significant first. Always 0; a zero modulus gives zeros.
uint32_t RsaCardConstantPublic(const RSArefPublicKey* key, uint8_t out[kRsaCardConstantLength]);

// floor(2^1043 / p) + floor(2^1043 / q) * 2^532 for the 512-bit primes of a
// 1024-bit key, as 136 little-endian bytes. Always 0; a zero prime gives
// zeros in its place.
uint32_t RsaCardConstantPrimes(const RSArefPrivateKey* key, uint8_t out[kRsaCardConstantLength]);

// True when both primes of the record are exactly 512 bits (the high 64
// bytes of each 128-byte field zero, the top bit of the low half set). The
// constants above and every 1024-bit request that carries the primes' low
// halves hold only for such a key; any other would reach the card wrong.
bool RsaPrimesAre512Bits(const RSArefPrivateKey& key);

}  // namespace ztkdm
