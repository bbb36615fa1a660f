// Real RSA through OpenSSL's big numbers, on key pairs held in the fields of
// the API's private record (big-endian numbers right-aligned in 256- and
// 128-byte fields): key pairs, the raw operations with no padding, the
// PKCS #1 v1.5 type 2 block of wrapped keys, and the two reduction constants
// that the older cards take beside a 1024-bit key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cardsim {

constexpr std::size_t kRsaField = 256;      // modulus, exponents
constexpr std::size_t kRsaHalfField = 128;  // primes, prime exponents, coefficient
constexpr std::size_t kRsaConstant = 136;   // a reduction constant
constexpr std::uint32_t kRsaKeyNumberMax = 1024;

using RsaField = std::array<std::uint8_t, kRsaField>;
using RsaHalfField = std::array<std::uint8_t, kRsaHalfField>;
using RsaConstant = std::array<std::uint8_t, kRsaConstant>;

// A key pair in the order of the API's private record; qinv = q^-1 mod p.
// Wiped when destroyed.
struct RsaPair {
    std::uint32_t bits = 0;
    RsaField n{}, e{}, d{};
    RsaHalfField p{}, q{}, dp{}, dq{}, qinv{};
    RsaPair() = default;
    RsaPair(const RsaPair&) = default;
    RsaPair& operator=(const RsaPair&) = default;
    ~RsaPair();

    // The modulus length in bytes: 128 or 256 for a valid pair.
    std::size_t bytes() const { return bits / 8; }
};

// 1024 or 2048.
bool rsaBitsServed(std::uint32_t bits);

// A fresh pair of 1024 or 2048 bits, exponent 65537; nullopt when OpenSSL fails.
std::optional<RsaPair> rsaGenerate(std::uint32_t bits);

// The pair is an RSA key pair of its bit count: n = p·q of exactly that many
// bits, e·d ≡ 1 modulo p − 1 and q − 1, dp, dq and qinv the CRT values of d.
bool rsaPairValid(const RsaPair& pair);

enum class RsaResult : std::uint8_t { Ok, NotBelowModulus, BadKey, Failed };

// out = in^e mod n, as out.size() big-endian bytes. BadKey for an even
// modulus, one below 3 or a zero exponent.
RsaResult rsaPublic(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                    std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// out = in^d mod n by the Chinese remainder theorem over p, q, dp, dq and
// qinv (p and q in either order); the modulus of the range check is the
// key's n, or p·q with nFromPrimes. BadKey for a prime that is even or below 3.
RsaResult rsaPrivate(const RsaPair& key, bool nFromPrimes, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out);

// floor(2^2067 / n), 136 bytes little-endian (its low 1088 bits); nullopt for n = 0.
std::optional<RsaConstant> rsaConstantPublic(std::span<const std::uint8_t> n);
// floor(2^1043 / p) + floor(2^1043 / q) · 2^532, the same way; nullopt for a zero prime.
std::optional<RsaConstant> rsaConstantPrimes(std::span<const std::uint8_t> p,
                                             std::span<const std::uint8_t> q);

// The PKCS #1 v1.5 encryption block of k bytes: 00 02, at least eight
// random nonzero bytes, 00, the message. nullopt when the message is longer
// than k − 11 bytes or the random source fails.
std::optional<std::vector<std::uint8_t>> pkcs1Wrap(std::span<const std::uint8_t> message,
                                                   std::size_t k);
// The message of such a block; nullopt when the block is not one.
std::optional<std::vector<std::uint8_t>> pkcs1Unwrap(std::span<const std::uint8_t> block);

}  // namespace cardsim
