// SM2 encryption and decryption through the exported functions against the
// stand-in, with OpenSSL's SM2 ciphertexts as the oracle.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

using namespace sm2;

// Sends SM2 encryption and decryption through the SDF calls in three key forms (a key record from
// the caller, an index with an algorithm identifier, a plain card key number) and compares the
// results with OpenSSL. CipherCard puts one fresh pair on the simulated card and keeps the same
// pair as API records, so that all forms and the oracle work with one key. The success tests cross
// the two implementations in both directions. The failure tests fill the outputs with a marker
// byte before the call and compare them afterwards, with bad replies injected per module and
// command.
constexpr uint32_t kEncrypt = 0x525;
constexpr uint32_t kDecrypt = 0x526;

// One module holding the caller's pair as the encryption key of index 1
// (card key 2).
struct CipherCard {
    SdfCard card{ProfileOfType(121)};
    Pair pair = NewPair();
    // Both records are built from pair, so pair has to stay declared above them: members are
    // initialised in declaration order.
    ECCrefPublicKey pub = PublicRecord(pair);
    ECCrefPrivateKey priv = PrivateRecord(pair);

    CipherCard() {
        // An index i stands for card key 2i - 1 when signing and 2i when encrypting. Key 2 is
        // therefore reached by the Internal calls with index 1 and SGD_SM2_ENC, and by the General
        // calls with 2.
        card.sim().setEccKey(0, 2, SimPair(pair));
        // Drains the frames recorded so far, so that a later Sent() holds the test's own requests
        // alone.
        card.Sent();
    }
    SGD_HANDLE s() const { return card.session(); }
};

// C beyond clength is zero.
void ExpectCleanTail(const ECCCipher& c) {
    // Must come before the next line: with clength 137, 136 - clength would wrap around in
    // unsigned arithmetic. The ASSERT leaves just this helper; the calling test goes on.
    ASSERT_LE(c.clength, 136u);
    EXPECT_EQ(Bytes(c.C + c.clength, c.C + 136), Bytes(136 - c.clength, 0));
}

// The empty plaintext, a single byte, one byte more than a 4-byte group, one short of the 136-byte
// field, and the full field.
const unsigned kLengths[] = {0, 1, 5, 135, 136};

TEST(Sm2Cipher, LibraryCiphertextsDecryptWithOpenSsl) {
    CipherCard t;
    for (unsigned n : kLengths) {
        SCOPED_TRACE(n);
        const Bytes plain = Pattern(n, static_cast<uint8_t>(n));
        // The extra byte also gives in.data() a real address for n = 0, where an empty vector may
        // return null.
        Bytes in = Cat({plain, {0xFF}});  // a byte past the plaintext, never sent
        ECCCipher external, internal, general;
        std::memset(&external, 0xEE, sizeof external);  // the tail must come out zero
        ASSERT_EQ(SDF_ExternalEncrypt_ECC(t.s(), SGD_SM2_ENC, &t.pub, in.data(), n, &external), 0u);
        ASSERT_EQ(SDF_InternalEncrypt_ECC(t.s(), 1, SGD_SM2_ENC, in.data(), n, &internal), 0u);
        ASSERT_EQ(SDF_InternalEncrypt_ECC_General(t.s(), 2, in.data(), n, &general), 0u);
        for (const ECCCipher* c : {&external, &internal, &general}) {
            EXPECT_EQ(c->clength, n);
            ExpectCleanTail(*c);
            // OpenSSL takes no empty plaintext: those go back through the library.
            if (n != 0) {
                EXPECT_EQ(Oracle(t.pair, Op::Decrypt, CipherToDer(*c)), plain);
            }
            // One byte longer than the largest plaintext, so that back[n] exists even for n = 136.
            Bytes back(137, 0x77);
            // No expected result equals 999, so the check on length proves that the call wrote it,
            // the 0 of the empty plaintext included.
            unsigned length = 999;
            // The external form takes identifier 0 here and SGD_SM2_ENC in the encryption above;
            // both have to succeed.
            ASSERT_EQ(SDF_ExternalDecrypt_ECC(t.s(), 0, &t.priv, const_cast<ECCCipher*>(c),
                                              back.data(), &length),
                      0u);
            ASSERT_EQ(length, n);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + n), plain);
            EXPECT_EQ(back[n], 0x77) << "nothing written past clength";
        }
    }
}

TEST(Sm2Cipher, OpenSslCiphertextsDecryptThroughEveryForm) {
    CipherCard t;
    for (unsigned n : {1u, 5u, 135u, 136u}) {
        SCOPED_TRACE(n);
        const Bytes plain = Pattern(n, 3);
        ECCCipher c = DerToCipher(Oracle(t.pair, Op::Encrypt, plain));
        // DerToCipher hands back an all-zero record when a part has the wrong size; this stops the
        // test before such a record reaches the card.
        ASSERT_EQ(c.clength, n);
        using Call = std::function<uint32_t(unsigned char*, unsigned*)>;
        // The wrappers give the three forms one signature, so a single loop body checks them. They
        // hold c and t by reference and are used only within this pass of the loop.
        const std::pair<const char*, Call> calls[] = {
            {"External", [&](unsigned char* d, unsigned* l) { return SDF_ExternalDecrypt_ECC(t.s(), 0, &t.priv, &c, d, l); }},
            {"Internal", [&](unsigned char* d, unsigned* l) { return SDF_InternalDecrypt_ECC(t.s(), 1, SGD_SM2_ENC, &c, d, l); }},
            {"General", [&](unsigned char* d, unsigned* l) { return SDF_InternalDecrypt_ECC_General(t.s(), 2, &c, d, l); }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            Bytes back(136, 0);
            unsigned length = 0;
            ASSERT_EQ(call(back.data(), &length), 0u);
            ASSERT_EQ(length, n);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + n), plain);
            // Without an output buffer only the length is reported.
            length = 0;
            // length was set back to 0 first, so the count left by the decryption above cannot
            // satisfy the check below.
            ASSERT_EQ(call(nullptr, &length), 0u);
            EXPECT_EQ(length, n);
        }
    }
}

// A tampered ciphertext is the card's failure, returned as it is, and
// nothing of the plaintext reaches the caller.
TEST(Sm2Cipher, TamperedCiphertextFailsWithTheCardsCode) {
    CipherCard t;
    ECCCipher c = DerToCipher(Oracle(t.pair, Op::Encrypt, Pattern(40, 1)));
    // Flips one bit of the encrypted data and leaves the point x, y and the hash M alone, so the
    // recovered plaintext no longer matches the hash.
    c.C[3] ^= 1;
    Bytes back(136, 0x5A);
    unsigned length = 0x5A5A;
    // The card's status comes back added to SDR_CARDBASE, which lets a caller tell it from the
    // library's own codes such as SDR_FILESIZEERR.
    EXPECT_EQ(SDF_ExternalDecrypt_ECC(t.s(), 0, &t.priv, &c, back.data(), &length),
              SDR_CARDBASE + cardsim::kStatusDecryptFailure);
    EXPECT_EQ(back, Bytes(136, 0x5A));
    EXPECT_EQ(length, 0x5A5Au);
}

TEST(Sm2Cipher, LengthsAbove136AreRefusedBeforeAnyRequest) {
    CipherCard t;
    Bytes plain = Pattern(137, 1);
    ECCCipher out;
    std::memset(&out, 0x3C, sizeof out);
    const ECCCipher untouched = out;
    EXPECT_EQ(SDF_ExternalEncrypt_ECC(t.s(), 0, &t.pub, plain.data(), 137, &out), SDR_FILESIZEERR);
    EXPECT_EQ(SDF_InternalEncrypt_ECC(t.s(), 1, SGD_SM2_ENC, plain.data(), 137, &out), SDR_FILESIZEERR);
    EXPECT_EQ(SDF_InternalEncrypt_ECC_General(t.s(), 2, plain.data(), 137, &out), SDR_FILESIZEERR);
    // A null plaintext with a nonzero length gets the same code, although 5 itself is in range.
    EXPECT_EQ(SDF_ExternalEncrypt_ECC(t.s(), 0, &t.pub, nullptr, 5, &out), SDR_FILESIZEERR);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    EXPECT_NE(t.card.Log().find("SDF_InternalEncrypt_ECC->Invalid Param Length"), std::string::npos);

    // A cipher whose clength runs past the 136-byte field, for each form.
    ECCCipher c = DerToCipher(Oracle(t.pair, Op::Encrypt, Pattern(136, 2)));
    // 137 is the first length past the field. 0xFFFFFFFF catches a check made after rounding up:
    // adding 3 in 32 bits would give 2, which looks short enough.
    for (uint32_t clength : {137u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(clength);
        c.clength = clength;
        Bytes back(300, 0x11);
        unsigned length = 7;
        EXPECT_EQ(SDF_ExternalDecrypt_ECC(t.s(), 0, &t.priv, &c, back.data(), &length), SDR_FILESIZEERR);
        EXPECT_EQ(SDF_InternalDecrypt_ECC(t.s(), 1, SGD_SM2_ENC, &c, back.data(), &length), SDR_FILESIZEERR);
        EXPECT_EQ(SDF_InternalDecrypt_ECC_General(t.s(), 2, &c, back.data(), &length), SDR_FILESIZEERR);
        EXPECT_EQ(back, Bytes(300, 0x11));
        EXPECT_EQ(length, 7u);
    }
    // Sent() was last drained in the constructor, so this one check covers the refused encryptions
    // as well as the refused decryptions.
    EXPECT_TRUE(t.card.Sent().empty());
}

// Replies that lie about their size: a length word beyond the reply
// capacity is read no further than the 232 cipher bytes; a reply short of
// its data fails with no stale bytes in the caller's records.
TEST(Sm2Cipher, LyingRepliesAreReadWithinTheirBytes) {
    CipherCard t;
    cardsim::Sim& sim = t.card.sim();
    const Bytes plain = Pattern(20, 4);
    ECCCipher c;
    // 75 words are 300 bytes, and the next line makes the reply that long, so the claim is backed
    // by real bytes and the filler must not show up in the record.
    sim.injectReplyLength(0, kEncrypt, 75);  // 300 bytes claimed
    sim.injectExtend(0, kEncrypt, 300, 1, 0xCC);
    ASSERT_EQ(SDF_InternalEncrypt_ECC_General(t.s(), 2, const_cast<uint8_t*>(plain.data()), 20, &c), 0u);
    EXPECT_EQ(c.clength, 20u);
    ExpectCleanTail(c);
    // c is now known to be good, so in the loop below a failed decryption can be put down to the
    // injected reply.
    EXPECT_EQ(Oracle(t.pair, Op::Decrypt, CipherToDer(c)), plain);

    // A full reply has 62 words (248 bytes) for encryption and 38 words (152 bytes) for
    // decryption. The first two rows fall one byte and one word short of that, and the third
    // reports success without data.
    const std::pair<const char*, std::function<void(uint32_t)>> faults[] = {
        {"cut to 247 bytes", [&](uint32_t cmd) { sim.injectTruncate(0, cmd, cmd == kEncrypt ? 247 : 151); }},
        {"length word short", [&](uint32_t cmd) { sim.injectReplyLength(0, cmd, cmd == kEncrypt ? 61 : 37); }},
        {"status only", [&](uint32_t cmd) { sim.injectStatus(0, cmd, 0); }},
    };
    for (const auto& [name, inject] : faults) {
        SCOPED_TRACE(name);
        ECCCipher out;
        std::memset(&out, 0x3C, sizeof out);
        const ECCCipher before = out;
        inject(kEncrypt);
        EXPECT_EQ(SDF_InternalEncrypt_ECC_General(t.s(), 2, const_cast<uint8_t*>(plain.data()), 20, &out),
                  SDR_COMMFAIL);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
        Bytes back(136, 0x3C);
        unsigned length = 0x3C;
        inject(kDecrypt);
        EXPECT_EQ(SDF_InternalDecrypt_ECC_General(t.s(), 2, &c, back.data(), &length), SDR_COMMFAIL);
        EXPECT_EQ(back, Bytes(136, 0x3C));
        EXPECT_EQ(length, 0x3Cu);
        // Keeps a fault of this row from reaching the next one.
        sim.clearFaults();
    }
}

TEST(Sm2Cipher, GeneratedPairsAreSm2PairsAndWorkTogether) {
    CipherCard t;
    ECCrefPublicKey pub[2];
    ECCrefPrivateKey priv[2];
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SDF_GenerateKeyPair_ECC(t.s(), SGD_SM2_ENC, 256, &pub[i], &priv[i]), 0u);
    EXPECT_NE(std::memcmp(priv[0].K, priv[1].K, 32), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pub[i].bits, 256u);
        EXPECT_EQ(priv[i].bits, 256u);
        // Works the point out again from the private value alone, which shows that the two halves
        // of each record belong together.
        const auto [x, y] = PublicOf(Bytes(priv[i].K, priv[i].K + 32));
        EXPECT_EQ(Bytes(pub[i].x, pub[i].x + 32), x);
        EXPECT_EQ(Bytes(pub[i].y, pub[i].y + 32), y);
    }
    // CipherCard stored key 2 itself, so a list of just 2 means that neither generated pair took a
    // place on the card.
    EXPECT_TRUE(t.card.sim().eccKeys(0) == std::vector<uint32_t>{2}) << "nothing stored";
    Bytes plain = Pattern(9, 2);
    ECCCipher c;
    ASSERT_EQ(SDF_ExternalEncrypt_ECC(t.s(), 0, &pub[1], plain.data(), 9, &c), 0u);
    Bytes back(9);
    unsigned length = 0;
    ASSERT_EQ(SDF_ExternalDecrypt_ECC(t.s(), 0, &priv[1], &c, back.data(), &length), 0u);
    EXPECT_EQ(back, plain);

    // A short pair reply fails with both records untouched.
    t.card.sim().injectTruncate(0, 0x512, 115);
    ECCrefPublicKey p;
    ECCrefPrivateKey k;
    std::memset(&p, 0x42, sizeof p);
    std::memset(&k, 0x42, sizeof k);
    // Zero for both identifier and bit size is accepted, as the generate case in
    // SelectorsFollowTheWorkMode shows, so the error comes from the cut reply.
    EXPECT_EQ(SDF_GenerateKeyPair_ECC(t.s(), 0, 0, &p, &k), SDR_COMMFAIL);
    EXPECT_EQ(Bytes(p.x, p.x + 32), Bytes(32, 0x42));
    EXPECT_EQ(Bytes(k.K, k.K + 32), Bytes(32, 0x42));
}

}  // namespace
}  // namespace ztkdm::test
