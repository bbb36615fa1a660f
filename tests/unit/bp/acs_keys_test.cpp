// Container key pairs against the driver stand-in, with OpenSSL as the
// oracle: key handles, the group reversal of RSA values byte for byte, raw
// RSA on the container's key, SM2 signatures and encryption, the blob
// readers and writers, and every check made before a frame is built.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <functional>
#include <string>

#include "acs_fixture.h"
#include "random_bytes.h"
#include "rsa_openssl.h"
#include "sm2_openssl.h"

namespace bp::test {
namespace {

using ztkdm::test::Pkey;

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The card's RSA pair blob (588 bytes): bits, n (128), e (4), 4 zero bytes,
// d (128), p, q, dp, dq, qinv (64 each), as an OpenSSL key.
Pkey RsaKeyOfBlob(const Bytes& blob) {
    EXPECT_EQ(blob.size(), 588u);
    if (blob.size() != 588) return nullptr;
    struct Field {
        const char* name;
        size_t at, n;
    };
    const Field fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, 4, 128},          {OSSL_PKEY_PARAM_RSA_E, 132, 4},
        {OSSL_PKEY_PARAM_RSA_D, 140, 128},        {OSSL_PKEY_PARAM_RSA_FACTOR1, 268, 64},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, 332, 64},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, 396, 64},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, 460, 64}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 524, 64},
    };
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    std::vector<ztkdm::test::Bn> numbers;
    for (const Field& f : fields) {
        numbers.push_back(ztkdm::test::BnFromBytes(Slice(blob, f.at, f.n)));
        OSSL_PARAM_BLD_push_BN(bld, f.name, numbers.back().get());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    ztkdm::test::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params), 1);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// The blob of an OpenSSL RSA-1024 key, the other way.
Bytes BlobOfRsaKey(const EVP_PKEY* key) {
    using ztkdm::test::BnBytes;
    using ztkdm::test::KeyParam;
    Bytes blob = {0x00, 0x00, 0x04, 0x00};
    auto put = [&](const char* name, size_t n) {
        const Bytes b = BnBytes(KeyParam(key, name).get(), n);
        blob.insert(blob.end(), b.begin(), b.end());
    };
    put(OSSL_PKEY_PARAM_RSA_N, 128);
    put(OSSL_PKEY_PARAM_RSA_E, 4);
    blob.insert(blob.end(), 4, 0);
    put(OSSL_PKEY_PARAM_RSA_D, 128);
    for (const char* name :
         {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
        put(name, 64);
    return blob;
}

// The card's SM2 pair blob (104 bytes): bits, x, y, bits, d.
ztkdm::test::sm2::Pair Sm2PairOfBlob(const Bytes& blob) {
    EXPECT_EQ(blob.size(), 104u);
    if (blob.size() != 104) return {};
    return {Slice(blob, 72, 32), Slice(blob, 4, 32), Slice(blob, 36, 32)};
}

TEST(AcsKeyHandle, EncodingAndDecoding) {
    constexpr uint32_t handle = AcsKeyHandle(13, 1);  // container 12, key pair 1
    static_assert(handle == (13u << 16) + 2);
    EXPECT_EQ(AcsContainerOf(handle), 12u);
    EXPECT_EQ(AcsKeyIndexOf(handle), 1u);
    EXPECT_EQ(AcsKeyHandle(1, 0), 0x10001u);
}

TEST_F(AcsTest, GeneratedSm2KeyPairHandleAndFrames) {
    uint32_t key = 0;
    ASSERT_TRUE(ACS_GenKey(h_, 13, 1, &key));
    EXPECT_EQ(key, (13u << 16) + 2);
    EXPECT_EQ(CardKey(12, 1).size(), 104u);
    uint32_t again = 0;
    ASSERT_TRUE(ACS_GetKey(h_, 13, 1, &again));
    EXPECT_EQ(again, key);
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].length, 6u);
    EXPECT_EQ(writes[0].request, Golden("00b00002 0c01"));
    EXPECT_EQ(writes[1].length, 1024u);
    EXPECT_EQ(writes[1].request.substr(0, 16), Golden("00b90004 0c010000"));

    // No key pair there: GetKey fails and leaves its output alone.
    uint32_t none = 77;
    EXPECT_FALSE(ACS_GetKey(h_, 13, 0, &none));
    EXPECT_EQ(none, 77u);
    EXPECT_EQ(DAS_GetError() & 0xFFFF0000u, 0x28000000u);
}

// The value 00 01 02 ... 7F goes to the card as the groups 7C 7D 7E 7F,
// 78 79 7A 7B, ..., 00 01 02 03, and the answer comes back the same way:
// the result is OpenSSL's raw RSA with the container's key.
TEST_F(AcsTest, RsaValueGroupsReversedByteForByte) {
    uint32_t key = 0;
    ASSERT_TRUE(ACS_GenKey(h_, 3, 0, &key));
    const Pkey pkey = RsaKeyOfBlob(CardKey(2, 0));
    ASSERT_NE(pkey, nullptr);
    Bytes value(128);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i);

    fpgasim_clear_log();
    Bytes data = value;
    ASSERT_TRUE(ACS_SK(h_, key, data.data()));
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 1024u);
    const std::string groups = Golden(
        "7c7d7e7f 78797a7b 74757677 70717273 6c6d6e6f 68696a6b 64656667 60616263 5c5d5e5f 58595a5b "
        "54555657 50515253 4c4d4e4f 48494a4b 44454647 40414243 3c3d3e3f 38393a3b 34353637 30313233 "
        "2c2d2e2f 28292a2b 24252627 20212223 1c1d1e1f 18191a1b 14151617 10111213 0c0d0e0f 08090a0b "
        "04050607 00010203");
    EXPECT_EQ(writes[0].request, Golden("00a30084 02000000") + groups + std::string(2 * 888, '0'));

    const Bytes expected = ztkdm::test::OpenSslRsa(pkey.get(), true, RSA_NO_PADDING, value);
    EXPECT_EQ(data, expected);
    // The reply carries the result's groups reversed.
    Bytes reversed;
    for (size_t i = 128; i > 0; i -= 4)
        reversed.insert(reversed.end(), expected.begin() + static_cast<std::ptrdiff_t>(i - 4),
                        expected.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(writes[0].reply.substr(0, 8 + 256), "00000080" + Hex(reversed));

    ASSERT_TRUE(ACS_PK(h_, key, data.data()));
    EXPECT_EQ(data, value);
}

// A key pair written from OpenSSL: the card's private and public raw RSA
// agree with OpenSSL's on random values, and the blobs read back are the
// pair and its first 140 bytes.
TEST_F(AcsTest, RsaKeyPairWrittenAndUsed) {
    const Pkey pkey = ztkdm::test::GenerateRsa(1024);
    ASSERT_NE(pkey, nullptr);
    const Bytes blob = BlobOfRsaKey(pkey.get());
    uint32_t key = 0;
    ASSERT_TRUE(ACS_SetKP(h_, 6, 1, blob.data(), static_cast<uint32_t>(blob.size()), &key));
    EXPECT_EQ(key, AcsKeyHandle(6, 1));
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 588u + 8u);
    EXPECT_EQ(writes[0].request, Golden("00ab0250 05010000") + Hex(blob));

    for (int round = 0; round < 3; ++round) {
        Bytes value = Random(128);
        value[0] = 0;  // below the modulus
        Bytes data = value;
        ASSERT_TRUE(ACS_SK(h_, key, data.data()));
        EXPECT_EQ(data, ztkdm::test::OpenSslRsa(pkey.get(), true, RSA_NO_PADDING, value));
        data = value;
        ASSERT_TRUE(ACS_PK(h_, key, data.data()));
        EXPECT_EQ(data, ztkdm::test::OpenSslRsa(pkey.get(), false, RSA_NO_PADDING, value));
    }

    Bytes out(1024, 0xEE);
    uint32_t length = static_cast<uint32_t>(out.size());
    ASSERT_TRUE(ACS_GetKP(h_, key, out.data(), &length));
    ASSERT_EQ(length, 588u);
    EXPECT_EQ(Slice(out, 0, 588), blob);

    // The readers' rule on the public key: no output reports the length, a
    // capacity one short reports it and fails, the exact capacity succeeds.
    length = 0;
    ASSERT_TRUE(ACS_GetPK(h_, key, nullptr, &length));
    EXPECT_EQ(length, 140u);
    out.assign(1024, 0xEE);
    length = 139;
    EXPECT_FALSE(ACS_GetPK(h_, key, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kAcsBufferTooSmall);
    EXPECT_EQ(length, 140u);
    EXPECT_EQ(out[0], 0xEE);
    length = 140;
    ASSERT_TRUE(ACS_GetPK(h_, key, out.data(), &length));
    EXPECT_EQ(Slice(out, 0, 140), Slice(blob, 0, 140));
    EXPECT_EQ(out[140], 0xEE);

    // A public key written alone serves the public operation only.
    uint32_t publicOnly = 0;
    ASSERT_TRUE(ACS_SetPK(h_, 7, 0, blob.data(), 140, &publicOnly));
    Bytes value = Random(128);
    value[0] = 0;
    Bytes data = value;
    ASSERT_TRUE(ACS_PK(h_, publicOnly, data.data()));
    EXPECT_EQ(data, ztkdm::test::OpenSslRsa(pkey.get(), false, RSA_NO_PADDING, value));
    length = 1024;
    EXPECT_FALSE(ACS_GetKP(h_, publicOnly, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6A88));
}

// SM2 signatures of the card verify with OpenSSL (the raw 32-byte value,
// no Z), OpenSSL's verify on the card, and a flipped byte is refused.
TEST_F(AcsTest, Sm2SignaturesAgainstOpenSsl) {
    uint32_t key = 0;
    ASSERT_TRUE(ACS_GenKey(h_, 15, 0, &key));
    const auto pair = Sm2PairOfBlob(CardKey(14, 0));
    const Bytes hash = Random(32);

    Bytes signature(64, 0);
    uint32_t signatureLength = 0;
    fpgasim_clear_log();
    ASSERT_TRUE(ACS_SignHash(h_, key, hash.data(), 32, signature.data(), &signatureLength));
    EXPECT_EQ(signatureLength, 64u);
    auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 1024u);
    EXPECT_EQ(writes[0].request.substr(0, 8 + 72), Golden("00b30024 0e000000") + Hex(hash));
    using ztkdm::test::sm2::Op;
    using ztkdm::test::sm2::Oracle;
    using ztkdm::test::sm2::RsToSigDer;
    EXPECT_EQ(Oracle(pair, Op::Verify, hash, RsToSigDer(signature.data(), signature.data() + 32)),
              Bytes{1});

    fpgasim_clear_log();
    EXPECT_TRUE(ACS_VerifySign(h_, key, hash.data(), 32, signature.data(), 64));
    writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 104u);
    EXPECT_EQ(writes[0].request, Golden("00b40064 0e000000") + Hex(hash) + Hex(signature));

    const Bytes theirs = ztkdm::test::sm2::SigDerToRs(Oracle(pair, Op::Sign, hash));
    ASSERT_EQ(theirs.size(), 64u);
    EXPECT_TRUE(ACS_VerifySign(h_, key, hash.data(), 32, theirs.data(), 64));

    for (size_t flip : {size_t{0}, size_t{40}}) {
        Bytes bad = signature;
        bad[flip] ^= 0x01;
        EXPECT_FALSE(ACS_VerifySign(h_, key, hash.data(), 32, bad.data(), 64));
        const uint32_t error = DAS_GetError();
        EXPECT_EQ(error & 0xFFFF0000u, 0x28000000u);
        EXPECT_NE(error & 0xFFFFu, 0u);
    }

    // Lengths other than 32 and 64: refused before anything is sent.
    fpgasim_clear_log();
    EXPECT_FALSE(ACS_SignHash(h_, key, hash.data(), 20, signature.data(), &signatureLength));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_FALSE(ACS_VerifySign(h_, key, hash.data(), 31, signature.data(), 64));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_FALSE(ACS_VerifySign(h_, key, hash.data(), 32, signature.data(), 63));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_TRUE(NothingSent());
}

// SM2 raw operations: ACS_PK turns 32 bytes into a 128-byte ciphertext that
// OpenSSL decrypts; ACS_SK turns it back into 32 bytes followed by 96 zeros.
TEST_F(AcsTest, Sm2EncryptionAndDecryptionInPlace) {
    uint32_t key = 0;
    ASSERT_TRUE(ACS_GenKey(h_, 11, 1, &key));
    const auto pair = Sm2PairOfBlob(CardKey(10, 1));
    const Bytes plain = Random(32);
    Bytes data = plain;
    data.resize(128, 0xEE);
    fpgasim_clear_log();
    ASSERT_TRUE(ACS_PK(h_, key, data.data()));
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request.substr(0, 16 + 64), Golden("00b10024 0a010000") + Hex(plain));
    const ztkdm::test::sm2::CipherParts parts{Slice(data, 0, 32), Slice(data, 32, 32),
                                              Slice(data, 64, 32), Slice(data, 96, 32)};
    EXPECT_EQ(Oracle(pair, ztkdm::test::sm2::Op::Decrypt, ztkdm::test::sm2::CipherToDer(parts)),
              plain);

    ASSERT_TRUE(ACS_SK(h_, key, data.data()));
    EXPECT_EQ(Slice(data, 0, 32), plain);
    EXPECT_EQ(Slice(data, 32, 96), Bytes(96, 0));

    // The pair blob round trip: written back into another key pair.
    const Bytes blob = CardKey(10, 1);
    uint32_t copy = 0;
    ASSERT_TRUE(ACS_SetKP(h_, 20, 0, blob.data(), 104, &copy));
    EXPECT_EQ(copy, AcsKeyHandle(20, 0));
    EXPECT_EQ(CardKey(19, 0), blob);
    Bytes out(104);
    uint32_t length = 104;
    ASSERT_TRUE(ACS_GetKP(h_, copy, out.data(), &length));
    EXPECT_EQ(out, blob);
}

TEST_F(AcsTest, BlobLimitsAndTheMissingSm2PublicKeyWrite) {
    // The card has no command that writes an SM2 public key alone.
    const Bytes sm2Public(68, 1);
    uint32_t key = 55;
    EXPECT_FALSE(ACS_SetPK(h_, 13, 0, sm2Public.data(), 68, &key));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    // A blob that would make the frame exceed 1024 bytes.
    const Bytes big(1017, 0x11);
    EXPECT_FALSE(ACS_SetKP(h_, 1, 0, big.data(), 1017, &key));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(key, 55u);

    // The largest blob goes out whole; the card refuses it, and the trace
    // of the failed key-pair write masks its data.
    EXPECT_FALSE(ACS_SetKP(h_, 1, 0, big.data(), 1016, &key));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6A80));
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 1024u);
    EXPECT_EQ(writes[0].request.substr(0, 16), Golden("00ab03fc 00000000"));
    const std::string trace = ztkdm::test::TempDir::read("QKDRCMD.txt");
    EXPECT_NE(trace.find(" 00 AB 03 FC ** ** ** **"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" 11 11"), std::string::npos) << trace;
    EXPECT_EQ(key, 55u);
}

// Handles that name no key pair: the "none" values, container 20 and the
// handle 0, key-pair index 2. Every operation refuses them with 0x28040008
// before a frame is built.
TEST_F(AcsTest, HandlesOfNoKeyPairAreRefusedBeforeAnyFrame) {
    Bytes data(1024, 0);
    uint32_t out = 0;
    uint32_t length = 1024;
    const std::function<bool(uint32_t, uint32_t)> byContainer[] = {
        [&](uint32_t c, uint32_t k) { return ACS_GenKey(h_, c, k, &out); },
        [&](uint32_t c, uint32_t k) { return ACS_GetKey(h_, c, k, &out); },
        [&](uint32_t c, uint32_t k) { return ACS_SetKP(h_, c, k, data.data(), 104, &out); },
        [&](uint32_t c, uint32_t k) { return ACS_SetPK(h_, c, k, data.data(), 140, &out); },
    };
    const std::function<bool(uint32_t)> byKey[] = {
        [&](uint32_t key) { return ACS_GetKP(h_, key, data.data(), &length); },
        [&](uint32_t key) { return ACS_GetPK(h_, key, nullptr, &length); },
        [&](uint32_t key) { return ACS_SK(h_, key, data.data()); },
        [&](uint32_t key) { return ACS_PK(h_, key, data.data()); },
        [&](uint32_t key) { return ACS_DestroyKey(h_, key); },
        [&](uint32_t key) { return ACS_SignHash(h_, key, data.data(), 32, data.data(), &length); },
        [&](uint32_t key) { return ACS_VerifySign(h_, key, data.data(), 32, data.data(), 64); },
        [&](uint32_t key) { return ACS_SetCertificate(h_, key, data.data(), 10); },
        [&](uint32_t key) { return ACS_GetCertificate(h_, key, data.data(), &length); },
    };
    const struct {
        uint32_t container, key;
    } badPairs[] = {{kNoContainer, 0}, {0, 0}, {21, 0}, {0x10000, 1}, {1, 2}, {20, 0xFFFF}};
    for (const auto& bad : badPairs) {
        for (const auto& op : byContainer) {
            DAS_SetError(0);
            EXPECT_FALSE(op(bad.container, bad.key)) << bad.container << " " << bad.key;
            EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
        }
    }
    for (uint32_t key :
         {kNoKeyPair, 0u, AcsKeyHandle(21, 0), AcsKeyHandle(1, 2), AcsKeyHandle(0, 0), 0x10000u}) {
        for (const auto& op : byKey) {
            DAS_SetError(0);
            EXPECT_FALSE(op(key)) << std::hex << key;
            EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
        }
    }
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(fpgasim_log_text(), "");
}

}  // namespace
}  // namespace bp::test
