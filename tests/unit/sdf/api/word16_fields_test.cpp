// The caller's values in 16-bit frames (card types 50 and 53): a value that
// does not fit its 16-bit word is refused before any request, never sent cut
// to the low 16 bits, where it would name another key, manager or user; the
// widest value the word carries goes out whole. Every row's value travels in
// word 3, the request's first parameter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rsa_card.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// The key index and usage whose card key number is n (2i - 1 signs, 2i
// encrypts).
struct Pair {
    unsigned index;
    unsigned usage;
    bool sign;
};
Pair PairOf(uint32_t n) {
    return n % 2 != 0 ? Pair{(n + 1) / 2, SGD_RSA_SIGN, true} : Pair{n / 2, SGD_RSA_ENC, false};
}

TEST(Word16Fields, ValuesWiderThanTheWordAreRefusedUnsent) {
    SdfCard card(ProfileOfType(50));
    ASSERT_TRUE(card.ok());
    const Pkey key = GenerateRsa(1024);
    RSArefPrivateKey priv = RecordOf(key.get());
    RSArefPublicKey pub = PublicOf(priv);
    static char password[] = "12345678";
    static unsigned char access[] = {'k', 'e', 'y'};
    Bytes in(256, 0x11), out(512);
    unsigned length = 0;
    const auto len = [&] {
        length = static_cast<unsigned>(out.size());
        return &length;
    };
    SGD_HANDLE h = nullptr;
    struct Row {
        const char* name;
        std::function<uint32_t(SGD_HANDLE, uint32_t)> call;  // the value of word 3
        uint32_t widest = 0xFFFF;
    };
    const Row rows[] = {
        {"ZTCSM_AddOneManager",
         [](SGD_HANDLE s, uint32_t v) { return ZTCSM_AddOneManager(s, v, password); }},
        {"ZTCSM_DelOneManager", [](SGD_HANDLE s, uint32_t v) { return ZTCSM_DelOneManager(s, v); }},
        {"ZTCSM_Logout", [](SGD_HANDLE s, uint32_t v) { return ZTCSM_Logout(s, v); }},
        {"ZTCSM_SetPrivateKeyAccessPwd",
         [](SGD_HANDLE s, uint32_t v) { return ZTCSM_SetPrivateKeyAccessPwd(s, v, access, 3); }},
        {"ZTCSM_DestroyRSAKeyPair",
         [](SGD_HANDLE s, uint32_t v) { return ZTCSM_DestroyRSAKeyPair(s, v); }},
        {"ZTCSM_GenerateRSAKeyPair",
         [](SGD_HANDLE s, uint32_t v) { return ZTCSM_GenerateRSAKeyPair(s, v, 1024); }},
        {"ZTMF_GenerateRSAKeyPair",
         [](SGD_HANDLE s, uint32_t v) { return ZTMF_GenerateRSAKeyPair(s, v, 2048); }},
        {"ZTCSM_InputRSAKeyPair",
         [&](SGD_HANDLE s, uint32_t v) { return ZTCSM_InputRSAKeyPair(s, v, &pub, &priv); }},
        // The functions by key index: the value is the card key number.
        {"SDF_Export*PublicKey_RSA",
         [](SGD_HANDLE s, uint32_t v) {
             RSArefPublicKey p;
             const Pair k = PairOf(v);
             return k.sign ? SDF_ExportSignPublicKey_RSA(s, k.index, &p)
                           : SDF_ExportEncPublicKey_RSA(s, k.index, &p);
         }},
        {"SDF_InternalPublicKeyOperation_RSA",
         [&](SGD_HANDLE s, uint32_t v) {
             const Pair k = PairOf(v);
             return SDF_InternalPublicKeyOperation_RSA(s, k.index, k.usage, in.data(), 256,
                                                       out.data(), len());
         }},
        {"SDF_InternalPrivateKeyOperation_RSA",
         [&](SGD_HANDLE s, uint32_t v) {
             const Pair k = PairOf(v);
             return SDF_InternalPrivateKeyOperation_RSA(s, k.index, k.usage, in.data(), 256,
                                                        out.data(), len());
         }},
        // The RSA session keys name the encryption pair 2i.
        {"SDF_GenerateKeyWithIPK_RSA",
         [&](SGD_HANDLE s, uint32_t v) {
             return SDF_GenerateKeyWithIPK_RSA(s, v / 2, 128, out.data(), len(), &h);
         },
         0xFFFE},
        {"SDF_ImportKeyWithISK_RSA",
         [&](SGD_HANDLE s, uint32_t v) {
             return SDF_ImportKeyWithISK_RSA(s, v / 2, in.data(), 256, &h);
         },
         0xFFFE},
        // Last: a nonzero mode stays the device's work mode.
        {"ZTCSM_InitDevice", [](SGD_HANDLE s, uint32_t v) { return ZTCSM_InitDevice(s, v); }},
    };
    card.Sent();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const uint32_t value : {0x10000u, 0x10006u, 0x80000000u}) {
            EXPECT_EQ(row.call(card.session(), value), SDR_LIB_INVALIDARG) << std::hex << value;
            EXPECT_TRUE(card.Sent().empty()) << std::hex << value;
        }
        // Whatever the stand-in answers (it holds no key there): the request.
        row.call(card.session(), row.widest);
        const auto sent = card.Sent();  // the pair import asks for random bytes first
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Word16(sent.back(), 3), row.widest);
    }
}

// The reported case: on a card of type 50, generating or storing at
// 0x10006 or 0x80006 once replaced the pair at card key number 6.
TEST(Word16Fields, ThePairAtTheLow16BitsStays) {
    SdfCard card(ProfileOfType(50, "rsa_keys = 6\n"));
    ASSERT_TRUE(card.ok());
    const auto held = card.sim().rsaKey(0, 6);
    ASSERT_TRUE(held.has_value());
    const Pkey key = GenerateRsa(1024);
    RSArefPrivateKey priv = RecordOf(key.get());
    RSArefPublicKey pub = PublicOf(priv);
    for (const uint32_t number : {0x10006u, 0x80006u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(ZTCSM_GenerateRSAKeyPair(card.session(), number, 1024), SDR_LIB_INVALIDARG);
        EXPECT_EQ(ZTCSM_InputRSAKeyPair(card.session(), number, &pub, &priv), SDR_LIB_INVALIDARG);
        EXPECT_EQ(ZTCSM_DestroyRSAKeyPair(card.session(), number), SDR_LIB_INVALIDARG);
    }
    EXPECT_TRUE(card.Sent().empty());
    EXPECT_EQ(card.sim().rsaKeys(0), std::vector<uint32_t>{6});
    const auto after = card.sim().rsaKey(0, 6);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->n, held->n);
    EXPECT_EQ(after->d, held->d);
}

// In work mode on two modules a generation is a pair made by the card and
// stored on each module: an index the word cannot carry is refused before
// the pair is made.
TEST(Word16Fields, WorkModeGenerationIsRefusedBeforeThePairIsMade) {
    SdfCard card("[module]\nclass=50\nstatus=4\n[module]\nclass=50\nstatus=4\n");
    ASSERT_TRUE(card.ok());
    EXPECT_EQ(ZTCSM_GenerateRSAKeyPair(card.session(), 0x10006, 1024), SDR_LIB_INVALIDARG);
    EXPECT_TRUE(card.sim().transcript(0).empty());
    EXPECT_TRUE(card.sim().transcript(1).empty());
    EXPECT_EQ(ZTCSM_GenerateRSAKeyPair(card.session(), 6, 1024), 0u) << card.Log();
    EXPECT_EQ(card.sim().rsaKeys(0), std::vector<uint32_t>{6});
    EXPECT_EQ(card.sim().rsaKeys(1), std::vector<uint32_t>{6});
}

}  // namespace
}  // namespace ztkdm::test
