// Key records in the cards' own layouts.
#pragma once

#include <bit>
#include <cstdint>

#include "sdf.h"

static_assert(std::endian::native == std::endian::little,
              "the card records and frames are little-endian, as is every supported host");

namespace ztkdm {

// RSA keys of the 16-bit card family: a u16 bit count, then every number in
// the 16-bit-word layout within the field sizes of the API records.
struct Card16RsaPublicKey {
    uint16_t bits;
    uint8_t m[256];
    uint8_t e[256];
};

struct Card16RsaPrivateKey {
    uint16_t bits;
    uint8_t m[256];
    uint8_t e[256];
    uint8_t d[256];
    uint8_t prime[2][128];
    uint8_t pexp[2][128];
    uint8_t coef[128];
};

// An SM2 key pair as the card stores it: u32 bit count, D, x, y, each value
// in the 32-bit-word layout.
struct CardEccKeyPair {
    uint32_t bits;
    uint8_t D[32];
    uint8_t x[32];
    uint8_t y[32];
};

static_assert(sizeof(Card16RsaPublicKey) == 514);
static_assert(sizeof(Card16RsaPrivateKey) == 1410);
static_assert(sizeof(CardEccKeyPair) == 100);

}  // namespace ztkdm
