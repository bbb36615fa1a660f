// The key functions through the exported API on the card stand-in: key
// handles and their lifetime, KEKs stored, used and deleted, key status and
// random bytes in chunks, and what they refuse before any request.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "cipher_oracle.h"
#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

struct Request {
    uint32_t command;
    uint32_t parameter;
    bool operator==(const Request&) const = default;
};

void PrintTo(const Request& r, std::ostream* os) {
    *os << std::hex << "{0x" << r.command << ", " << std::dec << r.parameter << "}";
}

std::vector<Request> RequestsOf(const std::vector<Bytes>& frames, bool word16) {
    std::vector<Request> requests;
    for (const Bytes& f : frames)
        requests.push_back({CommandOf(f, word16), ParameterOf(f, word16)});
    return requests;
}

Bytes KekStatus(SGD_HANDLE session) {
    Bytes status(400);
    unsigned count = 0;
    EXPECT_EQ(SDF_GetKeyStatus(session, KEYSTATUS_KEK, status.data(), &count), 0u);
    EXPECT_EQ(count, 100u);
    status.resize(100);
    return status;
}

TEST(KeyHandles, ImportedKeysNeedNoCard) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    const struct {
        uint32_t length;
        uint32_t rc;
    } cases[] = {
        {0, 0}, {8, 0}, {16, 0}, {24, 0}, {32, 0}, {12, SDR_KEYTYPEERR}, {40, SDR_KEYTYPEERR}};
    for (const auto& c : cases) {
        Bytes key = Pattern(40, 1);
        SGD_HANDLE h = nullptr;
        EXPECT_EQ(SDF_ImportKey(card.session(), key.data(), c.length, &h), c.rc) << c.length;
        if (c.rc == 0) {
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(SDF_DestroyKey(card.session(), h), 0u);
            // Destroyed: a second destroy and any use are refused.
            EXPECT_EQ(SDF_DestoryKey(card.session(), h), SDR_LIB_INVALIDARG);
        } else {
            EXPECT_EQ(h, nullptr);
        }
    }
    EXPECT_TRUE(card.Sent().empty());
}

TEST(KeyHandles, KekHandlesAskTheCardOnlyWhenChecked) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    SGD_HANDLE h = nullptr;
    for (const uint32_t index : {0u, 101u, 0xFFFFFFFFu}) {
        EXPECT_EQ(SDF_GetSymmKeyHandle(s, index, &h), SDR_KEYNOTEXIST) << index;
        EXPECT_EQ(SDF_GetSymmKeyHandle_Ex(s, 0, index, &h), SDR_KEYNOTEXIST) << index;
    }
    EXPECT_TRUE(card.Sent().empty());

    // No KEK 5 yet: the status read says so.
    EXPECT_EQ(SDF_GetSymmKeyHandle(s, 5, &h), SDR_KEYNOTEXIST);
    EXPECT_EQ(RequestsOf(card.Sent(), false), (std::vector<Request>{{0x226, 3}}));
    EXPECT_NE(card.Log().find("SDF_GetSymmKeyHandle->SymmKey is not exist(ztsdf:"),
              std::string::npos);

    // Unchecked: a handle without a request; destroying it sends nothing,
    // deleting it deletes KEK 5 (the card refuses when there is none, and
    // the handle is gone all the same).
    ASSERT_EQ(SDF_GetSymmKeyHandle_Ex(s, 0, 5, &h), 0u);
    EXPECT_EQ(SDF_DestroyKey(s, h), 0u);
    EXPECT_TRUE(card.Sent().empty());
    ASSERT_EQ(SDF_GetSymmKeyHandle_Ex(s, 0, 5, &h), 0u);
    EXPECT_EQ(SDF_DelKey(s, h), SDR_CARDBASE + 0x0F05);
    EXPECT_EQ(SDF_DelKey(s, h), SDR_LIB_INVALIDARG);
    card.Sent();

    card.sim().setKek(0, 5, Pattern(16, 9));
    ASSERT_EQ(SDF_GetSymmKeyHandle(s, 5, &h), 0u);
    EXPECT_EQ(SDF_DelKey(s, h), 0u);
    EXPECT_EQ(RequestsOf(card.Sent(), false), (std::vector<Request>{{0x226, 3}, {0x20F, 5}}));
    EXPECT_TRUE(card.sim().keks(0).empty());
    EXPECT_EQ(SDF_DestroyKey(s, h), SDR_LIB_INVALIDARG);  // freed by the delete
}

// A KEK loaded with ZTMF_InputKEK encrypts as the key itself; after
// ZTMF_DeleteKEK it is gone. Both frame families.
class KekFlow : public ::testing::TestWithParam<uint32_t> {};

TEST_P(KekFlow, InputUseDelete) {
    const uint32_t type = GetParam();
    const bool word16 = type == 50;
    SdfCard card(ProfileOfType(type));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    Bytes kek = Pattern(16, 0x5A);

    // Loaded into slot 7, then stored after a read of the KEK status (a
    // failed store deletes the new KEK only where none was stored before).
    ASSERT_EQ(ZTMF_InputKEK(s, 7, kek.data(), 16), 0u) << card.Log();
    EXPECT_EQ(RequestsOf(card.Sent(), word16),
              (std::vector<Request>{{0x20E, 7}, {0x226, 3}, {0x20D, 7}}));
    Bytes stored = kek;
    stored.resize(32);
    EXPECT_EQ(card.sim().kek(0, 7), stored);
    EXPECT_TRUE(card.sim().slots(0).empty());
    EXPECT_NE(KekStatus(s)[6], 0);

    SGD_HANDLE h = nullptr;
    ASSERT_EQ(SDF_GetSymmKeyHandle(s, 7, &h), 0u);
    card.Sent();
    const Bytes plain = Pattern(64, 3);
    Bytes out(64);
    unsigned length = 0;
    ASSERT_EQ(SDF_Encrypt(s, h, SGD_SM4_ECB, nullptr, const_cast<uint8_t*>(plain.data()), 64,
                          out.data(), &length),
              0u);
    EXPECT_EQ(out, OracleEncrypt(0x400, Mode::Ecb, kek, {}, plain));
    // The request names KEK 7 and carries no key bytes.
    const std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParameterOf(sent[0], word16), 7u);
    const size_t keyField = 16;
    EXPECT_EQ(Bytes(sent[0].begin() + keyField, sent[0].begin() + keyField + 16), Bytes(16, 0));
    EXPECT_EQ(SDF_DestroyKey(s, h), 0u);
    EXPECT_TRUE(card.Sent().empty());

    // The KEK status is read again after the delete: the KEK is gone.
    ASSERT_EQ(ZTMF_DeleteKEK(s, 7), 0u);
    EXPECT_EQ(RequestsOf(card.Sent(), word16),
              (std::vector<Request>{{0x226, 3}, {0x20F, 7}, {0x226, 3}}));
    EXPECT_FALSE(card.sim().kek(0, 7).has_value());
    EXPECT_EQ(SDF_GetSymmKeyHandle(s, 7, &h), SDR_KEYNOTEXIST);
    EXPECT_EQ(ZTMF_DeleteKEK(s, 7), SDR_KEYNOTEXIST);
}

INSTANTIATE_TEST_SUITE_P(CardTypes, KekFlow, ::testing::Values(1u, 50u),
                         [](const auto& p) { return "type" + std::to_string(p.param); });

// A store that the card refuses deletes the key just loaded and returns the
// card's code.
TEST(Kek, FailedStoreDeletesTheLoadedKey) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    Bytes kek = Pattern(32, 1);
    card.sim().injectStatus(0, 0x20D, 0x33);
    EXPECT_EQ(ZTMF_InputKEK(s, 7, kek.data(), 32), SDR_CARDBASE + 0x33);
    EXPECT_EQ(RequestsOf(card.Sent(), false),
              (std::vector<Request>{{0x20E, 7}, {0x226, 3}, {0x20D, 7}, {0x20F, 7}}));
    EXPECT_EQ(KekStatus(s)[6], 0);
    EXPECT_TRUE(card.sim().slots(0).empty());
    EXPECT_TRUE(card.sim().keks(0).empty());
    EXPECT_NE(card.Log().find("[0x01020033]ZTMF_InputKEK->SDF_StoreKey(ztmf:"), std::string::npos);
}

// A load or a store whose reply is lost, or a load whose reply names another
// slot (8) than the one asked for, may have done its work or not: a delete
// of slot 7 takes away the loaded key, and where the slot is empty, the KEK
// at 7. Where no KEK was stored before, the delete goes (the call leaves the
// card as it found it, whichever the request did); over a stored KEK none is
// sent, and the card keeps the old KEK or the new (a failed load leaves the
// loaded slot, as the delete would find the KEK). Slot 8, which holds no key,
// is never deleted: the delete would remove the KEK stored at 8.
TEST(Kek, LostReplyDeletesOnlyWhereNoKekWasStored) {
    const Bytes old = Pattern(32, 2);
    const Bytes kek = Pattern(32, 3);
    const Bytes other = Pattern(32, 4);
    const struct {
        const char* what;
        uint32_t failed;  // the command whose reply is lost, or names slot 8
        bool namesSlot8;
        bool stored;  // a KEK at 7 before the call
        std::vector<Request> sent;
        std::optional<Bytes> kekAfter;
        std::vector<uint32_t> slotsAfter;
    } cases[] = {
        {"store, no KEK", 0x20D, false, false, {{0x20E, 7}, {0x226, 3}, {0x20D, 7}, {0x20F, 7}},
         std::nullopt, {}},
        {"store over a KEK", 0x20D, false, true, {{0x20E, 7}, {0x226, 3}, {0x20D, 7}}, kek, {}},
        {"load, no KEK", 0x20E, false, false, {{0x20E, 7}, {0x226, 3}, {0x20F, 7}}, std::nullopt,
         {}},
        {"load over a KEK", 0x20E, false, true, {{0x20E, 7}, {0x226, 3}}, old, {7}},
        {"load naming slot 8, no KEK", 0x20E, true, false, {{0x20E, 7}, {0x226, 3}, {0x20F, 7}},
         std::nullopt, {}},
        {"load naming slot 8 over a KEK", 0x20E, true, true, {{0x20E, 7}, {0x226, 3}}, old, {7}},
    };
    for (const auto& c : cases) {
        SdfCard card(ProfileOfType(1));
        ASSERT_TRUE(card.ok());
        SGD_HANDLE s = card.session();
        if (c.stored) card.sim().setKek(0, 7, old);
        card.sim().setKek(0, 8, other);
        if (c.namesSlot8) {
            card.sim().injectReplyWord(0, c.failed, 2, 8);
        } else {
            card.sim().injectTruncate(0, c.failed, 0);
        }
        Bytes key = kek;
        EXPECT_EQ(ZTMF_InputKEK(s, 7, key.data(), 32), SDR_COMMFAIL) << c.what;
        EXPECT_EQ(RequestsOf(card.Sent(), false), c.sent) << c.what;
        EXPECT_EQ(card.sim().slots(0), c.slotsAfter) << c.what;
        EXPECT_EQ(card.sim().kek(0, 7), c.kekAfter) << c.what;
        EXPECT_EQ(card.sim().kek(0, 8), other) << c.what;
    }
}

// A load over a stored KEK whose outcome is unknown (its reply lost, or
// naming slot 8) leaves the new key in slot 7 of the failing module, and a
// delete of index 7 there removes that slot before the KEK. ZTMF_DeleteKEK
// reads each module's KEK status after its delete and deletes once more
// where the KEK is still stored: it succeeds only with KEK 7 gone from every
// module, and fails where the second delete or the status read fails (the
// KEK is then still there). KEK 8 stays throughout.
TEST(Kek, DeleteSucceedsOnlyWithTheKekGoneFromEveryModule) {
    const std::string workMode = "[module]\nclass=1\nstatus=4\n";
    const Bytes other = Pattern(32, 4);
    enum class Then { Nothing, SecondDeleteRefused, StatusRefused };
    const struct {
        const char* what;
        std::string profile;
        int modules;
        int failing;  // the module whose load reply is lost or names slot 8
        bool namesSlot8;
        Then then;  // a fault on the failing module after its first delete
        uint32_t rc;
    } cases[] = {
        {"one module, lost", ProfileOfType(1), 1, 0, false, Then::Nothing, 0},
        {"one module, slot 8", ProfileOfType(1), 1, 0, true, Then::Nothing, 0},
        {"16-bit, one module, lost", ProfileOfType(50), 1, 0, false, Then::Nothing, 0},
        {"two modules, module 0 lost", workMode + workMode, 2, 0, false, Then::Nothing, 0},
        {"two modules, module 0 slot 8", workMode + workMode, 2, 0, true, Then::Nothing, 0},
        {"two modules, module 1 lost", workMode + workMode, 2, 1, false, Then::Nothing, 0},
        {"two modules, module 1 slot 8", workMode + workMode, 2, 1, true, Then::Nothing, 0},
        {"one module, second delete refused", ProfileOfType(1), 1, 0, false,
         Then::SecondDeleteRefused, SDR_CARDBASE + 0x44},
        {"two modules, module 1 second delete refused", workMode + workMode, 2, 1, false,
         Then::SecondDeleteRefused, SDR_CARDBASE + 0x44},
        {"one module, status refused", ProfileOfType(1), 1, 0, false, Then::StatusRefused,
         SDR_CARDBASE + 0x44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SdfCard card(c.profile);
        ASSERT_TRUE(card.ok());
        SGD_HANDLE s = card.session();
        cardsim::Sim& sim = card.sim();
        for (int m = 0; m < c.modules; ++m) {
            sim.setKek(m, 7, Pattern(32, 2));
            sim.setKek(m, 8, other);
        }
        if (c.namesSlot8) {
            sim.injectReplyWord(c.failing, 0x20E, 2, 8);
        } else {
            sim.injectTruncate(c.failing, 0x20E, 0);
        }
        Bytes key = Pattern(32, 3);
        ASSERT_EQ(ZTMF_InputKEK(s, 7, key.data(), 32), SDR_COMMFAIL);
        ASSERT_TRUE(sim.slotKey(c.failing, 7).has_value()) << card.Log();
        sim.clearTranscript();

        // Module 0's KEK status is read once before the delete.
        const uint32_t statusReads = c.failing == 0 ? 1 : 0;
        if (c.then == Then::SecondDeleteRefused) sim.injectStatusAfter(c.failing, 0x20F, 1, 0x44);
        if (c.then == Then::StatusRefused)
            sim.injectStatusAfter(c.failing, 0x226, statusReads, 0x44);
        EXPECT_EQ(ZTMF_DeleteKEK(s, 7), c.rc) << card.Log();
        for (int m = 0; m < c.modules; ++m) {
            EXPECT_FALSE(sim.slotKey(m, 7).has_value()) << m;
            EXPECT_EQ(sim.kek(m, 7).has_value(), m == c.failing && c.rc != 0) << m;
            EXPECT_EQ(sim.kek(m, 8), other) << m;
        }
    }
}

// In work mode the KEK is loaded module by module; a load that fails on the
// third module unloads the slot on every module it reached, the failing one
// included once its KEK status shows no KEK there (the delete would find
// it), so no plaintext KEK stays in a slot; nothing is stored.
TEST(Kek, AFailedLoadOnALaterModuleUnloadsEveryModule) {
    const std::string module = "[module]\nclass=1\nstatus=4\n";
    SdfCard card(module + module + module);
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    Bytes kek = Pattern(16, 4);
    for (const bool generate : {false, true}) {
        card.sim().injectStatus(2, 0x20E, 0x44);
        const uint32_t rc =
            generate ? ZTMF_GenerateKEK(s, 9, 16) : ZTMF_InputKEK(s, 9, kek.data(), 16);
        EXPECT_EQ(rc, SDR_CARDBASE + 0x44) << generate;
        std::vector<std::vector<Bytes>> frames(3);
        for (int m = 0; m < 3; ++m)
            for (cardsim::Frame& f : card.sim().transcript(m)) frames[m].push_back(f.bytes);
        card.sim().clearTranscript();
        for (int m = 0; m < 3; ++m) {
            std::vector<Request> sent = RequestsOf(frames[m], false);
            if (generate && !sent.empty() && sent[0].command == 0x102)
                sent.erase(sent.begin());  // the random key, from any free module
            const std::vector<Request> expected =
                m == 2 ? std::vector<Request>{{0x20E, 9}, {0x226, 3}, {0x20F, 9}}
                       : std::vector<Request>{{0x20E, 9}, {0x20F, 9}};
            EXPECT_EQ(sent, expected) << generate << m;
            EXPECT_TRUE(card.sim().slots(m).empty()) << generate << m;
            EXPECT_TRUE(card.sim().keks(m).empty()) << generate << m;
        }
    }
}

TEST(Kek, GeneratedKeksAreStoredAtTheirIndex) {
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    ASSERT_EQ(ZTMF_GenerateKEK(s, 100, 16), 0u);
    EXPECT_EQ(RequestsOf(card.Sent(), false),
              (std::vector<Request>{{0x102, 4}, {0x20E, 100}, {0x226, 3}, {0x20D, 100}}));
    EXPECT_NE(KekStatus(s)[99], 0);

    // The random key is what the card holds and what the handle encrypts with.
    const std::optional<Bytes> stored = card.sim().kek(0, 100);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(Bytes(stored->begin() + 16, stored->end()), Bytes(16, 0));
    EXPECT_NE(Bytes(stored->begin(), stored->begin() + 16), Bytes(16, 0));
    SGD_HANDLE h = nullptr;
    ASSERT_EQ(SDF_GetSymmKeyHandle(s, 100, &h), 0u);
    const Bytes plain = Pattern(32, 4);
    Bytes out(32);
    unsigned length = 0;
    ASSERT_EQ(SDF_Encrypt(s, h, SGD_ALG2000_ECB, nullptr, const_cast<uint8_t*>(plain.data()), 32,
                          out.data(), &length),
              0u);
    EXPECT_EQ(out, OracleEncrypt(0x2000, Mode::Ecb, Bytes(stored->begin(), stored->begin() + 16),
                                 {}, plain));
    EXPECT_EQ(SDF_DestroyKey(s, h), 0u);
}

// Indexes outside 1..100 (0 too: it used to report success and leave the
// loaded key in a card slot) and bad lengths are refused without a request.
TEST(Kek, BadIndexesAndLengthsAreRefusedFirst) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    Bytes key = Pattern(40, 2);
    const struct {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t rc;
    } cases[] = {
        {"generate at 0", [&] { return ZTMF_GenerateKEK(s, 0, 16); }, SDR_KEYNOTEXIST},
        {"generate at 101", [&] { return ZTMF_GenerateKEK(s, 101, 16); }, SDR_KEYNOTEXIST},
        {"input at 0", [&] { return ZTMF_InputKEK(s, 0, key.data(), 16); }, SDR_KEYNOTEXIST},
        {"input at 101", [&] { return ZTMF_InputKEK(s, 101, key.data(), 16); }, SDR_KEYNOTEXIST},
        {"delete at 0", [&] { return ZTMF_DeleteKEK(s, 0); }, SDR_KEYNOTEXIST},
        {"generate 40 bytes", [&] { return ZTMF_GenerateKEK(s, 5, 40); }, SDR_FILESIZEERR},
        {"generate 20 bytes", [&] { return ZTMF_GenerateKEK(s, 5, 20); }, SDR_FILESIZEERR},
        {"input 12 bytes", [&] { return ZTMF_InputKEK(s, 5, key.data(), 12); }, SDR_FILESIZEERR},
        {"input without key", [&] { return ZTMF_InputKEK(s, 5, nullptr, 16); }, SDR_LIB_INVALIDARG},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.name;
        EXPECT_TRUE(card.Sent().empty()) << c.name;
    }
}

TEST(KeyStatus, TypesCountsAndArrays) {
    SdfCard card(ProfileOfType(50));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    unsigned count = 7;
    EXPECT_EQ(SDF_GetKeyStatus(s, 5, nullptr, &count), SDR_NOTSUPPORT);
    EXPECT_EQ(SDF_GetKeyStatus(s, 0, nullptr, &count), SDR_NOTSUPPORT);
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(card.Sent().empty());

    // The card class of each key type (16-bit requests); any other type of
    // the ZTCSM functions reads class 1.
    const struct {
        uint32_t keyType;
        uint32_t cardClass;
    } classes[] = {{1, 3}, {2, 1}, {3, 2}, {4, 0}};
    for (const auto& c : classes) {
        ASSERT_EQ(SDF_GetKeyStatus(s, c.keyType, nullptr, &count), 0u) << c.keyType;
        if (c.keyType == KEYSTATUS_KEK) {
            EXPECT_EQ(count, 100u);
        } else {
            EXPECT_LE(count, c.keyType >= 3 ? 100u : 400u);
        }
        EXPECT_EQ(RequestsOf(card.Sent(), true), (std::vector<Request>{{0x226, c.cardClass}}));
    }
    Bytes status(400, 0xEE);
    ASSERT_EQ(ZTCSM_GetKeyStatus_Ex(s, 9, status.data(), &count), 0u);
    EXPECT_EQ(RequestsOf(card.Sent(), true), (std::vector<Request>{{0x226, 1}}));
    ASSERT_EQ(ZTCSM_GetKeyStatus(s, KEYSTATUS_KEK, status.data()), 0u);
    EXPECT_EQ(status[100], 0xEE);  // 100 bytes for KEKs, nothing beyond
}

// Counts the card reports are bounded by the type's array: at most 100 key
// pairs, 400 bytes of class 1. A count beyond is refused and nothing copied.
TEST(KeyStatus, CardCountsAreBounded) {
    for (const uint32_t type : {1u, 50u}) {
        SCOPED_TRACE("type " + std::to_string(type));
        SdfCard card(ProfileOfType(type));
        ASSERT_TRUE(card.ok());
        SGD_HANDLE s = card.session();
        const struct {
            uint32_t keyType;
            uint32_t cardClass;
            uint32_t count;
            std::vector<uint32_t> elements;
            uint32_t rc;
        } cases[] = {
            {KEYSTATUS_RSA, 0, 3, {1, 0, 0xBEEF}, 0},
            {KEYSTATUS_ECC, 2, 100, std::vector<uint32_t>(100, 1), 0},
            {KEYSTATUS_RSA, 0, 150, std::vector<uint32_t>(100, 1), SDR_COMMFAIL},
            {KEYSTATUS_ECC, 2, 101, {}, SDR_COMMFAIL},
            {2, 1, 400, std::vector<uint32_t>(400, 2), 0},
            {2, 1, 401, {}, SDR_COMMFAIL},
        };
        for (const auto& c : cases) {
            card.sim().setKeyStatus(0, c.cardClass, c.count, c.elements);
            std::vector<uint32_t> out(100, 0xA5A5A5A5u);
            unsigned count = 0xDEAD;
            EXPECT_EQ(SDF_GetKeyStatus(s, c.keyType, out.data(), &count), c.rc) << c.count;
            if (c.rc != 0) {
                EXPECT_EQ(count, 0xDEADu);
                EXPECT_EQ(out, std::vector<uint32_t>(100, 0xA5A5A5A5u));
                continue;
            }
            EXPECT_EQ(count, c.count);
            if (c.keyType == 2) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
                EXPECT_EQ(Bytes(bytes, bytes + 400), Bytes(400, 2));
            } else {
                EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + c.count),
                          std::vector<uint32_t>(c.elements.begin(), c.elements.begin() + c.count));
            }
        }
    }
}

// One back-end call per chunk of 16000 (types 120, 121, 123) or 8000 bytes;
// the request asks for whole words.
TEST(Random, ChunksByCardType) {
    const struct {
        uint32_t type;
        uint32_t length;
        std::vector<uint32_t> words;
    } cases[] = {
        {1, 8000, {2000}},     {1, 8001, {2000, 1}},
        {1, 0, {0}},           {91, 24000, {2000, 2000, 2000}},
        {121, 16000, {4000}},  {121, 16005, {4000, 2}},
        {50, 8001, {4000, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.length));
        SdfCard card(ProfileOfType(c.type));
        ASSERT_TRUE(card.ok());
        Bytes out(c.length + 1, 0);
        ASSERT_EQ(SDF_GenerateRandom(card.session(), c.length, out.data()), 0u);
        EXPECT_EQ(out.back(), 0);  // nothing past the length
        std::vector<uint32_t> words;
        for (const Request& r : RequestsOf(card.Sent(), c.type == 50)) {
            EXPECT_EQ(r.command, 0x102u);
            words.push_back(r.parameter);
        }
        EXPECT_EQ(words, c.words);
        if (c.length >= 8000) {
            // Both chunks hold random bytes, not a stale or zero buffer.
            EXPECT_NE(Bytes(out.begin(), out.begin() + 32), Bytes(32, 0));
            EXPECT_NE(Bytes(out.end() - 33, out.end() - 1), Bytes(32, 0));
        }
    }
}

// Every exported key function refuses missing pointers and handles that are
// not live before any request.
TEST(KeyArguments, AreRefusedBeforeAnyRequest) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    Bytes key(16), buffer(400);
    SGD_HANDLE h = nullptr;
    SGD_HANDLE live = card.Import(key);
    uint8_t foreign[64] = {};
    const struct {
        const char* name;
        std::function<uint32_t()> call;
    } cases[] = {
        {"import without handle", [&] { return SDF_ImportKey(s, key.data(), 16, nullptr); }},
        {"import without key", [&] { return SDF_ImportKey(s, nullptr, 16, &h); }},
        {"import without session", [&] { return SDF_ImportKey(nullptr, key.data(), 16, &h); }},
        {"KEK handle without handle", [&] { return SDF_GetSymmKeyHandle(s, 1, nullptr); }},
        {"KEK handle _Ex without handle",
         [&] { return SDF_GetSymmKeyHandle_Ex(s, 0, 1, nullptr); }},
        {"destroy a foreign key", [&] { return SDF_DestroyKey(s, foreign); }},
        {"destroy no key", [&] { return SDF_DestroyKey(s, nullptr); }},
        {"delete a foreign key", [&] { return SDF_DelKey(s, foreign); }},
        {"destroy without session", [&] { return SDF_DestroyKey(nullptr, live); }},
        {"destroy with a key as session", [&] { return SDF_DestroyKey(live, live); }},
        {"status without count", [&] { return SDF_GetKeyStatus(s, 1, buffer.data(), nullptr); }},
        {"ZTCSM status without array", [&] { return ZTCSM_GetKeyStatus(s, 1, nullptr); }},
        {"ZTCSM status _Ex without count",
         [&] { return ZTCSM_GetKeyStatus_Ex(s, 1, buffer.data(), nullptr); }},
        {"random without output", [&] { return SDF_GenerateRandom(s, 16, nullptr); }},
        {"random on a key", [&] { return SDF_GenerateRandom(live, 16, buffer.data()); }},
        {"generate KEK without session", [&] { return ZTMF_GenerateKEK(nullptr, 1, 16); }},
        {"delete KEK without session", [&] { return ZTMF_DeleteKEK(foreign, 1); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), SDR_LIB_INVALIDARG) << c.name;
        EXPECT_TRUE(card.Sent().empty()) << c.name;
    }
    EXPECT_EQ(SDF_DestroyKey(s, live), 0u);  // still live after the refusals
}

}  // namespace
}  // namespace ztkdm::test
