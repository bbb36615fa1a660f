// The stand-in ciphers of the card's symmetric families, on OpenSSL's ECB
// primitives, with the card-side CBC chaining done here. SM4 is real SM4; the
// families without a public definition are distinct real ciphers that tests
// compute with OpenSSL (README.md):
//   SM1     AES-128 (16-byte key) or AES-256 (32-byte key)
//   SSF33   ARIA-128
//   0x800   two-key triple DES (DES-EDE), K1 = key[0..7], K2 = key[8..15]
//   0x4000  three-key triple DES, K1, K2 as above, K3 = K1 XOR K2
//   0x2000  Camellia-128
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "keystore.h"

namespace cardsim {

enum class CipherFamily : std::uint8_t { Sm1, Ssf33, Sm4, Alg800, Alg4000, Alg2000 };

constexpr std::size_t blockSize(CipherFamily f) {
    return f == CipherFamily::Alg800 || f == CipherFamily::Alg4000 ? 8 : 16;
}

// A cipher key: its bytes from byte 0 and its length, 16 or 32 (32 only for
// SM1; every other family reads the first 16 bytes).
struct CipherKey {
    KeyBytes bytes;
    std::size_t length = 16;
};

// The SM1 key length that 32 zero-filled key bytes stand for: 16 when bytes
// 16..31 are all zero, else 32.
std::size_t sm1KeyLength(const KeyBytes& key);

// Encrypts or decrypts data in place, whole blocks only. iv is null for ECB,
// else the block-size chaining value of CBC. False when OpenSSL fails.
bool runCipher(CipherFamily family, bool encrypt, const CipherKey& key, const std::uint8_t* iv,
               std::span<std::uint8_t> data);

}  // namespace cardsim
