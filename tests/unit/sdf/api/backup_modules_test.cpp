// Backup and restore runs on devices of two modules: a run is closed on every
// module that took its init, after an init that failed on one module or
// whose reply was lost or cut as well, so backup and restore stay usable
// (the card answers 0x0F10 to an init while a run is open).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdf_card.h"

namespace ztkdm::test {
namespace {

using Commands = std::vector<uint32_t>;

unsigned char kPassword[] = "image-pw";
constexpr uint32_t kPasswordLength = 8;

const std::string kTwo32 = "[module]\n[module]\n";
const std::string kTwo16 = "[module]\nclass=50\n[module]\nclass=50\n";

bool Word16(const std::string& profile) { return profile == kTwo16; }

// The commands each module received since the last look.
std::vector<Commands> SentPerModule(cardsim::Sim& sim, bool word16) {
    std::vector<Commands> out;
    for (int m = 0; m < 2; ++m) {
        Commands c;
        for (const cardsim::Frame& f : sim.transcript(m)) c.push_back(CommandOf(f.bytes, word16));
        out.push_back(c);
    }
    sim.clearTranscript();
    return out;
}

// A whole-card backup into an image and its restore, on a fresh device and
// session (the faulted device may have lost a module's connection).
void BackupAndRestoreWork(const SdfCard& card) {
    SGD_HANDLE device = nullptr, session = nullptr;
    ASSERT_EQ(SDF_OpenDevice(&device), 0u);
    ASSERT_EQ(SDF_OpenSession(device, &session), 0u);
    std::vector<uint8_t> image(4096);
    unsigned length = static_cast<unsigned>(image.size());
    EXPECT_EQ(ZTCSM_Backup_NoIC(session, kPassword, kPasswordLength, image.data(), &length), 0u)
        << card.Log();
    EXPECT_EQ(ZTCSM_Restore_NoIC(session, kPassword, kPasswordLength, image.data()), 0u)
        << card.Log();
    SDF_CloseSession(session);
    SDF_CloseDevice(device);
}

// Work mode 0: the password restore's init goes to both modules, its imports
// to the first; the final closes both runs, so a second restore works.
TEST(BackupModules, RestoreTwiceInWorkModeZero) {
    for (const std::string& profile : {kTwo32, kTwo16}) {
        const bool word16 = Word16(profile);
        SCOPED_TRACE(word16 ? "16-bit" : "32-bit");
        SdfCard card(profile);
        ASSERT_TRUE(card.ok());
        card.sim().setEccKey(0, 3, cardsim::EccKeyPair{.d = {1, 2, 3}});
        card.sim().setEccKey(1, 3, cardsim::EccKeyPair{.d = {1, 2, 3}});
        std::vector<uint8_t> image(4096);
        unsigned length = static_cast<unsigned>(image.size());
        ASSERT_EQ(ZTCSM_Backup_NoIC(card.session(), kPassword, kPasswordLength, image.data(),
                                    &length),
                  0u)
            << card.Log();
        card.sim().clearTranscript();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(ZTCSM_Restore_NoIC(card.session(), kPassword, kPasswordLength, image.data()),
                      0u)
                << card.Log();
            const auto sent = SentPerModule(card.sim(), word16);
            EXPECT_EQ(sent[0], (Commands{0xA05, 0xA07, 0xA08}));
            EXPECT_EQ(sent[1], (Commands{0xA05, 0xA08}));
        }
        // The step functions too: a final on each module, and a final that
        // refuses no longer finds a run.
        ASSERT_EQ(ZTCSM_RestoreInit_NoIC(card.session(), SGD_SM1_ECB, kPassword, 8), 0u);
        ASSERT_EQ(ZTCSM_RestoreFinal(card.session()), 0u);
        EXPECT_EQ(ZTCSM_RestoreFinal(card.session()), SDR_STEPERR);
        const auto sent = SentPerModule(card.sim(), word16);
        EXPECT_EQ(sent[0], (Commands{0xA05, 0xA08}));
        EXPECT_EQ(sent[1], (Commands{0xA05, 0xA08}));
        BackupAndRestoreWork(card);
    }
}

// A final that fails on one module keeps that module only: the retry goes
// there alone and frees the run.
TEST(BackupModules, FinalRetriedOnTheModuleThatFailed) {
    SdfCard card(kTwo32);
    ASSERT_TRUE(card.ok());
    ASSERT_EQ(ZTCSM_RestoreInit_NoIC(card.session(), SGD_SM1_ECB, kPassword, 8), 0u);
    card.sim().clearTranscript();
    card.sim().injectTruncate(1, 0xA08, 0);
    EXPECT_EQ(ZTCSM_RestoreFinal(card.session()), SDR_COMMFAIL);
    EXPECT_EQ(SentPerModule(card.sim(), false), (std::vector<Commands>{{0xA08}, {0xA08}}));
    // The truncated final ran on module 1: its retry answers 0x0F10 there,
    // and module 0 is not asked again.
    EXPECT_EQ(ZTCSM_RestoreFinal(card.session()), SDR_CARDBASE + 0x0F10);
    EXPECT_EQ(SentPerModule(card.sim(), false), (std::vector<Commands>{{}, {0xA08}}));
    // A new init ends what is left and starts afresh on both modules.
    ASSERT_EQ(ZTCSM_BackupInit_NoIC(card.session(), SGD_SM1_ECB, kPassword, 8), 0u);
    ASSERT_EQ(ZTCSM_BackupFinal(card.session()), 0u);
    BackupAndRestoreWork(card);
}

// An init that fails on one module, or whose reply is lost or cut: the
// modules that took it (or may have) get a final of its kind at once, the
// init's code is returned, and after reopening the device backup and
// restore work.
TEST(BackupModules, FailedOrLostInitIsClosedOnTheModulesItReached) {
    enum class Fault { Status, Drop, Truncate };
    enum class Init { BackupPassword, BackupIc, RestorePassword };
    struct Case {
        const char* name;
        Init init;
        int module;
        Fault fault;
        uint32_t code;
        std::vector<Commands> sent;  // per module, from the init on
    };
    const uint32_t refused = SDR_CARDBASE + 0x0F06;
    const std::vector<Case> cases = {
        {"backup init, reply cut", Init::BackupPassword, 0, Fault::Truncate, SDR_COMMFAIL,
         {{0xA01, 0xA04}, {}}},
        {"IC-card backup init, reply cut to the status", Init::BackupIc, 0, Fault::Truncate,
         SDR_COMMFAIL, {{0xA01, 0xA04}, {}}},
        {"restore init, module 1 reply cut", Init::RestorePassword, 1, Fault::Truncate,
         SDR_COMMFAIL, {{0xA05, 0xA08}, {0xA05, 0xA08}}},
        {"restore init, module 1 connection dropped", Init::RestorePassword, 1, Fault::Drop,
         SDR_COMMFAIL, {{0xA05, 0xA08}, {0xA05}}},
        {"restore init, module 1 refuses", Init::RestorePassword, 1, Fault::Status, refused,
         {{0xA05, 0xA08}, {0xA05}}},
        {"restore init, module 0 refuses", Init::RestorePassword, 0, Fault::Status, refused,
         {{0xA05}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdfCard card(kTwo32);
        ASSERT_TRUE(card.ok());
        const uint32_t command = c.init == Init::RestorePassword ? 0xA05 : 0xA01;
        switch (c.fault) {
            case Fault::Status:
                card.sim().injectStatus(c.module, command, 0x0F06);
                break;
            case Fault::Drop:
                card.sim().injectDrop(c.module, command);
                break;
            case Fault::Truncate:
                card.sim().injectTruncate(c.module, command, c.init == Init::BackupIc ? 6 : 0);
                break;
        }
        uint32_t rc = 0;
        switch (c.init) {
            case Init::BackupPassword:
                rc = ZTCSM_BackupInit_NoIC(card.session(), SGD_SM1_ECB, kPassword, 8);
                break;
            case Init::BackupIc:
                rc = ZTCSM_BackupInit(card.session(), SGD_SM1_ECB);
                break;
            case Init::RestorePassword:
                rc = ZTCSM_RestoreInit_NoIC(card.session(), SGD_SM1_ECB, kPassword, 8);
                break;
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(SentPerModule(card.sim(), false), c.sent);
        // No run for the session.
        EXPECT_EQ(ZTCSM_BackupFinal(card.session()), SDR_STEPERR);
        EXPECT_EQ(ZTCSM_RestoreFinal(card.session()), SDR_STEPERR);
        BackupAndRestoreWork(card);
    }
}

}  // namespace
}  // namespace ztkdm::test
