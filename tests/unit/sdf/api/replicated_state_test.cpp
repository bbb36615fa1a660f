// Requests that every module of a card must see alike, each with a fault on
// the second module (a card status, the request dropped, its reply lost or
// naming another slot than asked for): writes and creations leave every
// module as it was before the call (a KEK load on a device of one module,
// the fault on it, as well), replacements of a
// key every module holds (and of one a single module holds, with the fault on
// it) leave each module the old key or the new one (and a repeat gives every
// module the new one), deletions reach every module the
// fault spared, and a writer process killed in the middle of a user-data
// write leaves a range that the next write of it mends. The stand-in's back
// door reads each module's user data, slots, KEKs, key pairs and curve slots.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

// Modules of class 91 in work mode 2 (status word 0 = 8).
std::string WorkModeModules(int n) {
    std::string profile;
    for (int i = 0; i < n; ++i) profile += "[module]\nclass=91\nstatus=8\n";
    return profile;
}

constexpr uint32_t kDirectory = 8192;
constexpr uint32_t kFileBytes = 4096;
const std::string kFile = "replica";

uint32_t CreateFile(SGD_HANDLE s, uint32_t size) {
    return SDF_CreateFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>(kFile.data())),
                          static_cast<unsigned>(kFile.size()), size);
}
uint32_t WriteFile(SGD_HANDLE s, uint8_t fill) {
    Bytes data(kFileBytes, fill);
    return SDF_WriteFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>(kFile.data())),
                         static_cast<unsigned>(kFile.size()), 0, kFileBytes, data.data());
}

// What one module holds of the state every module must hold alike.
struct ModuleState {
    Bytes userData;  // the whole area, directory included
    std::map<uint32_t, Bytes> slots;
    std::map<uint32_t, Bytes> keks;
    std::vector<uint32_t> eccKeys;
    std::vector<uint32_t> rsaKeys;
    std::vector<uint32_t> curveSlots;
    bool operator==(const ModuleState&) const = default;
};

ModuleState StateOf(cardsim::Sim& sim, int m) {
    ModuleState s;
    s.userData = sim.userData(m, 0, static_cast<uint32_t>(sim.userDataSize(m)));
    for (uint32_t slot : sim.slots(m)) s.slots[slot] = sim.slotKey(m, slot).value_or(Bytes{});
    for (uint32_t index : sim.keks(m)) s.keks[index] = sim.kek(m, index).value_or(Bytes{});
    s.eccKeys = sim.eccKeys(m);
    s.rsaKeys = sim.rsaKeys(m);
    s.curveSlots = sim.curveSlots(m);
    return s;
}

std::vector<ModuleState> States(SdfCard& card, int modules) {
    std::vector<ModuleState> states;
    for (int m = 0; m < modules; ++m) states.push_back(StateOf(card.sim(), m));
    return states;
}

// A refusal (the command does not run), a dropped connection (it does not
// run, and the module is out of reach for the rest of the device's life), a
// lost reply (it ran; the module stays reachable), a reply that names
// another slot than the one asked for (it ran; only for commands whose reply
// names a slot).
enum class Fault { Status, Drop, LostReply, OtherSlot };
constexpr Fault kFaults[] = {Fault::Status, Fault::Drop, Fault::LostReply};
const char* const kFaultNames[] = {"status", "drop", "lost reply", "another slot named"};

// OtherSlot: reply word slotWord is made to name otherSlot.
void Inject(cardsim::Sim& sim, Fault fault, int module, uint32_t command, uint32_t slotWord = 0,
            uint32_t otherSlot = 0) {
    switch (fault) {
        case Fault::Status: sim.injectStatus(module, command, 0x33); break;
        case Fault::Drop: sim.injectDrop(module, command); break;
        case Fault::LostReply: sim.injectTruncate(module, command, 0); break;
        case Fault::OtherSlot: sim.injectReplyWord(module, command, slotWord, otherSlot); break;
    }
}

const Bytes kKek(16, 0x5A);

// A write or a creation and the command whose failure on the last module
// (module 1 of two in work mode, or a device's one module) must take it back
// on module 0 (and on the failing module after a lost reply).
// earlierStep: an earlier request of the call reached module 1, which a
// dropped connection leaves there beyond reach. slotWord: the reply word
// naming the slot the command used (0: none), and otherSlot what the reply
// is made to name instead: slot 300, where another session's key is, or 8,
// which holds no slot but a KEK (a delete of it would remove the KEK).
struct Change {
    const char* name;
    uint32_t command;
    std::function<void(SdfCard&)> setup;
    std::function<uint32_t(SGD_HANDLE)> call;
    bool earlierStep = false;
    int modules = 2;
    uint32_t slotWord = 0;
    uint32_t otherSlot = 0;
};

constexpr uint32_t kOtherSessionSlot = 300;
constexpr uint32_t kOtherKek = 8;

const Change kChanges[] = {
    {"user-data write", 0x109,
     [](SdfCard& c) {
         ASSERT_EQ(CreateFile(c.session(), kFileBytes), 0u) << c.Log();
         ASSERT_EQ(WriteFile(c.session(), 0xA1), 0u) << c.Log();
     },
     [](SGD_HANDLE s) { return WriteFile(s, 0xB2); }},
    {"KEK stored", 0x20D, nullptr,
     [](SGD_HANDLE s) { return ZTMF_InputKEK(s, 7, const_cast<uint8_t*>(kKek.data()), 16); },
     true},
    {"KEK loaded", 0x20E, nullptr,
     [](SGD_HANDLE s) { return ZTMF_InputKEK(s, 7, const_cast<uint8_t*>(kKek.data()), 16); },
     false, 2, 2, kOtherKek},
    {"KEK loaded on one module", 0x20E, nullptr,
     [](SGD_HANDLE s) { return ZTMF_InputKEK(s, 7, const_cast<uint8_t*>(kKek.data()), 16); },
     false, 1, 2, kOtherKek},
    // A session key the host makes, put into the slot the first module chooses.
    {"session key put", 0x20E, nullptr,
     [](SGD_HANDLE s) {
         static const sm2::Pair pair = sm2::NewPair();
         ECCrefPublicKey pub = sm2::PublicRecord(pair);
         ECCCipher cipher{};
         SGD_HANDLE key = nullptr;
         return SDF_GenerateKeyWithEPK_ECC(s, 128, SGD_SM2_ENC, &pub, &cipher, &key);
     },
     false, 2, 2, kOtherSessionSlot},
    {"SM2 pair generated", 0x516, nullptr,
     [](SGD_HANDLE s) { return ZTCSM_GenerateECCKeyPair(s, 7); }},
    {"RSA pair generated", 0x221, nullptr,
     [](SGD_HANDLE s) { return ZTMF_GenerateRSAKeyPair(s, 7, 1024); }},
    // Session keys the first module makes and the others unwrap into its slot,
    // under the encryption pair of index 1 (card key 2).
    {"SM2 session key copied", 0x551,
     [](SdfCard& c) { ASSERT_EQ(ZTCSM_GenerateECCKeyPair(c.session(), 2), 0u) << c.Log(); },
     [](SGD_HANDLE s) {
         ECCCipher cipher{};
         SGD_HANDLE key = nullptr;
         return SDF_GenerateKeyWithIPK_ECC(s, 1, 128, &cipher, &key);
     },
     false, 2, 3, kOtherSessionSlot},
    {"RSA session key copied", 0x207,
     [](SdfCard& c) {
         ASSERT_EQ(ZTMF_GenerateRSAKeyPair(c.session(), 2, 1024), 0u) << c.Log();
     },
     [](SGD_HANDLE s) {
         uint8_t wrapped[256] = {};
         unsigned length = sizeof wrapped;
         SGD_HANDLE key = nullptr;
         return SDF_GenerateKeyWithIPK_RSA(s, 1, 128, wrapped, &length, &key);
     },
     false, 2, 3, kOtherSessionSlot},
    {"curve stored", 0x513, nullptr,
     [](SGD_HANDLE s) {
         ECCrefCurveParam record{};
         for (size_t i = 0; i < sizeof record.values; ++i)
             record.values[i] = static_cast<uint8_t>(i);
         return ZTCSM_ImportECCParam(s, 3, &record);
     }},
};

// Every module also holds another session's key in slot 300 and a KEK at 8,
// which no failure may take away.
TEST(ReplicatedState, FailedWriteOrCreationLeavesEveryModuleAsBefore) {
    for (const Change& c : kChanges) {
        for (Fault fault : {Fault::Status, Fault::Drop, Fault::LostReply, Fault::OtherSlot}) {
            if (fault == Fault::OtherSlot && c.slotWord == 0) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + kFaultNames[static_cast<int>(fault)]);
            SdfCard card(WorkModeModules(c.modules));
            ASSERT_TRUE(card.ok());
            if (c.setup) c.setup(card);
            for (int m = 0; m < c.modules; ++m) {
                card.sim().setSlot(m, kOtherSessionSlot, Bytes(16, 0x3C));
                card.sim().setKek(m, kOtherKek, Bytes(16, 0xC3));
            }
            const int failing = c.modules - 1;
            const std::vector<ModuleState> before = States(card, c.modules);
            ASSERT_TRUE(before[0] == before[failing]);
            Inject(card.sim(), fault, failing, c.command, c.slotWord, c.otherSlot);
            // The call fails with the fault injected, so the request reached it.
            EXPECT_EQ(c.call(card.session()),
                      fault == Fault::Status ? SDR_CARDBASE + 0x33 : SDR_COMMFAIL)
                << card.Log();
            const std::vector<ModuleState> after = States(card, c.modules);
            EXPECT_TRUE(after[0] == before[0]) << card.Log();
            if (fault != Fault::Drop || !c.earlierStep) {
                EXPECT_TRUE(after[failing] == before[failing]);
            }
        }
    }
}

// A call that puts a key under index 7 on the modules it reaches (round 0
// the old key, 1 the new one; the generations make a fresh key each time),
// the command whose failure is injected where the call goes to every module
// in turn and where it goes to one (the card then generates the pair in
// place), and the key module m holds there (KEK bytes, SM2 private key, RSA
// modulus).
struct Replacement {
    const char* name;
    uint32_t command;
    uint32_t oneModuleCommand;
    std::function<uint32_t(SGD_HANDLE, int round)> call;
    std::function<std::optional<Bytes>(cardsim::Sim&, int m)> key;
};

std::optional<Bytes> KekOf(cardsim::Sim& sim, int m) { return sim.kek(m, 7); }
std::optional<Bytes> EccOf(cardsim::Sim& sim, int m) {
    const std::optional<cardsim::EccKeyPair> pair = sim.eccKey(m, 7);
    if (!pair) return std::nullopt;
    return Bytes(pair->d.begin(), pair->d.end());
}
std::optional<Bytes> RsaOf(cardsim::Sim& sim, int m) {
    const std::optional<cardsim::RsaKeyPair> pair = sim.rsaKey(m, 7);
    if (!pair) return std::nullopt;
    return pair->n;
}

uint32_t InputKek(SGD_HANDLE s, int round) {
    Bytes kek = Pattern(16, static_cast<uint8_t>(0x40 + round));
    return ZTMF_InputKEK(s, 7, kek.data(), 16);
}
uint32_t ImportEcc(SGD_HANDLE s, int round) {
    static const sm2::Pair pairs[2] = {sm2::NewPair(), sm2::NewPair()};
    ECCrefPublicKey pub = sm2::PublicRecord(pairs[round]);
    ECCrefPrivateKey priv = sm2::PrivateRecord(pairs[round]);
    return ZTCSM_ImportECCKeyPair(s, 7, &pub, &priv);
}

const Replacement kReplacements[] = {
    {"KEK input, load", 0x20E, 0x20E, InputKek, KekOf},
    {"KEK input, store", 0x20D, 0x20D, InputKek, KekOf},
    {"KEK generation", 0x20D, 0x20D,
     [](SGD_HANDLE s, int) { return ZTMF_GenerateKEK(s, 7, 16); }, KekOf},
    {"SM2 generation", 0x516, 0x512,
     [](SGD_HANDLE s, int) { return ZTCSM_GenerateECCKeyPair(s, 7); }, EccOf},
    {"SM2 import", 0x516, 0x516, ImportEcc, EccOf},
    {"RSA generation", 0x221, 0x201,
     [](SGD_HANDLE s, int) { return ZTMF_GenerateRSAKeyPair(s, 7, 1024); }, RsaOf},
};

// The modules of a card, how many of them (from module 0) a key call
// reaches, and the one whose request fails.
struct Layout {
    const char* name;
    std::string profile;
    int reached;
    int failing;
};

const Layout kLayouts[] = {
    {"two modules in work mode", WorkModeModules(2), 2, 1},
    {"one module", WorkModeModules(1), 1, 0},
    {"two modules in work mode 0", "[module]\nclass=91\n[module]\nclass=91\n", 1, 0},
};

// A device and session of its own, opened after a dropped connection left
// the first device's module out of reach.
struct OpenedSession {
    SGD_HANDLE device = nullptr, session = nullptr;
    OpenedSession() {
        EXPECT_EQ(SDF_OpenDevice(&device), 0u);
        if (device != nullptr) {
            EXPECT_EQ(SDF_OpenSession(device, &session), 0u);
        }
    }
    ~OpenedSession() {
        if (session != nullptr) SDF_CloseSession(session);
        if (device != nullptr) SDF_CloseDevice(device);
    }
};

// A card gives no replaced key back: a module that took the new key keeps
// it, and no module ends with none, on one module as on several. The same
// call again, on a fresh device, gives every module the new key.
TEST(ReplicatedState, FailedReplacementLeavesTheOldOrTheNewKeyAndARepeatConverges) {
    for (const Layout& layout : kLayouts) {
        for (const Replacement& r : kReplacements) {
            for (Fault fault : kFaults) [&] {  // a failed assertion ends this case only
                SCOPED_TRACE(std::string(layout.name) + ", " + r.name + ", " +
                             kFaultNames[static_cast<int>(fault)]);
                SdfCard card(layout.profile);
                ASSERT_TRUE(card.ok());
                cardsim::Sim& sim = card.sim();
                ASSERT_EQ(r.call(card.session(), 0), 0u) << card.Log();
                const std::optional<Bytes> old = r.key(sim, 0);
                ASSERT_TRUE(old.has_value());
                for (int m = 1; m < layout.reached; ++m) ASSERT_EQ(r.key(sim, m), old);

                Inject(sim, fault, layout.failing,
                       layout.reached == 1 ? r.oneModuleCommand : r.command);
                EXPECT_NE(r.call(card.session(), 1), 0u);
                std::optional<Bytes> fresh;  // the one new key a module may hold
                for (int m = 0; m < layout.reached; ++m) {
                    const std::optional<Bytes> held = r.key(sim, m);
                    ASSERT_TRUE(held.has_value()) << "module " << m << " lost its key";
                    // After a refusal nothing is in doubt: no loaded slot stays.
                    if (fault == Fault::Status) {
                        EXPECT_TRUE(sim.slots(m).empty()) << m;
                    }
                    if (*held == *old) continue;
                    if (fresh) {
                        EXPECT_EQ(*held, *fresh);
                    }
                    fresh = held;
                }

                sim.clearFaults();
                OpenedSession again;
                ASSERT_EQ(r.call(again.session, 1), 0u) << card.Log();
                const std::optional<Bytes> now = r.key(sim, 0);
                ASSERT_TRUE(now.has_value());
                EXPECT_NE(*now, *old);
                for (int m = 1; m < layout.reached; ++m) EXPECT_EQ(r.key(sim, m), now);
                for (int m = 0; m < layout.reached; ++m) EXPECT_TRUE(sim.slots(m).empty()) << m;
            }();
        }
    }
}

// A deletion and whether module m holds what it deletes.
struct Removal {
    const char* name;
    uint32_t command;
    std::function<void(SdfCard&, int modules)> setup;
    std::function<uint32_t(SGD_HANDLE)> call;
    std::function<bool(cardsim::Sim&, int m)> holds;
};

const Removal kRemovals[] = {
    {"KEK", 0x20F,
     [](SdfCard& c, int n) {
         for (int m = 0; m < n; ++m) c.sim().setKek(m, 7, kKek);
     },
     [](SGD_HANDLE s) { return ZTMF_DeleteKEK(s, 7); },
     [](cardsim::Sim& sim, int m) { return sim.kek(m, 7).has_value(); }},
    {"SM2 pair", 0x518,
     [](SdfCard& c, int) { ASSERT_EQ(ZTCSM_GenerateECCKeyPair(c.session(), 7), 0u) << c.Log(); },
     [](SGD_HANDLE s) { return ZTCSM_DestroyECCKeyPair(s, 7); },
     [](cardsim::Sim& sim, int m) { return sim.eccKey(m, 7).has_value(); }},
    {"RSA pair", 0x222,
     [](SdfCard& c, int) {
         ASSERT_EQ(ZTMF_GenerateRSAKeyPair(c.session(), 7, 1024), 0u) << c.Log();
     },
     [](SGD_HANDLE s) { return ZTCSM_DestroyRSAKeyPair(s, 7); },
     [](cardsim::Sim& sim, int m) { return sim.rsaKey(m, 7).has_value(); }},
};

// Three modules, the second failing: the deletion still reaches the third,
// and the call reports the failure.
TEST(ReplicatedState, DeletionGoesOnToEveryModule) {
    constexpr int kModules = 3;
    for (const Removal& r : kRemovals) {
        for (Fault fault : {Fault::Status, Fault::Drop}) {
            SCOPED_TRACE(std::string(r.name) + ", " + kFaultNames[static_cast<int>(fault)]);
            SdfCard card(WorkModeModules(kModules));
            ASSERT_TRUE(card.ok());
            r.setup(card, kModules);
            for (int m = 0; m < kModules; ++m) ASSERT_TRUE(r.holds(card.sim(), m)) << m;
            Inject(card.sim(), fault, 1, r.command);
            EXPECT_NE(r.call(card.session()), 0u);
            EXPECT_FALSE(r.holds(card.sim(), 0));
            EXPECT_TRUE(r.holds(card.sim(), 1));  // the failing module did not delete
            EXPECT_FALSE(r.holds(card.sim(), 2)) << card.Log();
        }
    }
}

uint32_t FileOffset(SGD_HANDLE s) {
    UserFileEntry entries[4] = {};
    unsigned count = 4;
    EXPECT_EQ(ZTCSM_GetFileStatus(s, entries, &count), 0u);
    return count == 1 ? entries[0].offset : 0;
}

bool WaitForWrite(cardsim::Sim& sim, int module) {
    for (int i = 0; i < 2000; ++i) {
        for (const cardsim::Frame& f : sim.transcript(module))
            if (f.bytes.size() >= 12 && Word32(f.bytes, 2) == 0x109) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A writer killed while its write waits on module 1: module 0 may hold the
// new bytes, module 1 the old ones. The next write of the range, by another
// process, gets every module lock (the dead holder's came back) and mends it.
TEST(ReplicatedState, WriterKilledInTheMiddleIsMendedByTheNextWrite) {
    SdfCard card(WorkModeModules(2));
    ASSERT_TRUE(card.ok());
    ASSERT_EQ(CreateFile(card.session(), kFileBytes), 0u) << card.Log();
    ASSERT_EQ(WriteFile(card.session(), 0xA1), 0u) << card.Log();
    card.sim().clearTranscript();
    card.sim().injectDelay(1, 0x109, 20000);
    {
        ChildProcess writer([] {
            SGD_HANDLE device = nullptr, session = nullptr;
            if (SDF_OpenDevice(&device) != 0 || SDF_OpenSession(device, &session) != 0) return 3;
            return WriteFile(session, 0xC3) == 0 ? 0 : 4;
        });
        ASSERT_TRUE(writer.started());
        ASSERT_TRUE(WaitForWrite(card.sim(), 1));
        writer.Kill();
    }
    card.sim().clearFaults();
    const uint32_t at = kDirectory + FileOffset(card.session());
    EXPECT_EQ(card.sim().userData(0, at, kFileBytes), Bytes(kFileBytes, 0xC3));
    EXPECT_EQ(card.sim().userData(1, at, kFileBytes), Bytes(kFileBytes, 0xA1));

    ASSERT_EQ(WriteFile(card.session(), 0xD4), 0u) << card.Log();
    const std::vector<ModuleState> after = States(card, 2);
    EXPECT_TRUE(after[0] == after[1]);
    EXPECT_EQ(card.sim().userData(1, at, kFileBytes), Bytes(kFileBytes, 0xD4));
}

}  // namespace
}  // namespace ztkdm::test
