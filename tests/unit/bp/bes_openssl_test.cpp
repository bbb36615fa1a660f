// The bulk cipher of the card block-encryption provider against OpenSSL
// (the stand-in's cipher is AES-128: ECB for mode 0, CBC otherwise): in
// place, chunked at 0x40000 bytes with the IV carried over, and the IV
// stored back in the object after each call.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "bes_fixture.h"
#include "random_bytes.h"
#include "cipher_oracle.h"

namespace bp::test {
namespace {

using namespace hexbytes;

// The stand-in's bulk cipher: AES-128, ECB without an IV, else CBC.
Bytes Aes(const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in) {
    return ztkdm::test::Evp(iv.empty() ? EVP_aes_128_ecb() : EVP_aes_128_cbc(), key,
                            iv.empty() ? nullptr : iv.data(), in, encrypt);
}

struct CipherCase {
    uint32_t mode;
    size_t ivLength;  // 0 for ECB
};

class BesCipherTest : public BesTest, public ::testing::WithParamInterface<CipherCase> {};

// A generated key encrypts and decrypts as OpenSSL does; the decryption runs
// on a duplicate made before the encryption advanced the IV.
TEST_P(BesCipherTest, GeneratedKeyMatchesOpenSsl) {
    const Bytes iv = Random(GetParam().ivLength);
    uint32_t k = 0, copy = 0;
    ASSERT_TRUE(BES_GenKeyIV(handle_, kAlg, GetParam().mode, iv.data(),
                             static_cast<uint32_t>(iv.size()), &k));
    ASSERT_TRUE(BES_DuplicateKey(handle_, k, &copy));
    const Bytes key = KeyOf(k);
    const Bytes plain = Random(80);
    Bytes data = plain;
    ASSERT_TRUE(BES_Encrypt(handle_, k, data.data(), 80));
    EXPECT_EQ(data, Aes(key, iv, true, plain));
    ASSERT_TRUE(BES_Decrypt(handle_, copy, data.data(), 80));
    EXPECT_EQ(data, plain);
}

INSTANTIATE_TEST_SUITE_P(Modes, BesCipherTest,
                         ::testing::Values(CipherCase{0, 0}, CipherCase{1, 16}));

// In CBC the IV is stored back after each call: two calls give what one
// call gives over the concatenation, and the object holds the last block.
TEST_F(BesTest, IvCarriesOverCalls) {
    const Bytes key = Random(16), iv = Random(16);
    const Bytes a = Random(32), b = Random(48);
    const uint32_t whole = Restore(key, 1, iv), parts = Restore(key, 1, iv);
    Bytes joined = a + b, first = a, second = b;
    ASSERT_TRUE(BES_Encrypt(handle_, whole, joined.data(), 80));
    ASSERT_TRUE(BES_Encrypt(handle_, parts, first.data(), 32));
    ASSERT_TRUE(BES_Encrypt(handle_, parts, second.data(), 48));
    EXPECT_EQ(joined, Aes(key, iv, true, a + b));
    EXPECT_EQ(first + second, joined);
    const KeyObject o = ObjectOf(parts);
    EXPECT_EQ(Bytes(o.iv, o.iv + 16), Bytes(joined.end() - 16, joined.end()));

    // Decryption advances the IV from the ciphertext the same way.
    const uint32_t back = Restore(key, 1, iv);
    Bytes c1(joined.begin(), joined.begin() + 32), c2(joined.begin() + 32, joined.end());
    ASSERT_TRUE(BES_Decrypt(handle_, back, c1.data(), 32));
    ASSERT_TRUE(BES_Decrypt(handle_, back, c2.data(), 48));
    EXPECT_EQ(c1 + c2, a + b);
}

// 0x40000 + 16 bytes go as two chunks, the second with the IV the first
// produced; 0x40000 + 1 bytes are refused before anything is called.
TEST_F(BesTest, LongDataInChunks) {
    const Bytes key = Random(16), iv = Random(16);
    const uint32_t k = Restore(key, 1, iv);
    const Bytes plain = Random(0x40000 + 16);
    Bytes data = plain;
    fpgasim_clear_log();
    ASSERT_TRUE(BES_Encrypt(handle_, k, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(data, Aes(key, iv, true, plain));
    const std::vector<LoggedWrite> writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].length, 12u + 16 + 0x40000);
    EXPECT_EQ(writes[1].length, 12u + 16 + 16);
    // The second frame: encrypt, mode 1, 16 + 16 + 4, slot 0, the IV (the
    // last block of the first chunk's result), the chunk.
    const Bytes firstTail(data.begin() + 0x40000 - 16, data.begin() + 0x40000);
    const Bytes tail(plain.end() - 16, plain.end());
    EXPECT_EQ(Hex(writes[1].request), Hex("0001 0001 00000024 00000000") + firstTail + tail);
    EXPECT_EQ(Calls(), "0x85 0x83 w01 w01 0x84 0x86");

    fpgasim_clear_log();
    EXPECT_FALSE(BES_Encrypt(handle_, k, data.data(), 0x40000 + 1));
    EXPECT_EQ(DAS_GetError(), kBesBadLength);
    EXPECT_EQ(Calls(), "");
}

// No data: no bulk exchange, but the object is locked, read, written back
// and unlocked.
TEST_F(BesTest, ZeroBytes) {
    const uint32_t k = Restore(Random(16), 0, {});
    fpgasim_clear_log();
    uint8_t none = 0;
    EXPECT_TRUE(BES_Encrypt(handle_, k, &none, 0));
    EXPECT_TRUE(BES_Decrypt(handle_, k, nullptr, 0));
    EXPECT_EQ(Calls(), "0x85 0x83 0x84 0x86 0x85 0x83 0x84 0x86");
}

// A refused chunk fails, leaves the object's IV as it was and unlocks it;
// its trace shows neither the IV nor the data.
TEST_F(BesTest, RefusedChunkKeepsTheIv) {
    const Bytes iv(16, 0x11);
    const uint32_t k = Restore(Random(16), 1, iv);
    Bytes data(32, 0x5A);
    ASSERT_EQ(fpgasim_inject(0x01, FPGASIM_STATUS, 0x6F00, 1), 0);
    fpgasim_clear_log();
    EXPECT_FALSE(BES_Encrypt(handle_, k, data.data(), 32));
    EXPECT_EQ(Calls(), "0x85 0x83 w01 0x86");
    const std::string trace = Trace("QKDRCMD.txt");
    EXPECT_NE(trace.find(" 00 01 00 01 ** **"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("5A"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("11 11"), std::string::npos) << trace;
    const KeyObject o = ObjectOf(k);
    EXPECT_EQ(Bytes(o.iv, o.iv + 16), iv);
    EXPECT_TRUE(BES_Encrypt(handle_, k, data.data(), 32));  // unlocked again
}

// The reload flag loads the key again before the bulk call: the held key
// with 0x22, a stored key with 0x27.
TEST_F(BesTest, ReloadLoadsTheKeyAgain) {
    const Bytes key = Random(16), stored = Random(16);
    const uint32_t held = Restore(key, 0, {});
    ASSERT_TRUE(BES_SetKey(handle_, 5, stored.data(), 16));
    uint32_t fromStore = 0;
    ASSERT_TRUE(BES_GetKey(handle_, 5, kAlg, &fromStore));
    const Bytes plain = Random(32);
    for (const auto& [k, expectedKey, load] :
         {std::tuple{held, key, "w22"}, std::tuple{fromStore, stored, "w27"}}) {
        ASSERT_EQ(fpgasim_force_reload(k), 0);
        fpgasim_clear_log();
        Bytes data = plain;
        ASSERT_TRUE(BES_Encrypt(handle_, k, data.data(), 32));
        EXPECT_EQ(data, Aes(expectedKey, {}, true, plain));
        EXPECT_EQ(Calls(), std::string("0x85 0x83 ") + load + " w01 0x84 0x86");
        // The flag is spent: the next call goes straight to the card.
        fpgasim_clear_log();
        ASSERT_TRUE(BES_Encrypt(handle_, k, data.data(), 32));
        EXPECT_EQ(Calls(), "0x85 0x83 w01 0x84 0x86");
    }
}

}  // namespace
}  // namespace bp::test
