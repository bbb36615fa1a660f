// The SM2 user digest Z against OpenSSL: a signature that OpenSSL makes over
// the digest SM3(Z || M) computed here verifies as OpenSSL's own SM2
// signature of M with that identifier, and the curve constants hashed into
// Z are those of OpenSSL's SM2 group.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "hashes_under_test.h"

namespace ztkdm::testing {
namespace {

// One deleter for all the OpenSSL types used here; overload resolution picks the matching free
// function. It lets Owned release objects even when an ASSERT leaves the function early.
struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// Pads on the left to 32 bytes, since a coordinate with leading zero bytes would otherwise come
// out shorter and not match the fixed-size constants. A number that does not fit makes the call
// return -1 and the check fail.
Bytes Bn32(const BIGNUM* bn) {
    Bytes out(32);
    EXPECT_EQ(BN_bn2binpad(bn, out.data(), 32), 32);
    return out;
}

TEST(Sm2ZOpenSsl, CurveConstantsAreThoseOfTheSm2Group) {
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    ASSERT_TRUE(group);
    Owned<BN_CTX> bnctx(BN_CTX_new());
    Owned<BIGNUM> p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), bnctx.get()), 1);
    // The generator is borrowed from the group, so it gets no owner of its own.
    ASSERT_EQ(EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()),
                                              x.get(), y.get(), bnctx.get()),
              1);
    EXPECT_EQ(Bn32(a.get()), Bytes(kSm2Curve.a, kSm2Curve.a + 32));
    EXPECT_EQ(Bn32(b.get()), Bytes(kSm2Curve.b, kSm2Curve.b + 32));
    EXPECT_EQ(Bn32(x.get()), Bytes(kSm2Curve.Gx, kSm2Curve.Gx + 32));
    EXPECT_EQ(Bn32(y.get()), Bytes(kSm2Curve.Gy, kSm2Curve.Gy + 32));
}

// Holds one fresh SM2 key in two forms: OpenSSL's for signing and verifying, and a public key
// record for the library's digest. A test chains E, SignDigest and VerifyMessage; verification
// succeeds if the Z hashed by E is the one OpenSSL computes for the same key and identifier.
class Sm2ZOpenSslSignature : public ::testing::Test {
protected:
    void SetUp() override {
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        ASSERT_TRUE(key_);
        uint8_t point[65];
        size_t length = 0;
        // Asks for the encoded point, expected uncompressed: 0x04, then 32 bytes of x and 32 of y,
        // 65 in all. A failed ASSERT in SetUp keeps the test body from running, so no test sees a
        // half-filled record.
        ASSERT_EQ(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                                  sizeof point, &length),
                  1);
        ASSERT_EQ(length, 65u);
        ASSERT_EQ(point[0], 0x04);
        pub_.bits = 256;
        std::copy(point + 1, point + 33, pub_.x);
        std::copy(point + 33, point + 65, pub_.y);
    }

    // e = SM3(Z || M) by this library, started with the public key.
    Bytes E(const uint8_t* id, uint32_t idLength, const Bytes& message) {
        Sm3SoftContext ctx;
        // Init takes the key and identifier, so Z is hashed in before any message byte; Update
        // must come after it.
        EXPECT_TRUE(SM3_Soft_Init(&ctx, &pub_, id, idLength));
        SM3_Soft_Update(&ctx, message.data(), static_cast<uint32_t>(message.size()));
        Bytes e(32);
        SM3_Soft_Final(&ctx, e.data());
        return e;
    }

    // OpenSSL's SM2 signature over a raw 32-byte digest.
    Bytes SignDigest(const Bytes& e) {
        // This interface signs the bytes it is given and adds no Z, so the digest must already
        // include it.
        Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
        EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        // A DER signature of two 256-bit numbers takes at most 72 bytes. length goes in as the
        // capacity and comes back as the size used.
        Bytes sig(128);
        size_t length = sig.size();
        EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &length, e.data(), e.size()), 1);
        sig.resize(length);
        return sig;
    }

    // OpenSSL's SM2 verification of the message itself with that identifier.
    bool VerifyMessage(const Bytes& sig, const Bytes& id, const Bytes& message) {
        Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
        Owned<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
        EXPECT_EQ(EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), static_cast<int>(id.size())), 1);
        // The context with the identifier must be attached before the init call, which would
        // otherwise create one of its own without it. The digest context does not take ownership,
        // so pctx has its own owner.
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        EXPECT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key_.get()), 1);
        // Both 0 for a mismatch and a negative error code count as not verified.
        return EVP_DigestVerify(md.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
    }

    Owned<EVP_PKEY> key_;
    ECCrefPublicKey pub_{};
};

TEST_F(Sm2ZOpenSslSignature, SignatureOverOurDigestVerifiesWithTheIdentifier) {
    const Bytes message = FromText("encryption standard");
    // OpenSSL takes identifiers shorter than 8191 bytes.
    Bytes longId(8190);
    // Z begins with the identifier's length in bits as two bytes. 8190 bytes are 65520 bits, or
    // 0xFFF0, so this case uses both bytes fully.
    for (size_t i = 0; i < longId.size(); ++i) longId[i] = static_cast<uint8_t>(i);
    for (const Bytes& id : {FromText("ALICE123@YAHOO.COM"), FromText("1"), Bytes(64, 'Q'), longId}) {
        const Bytes sig = SignDigest(E(id.data(), static_cast<uint32_t>(id.size()), message));
        EXPECT_TRUE(VerifyMessage(sig, id, message)) << id.size();
        Bytes otherId = id;
        // Flips one bit and keeps the length, so the refusal depends on the identifier's content.
        // It needs a non-empty identifier, which all four are.
        otherId[0] ^= 1;
        EXPECT_FALSE(VerifyMessage(sig, otherId, message)) << id.size();
        EXPECT_FALSE(VerifyMessage(sig, id, FromText("encryption standarD"))) << id.size();
    }
}

TEST_F(Sm2ZOpenSslSignature, NoIdentifierMeansTheDefaultOne) {
    const Bytes message(200, 0x61);
    const Bytes defaultId(DEFAULT_SM2_ID, DEFAULT_SM2_ID + DEFAULT_SM2_ID_LENGTH);
    // The default applies when the length is 0, whether the pointer is null, as here, or not, as
    // in the next check.
    EXPECT_TRUE(VerifyMessage(SignDigest(E(nullptr, 0, message)), defaultId, message));
    EXPECT_TRUE(VerifyMessage(SignDigest(E(DEFAULT_SM2_ID, 0, message)), defaultId, message));
}

}  // namespace
}  // namespace ztkdm::testing
