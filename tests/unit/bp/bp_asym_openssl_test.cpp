// The BP API's public-key functions against OpenSSL: every signature the
// provider makes verifies with OpenSSL and every OpenSSL signature with the
// provider; every ciphertext decrypts on the other side, with container key
// pairs and with supplied blobs.
#include "bp_asym_fixture.h"

namespace bp::test {
namespace {

Bytes DigestInfo(const Bytes& value) {
    Bytes out(std::begin(SHA1DERTag), std::end(SHA1DERTag));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// RSA signatures of a SHA-1 value by the container pair, by a supplied
// pair blob and of a hash handle's value all verify as RSA_verify(NID_sha1)
// does; the provider verifies OpenSSL's; a changed byte verifies nowhere.
TEST_F(BpAsymTest, RsaSignaturesVerifyWithOpenSsl) {
    const Bytes data = RandomBytes(300, 1);
    const Bytes digest = Sha1(data);
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes pair = NewPair(rsa_);
    ASSERT_EQ(pair.size(), 588u);
    const Pkey supplied = BlobKey(pair);

    Bytes sig(128);
    uint32_t n = 128;
    ASSERT_TRUE(BP_Sign(rsa_, 0, digest.data(), 20, sig.data(), &n)) << std::hex << DAS_GetError();
    EXPECT_EQ(n, 128u);
    EXPECT_TRUE(RsaOracle::VerifySha1(own.get(), digest, sig));
    EXPECT_TRUE(BP_VerifyEx(rsa_, 0, digest.data(), 20, sig.data(), 128));

    Bytes sigEx(128);
    n = 128;
    ASSERT_TRUE(BP_SignEx(rsa_, pair.data(), 588, digest.data(), 20, sigEx.data(), &n))
        << std::hex << DAS_GetError();
    EXPECT_TRUE(RsaOracle::VerifySha1(supplied.get(), digest, sigEx));
    const Bytes pub = Slice(pair, 0, 140);
    EXPECT_TRUE(BP_Verify(rsa_, pub.data(), 140, digest.data(), 20, sigEx.data(), 128));

    uint32_t hash = 0;
    ASSERT_TRUE(BP_CreateHash(rsa_, 0x81000000, 0, &hash));
    ASSERT_TRUE(BP_HashData(rsa_, hash, data.data(), static_cast<uint32_t>(data.size())));
    Bytes sigHash(128);
    n = 128;
    ASSERT_TRUE(BP_SignHash(rsa_, 0, hash, sigHash.data(), &n)) << std::hex << DAS_GetError();
    EXPECT_TRUE(RsaOracle::VerifySha1(own.get(), digest, sigHash));
    EXPECT_TRUE(BP_VerifySignatureEx(rsa_, 0, hash, sigHash.data(), 128));
    EXPECT_TRUE(BP_VerifySignature(rsa_, PublicKey(rsa_).data(), 140, hash, sigHash.data(), 128));
    Bytes sigHashEx(128);
    n = 128;
    ASSERT_TRUE(BP_SignHashEx(rsa_, pair.data(), 588, hash, sigHashEx.data(), &n));
    EXPECT_TRUE(RsaOracle::VerifySha1(supplied.get(), digest, sigHashEx));
    EXPECT_TRUE(BP_DestroyHash(rsa_, hash));

    // OpenSSL's signature verifies with the provider and extracts to the value.
    const Bytes theirs = RsaOracle::SignSha1(own.get(), digest);
    ASSERT_EQ(theirs.size(), 128u);
    EXPECT_TRUE(BP_VerifyEx(rsa_, 0, digest.data(), 20, theirs.data(), 128));
    Bytes value(128);
    n = 128;
    ASSERT_TRUE(BP_PKD(rsa_, 0, theirs.data(), 128, value.data(), &n));
    EXPECT_EQ(Slice(value, 0, n), digest);
    n = 128;
    ASSERT_TRUE(BP_IPKD(rsa_, PublicKey(rsa_).data(), 140, theirs.data(), 128, value.data(), &n));
    EXPECT_EQ(Slice(value, 0, n), digest);

    // One changed byte, of the signature or of the value: no verification
    // anywhere, and a mismatch sets no code.
    for (size_t at : {size_t{0}, size_t{64}, size_t{127}}) {
        SCOPED_TRACE(at);
        Bytes bad = sig;
        bad[at] ^= 0x01;
        EXPECT_FALSE(RsaOracle::VerifySha1(own.get(), digest, bad));
        EXPECT_FALSE(BP_VerifyEx(rsa_, 0, digest.data(), 20, bad.data(), 128));
    }
    Bytes other = digest;
    other[19] ^= 0x80;
    DAS_SetError(0x1234);
    EXPECT_FALSE(BP_VerifyEx(rsa_, 0, other.data(), 20, sig.data(), 128));
    EXPECT_EQ(DAS_GetError(), 0x1234u);
}

// Every value length the type-1 encoder accepts (1 to 102 bytes in a
// 128-byte block) signs into a block OpenSSL reads back as the SHA-1
// DigestInfo prefix and the value, whatever the value is; one byte more is
// refused before any card work, the length left as it was.
TEST_F(BpAsymTest, RsaSignaturesOverEveryEncodableLength) {
    const Pkey own = ContainerKey(kRsaContainer);
    for (uint32_t len = 1; len <= 102; ++len) {
        SCOPED_TRACE(len);
        const Bytes value = RandomBytes(len, static_cast<uint8_t>(len));
        Bytes sig(128);
        uint32_t n = 128;
        ASSERT_TRUE(BP_Sign(rsa_, 0, value.data(), len, sig.data(), &n))
            << std::hex << DAS_GetError();
        EXPECT_EQ(RsaOracle::Recover(own.get(), sig), DigestInfo(value));
        EXPECT_TRUE(BP_VerifyEx(rsa_, 0, value.data(), len, sig.data(), 128));
    }
    const Bytes tooLong(103, 0x11);
    Bytes sig(128);
    uint32_t n = 128;
    fpgasim_clear_log();
    EXPECT_FALSE(BP_Sign(rsa_, 0, tooLong.data(), 103, sig.data(), &n));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
    EXPECT_EQ(n, 128u);
    EXPECT_EQ(Commands(), "ae");  // only the public key's length was asked for
}

// A block whose filler is not all 0xFF, made with OpenSSL's private key, is
// no signature; the same block with the proper filler is one.
TEST_F(BpAsymTest, RsaFillerOtherThanFfDoesNotVerify) {
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes value = RandomBytes(20, 7);
    Bytes block(128, 0xFF);
    block[0] = 0;
    block[1] = 1;
    const Bytes info = DigestInfo(value);
    block[128 - info.size() - 1] = 0;
    std::copy(info.begin(), info.end(), block.end() - static_cast<std::ptrdiff_t>(info.size()));
    const Bytes good = RsaOracle::RawPrivate(own.get(), block);
    ASSERT_EQ(good.size(), 128u);
    EXPECT_TRUE(BP_VerifyEx(rsa_, 0, value.data(), 20, good.data(), 128));
    for (size_t at : {size_t{2}, size_t{50}, size_t{91}}) {
        SCOPED_TRACE(at);
        Bytes odd = block;
        odd[at] = 0xFE;
        const Bytes sig = RsaOracle::RawPrivate(own.get(), odd);
        EXPECT_FALSE(BP_VerifyEx(rsa_, 0, value.data(), 20, sig.data(), 128));
        EXPECT_FALSE(RsaOracle::VerifySha1(own.get(), value, sig));
    }
}

// The type-2 encoder fills down to one nonzero byte (124 bytes in 128),
// below the eight OpenSSL's PKCS #1 decryption insists on: OpenSSL's raw
// decryption shows the block.
TEST_F(BpAsymTest, RsaEncryptionOfTheLongestMessage) {
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes m = RandomBytes(124, 44);
    Bytes c(128);
    uint32_t n = 128;
    ASSERT_TRUE(BP_PKE(rsa_, 0, m.data(), 124, c.data(), &n)) << std::hex << DAS_GetError();
    const Bytes block = ztkdm::test::OpenSslRsa(own.get(), true, RSA_NO_PADDING, c);
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(Type2Message(block), m);
    EXPECT_NE(block[2], 0);
    Bytes out(128);
    n = 128;
    ASSERT_TRUE(BP_SKD(rsa_, 0, c.data(), 128, out.data(), &n));
    EXPECT_EQ(Slice(out, 0, n), m);
}

// RSA encryption: the provider's ciphertexts decrypt with OpenSSL's PKCS #1
// v1.5, OpenSSL's decrypt with the provider, with the container pair and
// with supplied blobs, at 1, 20 and 117 bytes (the most a 128-byte block
// carries).
TEST_F(BpAsymTest, RsaEncryptionBothWaysWithOpenSsl) {
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes pair = NewPair(rsa_);
    const Pkey supplied = BlobKey(pair);
    const Bytes pub = Slice(pair, 0, 140);
    for (uint32_t len : {1u, 20u, 117u}) {
        SCOPED_TRACE(len);
        const Bytes m = RandomBytes(len, static_cast<uint8_t>(len));
        Bytes c(128);
        uint32_t n = 128;
        ASSERT_TRUE(BP_PKE(rsa_, 0, m.data(), len, c.data(), &n)) << std::hex << DAS_GetError();
        EXPECT_EQ(n, 128u);
        EXPECT_EQ(RsaOracle::Decrypt(own.get(), c), m);
        n = 128;
        ASSERT_TRUE(BP_IPKE(rsa_, pub.data(), 140, m.data(), len, c.data(), &n));
        EXPECT_EQ(RsaOracle::Decrypt(supplied.get(), c), m);

        Bytes out(128);
        n = 128;
        const Bytes theirs = RsaOracle::Encrypt(own.get(), m);
        ASSERT_TRUE(BP_SKD(rsa_, 0, theirs.data(), 128, out.data(), &n))
            << std::hex << DAS_GetError();
        EXPECT_EQ(Slice(out, 0, n), m);
        n = 128;
        const Bytes theirsEx = RsaOracle::Encrypt(supplied.get(), m);
        ASSERT_TRUE(BP_ISKD(rsa_, pair.data(), 588, theirsEx.data(), 128, out.data(), &n));
        EXPECT_EQ(Slice(out, 0, n), m);
    }
}

// SM2 encryption: a 28-byte message goes into a 32-byte type-2 block that
// OpenSSL decrypts from the card's 128 bytes; OpenSSL's encryption of such
// a block decrypts with the provider, container pair and supplied blob.
TEST_F(BpAsymTest, Sm2EncryptionBothWaysWithOpenSsl) {
    const Pkey own = ContainerKey(kEccContainer);
    const Bytes pair = NewPair(ecc_);
    ASSERT_EQ(pair.size(), 104u);
    const Pkey supplied = BlobKey(pair);
    const Bytes pub = Slice(pair, 0, 68);
    for (uint32_t len : {1u, 16u, 28u}) {
        SCOPED_TRACE(len);
        const Bytes m = RandomBytes(len, static_cast<uint8_t>(len + 50));
        Bytes c(128);
        uint32_t n = 128;
        ASSERT_TRUE(BP_PKE(ecc_, 0, m.data(), len, c.data(), &n)) << std::hex << DAS_GetError();
        EXPECT_EQ(n, 128u);
        const Bytes block = Sm2Oracle::Decrypt(own.get(), c);
        ASSERT_EQ(block.size(), 32u);
        EXPECT_EQ(Type2Message(block), m);
        n = 128;
        ASSERT_TRUE(BP_IPKE(ecc_, pub.data(), 68, m.data(), len, c.data(), &n));
        EXPECT_EQ(Type2Message(Sm2Oracle::Decrypt(supplied.get(), c)), m);

        Bytes out(64);
        n = 64;
        const Bytes theirs = Sm2Oracle::Encrypt(own.get(), Type2Block(32, m));
        ASSERT_TRUE(BP_SKD(ecc_, 0, theirs.data(), 128, out.data(), &n))
            << std::hex << DAS_GetError();
        EXPECT_EQ(Slice(out, 0, n), m);
        n = 64;
        const Bytes theirsEx = Sm2Oracle::Encrypt(supplied.get(), Type2Block(32, m));
        ASSERT_TRUE(BP_ISKD(ecc_, pair.data(), 104, theirsEx.data(), 128, out.data(), &n));
        EXPECT_EQ(Slice(out, 0, n), m);
    }
}

// SM2 signatures of a 32-byte value: the provider's (container pair,
// supplied private blob, hash handle) verify with OpenSSL, OpenSSL's with
// the provider, and a changed byte is the card's refusal.
TEST_F(BpAsymTest, Sm2SignaturesBothWaysWithOpenSsl) {
    const Pkey own = ContainerKey(kEccContainer);
    const Bytes pair = NewPair(ecc_);
    const Pkey supplied = BlobKey(pair);
    const Bytes priv = Slice(pair, 68, 36), pub = Slice(pair, 0, 68);
    const Bytes hash = RandomBytes(32, 9);

    Bytes sig(64);
    uint32_t n = 64;
    ASSERT_TRUE(BP_Sign(ecc_, 0, hash.data(), 32, sig.data(), &n)) << std::hex << DAS_GetError();
    EXPECT_EQ(n, 64u);
    EXPECT_TRUE(Sm2Oracle::Verify(own.get(), hash, sig));
    EXPECT_TRUE(BP_VerifyEx(ecc_, 0, hash.data(), 32, sig.data(), 64));

    n = 64;
    ASSERT_TRUE(BP_SignEx(ecc_, priv.data(), 36, hash.data(), 32, sig.data(), &n));
    EXPECT_TRUE(Sm2Oracle::Verify(supplied.get(), hash, sig));
    EXPECT_TRUE(BP_Verify(ecc_, pub.data(), 68, hash.data(), 32, sig.data(), 64));

    // An SM3 hash handle's 32-byte value.
    const Bytes data = RandomBytes(100, 3);
    uint32_t h = 0;
    ASSERT_TRUE(BP_CreateHash(ecc_, 0x87000000, 0, &h)) << std::hex << DAS_GetError();
    ASSERT_TRUE(BP_HashData(ecc_, h, data.data(), 100));
    Bytes value(64);
    uint32_t vn = 64;
    ASSERT_TRUE(BP_GetHashValue(ecc_, h, value.data(), &vn));
    ASSERT_EQ(vn, 32u);
    value.resize(32);
    n = 64;
    ASSERT_TRUE(BP_SignHash(ecc_, 0, h, sig.data(), &n));
    EXPECT_TRUE(Sm2Oracle::Verify(own.get(), value, sig));
    EXPECT_TRUE(BP_VerifySignatureEx(ecc_, 0, h, sig.data(), 64));
    n = 64;
    ASSERT_TRUE(BP_SignHashEx(ecc_, priv.data(), 36, h, sig.data(), &n));
    EXPECT_TRUE(Sm2Oracle::Verify(supplied.get(), value, sig));
    EXPECT_TRUE(BP_VerifySignature(ecc_, pub.data(), 68, h, sig.data(), 64));
    EXPECT_TRUE(BP_DestroyHash(ecc_, h));

    const Bytes theirs = Sm2Oracle::Sign(own.get(), hash);
    ASSERT_EQ(theirs.size(), 64u);
    EXPECT_TRUE(BP_VerifyEx(ecc_, 0, hash.data(), 32, theirs.data(), 64));
    for (size_t at : {size_t{0}, size_t{63}}) {
        Bytes bad = theirs;
        bad[at] ^= 0x01;
        EXPECT_FALSE(BP_VerifyEx(ecc_, 0, hash.data(), 32, bad.data(), 64));
        EXPECT_EQ(DAS_GetError() & 0xFFFF0000u, 0x28000000u);
        EXPECT_FALSE(Sm2Oracle::Verify(own.get(), hash, bad));
    }
}

}  // namespace
}  // namespace bp::test
