// The software RSA blocks, the card constants and the PKCS #1 block against
// OpenSSL's RSA and BN.
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <string>

#include "crypto/pkcs1.h"
#include "crypto/rsa_card_constants.h"
#include "openssl_support.h"

namespace ztkdm {
namespace {

using test::Bn;
using test::BnBytes;
using test::Bytes;
using test::KeyParam;
using test::OpenSslRsa;
using test::ToHex;

struct Key {
    std::string label;
    test::Pkey pkey;
    RSArefPrivateKey record;
    RSArefPublicKey publicRecord;
    bool pBelowQ;
};

// A handful of keys, made once: OpenSSL's own (p > q) of several sizes, a
// 1024-bit key of primes of unequal digit counts (480 and 544 bits), and the
// same keys with their primes swapped (p < q).
class RsaOpenSsl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new std::vector<Key>;
        for (unsigned bits : {512u, 1024u, 1024u, 1536u, 2048u, 0u}) {
            test::Pkey generated =
                bits != 0 ? test::GenerateRsa(bits) : test::RsaWithPrimeSizes(480, 544, 1024);
            ASSERT_NE(generated, nullptr);
            test::Pkey swapped = test::SwapPrimes(generated.get());
            ASSERT_NE(swapped, nullptr);
            const std::string label =
                bits != 0 ? std::to_string(bits) + " bits" : "1024 bits of 480 and 544";
            Add(label + " as generated", std::move(generated));
            Add(label + ", primes swapped", std::move(swapped));
        }
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    static void Add(std::string label, test::Pkey pkey) {
        Key k{std::move(label), std::move(pkey), {}, {}, false};
        k.record = test::RecordOf(k.pkey.get());
        k.publicRecord = test::PublicRecord(k.record);
        k.pBelowQ = BN_cmp(KeyParam(k.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1).get(),
                           KeyParam(k.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2).get()) < 0;
        keys_->push_back(std::move(k));
    }

    static std::vector<Key>* keys_;
};
std::vector<Key>* RsaOpenSsl::keys_ = nullptr;

// Inputs of one key: 0, 1, n - 1, random values below n, and for p < q an
// input whose result m has m mod p = 0 and m mod q = q - 1, above p: the
// recombination must reduce m mod q by p before subtracting.
std::vector<Bytes> InputsFor(const Key& key) {
    test::BnCtx ctx(BN_CTX_new());
    const size_t k = key.record.bits / 8;
    const Bn n = KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    std::vector<Bytes> inputs = {Bytes(k, 0), test::FromHex("01", k)};
    Bn v = test::NewBn();
    BN_sub(v.get(), n.get(), BN_value_one());
    inputs.push_back(BnBytes(v.get(), k));
    for (int i = 0; i < 12; ++i) {
        BN_rand_range(v.get(), n.get());
        inputs.push_back(BnBytes(v.get(), k));
    }
    if (key.pBelowQ) {
        const Bn p = KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
        const Bn q = KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
        const Bn e = KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_E);
        Bn a(BN_mod_inverse(nullptr, p.get(), q.get(), ctx.get()));
        BN_sub(a.get(), q.get(), a.get());          // a = -p^-1 mod q
        Bn m = test::NewBn();
        BN_mul(m.get(), p.get(), a.get(), ctx.get());  // m = 0 mod p, -1 mod q
        BN_mod_exp(v.get(), m.get(), e.get(), n.get(), ctx.get());
        inputs.push_back(BnBytes(v.get(), k));
    }
    return inputs;
}

TEST_F(RsaOpenSsl, KeySetHasBothPrimeOrders) {
    size_t below = 0;
    for (const Key& key : *keys_) below += key.pBelowQ ? 1 : 0;
    EXPECT_GT(below, 0u);
    EXPECT_LT(below, keys_->size());
}

TEST_F(RsaOpenSsl, BlocksEqualOpenSslRawRsa) {
    test::BnCtx ctx(BN_CTX_new());
    for (const Key& key : *keys_) {
        SCOPED_TRACE(key.label);
        const uint32_t k = key.record.bits / 8;
        const Bn n = KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N);
        const Bn d = KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_D);
        for (const Bytes& input : InputsFor(key)) {
            SCOPED_TRACE("input " + ToHex(input));
            uint8_t out[256];
            uint32_t outLen = 0;
            ASSERT_EQ(RsaPublicBlock(out, &outLen, input.data(), k, &key.publicRecord), 0u);
            ASSERT_EQ(outLen, k);
            EXPECT_EQ(ToHex(out, k), ToHex(OpenSslRsa(key.pkey.get(), false, RSA_NO_PADDING, input)));

            ASSERT_EQ(RsaPrivateBlock(out, &outLen, input.data(), k, &key.record), 0u);
            ASSERT_EQ(outLen, k);
            EXPECT_EQ(ToHex(out, k), ToHex(OpenSslRsa(key.pkey.get(), true, RSA_NO_PADDING, input)));
            // And x^d mod n directly, with no CRT at all.
            Bn expected = test::NewBn();
            BN_mod_exp(expected.get(), test::BnFromBytes(input).get(), d.get(), n.get(), ctx.get());
            EXPECT_EQ(ToHex(out, k), ToHex(BnBytes(expected.get(), k)));
        }
    }
}

TEST_F(RsaOpenSsl, CardConstantsEqualBnQuotients) {
    test::BnCtx ctx(BN_CTX_new());
    auto quotient = [&](int power, const BIGNUM* divisor) {
        Bn dividend = test::NewBn(), q = test::NewBn();
        BN_set_bit(dividend.get(), power);
        BN_div(q.get(), nullptr, dividend.get(), divisor, ctx.get());
        return q;
    };
    auto littleEndian = [](const BIGNUM* b) {
        Bytes out(kRsaCardConstantLength);
        EXPECT_EQ(BN_bn2lebinpad(b, out.data(), static_cast<int>(out.size())),
                  static_cast<int>(out.size()));
        return out;
    };
    size_t checked = 0;
    for (const Key& key : *keys_) {
        // The constants are made for 1024-bit keys of 512-bit primes.
        if (key.record.bits != 1024 ||
            BN_num_bits(KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1).get()) != 512)
            continue;
        SCOPED_TRACE(key.label);
        ++checked;
        uint8_t out[kRsaCardConstantLength];
        ASSERT_EQ(RsaCardConstantPublic(&key.publicRecord, out), 0u);
        const Bn cPub = quotient(2067, KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N).get());
        EXPECT_EQ(ToHex(out, sizeof out), ToHex(littleEndian(cPub.get())));

        ASSERT_EQ(RsaCardConstantPrimes(&key.record, out), 0u);
        Bn cPrimes = quotient(1043, KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2).get());
        BN_lshift(cPrimes.get(), cPrimes.get(), 532);
        const Bn q1 = quotient(1043, KeyParam(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1).get());
        BN_add(cPrimes.get(), cPrimes.get(), q1.get());
        EXPECT_EQ(ToHex(out, sizeof out), ToHex(littleEndian(cPrimes.get())));
    }
    EXPECT_EQ(checked, 4u);
}

// The block encrypted with OpenSSL's raw RSA decrypts under OpenSSL's PKCS #1
// v1.5 padding to the message.
TEST_F(RsaOpenSsl, Pkcs1BlockDecryptsWithOpenSslPadding) {
    for (const Key& key : *keys_) {
        SCOPED_TRACE(key.label);
        const size_t k = key.record.bits / 8;
        if (k != 128 && k != 256) continue;  // the block comes in these two sizes
        const auto pad = k == 128 ? PadPkcs1Type2_128 : PadPkcs1Type2_256;
        for (size_t length : {size_t{0}, size_t{16}, size_t{32}, k - 11}) {
            Bytes message(length);
            ASSERT_EQ(RAND_bytes(message.data(), static_cast<int>(length)), 1);
            Bytes block(k);
            ASSERT_EQ(pad(message.data(), static_cast<uint32_t>(length), block.data()), 0u);
            const Bytes wrapped = OpenSslRsa(key.pkey.get(), false, RSA_NO_PADDING, block);
            ASSERT_EQ(wrapped.size(), k);
            EXPECT_EQ(OpenSslRsa(key.pkey.get(), true, RSA_PKCS1_PADDING, wrapped), message)
                << length << " bytes";
        }
    }
}

}  // namespace
}  // namespace ztkdm
