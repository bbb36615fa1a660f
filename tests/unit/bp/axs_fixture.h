// The external-key tests: the device-access fixture with the service handle
// open, the stand-in card's key blobs written from OpenSSL keys (bit count,
// then big-endian numbers; cardsim/fpga/README.md, "Key blobs"), the keys
// read back from blobs, and helpers over the stand-in's log.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/AXS.h"
#include "services/ContainerFamily.h"
#include "das_fixture.h"
#include "rsa_openssl.h"
#include "sm2_openssl.h"

namespace bp::test {

using Bytes = std::vector<uint8_t>;
namespace sm2 = ztkdm::test::sm2;

// Container handles (number + 1) of each family, and ones naming none.
constexpr uint32_t kRsaContainer = 1;   // container 0
constexpr uint32_t kEccContainer = 11;  // container 10

inline Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) { return sm2::Cat(parts); }

inline Bytes Param(const EVP_PKEY* key, const char* name, size_t length) {
    return ztkdm::test::BnBytes(ztkdm::test::KeyParam(key, name).get(), length);
}

// RSA public key (140): 1024, n, e (u32), 4 zero bytes.
inline Bytes RsaPublicBlob(const EVP_PKEY* key) {
    return Cat({Be32(1024), Param(key, OSSL_PKEY_PARAM_RSA_N, 128),
                Param(key, OSSL_PKEY_PARAM_RSA_E, 4), Bytes(4, 0)});
}

// RSA key pair (588): the public key, d (128), p, q, dp, dq, qinv (64 each).
inline Bytes RsaPairBlob(const EVP_PKEY* key) {
    return Cat({RsaPublicBlob(key), Param(key, OSSL_PKEY_PARAM_RSA_D, 128),
                Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1, 64),
                Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2, 64),
                Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, 64),
                Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, 64),
                Param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 64)});
}

// The OpenSSL key of an RSA pair blob, read field by field.
inline ztkdm::test::Pkey RsaKeyOfPairBlob(const Bytes& blob) {
    if (blob.size() != 588) return nullptr;
    auto field = [&](size_t at, size_t n) {
        return ztkdm::test::BnFromBytes(Bytes(blob.begin() + static_cast<std::ptrdiff_t>(at),
                                              blob.begin() + static_cast<std::ptrdiff_t>(at + n)));
    };
    const struct {
        const char* name;
        size_t at, n;
    } fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, 4, 128},          {OSSL_PKEY_PARAM_RSA_E, 132, 4},
        {OSSL_PKEY_PARAM_RSA_D, 140, 128},        {OSSL_PKEY_PARAM_RSA_FACTOR1, 268, 64},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, 332, 64},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, 396, 64},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, 460, 64}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 524, 64},
    };
    std::vector<ztkdm::test::Bn> numbers;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    for (const auto& f : fields) {
        numbers.push_back(field(f.at, f.n));
        OSSL_PARAM_BLD_push_BN(bld, f.name, numbers.back().get());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    ztkdm::test::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    const bool ok = EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EXPECT_TRUE(ok);
    return ztkdm::test::Pkey(key);
}

// SM2 public key (68): 256, x, y; private key (36): 256, d; key pair (104):
// the public key, then the private key.
inline Bytes Sm2PublicBlob(const sm2::Pair& p) { return Cat({Be32(256), p.x, p.y}); }
inline Bytes Sm2PrivateBlob(const sm2::Pair& p) { return Cat({Be32(256), p.d}); }

inline Bytes Slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

inline std::string Hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

class AxsTest : public DasTest {
protected:
    // The writes the stand-in saw since the log was cleared.
    static size_t Writes() {
        return StandInWriteCount();
    }
};

}  // namespace bp::test
