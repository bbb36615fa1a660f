// The external-key operations with supplied blobs checked with OpenSSL:
// raw RSA public and private operations, SM2 encryption and decryption
// both ways, SM2 signatures both ways, and the generated pairs as OpenSSL
// reads them.
#include <openssl/rand.h>

#include "platform/ServiceError.h"
#include "axs_fixture.h"

namespace bp::test {
namespace {

using ztkdm::test::OpenSslRsa;

// Random bytes, the first one zero when below a 1024-bit modulus is needed.
Bytes Random(size_t n, bool belowModulus = false) {
    Bytes b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    if (belowModulus) b[0] = 0;
    return b;
}

TEST_F(AxsTest, RsaRawOperationsMatchOpenSsl) {
    ztkdm::test::Pkey key = ztkdm::test::GenerateRsa(1024);
    ASSERT_TRUE(key);
    const Bytes pub = RsaPublicBlob(key.get()), pair = RsaPairBlob(key.get());
    for (int round = 0; round < 3; ++round) {
        const Bytes value = Random(128, true);
        Bytes data = value;
        ASSERT_TRUE(AXS_IPK(handle_, kRsaContainer, pub.data(), 140, data.data()));
        EXPECT_EQ(data, OpenSslRsa(key.get(), false, RSA_NO_PADDING, value));
        data = value;
        ASSERT_TRUE(AXS_ISK(handle_, kRsaContainer, pair.data(), 588, data.data()));
        EXPECT_EQ(data, OpenSslRsa(key.get(), true, RSA_NO_PADDING, value));
        // The pair blob serves the public operation too.
        data = value;
        ASSERT_TRUE(AXS_IPK(handle_, kRsaContainer, pair.data(), 588, data.data()));
        EXPECT_EQ(data, OpenSslRsa(key.get(), false, RSA_NO_PADDING, value));
    }
    // A public key is no private key: the card refuses it.
    Bytes data = Random(128, true);
    const Bytes before = data;
    EXPECT_FALSE(AXS_ISK(handle_, kRsaContainer, pub.data(), 140, data.data()));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6A80));
    EXPECT_EQ(data, before);
}

// What the card generates is a key pair as OpenSSL sees it.
TEST_F(AxsTest, GeneratedPairsAreKeysForOpenSsl) {
    Bytes rsa(1000);
    uint32_t length = static_cast<uint32_t>(rsa.size());
    ASSERT_TRUE(AXS_GenKPEx(handle_, kRsaContainer, rsa.data(), &length));
    ASSERT_EQ(length, 588u);
    rsa.resize(length);
    ztkdm::test::Pkey key = RsaKeyOfPairBlob(rsa);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
    ztkdm::test::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
    EXPECT_EQ(EVP_PKEY_private_check(check.get()), 1);
    // Its public part works with OpenSSL's private key.
    const Bytes value = Random(128, true);
    Bytes data = value;
    ASSERT_TRUE(AXS_IPK(handle_, kRsaContainer, rsa.data(), 140, data.data()));
    EXPECT_EQ(OpenSslRsa(key.get(), true, RSA_NO_PADDING, data), value);

    Bytes ecc(104);
    length = static_cast<uint32_t>(ecc.size());
    ASSERT_TRUE(AXS_GenKPEx(handle_, kEccContainer, ecc.data(), &length));
    EXPECT_EQ(Slice(ecc, 0, 4), Be32(256));
    EXPECT_EQ(Slice(ecc, 68, 4), Be32(256));
    const auto point = sm2::PublicOf(Slice(ecc, 72, 32));
    EXPECT_EQ(point.first, Slice(ecc, 4, 32));
    EXPECT_EQ(point.second, Slice(ecc, 36, 32));
}

// The card's SM2 ciphertext is x, y, C3, C2; OpenSSL's is the DER of them.
TEST_F(AxsTest, Sm2EncryptionBothWaysWithOpenSsl) {
    const sm2::Pair key = sm2::NewPair();
    const Bytes pub = Sm2PublicBlob(key), priv = Sm2PrivateBlob(key);

    // The card encrypts, OpenSSL decrypts.
    const Bytes plain = Random(32);
    Bytes data = plain;
    data.resize(128, 0xEE);
    ASSERT_TRUE(AXS_IPK(handle_, kEccContainer, pub.data(), 68, data.data()));
    const sm2::CipherParts parts{Slice(data, 0, 32), Slice(data, 32, 32), Slice(data, 64, 32),
                                 Slice(data, 96, 32)};
    EXPECT_EQ(sm2::Oracle(key, sm2::Op::Decrypt, sm2::CipherToDer(parts)), plain);

    // OpenSSL encrypts, the card decrypts: 32 bytes, then 96 zero bytes.
    const Bytes secret = Random(32);
    const sm2::CipherParts theirs = sm2::CipherFromDer(sm2::Oracle(key, sm2::Op::Encrypt, secret));
    data = Cat({theirs.x, theirs.y, theirs.m, theirs.c});
    ASSERT_EQ(data.size(), 128u);
    ASSERT_TRUE(AXS_ISK(handle_, kEccContainer, priv.data(), 36, data.data()));
    EXPECT_EQ(data, Cat({secret, Bytes(96, 0)}));

    // A ciphertext with a changed byte of C2 does not decrypt.
    data = Cat({theirs.x, theirs.y, theirs.m, theirs.c});
    data[100] ^= 0x01;
    const Bytes before = data;
    EXPECT_FALSE(AXS_ISK(handle_, kEccContainer, priv.data(), 36, data.data()));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6A80));
    EXPECT_EQ(data, before);
}

// Signatures on the raw 32-byte value: the card's verified by OpenSSL,
// OpenSSL's verified by the card, and a changed byte refused with the
// card's status.
TEST_F(AxsTest, Sm2SignaturesBothWaysWithOpenSsl) {
    const sm2::Pair key = sm2::NewPair();
    const Bytes pub = Sm2PublicBlob(key), priv = Sm2PrivateBlob(key);
    const Bytes hash = Random(32);

    Bytes signature(64);
    uint32_t signatureLength = 0;
    ASSERT_TRUE(AXS_SignHashEx(handle_, kEccContainer, priv.data(), 36, hash.data(), 32,
                               signature.data(), &signatureLength));
    ASSERT_EQ(signatureLength, 64u);
    const Bytes der = sm2::RsToSigDer(signature.data(), signature.data() + 32);
    EXPECT_EQ(sm2::Oracle(key, sm2::Op::Verify, hash, der), Bytes{1});

    const Bytes theirs = sm2::SigDerToRs(sm2::Oracle(key, sm2::Op::Sign, hash));
    ASSERT_EQ(theirs.size(), 64u);
    EXPECT_TRUE(AXS_VerifySignEx(handle_, kEccContainer, pub.data(), 68, hash.data(), 32,
                                 theirs.data(), 64));

    const struct {
        const char* what;
        size_t at;  // in hash || signature
    } flips[] = {{"hash", 0}, {"hash", 31}, {"r", 32}, {"s", 95}};
    for (const auto& f : flips) {
        SCOPED_TRACE(std::string(f.what) + " " + std::to_string(f.at));
        Bytes h = hash, s = theirs;
        Bytes& target = f.at < 32 ? h : s;
        target[f.at < 32 ? f.at : f.at - 32] ^= 0x80;
        EXPECT_FALSE(
            AXS_VerifySignEx(handle_, kEccContainer, pub.data(), 68, h.data(), 32, s.data(), 64));
        EXPECT_EQ(DAS_GetError(), CardStatusError(0x6300));
    }
}

}  // namespace
}  // namespace bp::test
