// Handles through the exported API: values are never reused, a stale handle
// of every kind is refused, a key belongs to the session that made it, and
// closing a session or device destroys what belongs to it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// Two SM4-capable modules' worth of stand-in: class 91 serves SM4.
const char kProfile[] = "[module]\nclass=91\n";
constexpr uint32_t kKek = 3;

uint32_t Encrypt(SGD_HANDLE session, SGD_HANDLE key, Bytes* out = nullptr) {
    Bytes in(16, 0x5A), result(16);
    unsigned length = 0;
    const uint32_t rc =
        SDF_Encrypt(session, key, SGD_SM4_ECB, nullptr, in.data(), 16, result.data(), &length);
    if (out != nullptr) *out = result;
    return rc;
}

// A session key in a card slot, wrapped under the stored KEK.
SGD_HANDLE SlotKey(SGD_HANDLE session) {
    uint8_t wrapped[64];
    unsigned length = 0;
    SGD_HANDLE h = nullptr;
    EXPECT_EQ(SDF_GenerateKeyWithKEK(session, 128, SGD_SM4_ECB, kKek, wrapped, &length, &h), 0u);
    return h;
}

void StoreKek(SGD_HANDLE session) {
    Bytes kek = Pattern(16, 9);
    ASSERT_EQ(ZTMF_InputKEK(session, kKek, kek.data(), 16), 0u);
}

TEST(Handles, StaleHandlesOfEveryKindAreRefusedAndNoValueComesBack) {
    SdfCard card(kProfile);
    ASSERT_TRUE(card.ok());
    std::set<SGD_HANDLE> seen;
    SGD_HANDLE staleDevice = nullptr, staleSession = nullptr, staleKey = nullptr,
               staleModule = nullptr;
    Bytes key(16, 1);
    for (int i = 0; i < 1000; ++i) {
        SGD_HANDLE device = nullptr, session = nullptr, k = nullptr;
        void* module = nullptr;
        unsigned type = 0;
        ASSERT_EQ(SDF_OpenDevice(&device), 0u);
        ASSERT_EQ(SDF_OpenSession(device, &session), 0u);
        ASSERT_EQ(SDF_ImportKey(session, key.data(), 16, &k), 0u);
        ASSERT_EQ(ZTCSM_OpenModule(&module, 0, &type), 0u);
        for (SGD_HANDLE h : {device, session, k, static_cast<SGD_HANDLE>(module)})
            EXPECT_TRUE(seen.insert(h).second) << "handle value " << h << " came back";
        ASSERT_EQ(SDF_DestroyKey(session, k), 0u);
        ASSERT_EQ(SDF_CloseSession(session), 0u);
        ASSERT_EQ(SDF_CloseDevice(device), 0u);
        ASSERT_EQ(ZTCSM_CloseModule(module), 0u);
        staleDevice = device;
        staleSession = session;
        staleKey = k;
        staleModule = module;
    }
    SGD_HANDLE live = card.session();
    DEVICEINFO info;
    SGD_HANDLE out = nullptr;
    EXPECT_EQ(SDF_OpenSession(staleDevice, &out), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_CloseDevice(staleDevice), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_GetDeviceInfo(staleSession, &info), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_CloseSession(staleSession), SDR_LIB_INVALIDARG);
    EXPECT_EQ(Encrypt(live, staleKey), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_DestroyKey(live, staleKey), SDR_LIB_INVALIDARG);
    EXPECT_EQ(ZTCSM_CloseModule(staleModule), SDR_LIB_INVALIDARG);
    EXPECT_EQ(out, nullptr);
}

TEST(Handles, EveryKindIsRefusedWhereAnotherIsExpected) {
    SdfCard card(kProfile);
    ASSERT_TRUE(card.ok());
    SGD_HANDLE device = nullptr, session = card.session();
    ASSERT_EQ(SDF_OpenDevice(&device), 0u);
    SGD_HANDLE key = card.Import(Bytes(16, 2));
    void* module = nullptr;
    unsigned type = 0;
    ASSERT_EQ(ZTCSM_OpenModule(&module, 0, &type), 0u);
    DEVICEINFO info;
    SGD_HANDLE out = nullptr;
    const struct {
        const char* what;
        std::function<uint32_t()> call;
    } cases[] = {
        {"close a device as module", [&] { return ZTCSM_CloseModule(device); }},
        {"close a session as module", [&] { return ZTCSM_CloseModule(session); }},
        {"close a key as module", [&] { return ZTCSM_CloseModule(key); }},
        {"close a module as device", [&] { return SDF_CloseDevice(module); }},
        {"close a session as device", [&] { return SDF_CloseDevice(session); }},
        {"close a device as session", [&] { return SDF_CloseSession(device); }},
        {"open a session on a session", [&] { return SDF_OpenSession(session, &out); }},
        {"query a device as session", [&] { return SDF_GetDeviceInfo(device, &info); }},
        {"encrypt with a session as key", [&] { return Encrypt(session, session); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), SDR_LIB_INVALIDARG) << c.what;
    // Each still works as what it is; a module closes once only.
    EXPECT_EQ(Encrypt(session, key), 0u);
    EXPECT_EQ(ZTCSM_CloseModule(module), 0u);
    EXPECT_EQ(ZTCSM_CloseModule(module), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_DestroyKey(session, key), 0u);
    EXPECT_EQ(SDF_CloseDevice(device), 0u);
}

// A key handle used or destroyed through another session, of the same
// device or of another one, is refused and touches no card slot.
TEST(Handles, KeysBelongToTheSessionThatMadeThem) {
    cardsim::Sim simB(kProfile);
    SdfCard card(kProfile);
    ASSERT_TRUE(card.ok());
    SGD_HANDLE a1 = card.session(), a2 = nullptr, deviceA = nullptr;
    StoreKek(a1);
    ASSERT_EQ(SDF_OpenDevice(&deviceA), 0u);
    ASSERT_EQ(SDF_OpenSession(deviceA, &a2), 0u);

    simB.useAsDeviceDir();
    SGD_HANDLE deviceB = nullptr, b1 = nullptr;
    ASSERT_EQ(SDF_OpenDevice(&deviceB), 0u);
    ASSERT_EQ(SDF_OpenSession(deviceB, &b1), 0u);
    StoreKek(b1);

    SGD_HANDLE keyA = SlotKey(a1);
    SGD_HANDLE keyB = SlotKey(b1);
    const std::vector<uint32_t> slotsA = card.sim().slots(0), slotsB = simB.slots(0);
    ASSERT_EQ(slotsA.size(), 1u);
    ASSERT_EQ(slotsB.size(), 1u);
    card.sim().clearTranscript();
    simB.clearTranscript();

    for (SGD_HANDLE other : {a2, b1}) {
        EXPECT_EQ(Encrypt(other, keyA), SDR_LIB_INVALIDARG);
        EXPECT_EQ(SDF_DestroyKey(other, keyA), SDR_LIB_INVALIDARG);
        EXPECT_EQ(SDF_DelKey(other, keyA), SDR_LIB_INVALIDARG);
    }
    EXPECT_TRUE(card.sim().transcript(0).empty());
    EXPECT_TRUE(simB.transcript(0).empty());
    EXPECT_EQ(card.sim().slots(0), slotsA);
    EXPECT_EQ(simB.slots(0), slotsB);

    // Through their own sessions both keys work and are destroyed, each on
    // its own card.
    EXPECT_EQ(Encrypt(a1, keyA), 0u);
    EXPECT_EQ(Encrypt(b1, keyB), 0u);
    EXPECT_EQ(SDF_DestroyKey(a1, keyA), 0u);
    EXPECT_TRUE(card.sim().slots(0).empty());
    EXPECT_EQ(simB.slots(0), slotsB);
    EXPECT_EQ(SDF_DestroyKey(b1, keyB), 0u);
    EXPECT_TRUE(simB.slots(0).empty());
    EXPECT_EQ(SDF_CloseDevice(deviceB), 0u);
    EXPECT_EQ(SDF_CloseDevice(deviceA), 0u);
}

// Closing a session destroys its live keys: key bytes, a KEK handle and a
// card slot (deleted on the card); the stored KEK stays. The handles are
// refused afterwards and nothing leaks (LeakSanitizer in the asan build).
TEST(Handles, ClosingASessionDestroysItsKeys) {
    SdfCard card(kProfile);
    ASSERT_TRUE(card.ok());
    StoreKek(card.session());
    SGD_HANDLE device = nullptr, session = nullptr, other = card.session();
    ASSERT_EQ(SDF_OpenDevice(&device), 0u);
    ASSERT_EQ(SDF_OpenSession(device, &session), 0u);
    Bytes bytes(16, 3);
    SGD_HANDLE imported = nullptr, kek = nullptr;
    ASSERT_EQ(SDF_ImportKey(session, bytes.data(), 16, &imported), 0u);
    ASSERT_EQ(SDF_GetSymmKeyHandle(session, kKek, &kek), 0u);
    SGD_HANDLE slot = SlotKey(session);
    const std::vector<uint32_t> slots = card.sim().slots(0);
    ASSERT_EQ(slots.size(), 1u);
    card.sim().clearTranscript();

    ASSERT_EQ(SDF_CloseSession(session), 0u);
    const std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(CommandOf(sent[0]), 0x20Fu);
    EXPECT_EQ(ParameterOf(sent[0]), slots[0]);
    EXPECT_TRUE(card.sim().slots(0).empty());
    EXPECT_EQ(card.sim().keks(0), std::vector<uint32_t>{kKek});
    for (SGD_HANDLE h : {imported, kek, slot}) {
        EXPECT_EQ(SDF_DestroyKey(session, h), SDR_LIB_INVALIDARG);
        EXPECT_EQ(SDF_DestroyKey(other, h), SDR_LIB_INVALIDARG);
        EXPECT_EQ(Encrypt(other, h), SDR_LIB_INVALIDARG);
    }

    // Closing a device closes its sessions, and they their keys.
    ASSERT_EQ(SDF_OpenSession(device, &session), 0u);
    slot = SlotKey(session);
    ASSERT_EQ(card.sim().slots(0).size(), 1u);
    ASSERT_EQ(SDF_CloseDevice(device), 0u);
    EXPECT_TRUE(card.sim().slots(0).empty());
    EXPECT_EQ(SDF_CloseSession(session), SDR_LIB_INVALIDARG);
    EXPECT_EQ(Encrypt(other, slot), SDR_LIB_INVALIDARG);
}

}  // namespace
}  // namespace ztkdm::test
