// Symmetric encryption, decryption and MAC over the card's request builders:
// counter mode and CBC of the SM4, 0x800 and 0x4000 families done here over
// the card's ECB, long inputs cut into chunks with the IV carried along.
#pragma once

#include <cstdint>

#include "context/card_generation.h"
#include "context/contexts.h"

namespace ztkdm {

// Block of an algorithm family: 8 bytes for 0x800 and 0x4000, else 16.
uint32_t SymBlockSize(uint32_t algorithm);
// Bytes of one builder call of the card's own modes, from the generation:
// 1536 for SSF33 outside types 50 and 53, 16000 on types 120, 121, 123, else
// 8000.
uint32_t SymChunkSize(const CardGeneration& generation, uint32_t algorithm);

// SDF_Encrypt and SDF_Decrypt. in and out hold n bytes (they may be the same
// buffer); iv holds 16 bytes (8 on the 8-byte families) and is required by
// the CBC and counter identifiers (the caller checks). *outLength is set on
// success only.
uint32_t Encrypt(SessionContext* session, const KeyHandle* key, uint32_t algorithm,
                 const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* out,
                 uint32_t* outLength);
uint32_t Decrypt(SessionContext* session, const KeyHandle* key, uint32_t algorithm,
                 const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* out,
                 uint32_t* outLength);
// SDF_CalculateMAC: the last block of the CBC encryption of in (at least one
// block) into mac and over iv.
uint32_t CalculateMac(SessionContext* session, const KeyHandle* key, uint32_t algorithm,
                      uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* mac,
                      uint32_t* macLength);

}  // namespace ztkdm
