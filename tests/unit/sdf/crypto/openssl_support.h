// OpenSSL as the oracle of the crypto tests: the shared RSA oracle and
// BIGNUMs to and from the big-number digits.
#pragma once

#include "rsa_openssl.h"
#include "test_support.h"

namespace ztkdm::test {

inline Bn BnFromDigits(const BigDigit* d, size_t count) {
    const Bytes b = ToBytes(d, count);
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

inline Digits BnDigits(const BIGNUM* b, size_t count) {
    const Bytes bytes = BnBytes(b, 4 * count);
    Digits d(count);
    Big_Decode(d.data(), count, bytes.data(), bytes.size());
    return d;
}

}  // namespace ztkdm::test
