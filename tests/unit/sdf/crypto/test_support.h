// Hex texts, big numbers and RSA key records for the crypto tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bignum.h"
#include "rsa_vectors.h"
#include "sdf.h"

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;
using Digits = std::vector<BigDigit>;

inline Bytes FromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        ADD_FAILURE() << "not a hex digit: " << c;
        return 0;
    };
    Bytes out;
    size_t i = hex.size() % 2;  // an odd length has a leading nibble of its own
    if (i == 1) out.push_back(static_cast<uint8_t>(nibble(hex[0])));
    for (; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// The value as `length` big-endian bytes, leading zeros added.
inline Bytes FromHex(std::string_view hex, size_t length) {
    const Bytes raw = FromHex(hex);
    EXPECT_LE(raw.size(), length);
    Bytes out(length, 0);
    if (!raw.empty()) std::memcpy(out.data() + length - raw.size(), raw.data(), raw.size());
    return out;
}

inline Digits DigitsFromHex(std::string_view hex, size_t count) {
    const Bytes b = FromHex(hex);
    Digits d(count, 0);
    Big_Decode(d.data(), count, b.data(), b.size());
    return d;
}

inline Bytes ToBytes(const BigDigit* d, size_t count) {
    Bytes b(4 * count);
    Big_Encode(b.data(), b.size(), d, count);
    return b;
}

// Right-aligns a big-endian number in a record field.
inline void PutField(uint8_t* field, size_t size, std::string_view hex) {
    const Bytes value = FromHex(hex, size);
    std::memcpy(field, value.data(), size);
}

inline RSArefPrivateKey PrivateRecord(const RsaKeyHex& k) {
    RSArefPrivateKey r{};
    r.bits = k.bits;
    PutField(r.m, sizeof r.m, k.n);
    PutField(r.e, sizeof r.e, k.e);
    PutField(r.d, sizeof r.d, k.d);
    PutField(r.prime[0], sizeof r.prime[0], k.p);
    PutField(r.prime[1], sizeof r.prime[1], k.q);
    PutField(r.pexp[0], sizeof r.pexp[0], k.dP);
    PutField(r.pexp[1], sizeof r.pexp[1], k.dQ);
    PutField(r.coef, sizeof r.coef, k.qInv);
    return r;
}

inline RSArefPublicKey PublicRecord(const RSArefPrivateKey& priv) {
    RSArefPublicKey r{};
    static_assert(sizeof r <= sizeof priv);
    std::memcpy(&r, &priv, sizeof r);  // the private record starts with the public one
    return r;
}

inline RSArefPublicKey PublicRecord(const RsaKeyHex& k) { return PublicRecord(PrivateRecord(k)); }

// A small deterministic generator for numbers rich in the digits that reach
// the rare steps of the division (all ones, top bit only, zero).
class DigitSource {
public:
    explicit DigitSource(uint64_t seed) : state_(seed) {}
    BigDigit Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        const BigDigit r = static_cast<BigDigit>(state_ >> 32);
        switch (r & 7) {
        case 0: return 0xFFFFFFFF;
        case 1: return 0x80000000;
        case 2: return 0;
        case 3: return 0xFFFFFFFE;
        default: return r ^ static_cast<BigDigit>(state_);
        }
    }
    size_t Below(size_t n) { return static_cast<size_t>(Next() >> 1) % n; }

private:
    uint64_t state_;
};

}  // namespace ztkdm::test
