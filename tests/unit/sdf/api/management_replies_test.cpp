// Card-management replies that lie about their lengths (run under ASan
// too): the IC data length from word 0, the IC reply length from word 3, the
// extended status and the user id from replies too short to hold them. And
// the RSA key-pair imports that the software test or the checks refuse
// before anything reaches the card.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "backends/management_commands.h"
#include "rsa_frames.h"
#include "rsa_openssl.h"

namespace ztkdm::test {
namespace {

using rsa::Key;

// The next reply to cmd on module 0: status 0, padded to `bytes` bytes of
// fill, length word `lengthWord` (0: left as made).
void FakeReply(SdfCard& card, uint32_t cmd, uint32_t bytes, uint8_t fill, uint32_t lengthWord = 0) {
    card.sim().injectStatus(0, cmd, 0);
    card.sim().injectExtend(0, cmd, bytes, 1, fill);
    if (lengthWord != 0) card.sim().injectReplyLength(0, cmd, lengthWord);
}

TEST(ManagementReplies, IcDataLengthFromWordZero) {
    SdfCard card("[module]\nclass=91\n");
    ASSERT_TRUE(card.ok());
    uint8_t data[80];
    struct Case {
        uint32_t lengthWord;
        uint32_t replyBytes;
        uint32_t rc;
        uint32_t length;  // after the call
    };
    const Case cases[] = {
        {20, 80, SDR_OK, 64},  // the most a reply carries
        {10, 80, SDR_OK, 24},        {4, 80, SDR_OK, 0},
        {200, 80, SDR_COMMFAIL, 99},  // 784 bytes claimed
        {2, 80, SDR_COMMFAIL, 99},    // below the header: no huge unsigned length
        {20, 40, SDR_COMMFAIL, 99},   // beyond the bytes read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengthWord);
        FakeReply(card, 0x910, c.replyBytes, 0x6B, c.lengthWord);
        std::memset(data, 0, sizeof data);
        unsigned length = 99;
        EXPECT_EQ(ZTCSM_ReadICData(card.session(), data, &length), c.rc);
        EXPECT_EQ(length, c.length);
        if (c.rc == SDR_OK) {
            EXPECT_EQ(Bytes(data, data + length), Bytes(length, 0x6B));
            EXPECT_EQ(data[length], 0);
        } else {
            EXPECT_EQ(data[0], 0);
        }
    }
    // A null buffer, or one too small, gets the length only.
    FakeReply(card, 0x910, 80, 0x6B, 10);
    unsigned length = 0;
    EXPECT_EQ(ZTCSM_ReadICData(card.session(), nullptr, &length), 0u);
    EXPECT_EQ(length, 24u);
    FakeReply(card, 0x910, 80, 0x6B, 10);
    length = 23;
    std::memset(data, 0, sizeof data);
    EXPECT_EQ(ZTCSM_ReadICData(card.session(), data, &length), 0u);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(data[0], 0);
}

TEST(ManagementReplies, IcCosReplyLengthFromWordThree) {
    // Word 3 of a made reply: 300 claimed, 0, and 16 within 40 bytes read.
    const auto reply = [](uint32_t word3, size_t total) {
        Bytes r = W32({static_cast<uint32_t>(total / 4), 0, 0, word3});
        r.resize(total, 0x44);
        return r;
    };
    uint8_t out[256];
    struct Case {
        Bytes reply;
        bool ok;
        uint32_t length;
    };
    const Case cases[] = {
        {reply(300, 272), false, 0},  // beyond the caller's 256 bytes
        {reply(257, 272), false, 0}, {reply(256, 272), true, 256},
        {reply(25, 40), false, 0},  // beyond the bytes read
        {reply(24, 40), true, 24},   {reply(0, 16), true, 0},
        {Bytes(12, 0), false, 0},  // no word 3
        {W32({3, 0, 0, 0}), false, 0},  // word 3 read, not claimed
    };
    for (const Case& c : cases) {
        uint32_t length = 0xAB;
        EXPECT_EQ(
            ReadIcCosReply(c.reply.data(), static_cast<uint32_t>(c.reply.size()), out, &length),
            c.ok);
        EXPECT_EQ(length, c.ok ? c.length : 0xABu);
    }

    // Against the stand-in: a reply of 272 fill bytes claims 0x2C2C2C2C.
    SdfCard card("[module]\nclass=91\n");
    ASSERT_TRUE(card.ok());
    FakeReply(card, 0x920, 272, 0x2C, 68);
    unsigned char command[5] = {0, 0xB0, 0, 0, 8};
    unsigned length = 5;
    EXPECT_EQ(ZTCSM_IC_COS_OPT(card.session(), command, 5, out, &length),
              static_cast<uint32_t>(SDR_COMMFAIL));
    EXPECT_EQ(length, 5u);
    FakeReply(card, 0x920, 272, 0x00, 68);
    EXPECT_EQ(ZTCSM_IC_COS_OPT(card.session(), command, 5, out, &length), 0u);
    EXPECT_EQ(length, 0u);
}

// Status words and the user id come only from replies that hold them.
TEST(ManagementReplies, StatusAndUserIdOnlyFromWholeReplies) {
    for (const uint32_t cls : {91u, 50u}) {
        SCOPED_TRACE(cls);
        SdfCard card("[module]\nclass=" + std::to_string(cls) + "\n");
        ASSERT_TRUE(card.ok());
        const uint32_t w = cls == 50 ? 2 : 4;
        for (int i = 0; i < 32; ++i) card.sim().setStatusWord(0, i, 100 + i);
        DeviceStatusEx status;
        ASSERT_EQ(ZTCSM_GetCurrentStatus_Ex(card.session(), &status), 0u);
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(status.words[i], 100 + i);

        std::memset(&status, 0xEE, sizeof status);
        card.sim().injectReplyLength(0, 0x80A, 1);  // a length word of one word
        EXPECT_EQ(ZTCSM_GetCurrentStatus_Ex(card.session(), &status),
                  static_cast<uint32_t>(SDR_COMMFAIL));
        card.sim().injectTruncate(0, 0x80A, 8 + 31 * w);  // the last word cut
        EXPECT_EQ(ZTCSM_GetCurrentStatus_Ex(card.session(), &status),
                  static_cast<uint32_t>(SDR_COMMFAIL));
        card.sim().injectTruncate(0, 0x80A, w);  // one word
        EXPECT_NE(ZTCSM_GetCurrentStatus_Ex(card.session(), &status), 0u);
        EXPECT_EQ(status.words[0], 0xEEEEEEEEu);
        EXPECT_EQ(status.words[31], 0xEEEEEEEEu);

        static char pw[] = "pw";
        unsigned id = 7;
        card.sim().injectStatus(0, 0x808, 0);  // {2, 0}: no word 2
        EXPECT_EQ(ZTCSM_Login(card.session(), pw, &id), static_cast<uint32_t>(SDR_COMMFAIL));
        EXPECT_EQ(id, 7u);
        FakeReply(card, 0x808, 3 * w, 0x00, 2);  // word 2 read, not claimed
        EXPECT_EQ(ZTCSM_Login(card.session(), pw, &id), static_cast<uint32_t>(SDR_COMMFAIL));
        EXPECT_EQ(id, 7u);
        FakeReply(card, 0x808, 3 * w, 0x09, 3);
        EXPECT_EQ(ZTCSM_Login(card.session(), pw, &id), 0u);
        EXPECT_EQ(id, cls == 50 ? 0x0909u : 0x09090909u);
    }
}

// Imports refused before the card: each gives 0x1000015 and no 0x221.
TEST(ManagementRsaImport, BadPairsAreRefusedBeforeTheCard) {
    const Key& a = rsa::Key1024();
    const Key other = rsa::MakeKey(1024);
    const Key& big = rsa::Key2048();
    Key mixed = a;  // a's public key, the private part of another pair
    std::memcpy(&mixed.priv, &other.priv, sizeof other.priv);
    std::memcpy(&mixed.priv, &a.pub, sizeof a.pub);
    Key oneByte = big;  // the private record's modulus differs in one byte
    oneByte.priv.m[77] ^= 0x01;
    Key shortModulus = a;  // 1016 bits in a 1024-bit record
    shortModulus.pub.m[128] = 0x7F;
    shortModulus.priv.m[128] = 0x7F;
    Key odd = a;
    odd.pub.bits = odd.priv.bits = 1536;
    struct Case {
        const char* name;
        const Key* key;
        const char* text;
    };
    const Case cases[] = {
        {"another pair's private key", &mixed, "RSA public/private key not match"},
        {"one differing byte", &oneByte, "RSA key pair error"},
        {"1016-bit modulus", &shortModulus, "Unspport RSA modulus"},
        {"1536 bits", &odd, "Invalid RSA modulus length"},
    };
    for (const char* profile :
         {"[module]\nclass=91\n", "[module]\nclass=1\nname=KV13\n", "[module]\nclass=50\n"}) {
        SdfCard card(profile);
        ASSERT_TRUE(card.ok());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(profile) + c.name);
            Key k = *c.key;
            for (auto* function : {ZTCSM_InputRSAKeyPair, ZTMF_InputRSAKeyPair}) {
                EXPECT_EQ(function(card.session(), 1, &k.pub, &k.priv),
                          static_cast<uint32_t>(SDR_KEYERR));
                for (const Bytes& f : card.Sent())
                    EXPECT_NE(CommandOf(f, std::string(profile).find("50") != std::string::npos),
                              0x221u);
            }
            EXPECT_NE(card.Log().find(std::string("ZTCSM_InputRSAKeyPair->") + c.text),
                      std::string::npos);
        }
    }
}

// A 1024-bit pair of 500- and 524-bit primes is refused on _11, whose record
// carries the reduction constants, and imported where only the record goes.
TEST(ManagementRsaImport, PrimesOfUnequalSizesOnlyWithoutTheConstants) {
    const Pkey made = RsaWithPrimeSizes(500, 524, 1024);
    ASSERT_NE(made, nullptr);
    Key k;
    k.priv = RecordOf(made.get());
    std::memcpy(&k.pub, &k.priv, sizeof k.pub);
    const struct {
        const char* profile;
        bool refused;
        bool word16;
    } cards[] = {{"[module]\nclass=91\n", true, false},
                 {"[module]\nclass=1\nname=KV13\n", false, false},
                 {"[module]\nclass=50\n", false, true}};
    for (const auto& c : cards) {
        SCOPED_TRACE(c.profile);
        SdfCard card(c.profile);
        ASSERT_TRUE(card.ok());
        const uint32_t rc = ZTCSM_InputRSAKeyPair(card.session(), 1, &k.pub, &k.priv);
        size_t imports = 0;
        for (const Bytes& f : card.Sent()) imports += CommandOf(f, c.word16) == 0x221u;
        EXPECT_EQ(imports, c.refused ? 0u : 1u);
        if (c.refused) {
            EXPECT_EQ(rc, static_cast<uint32_t>(SDR_KEYERR));
            EXPECT_NE(card.Log().find("->invalid RSA prime length"), std::string::npos);
        } else {
            EXPECT_EQ(rc, 0u) << card.Log();
        }
    }
}

// A sound pair goes to the card in the family's record: 1700 bytes for a
// 1024-bit pair on _11 (record, then the two reduction constants), 1428 for
// 2048 bits and for _13, 1418 on 16-bit cards.
TEST(ManagementRsaImport, RecordsOfEachFamily) {
    struct Case {
        const char* profile;
        const Key* key;
        Bytes expected;
        bool w16;
    };
    const Key& a = rsa::Key1024();
    const Key& b = rsa::Key2048();
    using rsa::Reversed;
    const Case cases[] = {
        {"[module]\nclass=91\n", &a,
         W32({425, 2, 0x221, 3}) + rsa::PrivateRecordAs<Reversed>(a.priv) +
             rsa::ConstantPublic(a.pub) + rsa::ConstantPrimes(a.priv),
         false},
        {"[module]\nclass=91\n", &b,
         W32({357, 2, 0x221, 3}) + rsa::PrivateRecordAs<Reversed>(b.priv), false},
        {"[module]\nclass=1\nname=KV13\n", &a,
         W32({357, 2, 0x221, 3}) + rsa::PrivateRecordAs<rsa::Groups32>(a.priv), false},
        {"[module]\nclass=50\n", &b, W16({709, 2, 0x221, 3}) + rsa::PrivateWordform(b.priv), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        SdfCard card(c.profile);
        ASSERT_TRUE(card.ok());
        card.sim().injectStatus(0, 0x221, 0);
        Key k = *c.key;
        EXPECT_EQ(ZTCSM_InputRSAKeyPair(card.session(), 3, &k.pub, &k.priv), 0u) << card.Log();
        const auto sent = card.Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(CommandOf(sent.back(), c.w16), 0x221u);
        EXPECT_EQ(sent.back(), c.expected);
    }
}

}  // namespace
}  // namespace ztkdm::test
