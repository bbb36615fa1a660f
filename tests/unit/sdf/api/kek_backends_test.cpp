// The twelve back-ends of session keys under a KEK called directly, each on
// a card of its generation: the handle they make, and the caller's handle
// and wrapped-key variables written on success only (a failure after the
// load used to leave a freed handle there, which the caller then destroyed
// a second time).
#include <gtest/gtest.h>

#include <cstring>

#include "../backends/backend_fixture.h"
#include "api/kek_session_keys.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::Card;
using test::Ramp;

constexpr uint32_t kKek = 5;
constexpr uint32_t kAbsentKek = 9;
KeyHandle* const kUntouched = reinterpret_cast<KeyHandle*>(uintptr_t{0x5A5A5A5A});

struct Generation {
    const char* profile;
    uint32_t ecb;  // an identifier of the plain forms
    uint32_t cbc;  // one of the _Ex forms
    decltype(&SDF_GenerateKeyWithKEK_1113) generate;
    decltype(&SDF_GenerateKeyWithKEK_Ex_1113) generateEx;
    decltype(&SDF_ImportKeyWithKEK_1113) importKey;
    decltype(&SDF_ImportKeyWithKEK_Ex_1113) importKeyEx;
};

const Generation kGenerations[] = {
    {"[module]\nclass = 50\n", SGD_SM4_ECB, SGD_ALG800_CBC, SDF_GenerateKeyWithKEK_15,
     SDF_GenerateKeyWithKEK_Ex_15, SDF_ImportKeyWithKEK_15, SDF_ImportKeyWithKEK_Ex_15},
    {"[module]\nclass = 1\n", SGD_SM4_ECB, SGD_SM4_CBC, SDF_GenerateKeyWithKEK_1113,
     SDF_GenerateKeyWithKEK_Ex_1113, SDF_ImportKeyWithKEK_1113, SDF_ImportKeyWithKEK_Ex_1113},
    {"[module]\nclass = 121\n", SGD_SM1_ECB, SGD_SM1_CBC, SDF_GenerateKeyWithKEK_22,
     SDF_GenerateKeyWithKEK_Ex_22, SDF_ImportKeyWithKEK_22, SDF_ImportKeyWithKEK_Ex_22},
};

TEST(KekBackends, HandleAndWrappedKeyOnSuccessOnly) {
    for (const Generation& g : kGenerations) {
        SCOPED_TRACE(g.profile);
        Card card(g.profile);
        card.sim().setKek(0, kKek, Ramp(16, 0x40));
        SessionContext* s = card.session();
        uint8_t iv[16] = {1, 2, 3};

        for (const bool ex : {false, true}) {
            SCOPED_TRACE(ex ? "_Ex" : "plain");
            const uint32_t algorithm = ex ? g.cbc : g.ecb;
            const auto generate = [&](uint32_t kek, uint8_t* wrapped, uint32_t* length,
                                      KeyHandle** h) {
                return ex ? g.generateEx(s, 128, algorithm, iv, kek, wrapped, length, h)
                          : g.generate(s, 128, algorithm, kek, wrapped, length, h);
            };
            const auto import = [&](uint32_t kek, const uint8_t* wrapped, uint32_t length,
                                    KeyHandle** h) {
                return ex ? g.importKeyEx(s, algorithm, iv, kek, wrapped, length, h)
                          : g.importKey(s, algorithm, kek, wrapped, length, h);
            };

            uint8_t wrapped[64] = {};
            uint32_t length = 0;
            KeyHandle* made = kUntouched;
            ASSERT_EQ(generate(kKek, wrapped, &length, &made), 0u) << card.Log();
            ASSERT_NE(made, kUntouched);
            EXPECT_EQ(made->session, s);
            EXPECT_EQ(made->keyLength, 16u);
            EXPECT_EQ(made->onCard, 1u);
            EXPECT_TRUE(card.sim().slotKey(0, made->keyId).has_value());
            EXPECT_GE(length, 17u);

            KeyHandle* loaded = kUntouched;
            ASSERT_EQ(import(kKek, wrapped, length, &loaded), 0u) << card.Log();
            ASSERT_NE(loaded, kUntouched);
            EXPECT_EQ(loaded->keyLength, 16u);
            EXPECT_NE(loaded->keyId, made->keyId);
            EXPECT_EQ(card.sim().slotKey(0, loaded->keyId), card.sim().slotKey(0, made->keyId));
            FreeKeyHandle(loaded);

            // Failures: the KEK is absent, after the load (generate) or
            // before it (import).
            uint8_t untouched[64];
            std::memset(untouched, 0xEE, sizeof untouched);
            uint32_t untouchedLength = 777;
            KeyHandle* h = kUntouched;
            EXPECT_EQ(generate(kAbsentKek, untouched, &untouchedLength, &h), SDR_KEYNOTEXIST);
            EXPECT_EQ(h, kUntouched);
            EXPECT_EQ(untouchedLength, 777u);
            EXPECT_EQ(Bytes(untouched, untouched + 64), Bytes(64, 0xEE));
            EXPECT_EQ(import(kAbsentKek, wrapped, length, &h), SDR_KEYNOTEXIST);
            EXPECT_EQ(h, kUntouched);
            FreeKeyHandle(made);
            card.sim().clearKeys();
            card.sim().setKek(0, kKek, Ramp(16, 0x40));
        }
    }
}

}  // namespace
}  // namespace ztkdm
