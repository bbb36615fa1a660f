// The keys of a card whose whole key store is backed up in the image tests:
// RSA pairs at card key numbers 3 (key index 2, signing, 2048 bits) and 80
// (1024 bits), SM2 pairs at 1 (key index 1, signing) and 57, KEKs 2 and 99;
// and the check that a card holding them again can use each kind.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "cipher_oracle.h"
#include "rsa_card.h"
#include "rsa_openssl.h"
#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {

struct CardKeys {
    Pkey rsa2048 = GenerateRsa(2048);
    Pkey rsa1024 = GenerateRsa(1024);
    sm2::Pair ecc1 = sm2::NewPair();
    sm2::Pair ecc57 = sm2::NewPair();
    Bytes kek2 = Pattern(16, 0x21);
    Bytes kek99 = Pattern(16, 0x63);

    void PutInto(cardsim::Sim& sim) const {
        sim.setRsaKey(0, 3, SimPair(RecordOf(rsa2048.get())));
        sim.setRsaKey(0, 80, SimPair(RecordOf(rsa1024.get())));
        sim.setEccKey(0, 1, sm2::SimPair(ecc1));
        sim.setEccKey(0, 57, sm2::SimPair(ecc57));
        sim.setKek(0, 2, kek2);
        sim.setKek(0, 99, kek99);
    }
};

inline const CardKeys& Keys() {
    static const CardKeys* keys = new CardKeys();  // made once: RSA generation is slow
    return *keys;
}

// The card's RSA private operation of key index 2 undone by OpenSSL, its SM2
// signature of key index 1 verified by OpenSSL, its SM4 under KEK 99 equal
// to OpenSSL's.
inline void ExpectCardKeysWork(SdfCard& card) {
    SGD_HANDLE s = card.session();
    Bytes block = Pattern(256, 0x13);
    block[0] = 0;
    uint8_t out[256];
    unsigned outLength = sizeof out;
    ASSERT_EQ(SDF_InternalPrivateKeyOperation_RSA(s, 2, SGD_RSA_SIGN, block.data(), 256, out,
                                                  &outLength),
              0u)
        << card.Log();
    EXPECT_EQ(OpenSslRsa(Keys().rsa2048.get(), false, RSA_NO_PADDING, Bytes(out, out + outLength)),
              block);
    Bytes digest = Pattern(32, 0x44);
    ECCSignature signature{};
    ASSERT_EQ(SDF_InternalSign_ECC(s, 1, digest.data(), 32, &signature), 0u) << card.Log();
    EXPECT_EQ(sm2::Oracle(Keys().ecc1, sm2::Op::Verify, digest, sm2::RecordToSig(signature)),
              Bytes{1});
    SGD_HANDLE key = nullptr;
    ASSERT_EQ(SDF_GetSymmKeyHandle(s, 99, &key), 0u);
    Bytes plain = Pattern(32, 5), cipher(32);
    unsigned cipherLength = 0;
    ASSERT_EQ(SDF_Encrypt(s, key, SGD_SM4_ECB, nullptr, plain.data(), 32, cipher.data(),
                          &cipherLength),
              0u);
    EXPECT_EQ(cipher, OracleEncrypt(0x400, Mode::Ecb, Keys().kek99, {}, plain));
    SDF_DestroyKey(s, key);
}

}  // namespace ztkdm::test
