// Symmetric keys wrapped with the BP API's public keys against OpenSSL: an
// exported KeyBlob decrypts to a key that encrypts like its handle, a blob
// made and wrapped by OpenSSL imports to its key, and wrapped values the
// import cannot use leave no key behind.
#include <openssl/evp.h>

#include <functional>

#include "bp_asym_fixture.h"

namespace bp::test {
namespace {

constexpr uint32_t kAesStore = 0x02000001;

Bytes AesEcb(const Bytes& key, const Bytes& block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(block.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

class BpKeyWrapTest : public BpAsymTest {
protected:
    // One block encrypted under a BP key handle (no padding).
    static Bytes Encrypt(uint32_t hKey, const Bytes& block) {
        Bytes data = block;
        uint32_t n = static_cast<uint32_t>(data.size());
        EXPECT_TRUE(BP_Encrypt(rsa_global_, hKey, 0, false, data.data(), &n, n))
            << std::hex << DAS_GetError();
        return data;
    }
    // The handle the AES store hands out next (one made and destroyed).
    static uint32_t NextAesHandle() {
        uint32_t k = 0;
        EXPECT_TRUE(BP_GenKey(0, kAesStore, &k));
        EXPECT_TRUE(BP_DestroyKey(0, k));
        return k;
    }
    // A KeyBlob of the AES store around `key`: the tag word, index 0, the
    // key, the check value (AES of a zero block) and the byte sum.
    static Bytes HandMadeBlob(const Bytes& key) {
        Bytes blob = {0x01, 0x00, 0x00, 0x02, 0, 0, 0, 0};
        blob.insert(blob.end(), key.begin(), key.end());
        const Bytes check = AesEcb(key, Bytes(16, 0));
        blob.insert(blob.end(), check.begin(), check.begin() + 4);
        uint8_t sum = 0;
        for (uint8_t b : blob) sum = static_cast<uint8_t>(sum + b);
        blob.push_back(sum);
        return blob;
    }
    void SetUp() override {
        BpAsymTest::SetUp();
        rsa_global_ = rsa_;
    }
    static inline uint32_t rsa_global_ = 0;
};

// BP_ExportKeyEx and BP_ExportKey of an AES-store key: OpenSSL decrypts
// the 29-byte KeyBlob, whose key encrypts like the handle, whose sum and
// check value hold; the SM2 side cannot carry it.
TEST_F(BpKeyWrapTest, ExportedBlobDecryptsWithOpenSsl) {
    uint32_t hKey = 0;
    ASSERT_TRUE(BP_GenKey(rsa_, kAesStore, &hKey));
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes pair = NewPair(rsa_);
    const Pkey supplied = BlobKey(pair);
    const Bytes plain = RandomBytes(16, 21);

    Bytes wrapped(128);
    uint32_t n = 128;
    ASSERT_TRUE(BP_ExportKeyEx(rsa_, 0, hKey, wrapped.data(), &n)) << std::hex << DAS_GetError();
    EXPECT_EQ(n, 128u);
    const Bytes blob = RsaOracle::Decrypt(own.get(), wrapped);
    ASSERT_EQ(blob.size(), 29u);
    const Bytes key = Slice(blob, 8, 16);
    EXPECT_EQ(AesEcb(key, plain), Encrypt(hKey, plain));
    uint8_t sum = 0;
    for (size_t i = 0; i < 28; ++i) sum = static_cast<uint8_t>(sum + blob[i]);
    EXPECT_EQ(blob[28], sum);
    const Bytes check = Slice(blob, 24, 4);
    if (check != Bytes(4, 0)) {
        EXPECT_EQ(check, Slice(AesEcb(key, Bytes(16, 0)), 0, 4));
    }

    n = 128;
    ASSERT_TRUE(BP_ExportKey(rsa_, pair.data(), 140, hKey, wrapped.data(), &n));
    EXPECT_EQ(RsaOracle::Decrypt(supplied.get(), wrapped), blob);

    // A round trip through the provider: the imported key is the same key.
    uint32_t back = 0;
    ASSERT_TRUE(BP_ImportKeyEx(rsa_, pair.data(), 588, wrapped.data(), 128, &back))
        << std::hex << DAS_GetError();
    EXPECT_EQ(Encrypt(back, plain), AesEcb(key, plain));
    EXPECT_TRUE(BP_DestroyKey(rsa_, back));

    n = 128;
    EXPECT_FALSE(BP_ExportKeyEx(ecc_, 0, hKey, wrapped.data(), &n));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
    EXPECT_EQ(n, 128u);
    EXPECT_TRUE(BP_DestroyKey(rsa_, hKey));
}

// A blob made by hand and wrapped by OpenSSL imports, by every import form,
// to a key that encrypts as OpenSSL's AES-128 with the blob's key.
TEST_F(BpKeyWrapTest, HandMadeBlobWrappedByOpenSslImports) {
    const Bytes key = RandomBytes(16, 22);
    const Bytes blob = HandMadeBlob(key);
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes pair = NewPair(rsa_);
    const Pkey supplied = BlobKey(pair);
    const Bytes plain = RandomBytes(32, 23);
    const Bytes toOwn = RsaOracle::Encrypt(own.get(), blob);
    const Bytes toSupplied = RsaOracle::Encrypt(supplied.get(), blob);
    const uint8_t iv[16] = {};

    struct Form {
        const char* name;
        std::function<bool(uint32_t*)> import;
    };
    const Form forms[] = {
        {"ImportKey", [&](uint32_t* h) { return BP_ImportKey(rsa_, 0, toOwn.data(), 128, h); }},
        {"ImportKeyIV", [&](uint32_t* h) {
             return BP_ImportKeyIV(rsa_, 0, toOwn.data(), 128, 1, iv, 16, h);
         }},
        {"ImportKeyEx", [&](uint32_t* h) {
             return BP_ImportKeyEx(rsa_, pair.data(), 588, toSupplied.data(), 128, h);
         }},
        {"ImportKeyExIV", [&](uint32_t* h) {
             return BP_ImportKeyExIV(rsa_, pair.data(), 588, toSupplied.data(), 128, 1, iv, 16, h);
         }},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        uint32_t h = 0;
        ASSERT_TRUE(f.import(&h)) << std::hex << DAS_GetError();
        EXPECT_EQ(h >> 24, 2u);
        EXPECT_EQ(Encrypt(h, plain), AesEcb(key, plain));
        EXPECT_TRUE(BP_DestroyKey(rsa_, h));
    }
}

// Wrapped values the import refuses, each leaving no key and the caller's
// handle as it was: a 100-byte value (more than the 64-byte blob room), a
// block without its zero, inputs of 127 and 129 bytes, a blob whose sum
// does not hold.
TEST_F(BpKeyWrapTest, UnusableWrappedValuesLeaveNoKey) {
    const Pkey own = ContainerKey(kRsaContainer);
    Bytes noZero(128, 0x44);
    noZero[0] = 0;
    noZero[1] = 2;
    Bytes badSum = HandMadeBlob(RandomBytes(16, 24));
    badSum[28] ^= 1;
    const Bytes full = RsaOracle::Encrypt(own.get(), HandMadeBlob(RandomBytes(16, 25)));
    struct Case {
        const char* name;
        Bytes wrapped;
        uint32_t error;  // 0: the restore's own code
    };
    const Case cases[] = {
        {"100-byte value", RsaOracle::Encrypt(own.get(), RandomBytes(100, 26)),
         kApiCapacityTooSmall},
        {"block without its zero",
         ztkdm::test::OpenSslRsa(own.get(), false, RSA_NO_PADDING, noZero), 0},
        {"127 bytes", Slice(full, 0, 127), kApiBadLength},
        {"129 bytes", sm2::Cat({full, Bytes{0}}), kApiBadLength},
        {"bad sum", RsaOracle::Encrypt(own.get(), badSum), 0},
    };
    const uint32_t next = NextAesHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t h = 0xABCDEF01;
        DAS_SetError(0);
        EXPECT_FALSE(BP_ImportKey(rsa_, 0, c.wrapped.data(),
                                  static_cast<uint32_t>(c.wrapped.size()), &h));
        if (c.error != 0) {
            EXPECT_EQ(DAS_GetError(), c.error) << std::hex << DAS_GetError();
        }
        EXPECT_EQ(h, 0xABCDEF01u);
        EXPECT_EQ(NextAesHandle(), next);
        EXPECT_EQ(fpgasim_key_object_count(), 0);
    }
}

}  // namespace
}  // namespace bp::test
