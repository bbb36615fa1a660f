// Conversions between the GM/T 0018 key records (big-endian numbers,
// right-aligned in their fields) and the operand layouts of the card
// families:
//  - byte-reversed: the field's bytes in reverse order;
//  - 32-bit-word: each 4-byte group of the field reversed in place;
//  - 16-bit-word: 4-byte groups counted from the field's end, group
//    g0 g1 g2 g3 stored as g1 g0 g3 g2 (upper 16-bit half first, each half
//    little-endian), least significant group first.
// Destinations come first; source and destination never overlap except in
// SwapBytes16InPlace. Nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "card_records.h"
#include "sdf.h"

namespace ztkdm {

// 1 when the exponent fits its last four bytes (record bytes 260..511 all
// zero), else 0.
uint32_t RsaExponentIsShort(const RSArefPublicKey* key);
// The last four exponent bytes as a big-endian number.
uint32_t RsaShortExponent(const RSArefPublicKey* key);

// Swaps each byte pair; SDR_NOTSUPPORT (nothing written) for an odd length.
uint32_t SwapBytes16(uint8_t* dst, const uint8_t* src, size_t length);
uint32_t SwapBytes16InPlace(uint8_t* buffer, size_t length);
// Reverses each 4-byte group; SDR_NOTSUPPORT for a length not a multiple of 4.
uint32_t SwapBytes32(uint8_t* dst, const uint8_t* src, size_t length);
// dst[i] = src[length - 1 - i].
uint32_t ReverseBytes(uint8_t* dst, const uint8_t* src, size_t length);
// The count least significant bytes of a right-aligned big-endian field,
// least significant first; positions beyond the field are zero.
void ReverseTail(uint8_t* dst, const uint8_t* src, size_t srcLength, size_t count);

uint32_t RsaPublicKeyReverse(RSArefPublicKey* dst, const RSArefPublicKey* src);
uint32_t RsaPrivateKeyReverse(RSArefPrivateKey* dst, const RSArefPrivateKey* src);
uint32_t RsaPublicKeySwap32(RSArefPublicKey* dst, const RSArefPublicKey* src);
uint32_t RsaPrivateKeySwap32(RSArefPrivateKey* dst, const RSArefPrivateKey* src);
uint32_t EccPublicKeySwap32(ECCrefPublicKey* dst, const ECCrefPublicKey* src);
uint32_t EccPrivateKeySwap32(ECCrefPrivateKey* dst, const ECCrefPrivateKey* src);

uint32_t EccKeyPairFromCard(ECCrefPublicKey* pub, ECCrefPrivateKey* priv,
                            const CardEccKeyPair* card);
// 0xFFFFFFFF (nothing written) when the two bit counts differ.
uint32_t EccKeyPairToCard(const ECCrefPublicKey* pub, const ECCrefPrivateKey* priv,
                          CardEccKeyPair* card);

// Reverses the order of the four 32-bit words of each 16-byte block: two
// blocks for a 32-byte key, otherwise exactly one.
void ReverseWords128(uint8_t* dst, const uint8_t* key, size_t keyLength);

// direction 1: src in the 16-bit-word layout to a big-endian dst; any other
// direction the reverse. SDR_NOTSUPPORT (nothing written) for a length not a
// multiple of 4 or above dstCapacity.
uint32_t ConvertCard16Words(uint8_t* dst, size_t dstCapacity, const uint8_t* src, size_t length,
                            int direction);

// The card record comes first; direction 1 writes the API record from it,
// any other direction writes the card record from the API record.
void RsaPublicKeyCard16(Card16RsaPublicKey* card, RSArefPublicKey* api, int direction);
void RsaPrivateKeyCard16(Card16RsaPrivateKey* card, RSArefPrivateKey* api, int direction);

// Zero-extends count little-endian u16 words read from src (2 * count bytes).
uint32_t WidenU16(const uint8_t* src, uint32_t* dst, size_t count);
uint32_t WidenStatus20(const uint8_t* src, DeviceStatus* status);
uint32_t WidenStatusEx(const uint8_t* src, DeviceStatusEx* status);

}  // namespace ztkdm
