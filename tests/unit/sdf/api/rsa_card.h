// The stand-in's form of OpenSSL's RSA keys for the API tests: pairs as the
// back door takes them (big-endian values without leading zeros) and the
// public half of a private record.
#pragma once

#include <cstring>

#include "cardsim_client.h"
#include "rsa_openssl.h"

namespace ztkdm::test {

inline Bytes Minimal(const uint8_t* field, size_t size) {
    size_t i = 0;
    while (i + 1 < size && field[i] == 0) ++i;
    return Bytes(field + i, field + size);
}

inline cardsim::RsaKeyPair SimPair(const RSArefPrivateKey& r) {
    cardsim::RsaKeyPair p;
    p.bits = r.bits;
    p.n = Minimal(r.m, sizeof r.m);
    p.e = Minimal(r.e, sizeof r.e);
    p.d = Minimal(r.d, sizeof r.d);
    p.p = Minimal(r.prime[0], sizeof r.prime[0]);
    p.q = Minimal(r.prime[1], sizeof r.prime[1]);
    p.dp = Minimal(r.pexp[0], sizeof r.pexp[0]);
    p.dq = Minimal(r.pexp[1], sizeof r.pexp[1]);
    p.qinv = Minimal(r.coef, sizeof r.coef);
    return p;
}

inline RSArefPublicKey PublicOf(const RSArefPrivateKey& r) {
    RSArefPublicKey k = {};
    k.bits = r.bits;
    std::memcpy(k.m, r.m, sizeof k.m);
    std::memcpy(k.e, r.e, sizeof k.e);
    return k;
}

}  // namespace ztkdm::test
