// SM2 key agreement through the exported functions against the stand-in:
// both parties end with the key that OpenSSL's point arithmetic and SM3 give,
// the agreement request byte for byte, the gate, and the agreement handle's
// life.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "api/handles.h"
#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

using namespace sm2;

constexpr uint32_t kAgreement = 0x528;
const std::string kAble = "firmware = \"FW42.6.2\"\n";
const Bytes kDefaultId = {'1', '2', '3', '4', '5', '6', '7', '8',
                          '1', '2', '3', '4', '5', '6', '7', '8'};

Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The card layout: 4-byte groups reversed.
Bytes Unreverse(const uint8_t* p, size_t n) {
    Bytes out(p, p + n);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
    }
    return out;
}

// The temporary private key a party's agreement request carried.
Bytes TemporaryKeyOf(const Bytes& frame) { return Unreverse(frame.data() + 56, 32); }

std::optional<Bytes> AgreementFrame(const std::vector<Bytes>& frames, uint32_t role) {
    for (const Bytes& f : frames)
        if (CommandOf(f) == kAgreement && ParameterOf(f) == role) return f;
    return std::nullopt;
}

Bytes KeyBytesOf(SGD_HANDLE session, SGD_HANDLE key) {
    const KeyRef k = FindSessionKey(session, key);
    if (k == nullptr) return {};
    return Bytes(k->key, k->key + k->keyLength);
}

Bytes XOf(const ECCrefPublicKey& k) { return Bytes(k.x, k.x + 32); }
Bytes YOf(const ECCrefPublicKey& k) { return Bytes(k.y, k.y + 32); }

// One party: a session of a card whose encryption pair of `index` is `pair`.
struct Side {
    SdfCard* card;
    SGD_HANDLE session;
    uint32_t index;
    Pair pair;
};

Side MakeSide(SdfCard& card, SGD_HANDLE session, uint32_t index) {
    Side s{&card, session, index, NewPair()};
    card.sim().setEccKey(0, 2 * index, SimPair(s.pair));
    return s;
}

struct Exchange {
    const char* name;
    Bytes sponsorId, responderId;  // empty: passed as null, the default identifier
    uint32_t keyBits;
};

const Exchange kExchanges[] = {
    {"default identifiers, 128 bits", {}, {}, 128},
    {"5 and 64 bytes, 256 bits", Pattern(5, 0x41), Pattern(64, 0x61), 256},
    {"64 and 5 bytes, 128 bits", Pattern(64, 0x30), Pattern(5, 0x50), 128},
};

uint8_t* IdPointer(Bytes& id) { return id.empty() ? nullptr : id.data(); }
unsigned IdLength(const Bytes& id) { return static_cast<unsigned>(id.size()); }

// The three calls between sponsor a and responder b; both keys must be the
// one OpenSSL computes from the requests' temporary keys.
void Agree(Side& a, Side& b, const Exchange& e) {
    a.card->Sent();
    if (b.card != a.card) b.card->Sent();
    Bytes idA = e.sponsorId, idB = e.responderId;
    ECCrefPublicKey pa, ra, pb, rb;
    SGD_HANDLE agreement = nullptr, keyA = nullptr, keyB = nullptr;
    ASSERT_EQ(SDF_GenerateAgreementDataWithECC(a.session, a.index, e.keyBits, IdPointer(idA),
                                               IdLength(idA), &pa, &ra, &agreement),
              0u)
        << a.card->Log();
    EXPECT_EQ(XOf(pa), a.pair.x);
    ASSERT_EQ(SDF_GenerateAgreementDataAndKeyWithECC(b.session, b.index, e.keyBits, IdPointer(idB),
                                                     IdLength(idB), IdPointer(idA), IdLength(idA),
                                                     &pa, &ra, &pb, &rb, &keyB),
              0u)
        << b.card->Log();
    EXPECT_EQ(YOf(pb), b.pair.y);
    ASSERT_EQ(SDF_GenerateKeyWithECC(a.session, IdPointer(idB), IdLength(idB), &pb, &rb, agreement,
                                     &keyA),
              0u)
        << a.card->Log();

    std::vector<Bytes> sent = a.card->Sent();
    if (b.card != a.card)
        for (Bytes& f : b.card->Sent()) sent.push_back(std::move(f));
    const auto sponsorFrame = AgreementFrame(sent, 0);
    const auto responderFrame = AgreementFrame(sent, 1);
    ASSERT_TRUE(sponsorFrame && responderFrame);
    const Bytes zA = Z(idA.empty() ? kDefaultId : idA, a.pair.x, a.pair.y);
    const Bytes zB = Z(idB.empty() ? kDefaultId : idB, b.pair.x, b.pair.y);
    const Bytes expected = KeyExchange(true, a.pair.d, TemporaryKeyOf(*sponsorFrame), b.pair.x,
                                       b.pair.y, XOf(rb), YOf(rb), zA, zB, e.keyBits);
    ASSERT_EQ(expected.size(), e.keyBits / 8);
    EXPECT_EQ(KeyExchange(false, b.pair.d, TemporaryKeyOf(*responderFrame), a.pair.x, a.pair.y,
                          XOf(ra), YOf(ra), zA, zB, e.keyBits),
              expected);
    EXPECT_EQ(KeyBytesOf(a.session, keyA), expected);
    EXPECT_EQ(KeyBytesOf(b.session, keyB), expected);

    // The keys work alike: one SM4 block under each handle.
    if (e.keyBits == 128) {
        unsigned char in[16] = {1, 2, 3}, outA[16], outB[16];
        unsigned n = 0;
        ASSERT_EQ(SDF_Encrypt(a.session, keyA, SGD_SM4_ECB, nullptr, in, 16, outA, &n), 0u);
        ASSERT_EQ(SDF_Encrypt(b.session, keyB, SGD_SM4_ECB, nullptr, in, 16, outB, &n), 0u);
        EXPECT_EQ(Bytes(outA, outA + 16), Bytes(outB, outB + 16));
    }
    EXPECT_EQ(SDF_DestroyKey(a.session, keyA), 0u);
    EXPECT_EQ(SDF_DestroyKey(b.session, keyB), 0u);
}

TEST(Sm2Agreement, TwoSessionsOfOneCardAgreeOnOpenSslsKey) {
    SdfCard card(ProfileOfType(91, kAble));
    SGD_HANDLE second = nullptr;
    ASSERT_EQ(SDF_OpenSession(card.device(), &second), 0u);
    Side a = MakeSide(card, card.session(), 1);
    Side b = MakeSide(card, second, 2);
    for (const Exchange& e : kExchanges) {
        SCOPED_TRACE(e.name);
        Agree(a, b, e);
    }
    SDF_CloseSession(second);
}

TEST(Sm2Agreement, TwoCardsAgreeOnOpenSslsKey) {
    SdfCard sponsorCard(ProfileOfType(91, kAble));
    SdfCard responderCard(ProfileOfType(91, kAble));
    Side a = MakeSide(sponsorCard, sponsorCard.session(), 3);
    Side b = MakeSide(responderCard, responderCard.session(), 1);
    for (const Exchange& e : kExchanges) {
        SCOPED_TRACE(e.name);
        Agree(a, b, e);
    }
}

// The session-key wrappers take whole bytes up to 256 bits.
TEST(Sm2Agreement, WrappersRefuseKeyLengthsOutsideWholeBytesUpTo256Bits) {
    SdfCard card(ProfileOfType(91, kAble + "sm2_keys = 2\n"));
    ECCrefPublicKey p, r, pb, rb;
    SGD_HANDLE h = nullptr;
    for (unsigned bits : {257u, 260u, 12u, 264u}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(SDF_GenerateAgreementDataWithECC(card.session(), 1, bits, nullptr, 0, &p, &r, &h),
                  SDR_FILESIZEERR);
        EXPECT_EQ(SDF_GenerateAgreementDataAndKeyWithECC(card.session(), 1, bits, nullptr, 0,
                                                         nullptr, 0, &p, &r, &pb, &rb, &h),
                  SDR_FILESIZEERR);
    }
    EXPECT_TRUE(card.Sent().empty()) << "refused before any request";
}

// One SDIF_KeyAgreement_ECC request for a given key length, its reply
// capacity word and the bytes written.
struct Direct {
    SdfCard card{ProfileOfType(91, kAble)};
    Pair own = NewPair(), tmp = NewPair(), peer = NewPair(), peerTmp = NewPair();
    ECCrefPublicKey tmpPublic = PublicRecord(tmp), peerPublic = PublicRecord(peer),
                    peerTmpPublic = PublicRecord(peerTmp);
    ECCrefPrivateKey tmpPrivate = PrivateRecord(tmp);
    Direct() {
        card.sim().setEccKey(0, 2, SimPair(own));
        card.Sent();
    }
    uint32_t Run(unsigned bits, Bytes* key, Bytes ownId = Pattern(7, 1),
                 Bytes peerId = Pattern(9, 2)) {
        return SDIF_KeyAgreement_ECC(card.session(), 0, 1, &tmpPublic, &tmpPrivate, &peerPublic,
                                     &peerTmpPublic, bits, IdLength(ownId), ownId.data(),
                                     IdLength(peerId), peerId.data(), key->data());
    }
};

TEST(Sm2Agreement, DirectAgreementWritesWholeBytesOfUpTo1600Bits) {
    Direct d;
    const struct {
        unsigned bits;
        uint32_t rc;
        uint32_t capacityWords;  // 0: nothing sent
        size_t written;
    } cases[] = {
        {1600, SDR_OK, 54, 200},
        {1601, SDR_FILESIZEERR, 0, 0},
        {12, SDR_OK, 5, 2},
        {128, SDR_OK, 8, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Bytes key(256, 0xA5);
        ASSERT_EQ(d.Run(c.bits, &key), c.rc) << d.card.Log();
        const std::vector<Bytes> sent = d.card.Sent();
        if (c.capacityWords == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Word32(sent[0], 1), c.capacityWords);
        for (size_t i = c.written; i < key.size(); ++i) ASSERT_EQ(key[i], 0xA5) << i;
        // The bytes are the stand-in's key for this exchange: OpenSSL agrees.
        const Bytes expected = KeyExchange(true, d.own.d, d.tmp.d, d.peer.x, d.peer.y, d.peerTmp.x,
                                           d.peerTmp.y, Z(Pattern(7, 1), d.own.x, d.own.y),
                                           Z(Pattern(9, 2), d.peer.x, d.peer.y), c.bits);
        EXPECT_EQ(Bytes(key.begin(), key.begin() + c.written), expected);
    }
}

// The agreed key is read only from the bytes the reply holds.
TEST(Sm2Agreement, CutAgreementReplyFailsAndWritesNothing) {
    Direct d;
    d.card.sim().injectTruncate(0, kAgreement, 24);
    Bytes key(32, 0xA5);
    EXPECT_EQ(d.Run(128, &key), SDR_COMMFAIL);
    EXPECT_EQ(key, Bytes(32, 0xA5));
}

TEST(Sm2Agreement, DirectAgreementNeedsBothIdentifiersOfAtMost64Bytes) {
    Direct d;
    Bytes key(32);
    Bytes id = Pattern(8, 3);
    EXPECT_EQ(
        SDIF_KeyAgreement_ECC(d.card.session(), 0, 1, &d.tmpPublic, &d.tmpPrivate, &d.peerPublic,
                              &d.peerTmpPublic, 128, 8, nullptr, 8, id.data(), key.data()),
        SDR_UNKNOWERR);
    EXPECT_EQ(d.Run(128, &key, Pattern(65, 1)), SDR_UNKNOWERR);
    EXPECT_EQ(d.Run(128, &key, Pattern(8, 1), Pattern(65, 2)), SDR_UNKNOWERR);
    EXPECT_TRUE(d.card.Sent().empty());
    // Length 0 is an identifier here.
    EXPECT_EQ(
        SDIF_KeyAgreement_ECC(d.card.session(), 0, 1, &d.tmpPublic, &d.tmpPrivate, &d.peerPublic,
                              &d.peerTmpPublic, 128, 0, id.data(), 0, id.data(), key.data()),
        SDR_OK);
}

// The request of a 5-byte identifier, written out: 91 words; the identifier's
// bit length 40, the identifier zero-filled to 8 bytes and reversed in
// 4-byte groups; every coordinate and key in the card's group order.
TEST(Sm2Agreement, RequestOfAFiveByteIdentifierByteForByte) {
    SdfCard card(ProfileOfType(91, kAble));
    ECCrefPublicKey tmpPublic = {}, peer = {}, peerTmp = {};
    ECCrefPrivateKey tmpPrivate = {};
    tmpPublic.bits = peer.bits = peerTmp.bits = tmpPrivate.bits = 256;
    for (int i = 0; i < 32; ++i) {
        tmpPublic.x[i] = static_cast<uint8_t>(i);
        tmpPublic.y[i] = 0xEE;  // never sent
        tmpPrivate.K[i] = static_cast<uint8_t>(0x20 + i);
        peer.x[i] = static_cast<uint8_t>(0x40 + i);
        peer.y[i] = static_cast<uint8_t>(0x60 + i);
        peerTmp.x[i] = static_cast<uint8_t>(0x80 + i);
        peerTmp.y[i] = static_cast<uint8_t>(0xA0 + i);
    }
    unsigned char own[] = "ABCDE", other[] = "12345678";
    Bytes key(16);
    // The made-up keys are no SM2 points: the stand-in refuses them, after
    // the request was sent.
    EXPECT_NE(SDIF_KeyAgreement_ECC(card.session(), 0, 1, &tmpPublic, &tmpPrivate, &peer, &peerTmp,
                                    128, 5, own, 8, other, key.data()),
              SDR_OK);
    const std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes expected = Hex(
        // header: 91 words, capacity 8 words, 0x528, role 0, card key 2
        "5B000000 08000000 28050000 00000000 02000000"
        // own temporary x
        "03020100 07060504 0B0A0908 0F0E0D0C 13121110 17161514 1B1A1918 1F1E1D1C"
        // own temporary private key record
        "00010000 23222120 27262524 2B2A2928 2F2E2D2C 33323130 37363534 3B3A3938"
        "3F3E3D3C"
        // peer public key record
        "00010000 43424140 47464544 4B4A4948 4F4E4D4C 53525150 57565554 5B5A5958"
        "5F5E5D5C 63626160 67666564 6B6A6968 6F6E6D6C 73727170 77767574 7B7A7978"
        "7F7E7D7C"
        // peer temporary public key record
        "00010000 83828180 87868584 8B8A8988 8F8E8D8C 93929190 97969594 9B9A9998"
        "9F9E9D9C A3A2A1A0 A7A6A5A4 ABAAA9A8 AFAEADAC B3B2B1B0 B7B6B5B4 BBBAB9B8"
        "BFBEBDBC"
        // keyBits 128, own identifier 40 bits
        "80000000 28000000"
        // "ABCDE" zero-filled to 8, reversed, then zeros
        "44434241 00000045 00000000 00000000 00000000 00000000 00000000 00000000"
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
        // peer identifier 64 bits: "12345678" reversed, then zeros
        "40000000 34333231 38373635 00000000 00000000 00000000 00000000 00000000"
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
        "00000000");
    ASSERT_EQ(expected.size(), 364u);
    EXPECT_EQ(sent[0], expected);
}

// Which cards can agree keys: a firmware text from "FW42.6.2" on (byte by
// byte), or card types 120, 123, 160 and 163 whatever their firmware.
TEST(Sm2Agreement, GateByFirmwareAndCardType) {
    const struct {
        const char* name;
        int moduleClass;
        const char* deviceName;  // null: the class's default
        const char* firmware;
        bool able;
    } cases[] = {
        {"type 91, FW42.6.1", 91, nullptr, "FW42.6.1", false},
        {"type 91, FW42.6.2", 91, nullptr, "FW42.6.2", true},
        {"type 91, FW42.7.0", 91, nullptr, "FW42.7.0", true},
        {"type 91, FW43.0 (no FW42)", 91, nullptr, "FW43.0", false},
        {"type 121, FW42.6.1", 121, nullptr, "FW42.6.1", false},
        {"type 120", 121, "KV22-XPD", "FW41.0", true},
        {"type 123", 121, "KV22-XD", "FW41.0", true},
        {"type 160", 91, "KV26-XPD", "FW41.0", true},
        {"type 163", 91, "KV26-XD", "FW41.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string extra = std::string("firmware = \"") + c.firmware + "\"\nsm2_keys = 2\n";
        if (c.deviceName != nullptr) extra += std::string("name = \"") + c.deviceName + "\"\n";
        SdfCard card(ProfileOfType(c.moduleClass, extra));
        ECCrefPublicKey p, r;
        SGD_HANDLE agreement = nullptr;
        const uint32_t rc = SDF_GenerateAgreementDataWithECC(card.session(), 1, 128, nullptr, 0, &p,
                                                             &r, &agreement);
        EXPECT_EQ(rc, c.able ? SDR_OK : SDR_NOTSUPPORT) << card.Log();
        EXPECT_EQ(agreement != nullptr, c.able);
        if (!c.able) {
            EXPECT_NE(card.Log().find("SDF_GenerateAgreementDataWithECC->Not support"),
                      std::string::npos);
            EXPECT_TRUE(card.Sent().empty());
        }
    }
}

// The sponsor's second step consumes its agreement handle on every path; a
// used, forged or other session's handle is refused; a session that closes
// frees the handles it did not use (LSan would see a leak).
TEST(Sm2Agreement, AgreementHandleIsUsedOnceOnItsOwnSession) {
    SdfCard card(ProfileOfType(91, kAble + "sm2_keys = 2 4\n"));
    const SGD_HANDLE s = card.session();
    ECCrefPublicKey pa, ra, pb, rb;
    const auto start = [&] {
        SGD_HANDLE h = nullptr;
        EXPECT_EQ(SDF_GenerateAgreementDataWithECC(s, 1, 128, nullptr, 0, &pa, &ra, &h), 0u);
        return h;
    };
    const SGD_HANDLE first = start();  // the sponsor's keys for the responder
    ASSERT_NE(first, nullptr);
    SGD_HANDLE key = nullptr;
    ASSERT_EQ(SDF_GenerateAgreementDataAndKeyWithECC(s, 2, 128, nullptr, 0, nullptr, 0, &pa, &ra,
                                                     &pb, &rb, &key),
              0u);

    // An identifier check that fails still consumes the handle.
    SGD_HANDLE h = start();
    Bytes longId = Pattern(65, 1);
    EXPECT_EQ(SDF_GenerateKeyWithECC(s, longId.data(), 65, &pb, &rb, h, &key), SDR_UNKNOWERR);
    EXPECT_EQ(SDF_GenerateKeyWithECC(s, nullptr, 0, &pb, &rb, h, &key), SDR_LIB_INVALIDARG);

    // A failing gate too: the card's traits as the device chose them.
    h = start();
    DeviceContext* device = FindSession(s)->device;
    const CardTraits saved = device->traits;
    device->traits.sm2Agreement = false;
    EXPECT_EQ(SDF_GenerateKeyWithECC(s, nullptr, 0, &pb, &rb, h, &key), SDR_NOTSUPPORT);
    device->traits = saved;
    EXPECT_EQ(SDF_GenerateKeyWithECC(s, nullptr, 0, &pb, &rb, h, &key), SDR_LIB_INVALIDARG);

    // Another session's, a key handle, a forged value: refused, the
    // handle stays its session's.
    h = start();
    SGD_HANDLE other = nullptr;
    ASSERT_EQ(SDF_OpenSession(card.device(), &other), 0u);
    EXPECT_EQ(SDF_GenerateKeyWithECC(other, nullptr, 0, &pb, &rb, h, &key), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_GenerateKeyWithECC(s, nullptr, 0, &pb, &rb, key, &key), SDR_LIB_INVALIDARG);
    EXPECT_EQ(
        SDF_GenerateKeyWithECC(s, nullptr, 0, &pb, &rb, reinterpret_cast<SGD_HANDLE>(0x42), &key),
        SDR_LIB_INVALIDARG);
    SGD_HANDLE agreed = nullptr;
    EXPECT_EQ(SDF_GenerateKeyWithECC(s, nullptr, 0, &pb, &rb, h, &agreed), SDR_OK);

    // Unused handles go with their session.
    const SGD_HANDLE unused = start();
    (void)unused;
    SGD_HANDLE third = nullptr;
    ASSERT_EQ(SDF_OpenSession(card.device(), &third), 0u);
    SGD_HANDLE ofThird = nullptr;
    ASSERT_EQ(SDF_GenerateAgreementDataWithECC(third, 1, 128, nullptr, 0, &pa, &ra, &ofThird), 0u);
    EXPECT_EQ(SDF_CloseSession(third), 0u);
    EXPECT_EQ(FindHandle(HandleKind::Agreement, ofThird), nullptr);
    SDF_CloseSession(other);
}

}  // namespace
}  // namespace ztkdm::test
