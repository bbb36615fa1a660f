// The back door that hands tests a card key as an OpenSSL key: a
// container's key pair, or any blob of the card's formats, as an EVP_PKEY
// (RSA or SM2), so that what the provider signs or encrypts can be checked
// outside it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fpgasim.h"
#include "key_blobs.h"

namespace {

// A big-endian field as an OpenSSL number (leading zeros ignored).
template <size_t N>
BIGNUM* Number(const std::array<uint8_t, N>& field) {
    return BN_bin2bn(field.data(), static_cast<int>(N), nullptr);
}

// An EVP_PKEY of `type` from the parameters `push` puts into the builder.
template <class Push>
EVP_PKEY* FromParams(const char* type, int selection, Push push) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM*> numbers;
    EVP_PKEY* key = nullptr;
    if (bld != nullptr && push(bld, numbers)) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
        if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
            EVP_PKEY_fromdata(ctx, &key, selection, params) != 1)
            key = nullptr;
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
    }
    for (BIGNUM* n : numbers) BN_clear_free(n);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

EVP_PKEY* RsaKey(const cardsim::RsaPair& pair, bool withPrivate) {
    return FromParams("RSA", withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                      [&](OSSL_PARAM_BLD* bld, std::vector<BIGNUM*>& numbers) {
        auto push = [&](const char* name, BIGNUM* n) {
            numbers.push_back(n);
            return n != nullptr && OSSL_PARAM_BLD_push_BN(bld, name, n) == 1;
        };
        bool ok = push(OSSL_PKEY_PARAM_RSA_N, Number(pair.n)) &&
                  push(OSSL_PKEY_PARAM_RSA_E, Number(pair.e));
        if (ok && withPrivate)
            ok = push(OSSL_PKEY_PARAM_RSA_D, Number(pair.d)) &&
                 push(OSSL_PKEY_PARAM_RSA_FACTOR1, Number(pair.p)) &&
                 push(OSSL_PKEY_PARAM_RSA_FACTOR2, Number(pair.q)) &&
                 push(OSSL_PKEY_PARAM_RSA_EXPONENT1, Number(pair.dp)) &&
                 push(OSSL_PKEY_PARAM_RSA_EXPONENT2, Number(pair.dq)) &&
                 push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, Number(pair.qinv));
        return ok;
    });
}

EVP_PKEY* Sm2Key(cardsim::Sm2Pair pair, bool withPublic, bool withPrivate) {
    if (!withPublic) {
        // A private key alone: its point is D·G.
        const auto q = cardsim::sm2PublicOf(pair.d);
        if (!q) return nullptr;
        pair.x = q->x;
        pair.y = q->y;
    }
    // The builder keeps a pointer to the point until the parameters are made.
    std::array<uint8_t, 65> point{};
    point[0] = 0x04;
    std::copy(pair.x.begin(), pair.x.end(), point.begin() + 1);
    std::copy(pair.y.begin(), pair.y.end(), point.begin() + 33);
    return FromParams("SM2", withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                      [&](OSSL_PARAM_BLD* bld, std::vector<BIGNUM*>& numbers) {
        bool ok = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
                  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                   point.size()) == 1;
        if (ok && withPrivate) {
            BIGNUM* d = Number(pair.d);
            numbers.push_back(d);
            ok = d != nullptr && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d) == 1;
        }
        return ok;
    });
}

}  // namespace

extern "C" {

FPGASIM_API struct evp_pkey_st* fpgasim_blob_pkey(const uint8_t* blob, size_t length) {
    if (blob == nullptr) return nullptr;
    const std::span<const uint8_t> b(blob, length);
    if (length == fpgasim::kRsaPublicBlob || length == fpgasim::kRsaPairBlob) {
        const auto pair = fpgasim::RsaFromBlob(b);
        return pair ? RsaKey(*pair, length == fpgasim::kRsaPairBlob) : nullptr;
    }
    const auto pair = fpgasim::Sm2FromBlob(b);
    if (!pair) return nullptr;
    return Sm2Key(*pair, length != fpgasim::kSm2PrivateBlob,
                  length != fpgasim::kSm2PublicBlob);
}

FPGASIM_API struct evp_pkey_st* fpgasim_container_pkey(unsigned container, unsigned key) {
    std::vector<uint8_t> blob(4096);
    const int n = fpgasim_container_key(container, key, blob.data(), blob.size());
    if (n <= 0) return nullptr;
    EVP_PKEY* pkey = fpgasim_blob_pkey(blob.data(), static_cast<size_t>(n));
    std::fill(blob.begin(), blob.end(), 0);
    return pkey;
}

}  // extern "C"
