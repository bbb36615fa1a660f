// The PKCS #1 v1.5 blocks against OpenSSL's padding: OpenSSL accepts the
// blocks built here (a raw RSA operation on the block, then OpenSSL's
// PKCS #1 verification or decryption), and the decoders take apart the
// blocks OpenSSL builds (OpenSSL's PKCS #1 signature or encryption, then a
// raw RSA operation back to the block).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "soft/EDS.h"
#include "rsa_openssl.h"

namespace {

using ztkdm::test::Bytes;
using ztkdm::test::OpenSslRsa;

class Pkcs1OpenSsl : public ::testing::TestWithParam<unsigned> {
protected:
    static void SetUpTestSuite() {
        keys_[0] = ztkdm::test::GenerateRsa(1024).release();
        keys_[1] = ztkdm::test::GenerateRsa(2048).release();
    }
    static void TearDownTestSuite() {
        for (EVP_PKEY*& k : keys_) EVP_PKEY_free(std::exchange(k, nullptr));
    }
    EVP_PKEY* key() const { return keys_[GetParam() == 1024 ? 0 : 1]; }
    uint32_t k() const { return GetParam() / 8; }

    static inline EVP_PKEY* keys_[2] = {};
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

TEST_P(Pkcs1OpenSsl, SignatureBlockAgreesWithOpenSsl) {
    ASSERT_NE(key(), nullptr);
    const Bytes digest = Pattern(20, 0x31);

    // Ours, signed raw, verifies as OpenSSL's SHA-1 PKCS #1 signature.
    Bytes block(k());
    ASSERT_TRUE(RSASignEncode(k(), digest.data(), 20, block.data()));
    const Bytes signature = OpenSslRsa(key(), true, RSA_NO_PADDING, block);
    ASSERT_EQ(signature.size(), k());
    ztkdm::test::PkeyCtx verify(EVP_PKEY_CTX_new_from_pkey(nullptr, key(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha1()), 1);
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), signature.size(), digest.data(),
                              digest.size()),
              1);

    // OpenSSL's signature, opened raw, gives the digest back.
    ztkdm::test::PkeyCtx sign(EVP_PKEY_CTX_new_from_pkey(nullptr, key(), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(sign.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(sign.get(), EVP_sha1()), 1);
    Bytes theirs(k());
    size_t length = theirs.size();
    ASSERT_EQ(EVP_PKEY_sign(sign.get(), theirs.data(), &length, digest.data(), digest.size()), 1);
    const Bytes opened = OpenSslRsa(key(), false, RSA_NO_PADDING, theirs);
    ASSERT_EQ(opened.size(), k());
    Bytes out(k());
    uint32_t outLength = k();
    ASSERT_TRUE(RSASignDecode(k(), opened.data(), out.data(), &outLength));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength), digest);
}

TEST_P(Pkcs1OpenSsl, EncryptionBlockAgreesWithOpenSsl) {
    ASSERT_NE(key(), nullptr);
    // OpenSSL asks for at least eight filler bytes.
    for (uint32_t n : {1u, 16u, k() - 11}) {
        const Bytes message = Pattern(n, 0x52);

        Bytes block(k());
        ASSERT_TRUE(RSAEncryptEncode(k(), message.data(), n, block.data()));
        const Bytes cipher = OpenSslRsa(key(), false, RSA_NO_PADDING, block);
        ASSERT_EQ(cipher.size(), k());
        EXPECT_EQ(OpenSslRsa(key(), true, RSA_PKCS1_PADDING, cipher), message) << n;

        const Bytes theirs = OpenSslRsa(key(), false, RSA_PKCS1_PADDING, message);
        const Bytes opened = OpenSslRsa(key(), true, RSA_NO_PADDING, theirs);
        ASSERT_EQ(opened.size(), k());
        Bytes out(k());
        uint32_t outLength = k();
        ASSERT_TRUE(RSAEncryptDecode(k(), opened.data(), out.data(), &outLength)) << n;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength), message) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pkcs1OpenSsl, ::testing::Values(1024u, 2048u));

}  // namespace
