// The stand-in's key blobs: how its card hands out and takes RSA-1024 and
// SM2 keys (README.md, "Key blobs"). Numbers are big-endian; every blob
// starts with the key's bit count as a big-endian u32.
//
//   RSA public key  (140): bits 1024, n (128), e (u32), 4 zero bytes
//   RSA key pair    (588): the public key, d (128), p, q, dp, dq, qinv (64 each)
//   SM2 public key   (68): bits 256, x (32), y (32)
//   SM2 private key  (36): bits 256, d (32)
//   SM2 key pair    (104): the public key, then the private key
//
// A blob is read only when its length and bit count are exactly these; a
// pair blob also stands where a private key is asked for (the RSA private
// operation needs n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rsa.h"
#include "sm2.h"

namespace fpgasim {

constexpr size_t kRsaPublicBlob = 140;
constexpr size_t kRsaPairBlob = 588;
constexpr size_t kSm2PublicBlob = 68;
constexpr size_t kSm2PrivateBlob = 36;
constexpr size_t kSm2PairBlob = 104;
constexpr size_t kRsaBytes = 128;

using Blob = std::vector<uint8_t>;

Blob RsaPublicBlob(const cardsim::RsaPair& pair);
Blob RsaPairBlob(const cardsim::RsaPair& pair);
// From a public (n and e only) or a pair blob.
std::optional<cardsim::RsaPair> RsaFromBlob(std::span<const uint8_t> blob);

Blob Sm2PublicBlob(const cardsim::Sm2Pair& pair);
Blob Sm2PrivateBlob(const cardsim::Sm2Pair& pair);
Blob Sm2PairBlob(const cardsim::Sm2Pair& pair);
// A public blob gives x and y, a private blob d, a pair blob all three.
std::optional<cardsim::Sm2Pair> Sm2FromBlob(std::span<const uint8_t> blob);

// The raw operations the card makes with a key: RSA on 128 bytes (public
// or private), SM2 encryption of 32 bytes into 128 (x, y, C3, C2),
// decryption of those 128 into 32, signature of a 32-byte e into r || s,
// verification. nullopt (false) when the key or the input is refused.
std::optional<Blob> RsaRaw(const cardsim::RsaPair& key, bool usePrivate,
                           std::span<const uint8_t> in);
std::optional<Blob> Sm2Encrypt32(const cardsim::Sm2Pair& key, std::span<const uint8_t> in);
std::optional<Blob> Sm2Decrypt128(const cardsim::Sm2Pair& key, std::span<const uint8_t> in);
std::optional<Blob> Sm2SignHash(const cardsim::Sm2Pair& key, std::span<const uint8_t> hash);
bool Sm2VerifyHash(const cardsim::Sm2Pair& key, std::span<const uint8_t> hash,
                   std::span<const uint8_t> signature);

}  // namespace fpgasim
