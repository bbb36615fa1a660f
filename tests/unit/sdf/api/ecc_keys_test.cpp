// Curve parameters and SM2 key pairs in the card through the exported API on
// the stand-in: curve indexes, the card's byte order of a curve record,
// key-pair import, deletion and generation (one pair on every module in work
// mode), the ability gate. OpenSSL makes the key pairs.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

const char kOneModule[] = "[module]\nclass=91\n";

// Neighbouring bytes differ, and so do the four bytes of the word, so any change of order shows up
// in a comparison. Values wrap at 256.
ECCrefCurveParam Record(uint8_t seed) {
    ECCrefCurveParam r{};
    for (size_t i = 0; i < sizeof r.values; ++i) r.values[i] = static_cast<uint8_t>(seed + i);
    r.word = 0x01020304u + seed;
    return r;
}

// Takes the record as it lies in memory: 192 bytes of values and the 4-byte word, 196 in all.
Bytes AsBytes(const ECCrefCurveParam& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return Bytes(p, p + sizeof r);
}

// A fresh SM2 pair from OpenSSL in the API's records.
void OpenSslPair(ECCrefPublicKey* pub, ECCrefPrivateKey* priv) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    // Fatal assertions need a function that returns void, so the pair is handed back through the
    // pointers.
    ASSERT_NE(key, nullptr);
    uint8_t point[65];
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                              &length),
              1);
    // An uncompressed point is one format byte, then x and y of 32 bytes each, hence the copies
    // from offsets 1 and 33.
    ASSERT_EQ(length, 65u);
    BIGNUM* d = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    *pub = {};
    *priv = {};
    // Both counts must agree, since an import with differing counts is refused before anything is
    // sent.
    pub->bits = priv->bits = 256;
    std::memcpy(pub->x, point + 1, 32);
    std::memcpy(pub->y, point + 33, 32);
    // Pads with leading zeros to 32 bytes; without that, a private key with a small top byte would
    // be shorter and shifted in the record.
    ASSERT_EQ(BN_bn2binpad(d, priv->K, 32), 32);
    BN_clear_free(d);
    EVP_PKEY_free(key);
}

// A plain substring search, so the text may stand anywhere within a longer log line.
bool Logged(const SdfCard& card, const std::string& text) {
    return card.Log().find(text) != std::string::npos;
}

bool SamePair(const cardsim::EccKeyPair& card, const ECCrefPublicKey& pub,
              const ECCrefPrivateKey& priv) {
    return card.bits == 256 && std::memcmp(card.d.data(), priv.K, 32) == 0 &&
           std::memcmp(card.x.data(), pub.x, 32) == 0 && std::memcmp(card.y.data(), pub.y, 32) == 0;
}

// Slots 1 to 10 can be stored, read and cleared; 0x10001 to 0x10007 can only be chosen. Index 0
// means the caller's own record and is valid for choosing alone, so only there does a null record
// matter; the rows that choose a slot or a built-in curve pass null and succeed.
TEST(EccParams, CurveIndexesAreCheckedBeforeAnyRequest) {
    SdfCard card(kOneModule);
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    ECCrefCurveParam r = Record(1);
    ASSERT_EQ(ZTCSM_ImportECCParam(s, 1, &r), 0u);
    ASSERT_EQ(ZTCSM_ImportECCParam(s, 10, &r), 0u);
    // Reading the sent frames also consumes them. This drops the two imports, so each row below
    // counts its own request only.
    card.Sent();
    const struct {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t rc;
    } cases[] = {
        {"choose slot 1", [&] { return ZTCSM_InitECCParam(s, 1, nullptr); }, 0},
        {"choose slot 10", [&] { return ZTCSM_InitECCParam(s, 10, nullptr); }, 0},
        {"choose built-in 0x10001", [&] { return ZTCSM_InitECCParam(s, 0x10001, nullptr); }, 0},
        {"choose built-in 0x10007", [&] { return ZTCSM_InitECCParam(s, 0x10007, nullptr); }, 0},
        {"choose 11", [&] { return ZTCSM_InitECCParam(s, 11, &r); }, SDR_NOTSUPPORT},
        {"choose 0x10000", [&] { return ZTCSM_InitECCParam(s, 0x10000, &r); }, SDR_NOTSUPPORT},
        {"choose 0x10008", [&] { return ZTCSM_InitECCParam(s, 0x10008, &r); }, SDR_NOTSUPPORT},
        {"choose a null record", [&] { return ZTCSM_InitECCParam(s, 0, nullptr); },
         SDR_NOTSUPPORT},
        {"store at 0x10001", [&] { return ZTCSM_ImportECCParam(s, 0x10001, &r); },
         SDR_NOTSUPPORT},
        {"store at 0", [&] { return ZTCSM_ImportECCParam(s, 0, &r); }, SDR_NOTSUPPORT},
        {"store a null record", [&] { return ZTCSM_ImportECCParam(s, 2, nullptr); },
         SDR_NOTSUPPORT},
        {"read slot 11", [&] { return ZTCSM_ExportECCParam(s, 11, &r); }, SDR_NOTSUPPORT},
        {"read into null", [&] { return ZTCSM_ExportECCParam(s, 1, nullptr); }, SDR_NOTSUPPORT},
        {"clear slot 0", [&] { return ZTCSM_DestroyECCParam(s, 0); }, SDR_NOTSUPPORT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.what;
        // An accepted call sends exactly one request and a refused one none, which shows that the
        // check comes before the card is asked.
        EXPECT_EQ(card.Sent().size(), c.rc == 0 ? 1u : 0u) << c.what;
    }
    EXPECT_TRUE(Logged(card, "ZTCSM_InitECCParam->Invalid Index Param"));
    EXPECT_TRUE(Logged(card, "ZTCSM_ExportECCParam->Invalid ECCrefCurveParam Pointer"));
}

// The curve values travel reversed in 4-byte groups, the final u32 as it is;
// a record stored and read comes back unchanged.
TEST(EccParams, RecordsInTheCardsOrderAndBack) {
    SdfCard card(kOneModule);
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    const ECCrefCurveParam r = Record(7);
    ECCrefCurveParam in = r;
    ASSERT_EQ(ZTCSM_ImportECCParam(s, 3, &in), 0u);
    std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Four little-endian words: the length in words, 2, command 0x513 and slot 3. The length is 53
    // because 16 header bytes, 192 value bytes and the 4-byte word make 212 bytes.
    Bytes expected = {53, 0, 0, 0, 2, 0, 0, 0, 0x13, 0x05, 0, 0, 3, 0, 0, 0};
    // With seed 7 the first group 7, 8, 9, 10 leaves as 10, 9, 8, 7.
    for (size_t g = 0; g < 192; g += 4)
        for (int b = 3; b >= 0; --b) expected.push_back(r.values[g + b]);
    // The word is 0x0102030B here and goes out low byte first: 0B, 03, 02, 01.
    for (int b = 0; b < 4; ++b) expected.push_back(static_cast<uint8_t>(r.word >> (8 * b)));
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(card.sim().curveSlot(0, 3), AsBytes(r));

    ECCrefCurveParam out{};
    ASSERT_EQ(ZTCSM_ExportECCParam(s, 3, &out), 0u);
    EXPECT_EQ(AsBytes(out), AsBytes(r));
    sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // A read sends the header alone: 4 words, command 0x514 and the slot.
    EXPECT_EQ(sent[0], (Bytes{4, 0, 0, 0, 53, 0, 0, 0, 0x14, 0x05, 0, 0, 3, 0, 0, 0}));

    // Choosing the record itself sends it the same way, behind index 0.
    ASSERT_EQ(ZTCSM_InitECCParam(s, 0, &in), 0u);
    sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Only the command, 0x511 for 0x513, and the index differ. Since the same record is passed
    // again, this also shows that the import left the caller's copy unchanged.
    Bytes choose = expected;
    choose[8] = 0x11;
    choose[12] = 0;
    EXPECT_EQ(sent[0], choose);
    const auto chosen = card.sim().chosenCurve(0);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->index, 0u);
    EXPECT_EQ(chosen->record, AsBytes(r));

    // Cleared, the slot is gone; reading it fails with the card's status
    // and leaves the caller's record alone.
    ASSERT_EQ(ZTCSM_DestroyECCParam(s, 3), 0u);
    EXPECT_FALSE(card.sim().curveSlot(0, 3).has_value());
    // A seed other than the stored record's makes both a late copy and a cleared buffer visible.
    ECCrefCurveParam untouched = Record(9);
    EXPECT_EQ(ZTCSM_ExportECCParam(s, 3, &untouched),
              SDR_CARDBASE + cardsim::kStatusNoKey);
    EXPECT_EQ(AsBytes(untouched), AsBytes(Record(9)));
}

TEST(EccKeyPairs, ImportedAndDestroyedUnderTheirNumber) {
    SdfCard card(kOneModule);
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    OpenSslPair(&pub, &priv);
    ASSERT_EQ(ZTCSM_ImportECCKeyPair(s, 5, &pub, &priv), 0u) << card.Log();
    const auto held = card.sim().eccKey(0, 5);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(SamePair(*held, pub, priv));
    EXPECT_EQ(card.Sent().size(), 1u);

    // Bit counts that differ, or a missing record: nothing is sent.
    ECCrefPrivateKey short255 = priv;
    short255.bits = 255;
    // Differing bit counts and a missing record have separate error codes. Neither call takes up
    // number 6, which the alias fills below.
    EXPECT_EQ(ZTCSM_ImportECCKeyPair(s, 6, &pub, &short255), SDR_KEYERR);
    EXPECT_EQ(ZTMF_InputECCKeyPair(s, 6, nullptr, &priv), SDR_LIB_INVALIDARG);
    EXPECT_TRUE(card.Sent().empty());
    EXPECT_TRUE(Logged(card, "ZTCSM_ImportECCKeyPair->ECC key pair error"));

    // The alias stores as well; deletion removes the pair.
    ASSERT_EQ(ZTMF_InputECCKeyPair(s, 6, &pub, &priv), 0u);
    EXPECT_EQ(card.sim().eccKeys(0), (std::vector<uint32_t>{5, 6}));
    ASSERT_EQ(ZTCSM_DestroyECCKeyPair(s, 5), 0u);
    EXPECT_EQ(card.sim().eccKeys(0), (std::vector<uint32_t>{6}));
    // The second deletion gets the card's own status added to the base code, so an unused number
    // is found by the card and not beforehand.
    EXPECT_EQ(ZTCSM_DestroyECCKeyPair(s, 5), SDR_CARDBASE + cardsim::kStatusNoKey);
}

// Work mode 0: the first module generates and keeps the pair. Work mode 1
// on three modules: one module returns a pair (key number 0), which is then
// written to all three, so that every module holds the same pair.
TEST(EccKeyPairs, GeneratedOnceAndCopiedInWorkMode) {
    {
        SdfCard card("[module]\nclass=91\n[module]\nclass=91\n");
        ASSERT_TRUE(card.ok());
        ASSERT_EQ(ZTCSM_GenerateECCKeyPair(card.session(), 7), 0u) << card.Log();
        // The second module received no frame at all, not merely no key command.
        EXPECT_TRUE(card.sim().transcript(1).empty());
        const std::vector<Bytes> first = card.Sent(0);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(CommandOf(first[0]), 0x512u);
        EXPECT_EQ(ParameterOf(first[0]), 7u);
        EXPECT_TRUE(card.sim().eccKey(0, 7).has_value());
        EXPECT_FALSE(card.sim().eccKey(1, 7).has_value());
    }
    // The status line is the only difference from the modules of the first card.
    const std::string module = "[module]\nclass=91\nstatus=4\n";
    SdfCard card(module + module + module);
    ASSERT_TRUE(card.ok());
    ASSERT_EQ(ZTMF_GenerateECCKeyPair(card.session(), 9), 0u) << card.Log();
    // Gathered over all modules, because the check is on the totals and not on which module does
    // the generating.
    std::vector<uint32_t> generations, imports;
    for (int m = 0; m < 3; ++m) {
        for (const cardsim::Frame& f : card.sim().transcript(m)) {
            if (CommandOf(f.bytes) == 0x512) generations.push_back(ParameterOf(f.bytes));
            if (CommandOf(f.bytes) == 0x516) imports.push_back(ParameterOf(f.bytes));
        }
    }
    EXPECT_EQ(generations, std::vector<uint32_t>{0});
    // The generating module gets an import too, since generation under number 0 did not store the
    // pair under 9.
    EXPECT_EQ(imports, (std::vector<uint32_t>{9, 9, 9}));
    // Module 0 serves as the reference for the other two. Equal d already implies an equal public
    // point; x is compared as well to show that the stored public half matches.
    const auto pair0 = card.sim().eccKey(0, 9);
    ASSERT_TRUE(pair0.has_value());
    for (int m = 1; m < 3; ++m) {
        const auto pair = card.sim().eccKey(m, 9);
        ASSERT_TRUE(pair.has_value()) << m;
        EXPECT_EQ(pair->d, pair0->d) << m;
        EXPECT_EQ(pair->x, pair0->x) << m;
    }
}

// Without SM2 among the card's abilities every function refuses at once.
TEST(EccKeyPairs, CardsWithoutSm2AreRefused) {
    SdfCard card("[module]\nclass=91\nasym_ability=0x10000\n");
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    // Index 1 and non-null records pass the argument checks seen in the tests above, so the
    // refusal comes from the missing ability.
    ECCrefCurveParam r = Record(1);
    ECCrefPublicKey pub{};
    ECCrefPrivateKey priv{};
    const std::function<uint32_t()> calls[] = {
        [&] { return ZTCSM_InitECCParam(s, 1, &r); },
        [&] { return ZTCSM_ImportECCParam(s, 1, &r); },
        [&] { return ZTCSM_ExportECCParam(s, 1, &r); },
        [&] { return ZTCSM_DestroyECCParam(s, 1); },
        [&] { return ZTCSM_ImportECCKeyPair(s, 1, &pub, &priv); },
        [&] { return ZTMF_InputECCKeyPair(s, 1, &pub, &priv); },
        [&] { return ZTCSM_DestroyECCKeyPair(s, 1); },
        [&] { return ZTCSM_GenerateECCKeyPair(s, 1); },
        [&] { return ZTMF_GenerateECCKeyPair(s, 1); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), SDR_NOTSUPPORT) << i;
    EXPECT_TRUE(card.Sent().empty());
    EXPECT_TRUE(Logged(card, "ZTCSM_GenerateECCKeyPair->algorithm not support"));
    // A null session is reported as a bad argument, not as unsupported: without a session there is
    // no card whose abilities could be looked up.
    EXPECT_EQ(ZTCSM_DestroyECCKeyPair(nullptr, 1), SDR_LIB_INVALIDARG);
}

}  // namespace
}  // namespace ztkdm::test
