/*
 * Checks the decisions taken from a card's type, model name and firmware text, and from the
 * configuration file, without opening a session. A typical test is a table of inputs and expected
 * results, walked by one loop that names the failing row. The name tests cover the refined type,
 * the allowed models and the primary module; the later ones cover the generation and the traits
 * that follow from type and firmware. Reading the settings also changes the process-wide log level
 * and file name, so the log test puts those back at its end.
 */
#include "api/device_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/card_generations.h"
#include "api/device.h"
#include "backends/cipher_requests.h"
#include "backends/device_commands.h"
#include "backends/key_commands.h"
#include "runtime/log.h"
#include "temp_dir.h"

namespace ztkdm {
namespace {

// The record starts zeroed, so a shorter name is terminated by what follows it. The explicit
// length lets a caller fill DeviceName to its last byte with no terminator; it must not exceed
// that field.
DEVICEINFO Named(const char* name, size_t length) {
    DEVICEINFO info{};
    std::memcpy(info.DeviceName, name, length);
    return info;
}
DEVICEINFO Named(const char* name) { return Named(name, std::strlen(name)); }

// The type selects which model names count, then the suffix selects the result: 91 with KV19-XD
// gives 93, but KV26-XD gives 163. XDP and XPD give the same type, so the order of the two letters
// does not matter, while XP alone changes nothing.
TEST(DeviceType, RefinementRows) {
    const struct {
        uint32_t interfaceType;
        const char* name;
        uint32_t expected;
    } cases[] = {
        {1, "KV11-01", 1},        {1, "KV13", 3},          {1, "KV14-XD", 3},
        {121, "KV13", 121},       // row 2 decides; "KV22" lacks KV13: type stays
        {50, "KV15", 50},         {50, "KV16-XD", 53},     {50, "KV22-XD", 50},
        {91, "KV19-XD", 93},      {91, "KV19-XDP", 90},    {91, "KV20-XP", 91},
        {91, "KV19-XPD", 90},     {91, "KV26-XD", 163},    {91, "KV26-XPD", 160},
        {91, "KV26-XDP", 160},    {91, "KV26-XP", 91},     // no row holds
        {121, "KV22-XD", 123},    {121, "KV22-XP", 121},   {121, "KV22-XPD", 120},
        {121, "KV22-XDP", 120},   {121, "KV26-XD", 121},   {1, "", 1},
        {121, "OTHER", 121},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefineDeviceType(c.interfaceType, Named(c.name)), c.expected)
            << c.interfaceType << " " << c.name;
}

TEST(DeviceType, NameIsReadWithinSixteenBytes) {
    // A full, unterminated 16-byte name; the byte after it (IssuerName is
    // before, DeviceSerial after) holds "XD", which must not count.
    DEVICEINFO info = Named("KV22-XPXPXPXPXPX", 16);
    // The name is five bytes of "KV22-" and eleven of alternating X and P, so the serial begins
    // directly behind its last X. A search running on would meet the "XD" that turns 121 into 123
    // in the table above.
    std::memcpy(info.DeviceSerial, "XD", 2);
    EXPECT_EQ(RefineDeviceType(121, info), 121u);
    // With one record the answer is 0 whether or not the name qualifies. The call exercises
    // finding the last character of a name that has no terminator.
    EXPECT_EQ(ChoosePrimaryModule(&info, 1), 0u);
}

// The lists belong to the unrefined interface types. A refined type such as 3 has none, so a
// caller must look up the type before refinement and be ready for null.
TEST(DeviceType, AllowedModelLists) {
    EXPECT_STREQ(AllowedModels(1), "KV11-KV12-KV13-KV14");
    EXPECT_STREQ(AllowedModels(50), "KV15-KV16");
    EXPECT_STREQ(AllowedModels(91), "KV19-KV20-KV26");
    EXPECT_STREQ(AllowedModels(121), "KV22");
    EXPECT_EQ(AllowedModels(3), nullptr);
    EXPECT_EQ(AllowedModels(0), nullptr);
}

// When no name qualifies the result falls back to index 0, as in the row with only "KV22-N" and
// "KV22-P"; index 0 therefore does not prove that the first name qualified.
TEST(DeviceType, PrimaryIsFirstNameNotEndingInNOrP) {
    const struct {
        const char* names[3];
        size_t count;
        size_t primary;
    } cases[] = {
        {{"KV22-N", "KV22-Q"}, 2, 1},
        {{"KV22-N", "KV22-P", "KV22-X"}, 3, 2},
        {{"KV22-N", "KV22-P"}, 2, 0},
        {{"KV22-A", "KV22-B"}, 2, 0},
        {{"KV22-N", ""}, 2, 1},  // an empty name qualifies
    };
    for (const auto& c : cases) {
        // Records past the count stay zeroed, and an empty name qualifies. A scan that ignored the
        // count would return 2 instead of 0 for the row "KV22-N", "KV22-P".
        DEVICEINFO infos[3] = {};
        for (size_t i = 0; i < c.count; ++i) infos[i] = Named(c.names[i]);
        EXPECT_EQ(ChoosePrimaryModule(infos, c.count), c.primary) << c.names[0];
    }
}

// The timeout is given in seconds and kept in milliseconds, so 3 becomes 3000. Zero, negative and
// non-numeric values give the default of 500000. The largest value that still fits is 4294967, as
// 4294967000 is below 4294967295; one second more is held at the 32-bit maximum.
TEST(OpenSettings, ConfigurationValues) {
    const struct {
        std::string ini;
        uint32_t modules;
        uint32_t timeoutMs;
    } cases[] = {
        {"", 0, 500000},
        {"timeout=0\n", 0, 500000},
        {"timeout = 3\nmodulescount = 2\n", 2, 3000},
        {"timeout=abc\nmodulescount=x\n", 0, 500000},
        {"timeout=-1\n", 0, 500000},
        {"timeout=4294967\n", 0, 4294967000u},
        {"timeout=4294968\n", 0, 0xFFFFFFFFu},  // seconds * 1000 would overflow
        {"timeout=4294967295\n", 0, 0xFFFFFFFFu},
        {"modulescount=7\n", 4, 500000},        // at most four modules
        {"[sdf]\ntimeout=3\n", 0, 500000},      // only entries before any section
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string file = dir.write("ztkdm.ini", c.ini);
        const OpenSettings s = ReadOpenSettings(file.c_str());
        EXPECT_EQ(s.moduleCount, c.modules) << c.ini;
        EXPECT_EQ(s.timeoutMs, c.timeoutMs) << c.ini;
    }
}

TEST(OpenSettings, LogSettingsTakenFromTheFile) {
    test::TempDir dir;
    const std::string log = dir.file("x.log");
    // The blanks around the equals sign and the trailing remark must not become part of the value,
    // or the level would not read as 4.
    const std::string file = dir.write("ztkdm.ini", "loglevel = 4   ; trace\nlogfile=" + log + "\n");
    ReadOpenSettings(file.c_str());
    EXPECT_EQ(LogLevel(), 4u);
    char name[300];
    GetLogFileName(name, sizeof name);
    EXPECT_EQ(std::string(name), log);

    // An unusable placeholder leaves the file name as it was.
    const std::string other = dir.write("other.ini", "logfile=%TEMP%\\x.log\nloglevel=0\n");
    // The level in this file is still applied although its log file name is refused, so one bad
    // entry does not stop the others.
    ReadOpenSettings(other.c_str());
    GetLogFileName(name, sizeof name);
    EXPECT_EQ(std::string(name), log);
    EXPECT_EQ(LogLevel(), 0u);
    // Level and file name outlive the test, so they are reset for whatever runs next in the
    // process. The checks above are non-fatal, which lets a failing one still reach this point.
    SetLogLevel(kDefaultLogLevel);
    SetLogFileName("");
}

// The one place card types choose back-ends, sizes and capabilities.
TEST(CardGeneration, ChosenByTypeAndFirmware) {
    // The rows below refer to one of three shared instances, so a row states only its type,
    // firmware and SM3 capability.
    struct Expected {
        const char* name;
        CardFamily family;
        CipherRequest encrypt, decrypt;
        uint32_t chunk, ssf33Chunk, randomChunk;
    };
    const Expected g15 = {"_15", CardFamily::Word16, ZTIF_Encrypt_15, ZTIF_Decrypt_15,
                          8000, 8000, 8000};
    // Differs from the 16-bit generation in its smaller SSF33 chunk, 1536 against 8000; the other
    // two chunk sizes are equal.
    const Expected g1113 = {"_1113", CardFamily::Word32, ZTIF_Encrypt_1113, ZTIF_Decrypt_1113,
                            8000, 1536, 8000};
    const Expected g22 = {"_22", CardFamily::Word32, ZTIF_Encrypt_22, ZTIF_Decrypt_22,
                          16000, 1536, 16000};
    // Firmware never moves a type to another generation in these rows; it only adds the SM3
    // capability. Type 50 with "FW42.6.1" stays in "_15" and gains it, while types such as 120 and
    // 160 have it with no firmware text.
    const struct {
        uint32_t type;
        const char* firmware;
        const Expected& expected;
        bool cardSm3;
    } cases[] = {
        {1, "", g1113, false},           {3, "FW41", g1113, false},
        {50, "", g15, false},            {53, "", g15, false},
        {90, "", g1113, false},          {91, "FW42.6.1", g1113, true},
        {91, "FW43.6.1", g1113, false},  // above, but no "FW42"
        {93, "FW42.5.9", g1113, false},  {120, "", g22, true},
        {121, "", g22, false},           {121, "FW42.6.10", g22, true},
        {121, "FW42.10.1", g22, false},  // byte-wise: '1' < '6'
        {121, "FW42", g22, false},       {123, "FW41", g22, true},
        {160, "", g1113, true},          {163, "", g1113, true},
        {50, "FW42.6.1", g15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.firmware);
        // The text is passed with the size of the whole buffer, so the zero bytes behind it mark
        // its end.
        char firmware[32] = {};
        std::memcpy(firmware, c.firmware, std::strlen(c.firmware));
        const CardGeneration& g = SelectCardGeneration(c.type, firmware, sizeof firmware);
        EXPECT_STREQ(g.name, c.expected.name);
        EXPECT_EQ(g.family, c.expected.family);
        EXPECT_EQ(g.cipher.encrypt.call, c.expected.encrypt);
        EXPECT_EQ(g.cipher.decrypt.call, c.expected.decrypt);
        EXPECT_EQ(std::string(g.cipher.encrypt.name), std::string("ZTIF_Encrypt") + g.name);
        // Key commands and the open layout follow the word family, not the generation: "_22" has
        // cipher requests of its own but shares the "_1113" key commands and layout.
        EXPECT_EQ(std::string(g.keys.putKey.name), c.expected.family == CardFamily::Word16
                                                       ? "SDF_PutKey_15"
                                                       : "SDF_PutKey_1113");
        EXPECT_EQ(g.openLayout, c.expected.family == CardFamily::Word16 ? &kOpenLayout15
                                                                         : &kOpenLayout1113);
        EXPECT_EQ(g.cipherChunk, c.expected.chunk);
        EXPECT_EQ(g.ssf33Chunk, c.expected.ssf33Chunk);
        EXPECT_EQ(g.randomChunk, c.expected.randomChunk);
        EXPECT_EQ(g.Has(kCapCardSm3), c.cardSm3);
    }
}

// What each card type does differently within its generation, one row per
// type (7: a type without a row), then the firmware's changes.
TEST(CardTraits, ChosenByTypeAndFirmware) {
    using L = RsaLayout;
    constexpr uint32_t kSmall = 0x2D000, kLarge = 0x3C000;
    // The marker acts by type: it moves session keys and envelopes of 90 and 91 from L19 to L11,
    // sets both to None for 93, and leaves 121 and 50 alone. The agreement starts one step after
    // the SM3 capability: on type 91 "FW42.6.1" brings SM3 only, "FW42.6.2" both. "FW42.10.9"
    // fails because '1' sorts before '6'.
    const struct {
        uint32_t type;
        const char* firmware;
        L keyPairs, operations, store, sessionKeys, envelopes;
        bool smallFirstTry, agreement;
        uint32_t userDataEnd, userDataChunk;
    } cases[] = {
        {1, "", L::L11, L::L11, L::L11, L::L11, L::L11, false, false, kLarge, 8000},
        {3, "", L::L13, L::L13, L::L13, L::L13, L::L13, false, false, kLarge, 8000},
        {7, "", L::L15, L::L15, L::L11, L::L19, L::L19, false, false, kLarge, 8000},
        {50, "", L::L15, L::L15, L::L15, L::L15, L::None, true, false, kSmall, 8000},
        {53, "", L::L15, L::L15, L::L15, L::L15, L::None, false, false, kSmall, 8000},
        {90, "", L::L11, L::L19, L::L11, L::L19, L::L19, false, false, kSmall, 8000},
        {91, "", L::L11, L::L11, L::L11, L::L19, L::L19, false, false, kSmall, 8000},
        {93, "", L::L11, L::L13, L::L11, L::L19, L::L19, false, false, kSmall, 8000},
        {120, "", L::L11, L::L19, L::L11, L::L19, L::L19, false, true, kSmall, 16000},
        {121, "", L::L11, L::L11, L::L11, L::L19, L::L19, false, false, kSmall, 16000},
        {123, "", L::L11, L::L13, L::L11, L::L19, L::L19, false, true, kSmall, 16000},
        {160, "", L::L11, L::L11, L::L11, L::L19, L::L19, false, true, kSmall, 8000},
        {163, "", L::L11, L::L26, L::L11, L::L19, L::L19, false, true, kSmall, 8000},
        // The session-key marker anywhere in the text.
        {90, "x FW2.4.07 LM_KT", L::L11, L::L19, L::L11, L::L11, L::L11, false, false, kSmall, 8000},
        {91, "FW2.4.07 LM_KT", L::L11, L::L11, L::L11, L::L11, L::L11, false, false, kSmall, 8000},
        {93, "FW2.4.07 LM_KT", L::L11, L::L13, L::L11, L::None, L::None, false, false, kSmall, 8000},
        {121, "FW2.4.07 LM_KT", L::L11, L::L11, L::L11, L::L19, L::L19, false, false, kSmall, 16000},
        {50, "FW2.4.07 LM_KT", L::L15, L::L15, L::L15, L::L15, L::None, true, false, kSmall, 8000},
        // The agreement from "FW42.6.2" on, byte by byte.
        {91, "FW42.6.1", L::L11, L::L11, L::L11, L::L19, L::L19, false, false, kSmall, 8000},
        {91, "FW42.6.2", L::L11, L::L11, L::L11, L::L19, L::L19, false, true, kSmall, 8000},
        {3, "FW42.7", L::L13, L::L13, L::L13, L::L13, L::L13, false, true, kLarge, 8000},
        {3, "FW42.10.9", L::L13, L::L13, L::L13, L::L13, L::L13, false, false, kLarge, 8000},
        {3, "FW43.7", L::L13, L::L13, L::L13, L::L13, L::L13, false, false, kLarge, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.firmware);
        char firmware[32] = {};
        std::memcpy(firmware, c.firmware, std::strlen(c.firmware));
        const CardTraits t = SelectCardTraits(c.type, firmware, sizeof firmware);
        EXPECT_EQ(t.rsaKeyPairs, c.keyPairs);
        EXPECT_EQ(t.rsaOperations, c.operations);
        EXPECT_EQ(t.rsaStore, c.store);
        EXPECT_EQ(t.rsaSessionKeys, c.sessionKeys);
        EXPECT_EQ(t.rsaEnvelopes, c.envelopes);
        EXPECT_EQ(t.rsaSmallFirstTry, c.smallFirstTry);
        EXPECT_EQ(t.sm2Agreement, c.agreement);
        EXPECT_EQ(t.userDataEnd, c.userDataEnd);
        EXPECT_EQ(t.userDataChunk, c.userDataChunk);
    }
    // A text without room for the compared bytes is no "FW42" firmware.
    EXPECT_FALSE(SelectCardTraits(91, "FW42.7", 6).sm2Agreement);
    // A null text of length 0 is accepted and leaves the type's own row in force.
    EXPECT_FALSE(SelectCardTraits(91, nullptr, 0).sm2Agreement);
}

}  // namespace
}  // namespace ztkdm
