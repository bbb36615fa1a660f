// Real SM2 on the SM2 curve, through OpenSSL, on big-endian 32-byte values:
// key pairs, signatures over a given 32-byte e (no hashing here), the
// GB/T 32918.4 encryption C1 = (x, y), C2 = C, C3 = M, and the pieces of the
// SM2 key exchange (Z, the shared point U, the KDF).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cardsim {

constexpr std::size_t kSm2Bytes = 32;
constexpr std::uint32_t kSm2Bits = 256;

using Sm2Value = std::array<std::uint8_t, kSm2Bytes>;  // a big-endian number

struct Sm2Public {
    Sm2Value x{}, y{};
};

// A key pair; D is wiped when the pair is destroyed.
struct Sm2Pair {
    std::uint32_t bits = kSm2Bits;
    Sm2Value d{}, x{}, y{};
    Sm2Pair() = default;
    Sm2Pair(const Sm2Pair&) = default;
    Sm2Pair& operator=(const Sm2Pair&) = default;
    ~Sm2Pair();
};

struct Sm2Signature {
    Sm2Value r{}, s{};
};

struct Sm2Cipher {
    Sm2Value x{}, y{};              // C1
    std::vector<std::uint8_t> c;    // C2, as long as the plaintext
    Sm2Value m{};                   // C3 = SM3(x2 || plaintext || y2)
};

// A fresh pair; nullopt when OpenSSL fails.
std::optional<Sm2Pair> sm2Generate();
// D · G when D is a valid private key (1 <= D <= n - 2), else nullopt.
std::optional<Sm2Public> sm2PublicOf(const Sm2Value& d);
// True when (x, y) is a point of the curve other than the point at infinity.
bool sm2OnCurve(const Sm2Public& q);

// Signs e as given. nullopt when OpenSSL fails or D is not a valid key.
std::optional<Sm2Signature> sm2Sign(const Sm2Value& d, const Sm2Value& e);
// nullopt when OpenSSL fails on a valid public key; false for a signature
// that does not verify (r or s out of range included).
std::optional<bool> sm2Verify(const Sm2Public& q, const Sm2Value& e, const Sm2Signature& sig);

// nullopt when OpenSSL fails. An empty plaintext is served too (C2 empty).
std::optional<Sm2Cipher> sm2Encrypt(const Sm2Public& q, std::span<const std::uint8_t> plain);
// nullopt when C1 is not a curve point or C3 does not match.
std::optional<std::vector<std::uint8_t>> sm2Decrypt(const Sm2Value& d, const Sm2Cipher& cipher);

// Z = SM3(ENTL || ID || a || b || xG || yG || x || y) of the party with
// identifier id (at most 8191 bytes) and public key q; nullopt when OpenSSL fails.
std::optional<Sm2Value> sm2PartyZ(std::span<const std::uint8_t> id, const Sm2Public& q);

enum class Sm2Shared : std::uint8_t { Ok, AtInfinity, Failed };

// The key exchange's shared point, cofactor 1 and w = 127, with
// x̄ = 2^w + (x mod 2^w): t = (d + x̄(R_own)·r) mod n and
// U = t·(P_peer + x̄(R_peer)·R_peer). d and r are the own static and
// temporary private keys, ownTemp = r·G. AtInfinity when U is the point at
// infinity, Failed when OpenSSL fails or a point is off the curve.
Sm2Shared sm2SharedPoint(const Sm2Value& d, const Sm2Value& r, const Sm2Public& ownTemp,
                         const Sm2Public& peer, const Sm2Public& peerTemp, Sm2Public& u);

// The SM3 KDF: SM3(z || ct) for ct = 1, 2, ... (big-endian u32),
// concatenated and cut to out.size() bytes. False when OpenSSL fails.
bool sm2Kdf(std::span<const std::uint8_t> z, std::span<std::uint8_t> out);

// OpenSSL's SM2 ciphertext, DER SEQUENCE {INTEGER x, INTEGER y, OCTET STRING
// C3, OCTET STRING C2}, to and from the GB/T fields; nullopt when the DER is
// not that shape.
std::vector<std::uint8_t> sm2CipherToDer(const Sm2Cipher& c);
std::optional<Sm2Cipher> sm2CipherFromDer(std::span<const std::uint8_t> der);

}  // namespace cardsim
