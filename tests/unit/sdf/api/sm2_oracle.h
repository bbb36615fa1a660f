// The SM2 oracle (tests/support/sm2_openssl.h) with the API's records:
// signatures, ciphertexts and keys converted to and from ECCSignature,
// ECCCipher, ECCrefPublicKey and ECCrefPrivateKey, written here apart from
// the library.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cardsim_client.h"
#include "sdf.h"
#include "sm2_openssl.h"

namespace ztkdm::test::sm2 {

// DER ECDSA-Sig-Value to and from the API record.
inline ECCSignature SigToRecord(const Bytes& der) {
    ECCSignature out = {};
    const Bytes rs = SigDerToRs(der);
    EXPECT_EQ(rs.size(), 64u);
    // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a
    // value, so the size is tested again before the copies read 64 bytes.
    if (rs.size() != 64) return out;
    std::memcpy(out.r, rs.data(), 32);
    std::memcpy(out.s, rs.data() + 32, 32);
    return out;
}

inline Bytes RecordToSig(const ECCSignature& rs) { return RsToSigDer(rs.r, rs.s); }

inline Bytes CipherToDer(const ECCCipher& c) {
    // Builds the parts and passes them to the CipherParts overload. clength is capped at the size
    // of C, so a record claiming 137 bytes is read for 136.
    return CipherToDer(CipherParts{Bytes(c.x, c.x + 32), Bytes(c.y, c.y + 32), Bytes(c.M, c.M + 32),
                                   Bytes(c.C, c.C + std::min<size_t>(c.clength, sizeof c.C))});
}

// Returns an all-zero record if a part does not fit. Otherwise the bytes of C past clength stay
// zero from the initialiser.
inline ECCCipher DerToCipher(const Bytes& der) {
    ECCCipher c = {};
    const CipherParts parts = CipherFromDer(der);
    EXPECT_EQ(parts.m.size(), 32u);
    EXPECT_LE(parts.c.size(), sizeof c.C);
    if (parts.x.size() != 32 || parts.y.size() != 32 || parts.m.size() != 32 ||
        parts.c.size() > sizeof c.C)
        return c;
    std::memcpy(c.x, parts.x.data(), 32);
    std::memcpy(c.y, parts.y.data(), 32);
    std::memcpy(c.M, parts.m.data(), 32);
    // An empty vector may return null from data(), and memcpy must not be given null even for zero
    // bytes.
    if (!parts.c.empty()) std::memcpy(c.C, parts.c.data(), parts.c.size());
    c.clength = static_cast<unsigned>(parts.c.size());
    return c;
}

// Copies without a check: x and y of the pair must hold at least 32 bytes each.
inline ECCrefPublicKey PublicRecord(const Pair& p) {
    ECCrefPublicKey k = {};
    k.bits = 256;
    std::memcpy(k.x, p.x.data(), 32);
    std::memcpy(k.y, p.y.data(), 32);
    return k;
}

inline ECCrefPrivateKey PrivateRecord(const Pair& p) {
    ECCrefPrivateKey k = {};
    k.bits = 256;
    std::memcpy(k.K, p.d.data(), 32);
    return k;
}

// Copies as many bytes as each source holds, so no part of p may be longer than its place in e.
inline cardsim::EccKeyPair SimPair(const Pair& p) {
    cardsim::EccKeyPair e;
    std::copy(p.d.begin(), p.d.end(), e.d.begin());
    std::copy(p.x.begin(), p.x.end(), e.x.begin());
    std::copy(p.y.begin(), p.y.end(), e.y.begin());
    return e;
}

inline Pair FromSim(const cardsim::EccKeyPair& e) {
    return {Bytes(e.d.begin(), e.d.end()), Bytes(e.x.begin(), e.x.end()),
            Bytes(e.y.begin(), e.y.end())};
}

}  // namespace ztkdm::test::sm2
