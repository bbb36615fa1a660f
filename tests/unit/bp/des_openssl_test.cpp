// Triple DES in ECB against OpenSSL's DES-EDE (two keys) and DES-EDE3
// (three keys), both directions, and single DES as DES-EDE with K1 = K2
// (OpenSSL 3 keeps plain DES in its legacy provider).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "soft/DES.h"
#include "cipher_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A failed draw is recorded with EXPECT because the ASSERT macros return no value and need a void
// function; the zero-filled buffer is then returned.
Bytes Random(size_t n) {
    Bytes b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

// ECB has no IV, so null is passed in its place.
Bytes OpenSslEcb(const EVP_CIPHER* cipher, const Bytes& key, bool encrypt, const Bytes& in) {
    return ztkdm::test::Evp(cipher, key, nullptr, in, encrypt);
}

TEST(DesOpenSsl, TripleDesTwoAndThreeKeysAndSingleDes) {
    for (int round = 0; round < 32; ++round) {
        // Whole blocks, as no padding is added: 8 bytes in round 0, 40 in round 4, 8 again in
        // round 5.
        const Bytes data = Random(8 * static_cast<size_t>(1 + round % 5));
        const int n = static_cast<int>(data.size());
        Bytes out(data.size());

        const Bytes two = Random(16);
        // The flag picks the direction: 0 encrypts, 1 decrypts. TriDesEncrypt takes neither key
        // nor direction and works from the schedule set up last, so the init must come first.
        TriDesEncryptInit_128(two.data(), 0);
        ASSERT_EQ(TriDesEncrypt(n, data.data(), out.data()), n);
        EXPECT_EQ(out, OpenSslEcb(EVP_des_ede_ecb(), two, true, data));
        TriDesEncryptInit_128(two.data(), 1);
        ASSERT_EQ(TriDesEncrypt(n, data.data(), out.data()), n);
        // Decryption runs on the random data itself, not on the ciphertext above, so errors that
        // would cancel out in a round trip still show.
        EXPECT_EQ(out, OpenSslEcb(EVP_des_ede_ecb(), two, false, data));

        const Bytes three = Random(24);
        TriDesEncryptInit_192(three.data(), 0);
        ASSERT_EQ(TriDesEncrypt(n, data.data(), out.data()), n);
        EXPECT_EQ(out, OpenSslEcb(EVP_des_ede3_ecb(), three, true, data));
        TriDesEncryptInit_192(three.data(), 1);
        ASSERT_EQ(TriDesEncrypt(n, data.data(), out.data()), n);
        EXPECT_EQ(out, OpenSslEcb(EVP_des_ede3_ecb(), three, false, data));

        Bytes single = Random(8);
        Bytes doubled = single;
        // The middle decryption of encrypt-decrypt-encrypt undoes the first step when both keys
        // are equal, which leaves one encryption.
        doubled.insert(doubled.end(), single.begin(), single.end());
        DesEncryptInit(single.data(), 0);
        ASSERT_EQ(DesEncrypt(static_cast<uint32_t>(n), data.data(), out.data()),
                  static_cast<uint32_t>(n));
        EXPECT_EQ(out, OpenSslEcb(EVP_des_ede_ecb(), doubled, true, data));
        DesEncryptInit(single.data(), 1);
        ASSERT_EQ(DesEncrypt(static_cast<uint32_t>(n), data.data(), out.data()),
                  static_cast<uint32_t>(n));
        EXPECT_EQ(out, OpenSslEcb(EVP_des_ede_ecb(), doubled, false, data));
    }
}

}  // namespace
