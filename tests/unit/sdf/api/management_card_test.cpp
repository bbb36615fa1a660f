// Card management through the exported functions against the stand-in's
// management model: the work mode that a reopened device finds, managers,
// operators and logins as the card keeps them, and RSA key pairs imported or
// generated into the card, checked with OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "api/handles.h"
#include "rsa_card.h"
#include "rsa_openssl.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// Repeats one section n times, so Modules("class = 91\n", 3, true) gives three class 91 sections,
// each ending in "status = 4". The module text must end with its own newline, since the status
// line is appended straight after it.
std::string Modules(const std::string& module, int n, bool workMode = false) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "[module]\n" + module + (workMode ? "status = 4\n" : "");
    return text;
}

// The card's 8-byte text field: shorter text is zero-filled and longer text is cut at 8, so
// "mgr1pass" fills it with no terminator.
Bytes Field(const char* text) {
    Bytes f(8, 0);
    std::memcpy(f.data(), text, std::min<size_t>(8, std::strlen(text)));
    return f;
}

// Follows the mode out to the card and back: the argument 1 appears as status word 4 on every
// module, and a second open must turn that word into workMode 1 again.
TEST(ManagementCard, WorkModeSetOnEveryModuleHoldsForTheNextOpen) {
    SdfCard card(Modules("class = 91\n", 3));
    ASSERT_EQ(ZTCSM_InitDevice(card.session(), 1), 0u) << card.Log();
    for (int m = 0; m < 3; ++m) EXPECT_EQ(card.sim().workMode(m).status0, 4u) << m;
    SGD_HANDLE reopened = nullptr;
    ASSERT_EQ(SDF_OpenDevice(&reopened), 0u);
    // The lookup turns the new handle into its device record; the null check has to be an ASSERT
    // because the next line dereferences it.
    const DeviceRef device = FindDevice(reopened);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->workMode, 1u);
    EXPECT_EQ(SDF_CloseDevice(reopened), 0u);
}

// The steps depend on each other: the login matches the manager added first, and the logout comes
// before that manager is deleted.
TEST(ManagementCard, ManagersOperatorsAndLogins) {
    SdfCard card(Modules("class = 91\n", 1));
    const SGD_HANDLE s = card.session();
    // All four texts are exactly 8 characters, so the wrong one also passes the length check and
    // its refusal comes from the card. They are arrays because the functions take writable char
    // pointers.
    char manager[] = "mgr1pass", operatorPassword[] = "oper0001", login[] = "loginpwd",
         wrong[] = "wrongpwd";
    ASSERT_EQ(ZTCSM_AddOneManager(s, 1, manager), 0u) << card.Log();
    ASSERT_EQ(ZTCSM_AddOneOperator(s, operatorPassword), 0u) << card.Log();
    ASSERT_EQ(ZTCSM_InitLoginPassword(s, login), 0u) << card.Log();
    const auto managers = card.sim().managers(0);
    ASSERT_EQ(managers.count(1), 1u);
    EXPECT_EQ(managers.at(1), Field(manager)) << "8 characters, no terminator";
    const auto operators = card.sim().operators(0);
    // The size is asserted first because the next line reads the only entry through begin(),
    // without assuming which id the operator was given.
    ASSERT_EQ(operators.size(), 1u);
    EXPECT_EQ(operators.begin()->second, Field(operatorPassword));
    ASSERT_TRUE(card.sim().passwords(0).login.has_value());

    unsigned int user = 999;
    ASSERT_EQ(ZTCSM_Login(s, manager, &user), 0u) << card.Log();
    EXPECT_EQ(user, 1u);
    EXPECT_EQ(card.sim().logins(0), std::vector<uint32_t>{1});
    // 999 is a marker: a refused login must return the card's status added to SDR_CARDBASE and
    // leave the caller's id unwritten.
    unsigned int untouched = 999;
    EXPECT_EQ(ZTCSM_Login(s, wrong, &untouched), SDR_CARDBASE + 0x0F0Eu);
    EXPECT_EQ(untouched, 999u);
    EXPECT_EQ(ZTCSM_Logout(s, 1), 0u);
    EXPECT_TRUE(card.sim().logins(0).empty());
    EXPECT_EQ(ZTCSM_DelOneManager(s, 1), 0u);
    EXPECT_EQ(card.sim().managers(0).count(1), 0u);
}

// OpenSSL's pairs stored by each family, then used by the card: the
// internal operations equal OpenSSL's raw RSA.
TEST(ManagementCard, ImportedPairsWorkInTheCard) {
    const struct {
        const char* name;
        const char* module;
    } families[] = {{"type 1", "class = 1\n"},
                    {"type 3", "class = 1\nname = \"KV13\"\n"},
                    {"type 50", "class = 50\n"}};
    for (const auto& f : families) {
        SCOPED_TRACE(f.name);
        SdfCard card(Modules(f.module, 1));
        // Both sizes use key index 1 on the same card, so the pair destroyed at the end of one
        // pass leaves the index empty for the next.
        for (unsigned bits : {1024u, 2048u}) {
            SCOPED_TRACE(bits);
            const Pkey key = GenerateRsa(bits);
            RSArefPrivateKey priv = RecordOf(key.get());
            // The public record is taken from the private one, so the two halves agree on modulus
            // and exponent.
            RSArefPublicKey pub = PublicOf(priv);
            ASSERT_EQ(ZTCSM_InputRSAKeyPair(card.session(), 1, &pub, &priv), 0u) << card.Log();
            // Without padding the input must be as long as the modulus and numerically below it.
            // For 1024 bits that is 128 bytes, and the zero first byte keeps the value under
            // 2^1016, while the modulus is at least 2^1023.
            Bytes in = Pattern(bits / 8, 0x33);
            in[0] = 0;
            // 256 bytes hold the largest result, 2048 / 8. Only the first length bytes are
            // compared, so a wrong length fails as well as a wrong value.
            Bytes out(256);
            unsigned length = 0;
            ASSERT_EQ(SDF_InternalPublicKeyOperation_RSA(card.session(), 1, SGD_RSA_SIGN, in.data(),
                                                         bits / 8, out.data(), &length),
                      0u)
                << card.Log();
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
                      OpenSslRsa(key.get(), false, RSA_NO_PADDING, in));
            ASSERT_EQ(SDF_InternalPrivateKeyOperation_RSA(card.session(), 1, SGD_RSA_SIGN,
                                                          in.data(), bits / 8, out.data(), &length),
                      0u)
                << card.Log();
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length),
                      OpenSslRsa(key.get(), true, RSA_NO_PADDING, in));
            ASSERT_EQ(ZTCSM_DestroyRSAKeyPair(card.session(), 1), 0u);
            EXPECT_FALSE(card.sim().rsaKey(0, 1).has_value());
        }
    }
}

// In work mode on three modules the card generates one pair and it is
// stored on every module: the same pair everywhere, and a sound one.
TEST(ManagementCard, GeneratedPairIsTheSameSoundPairOnEveryModule) {
    // The last argument adds status 4 to each section, so the device opens in work mode without a
    // ZTCSM_InitDevice call.
    SdfCard card(Modules("class = 91\n", 3, true));
    ASSERT_EQ(ZTCSM_GenerateRSAKeyPair(card.session(), 3, 2048), 0u) << card.Log();
    const auto first = card.sim().rsaKey(0, 3);
    ASSERT_TRUE(first.has_value());
    for (int m = 1; m < 3; ++m) {
        const auto other = card.sim().rsaKey(m, 3);
        ASSERT_TRUE(other.has_value()) << m;
        EXPECT_EQ(other->n, first->n) << m;
        EXPECT_EQ(other->d, first->d) << m;
    }
    // n = p·q, and e·d ≡ 1 modulo λ(n) = lcm(p − 1, q − 1).
    BnCtx ctx(BN_CTX_new());
    const Bn n = BnFromBytes(first->n), e = BnFromBytes(first->e), d = BnFromBytes(first->d),
             p = BnFromBytes(first->p), q = BnFromBytes(first->q);
    Bn pq = NewBn(), p1 = NewBn(), q1 = NewBn(), g = NewBn(), lambda = NewBn(), ed = NewBn();
    BN_mul(pq.get(), p.get(), q.get(), ctx.get());
    EXPECT_EQ(BN_cmp(pq.get(), n.get()), 0);
    // Checked on its own because two 1024-bit primes can also have a 2047-bit product.
    EXPECT_EQ(BN_num_bits(n.get()), 2048);
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    // λ(n) is computed as (p − 1)(q − 1) / gcd(p − 1, q − 1). For p = 11 and q = 23 that is 10 ·
    // 22 / 2 = 110. The division is exact, so no remainder is requested.
    BN_gcd(g.get(), p1.get(), q1.get(), ctx.get());
    BN_mul(lambda.get(), p1.get(), q1.get(), ctx.get());
    BN_div(lambda.get(), nullptr, lambda.get(), g.get(), ctx.get());
    // Working modulo λ(n) accepts a d reduced by either λ(n) or (p − 1)(q − 1), since λ(n) divides
    // the latter.
    BN_mod_mul(ed.get(), e.get(), d.get(), lambda.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(ed.get()));
}

}  // namespace
}  // namespace ztkdm::test
