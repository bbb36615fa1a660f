// The SM2 user digest and key exchange of the tests' OpenSSL oracle: Z is
// the digest OpenSSL's own SM2 signing with an identifier hashes in, and
// the two sides of an exchange, each computed from its own secrets and the
// other's public values, derive the same key.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "sm2_openssl.h"

namespace ztkdm::test::sm2 {
namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// OpenSSL's SM2 signature of message with the identifier id (DER).
Bytes SignWithId(const Pair& p, const Bytes& id, const Bytes& message) {
    EVP_PKEY* key = Key(p, true);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes sig(128);
    size_t n = sig.size();
    // The identifier goes with a key context the digest context borrows (SM2(7)).
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_PKEY_CTX_set1_id(pctx, id.data(), static_cast<int>(id.size())) == 1 &&
                    EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestSign(md, sig.data(), &n, message.data(), message.size()) == 1;
    EXPECT_TRUE(ok);
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    sig.resize(ok ? n : 0);
    return sig;
}

TEST(Sm2OracleZ, IsTheDigestOpenSslSignsWithAnIdentifier) {
    const Bytes message = Text("message digest");
    for (const Bytes& id :
         {Text("1234567812345678"), Text("ALICE123@YAHOO.COM"), Bytes{0x42}, Bytes(300, 0xA5)}) {
        SCOPED_TRACE(id.size());
        const Pair p = NewPair();
        const Bytes sig = SignWithId(p, id, message);
        const Bytes e = Sm3(Cat({Z(id, p.x, p.y), message}));
        EXPECT_EQ(Oracle(p, Op::Verify, e, sig), Bytes{1});
        // Another identifier gives another digest.
        const Bytes other = Sm3(Cat({Z(Cat({id, {0}}), p.x, p.y), message}));
        EXPECT_EQ(Oracle(p, Op::Verify, other, sig), Bytes{0});
    }
}

// One exchange: the long-term pairs, the random values r and their points
// R = r·G, and the digests of both sides.
struct Exchange {
    Pair sponsor = NewPair(), responder = NewPair();
    Pair rSponsor = NewPair(), rResponder = NewPair();
    Bytes zSponsor = Z(Text("1234567812345678"), sponsor.x, sponsor.y);
    Bytes zResponder = Z(Text("responder@example"), responder.x, responder.y);

    Bytes SponsorKey(uint32_t bits) const {
        return KeyExchange(true, sponsor.d, rSponsor.d, responder.x, responder.y, rResponder.x,
                           rResponder.y, zSponsor, zResponder, bits);
    }
    Bytes ResponderKey(uint32_t bits) const {
        return KeyExchange(false, responder.d, rResponder.d, sponsor.x, sponsor.y, rSponsor.x,
                           rSponsor.y, zSponsor, zResponder, bits);
    }
};

TEST(Sm2OracleKeyExchange, BothSidesDeriveTheSameKey) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const Exchange x;
        const Bytes longest = x.SponsorKey(1600);
        ASSERT_EQ(longest.size(), 200u);
        for (const uint32_t bits : {128u, 256u, 12u, 1600u}) {
            SCOPED_TRACE(bits);
            const Bytes key = x.SponsorKey(bits);
            EXPECT_EQ(key.size(), (bits + 7) / 8);
            EXPECT_EQ(x.ResponderKey(bits), key);
            // The derivation's blocks are concatenated: a shorter key is the
            // start of a longer one, its last byte whole.
            EXPECT_EQ(key, Bytes(longest.begin(), longest.begin() + key.size()));
        }
    }
}

TEST(Sm2OracleKeyExchange, EveryInputChangesTheKey) {
    const Exchange x;
    const Bytes key = x.SponsorKey(256);
    const Pair stranger = NewPair();
    // The responder with another sponsor R, another sponsor public key, the
    // digests swapped, another random value of its own.
    EXPECT_NE(KeyExchange(false, x.responder.d, x.rResponder.d, x.sponsor.x, x.sponsor.y,
                          stranger.x, stranger.y, x.zSponsor, x.zResponder, 256),
              key);
    EXPECT_NE(KeyExchange(false, x.responder.d, x.rResponder.d, stranger.x, stranger.y,
                          x.rSponsor.x, x.rSponsor.y, x.zSponsor, x.zResponder, 256),
              key);
    EXPECT_NE(KeyExchange(false, x.responder.d, x.rResponder.d, x.sponsor.x, x.sponsor.y,
                          x.rSponsor.x, x.rSponsor.y, x.zResponder, x.zSponsor, 256),
              key);
    EXPECT_NE(KeyExchange(false, x.responder.d, stranger.d, x.sponsor.x, x.sponsor.y, x.rSponsor.x,
                          x.rSponsor.y, x.zSponsor, x.zResponder, 256),
              key);
}

}  // namespace
}  // namespace ztkdm::test::sm2
