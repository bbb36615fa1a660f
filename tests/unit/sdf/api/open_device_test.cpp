// SDF_OpenDevice and the device queries against the card stand-in: module
// probing, primary choice, type refinement, work mode, failures and the
// clean-up after them, the open-time frames byte by byte, lying replies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/contexts.h"
#include "api/handles.h"
#include "cardsim_client.h"
#include "sdf.h"
#include "sdf_environment.h"

namespace ztkdm {
namespace {

using Bytes = std::vector<uint8_t>;
using test::SdfEnvironment;

// A profile is a run of these sections, and the order of the sections numbers the card's modules
// from 0. The body has to end in a newline, or the next section's heading would run into its last
// line.
std::string Module(const std::string& body) { return "[module]\n" + body; }

// DeviceName may fill its whole array with no terminator, so strnlen stops at the array's size. A
// 16-character name such as "KV22-XPXPXPXPXPN" comes back whole and nothing behind the field is
// read.
std::string NameOf(const DEVICEINFO& info) {
    const auto* p = reinterpret_cast<const char*>(info.DeviceName);
    return std::string(p, strnlen(p, sizeof info.DeviceName));
}

// context() looks the device up by its handle and gives out a bare pointer that does not keep the
// context alive. Use it before SDF_CloseDevice and after a check that the open succeeded.
struct Opened {
    SGD_HANDLE handle = nullptr;
    uint32_t rc = 0;
    DeviceContext* context() const { return FindDevice(handle).get(); }
};

Opened Open() {
    Opened o;
    o.rc = SDF_OpenDevice(&o.handle);
    return o;
}

// A row with a nonzero rc has its modules, type and workMode left unchecked, since there is no
// context to read them from. A null primary leaves the name unchecked.
struct OpenCase {
    const char* name;
    std::string profile;
    std::string ini;
    uint32_t rc;
    uint32_t modules;
    uint32_t type;
    uint32_t workMode;
    const char* primary;  // device name of module 0 after opening
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failed
// case, so the message shows the case's name and not a dump of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// The type depends on class and name together: KV13 turns class 1 into type 3 but leaves class 121
// at 121. The work mode compares the whole of status word 0 and tests no single bit: 4 gives 1 and
// 8 gives 2, yet 5, which contains bit 4, gives 0. A configured count replaces probing's own
// count: with three modules and modulescount=2 two are opened, while two modules and
// modulescount=3 fail the open.
const OpenCase kOpenCases[] = {
    {"one module of class 121", Module("class=121\nname=KV22-XP-01\n"), "", 0, 1, 121, 0,
     "KV22-XP-01"},
    {"probing stops at a gap",
     Module("class=121\nmember=0\n") + Module("class=121\nmember=1\n") +
         Module("class=121\nmember=3\n"),
     "", 0, 2, 121, 0, nullptr},
    {"names ending in N and Q: the second is primary",
     Module("class=121\nname=KV22-XP-N\n") + Module("class=121\nname=KV22-XP-Q\n"), "", 0, 2,
     121, 0, "KV22-XP-Q"},
    {"all names end in N or P: module 0 stays",
     Module("class=121\nname=KV22-XP-N\n") + Module("class=121\nname=KV22-XP-P\n"), "", 0, 2,
     121, 0, "KV22-XP-N"},
    {"class 1 with KV13", Module("class=1\nname=KV13-01\n"), "", 0, 1, 3, 0, nullptr},
    {"class 121 with KV13 keeps its type", Module("class=121\nname=KV13-01\n"), "", 0, 1, 121, 0,
     nullptr},
    {"class 91 with KV19 and XDP", Module("class=91\nname=KV19-XDP\n"), "", 0, 1, 90, 0, nullptr},
    {"class 91 with KV26 and XD", Module("class=91\nname=KV26-XD\n"), "", 0, 1, 163, 0, nullptr},
    {"class 50 with KV16 and XD", Module("class=50\nname=KV16-XD\n"), "", 0, 1, 53, 0, nullptr},
    {"class 121 with KV22-XPD", Module("class=121\nname=KV22-XPD\n"), "", 0, 1, 120, 0, nullptr},
    {"status word 0 = 4: work mode 1", Module("class=121\nstatus=4\n"), "", 0, 1, 121, 1, nullptr},
    {"status word 0 = 8: work mode 2", Module("class=121\nstatus=8\n"), "", 0, 1, 121, 2, nullptr},
    {"status word 0 = 5: work mode 0", Module("class=121\nstatus=5\n"), "", 0, 1, 121, 0, nullptr},
    {"configured count opens exactly that many",
     Module("class=121\n") + Module("class=121\n") + Module("class=121\n"), "modulescount=2\n", 0,
     2, 121, 0, nullptr},
    {"configured count above the modules present fails",
     Module("class=121\n") + Module("class=121\n"), "modulescount=3\n", SDR_OPENDEVICE, 0, 0, 0,
     nullptr},
};

class OpenDeviceTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenDeviceTable, Opens) {
    const OpenCase& c = GetParam();
    cardsim::Sim sim(c.profile);
    SdfEnvironment env(sim, c.ini);
    const Opened o = Open();
    ASSERT_EQ(o.rc, c.rc) << env.Log();
    if (c.rc != 0) {
        EXPECT_EQ(o.handle, nullptr);
        // Modules that were opened before the count fell short must be closed again, so every
        // module of the profile is checked and not just the missing one.
        for (int m = 0; m < sim.moduleCount(); ++m) EXPECT_TRUE(sim.waitOpenConnections(m, 0));
        return;
    }
    const DeviceContext* d = o.context();
    EXPECT_EQ(d->moduleCount, c.modules);
    EXPECT_EQ(d->deviceType, c.type);
    EXPECT_EQ(d->workMode, c.workMode);
    // Comparing a std::string with a null character pointer is undefined, so rows without an
    // expected name must skip this check.
    if (c.primary != nullptr) {
        EXPECT_EQ(NameOf(d->primaryInfo), c.primary);
    }
    EXPECT_STREQ(d->firmwareVersion, "FW42.6.1");
    EXPECT_EQ(SDF_CloseDevice(o.handle), 0u);
    for (int m = 0; m < sim.moduleCount(); ++m) EXPECT_TRUE(sim.waitOpenConnections(m, 0));
}

// GoogleTest allows just letters, digits and underscores in these names, and the rows' own names
// contain spaces and colons. The index is used instead, so the first row runs as case0; inserting
// a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Setups, OpenDeviceTable, ::testing::ValuesIn(kOpenCases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(OpenDevice, ProbeStopIsLoggedWithTheModuleCount) {
    // Members 0 and 1 are present and 2 is not, so probing ends there and the module with member 3
    // is not counted: the log has to say 2.
    cardsim::Sim sim(Module("class=121\nmember=0\n") + Module("class=121\nmember=1\n") +
                     Module("class=121\nmember=3\n"));
    SdfEnvironment env(sim);
    const Opened o = Open();
    ASSERT_EQ(o.rc, 0u);
    EXPECT_NE(env.Log().find("<Info>SDF_OpenDevice->DeviceCount(2)"), std::string::npos)
        << env.Log();
    SDF_CloseDevice(o.handle);
}

TEST(OpenDevice, PrimaryModuleHandleMovesToIndexZero) {
    cardsim::Sim sim(Module("class=121\nname=KV22-XP-N\n") + Module("class=121\nname=KV22-XP-Q\n"));
    SdfEnvironment env(sim);
    const Opened o = Open();
    ASSERT_EQ(o.rc, 0u);
    SGD_HANDLE session = nullptr;
    ASSERT_EQ(SDF_OpenSession(o.handle, &session), 0u);
    // Opening has already sent frames to both modules. They are dropped here so that the counts
    // below belong to the one query.
    sim.clearTranscript();
    DEVICEINFO info{};
    ASSERT_EQ(SDF_GetDeviceInfo(session, &info), 0u);  // goes to the first module
    EXPECT_EQ(NameOf(info), "KV22-XP-Q");
    EXPECT_TRUE(sim.transcript(0).empty());
    EXPECT_EQ(sim.transcript(1).size(), 1u);

    // The list follows the library's order after the swap, so the primary comes first and the
    // module it displaced takes its place at index 1.
    DEVICEINFO infos[2] = {};
    unsigned count = 2;
    ASSERT_EQ(SDF_GetDeviceInfoEx(session, infos, &count), 0u);
    EXPECT_EQ(NameOf(infos[0]), "KV22-XP-Q");
    EXPECT_EQ(NameOf(infos[1]), "KV22-XP-N");
    SDF_CloseSession(session);
    SDF_CloseDevice(o.handle);
}

TEST(OpenDevice, FailingStepsLeaveNothingOpen) {
    // The first row fails after module 0 has already been read, the second at the last request of
    // opening, when both modules are open. The card's status is added to the base, so 0x77 reaches
    // the caller as 0x1020077.
    const struct {
        const char* name;
        int module;
        uint32_t command;
        uint32_t rc;
    } cases[] = {
        {"device information refused by module 1", 1, 0x811, 0x1020000u + 0x77},
        {"status refused", 0, 0x80A, 0x1020000u + 0x77},
    };
    for (const auto& c : cases) {
        cardsim::Sim sim(Module("class=121\n") + Module("class=121\n"));
        SdfEnvironment env(sim);
        sim.injectStatus(c.module, c.command, 0x77);
        const Opened o = Open();
        EXPECT_EQ(o.rc, c.rc) << c.name;
        EXPECT_EQ(o.handle, nullptr);
        for (int m = 0; m < 2; ++m) EXPECT_TRUE(sim.waitOpenConnections(m, 0)) << c.name;
        // The locks were given back: a second open succeeds at once.
        sim.clearFaults();
        // This open would fail or hang if the failed one had kept a lock, which is why it runs
        // within the same environment.
        const Opened again = Open();
        EXPECT_EQ(again.rc, 0u) << c.name;
        SDF_CloseDevice(again.handle);
    }
}

TEST(OpenDevice, RefusedFirmwareStillOpens) {
    cardsim::Sim sim(Module("class=121\n"));
    SdfEnvironment env(sim);
    // Opening asks for the firmware text once and the query below asks again, so the refusal has
    // to outlast a single use.
    sim.injectStatus(0, 0x80F, 0x31, cardsim::kEveryUse);
    const Opened o = Open();
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(std::string(o.context()->firmwareVersion), "");
    SGD_HANDLE session = nullptr;
    ASSERT_EQ(SDF_OpenSession(o.handle, &session), 0u);
    char text[32] = "x";
    unsigned length = sizeof text;
    // The query goes to the card again and reports its refusal; it does not hand out the empty
    // text that opening stored.
    EXPECT_EQ(SDF_GetFirmwareVersion(session, text, &length), SDR_CARDBASE + 0x31);
    EXPECT_EQ(length, 32u);  // the card did not answer: nothing changed
    EXPECT_STREQ(text, "x");
    SDF_CloseSession(session);
    SDF_CloseDevice(o.handle);
}

// The requests of opening, written out by hand: 0x811 through the all-module
// read, then 0x80F and 0x80A.
TEST(OpenDevice, OpenTimeFramesInBothFamilies) {
    // Both families send three fields with the low byte first, four bytes wide for class 121 and
    // two for class 50. The last field is the command: 0x811 appears as 11 08 00 00 in the first
    // and as 11 08 in the second.
    const struct {
        const char* profile;
        std::vector<Bytes> frames;
    } cases[] = {
        {"[module]\nclass=121\n",
         {{0x03, 0, 0, 0, 0x44, 0, 0, 0, 0x11, 0x08, 0, 0},
          {0x03, 0, 0, 0, 0x06, 0, 0, 0, 0x0F, 0x08, 0, 0},
          {0x03, 0, 0, 0, 0x24, 0, 0, 0, 0x0A, 0x08, 0, 0}}},
        {"[module]\nclass=50\nname=KV15-01\n",
         {{0x03, 0, 0x84, 0, 0x11, 0x08}, {0x03, 0, 0x0A, 0, 0x0F, 0x08},
          {0x03, 0, 0x24, 0, 0x0A, 0x08}}},
    };
    for (const auto& c : cases) {
        cardsim::Sim sim(c.profile);
        SdfEnvironment env(sim);
        const Opened o = Open();
        ASSERT_EQ(o.rc, 0u) << env.Log();
        std::vector<Bytes> sent;
        // The whole transcript is compared, so an added, missing or reordered request fails the
        // test as surely as a changed byte.
        for (const cardsim::Frame& f : sim.transcript(0)) sent.push_back(f.bytes);
        EXPECT_EQ(sent, c.frames) << c.profile;
        SDF_CloseDevice(o.handle);
    }
}

TEST(OpenDevice, LyingRepliesStayWithinTheirBounds) {
    const struct {
        const char* name;
        const char* profile;
        uint32_t lengthWord;  // of the firmware reply
        const char* firmware;
    } cases[] = {
        {"32-bit firmware length 1", "[module]\nclass=121\nfirmware=FW42.6.1\n", 1, ""},
        // A text longer than the reply read is cut: refused, opened without it.
        {"32-bit firmware length 100", "[module]\nclass=121\nfirmware=0123456789ABCDEF\n", 100,
         ""},
        {"16-bit firmware length 100", "[module]\nclass=50\nname=KV15\nfirmware=0123456789ABCDEF\n",
         100, ""},
    };
    for (const auto& c : cases) {
        cardsim::Sim sim(c.profile);
        SdfEnvironment env(sim);
        // The two faults work together: the length word claims a size the text does not have, and
        // the run of Z bytes lies where an unbounded copy would pick it up. An empty version shows
        // that neither got through.
        sim.injectReplyLength(0, 0x80F, c.lengthWord);
        sim.injectExtend(0, 0x80F, 600, 1, 'Z');  // more bytes than the read takes
        const Opened o = Open();
        ASSERT_EQ(o.rc, 0u) << c.name;
        EXPECT_STREQ(o.context()->firmwareVersion, c.firmware) << c.name;
        SDF_CloseDevice(o.handle);
    }

    // A full 16-byte device name without a terminator, ending in "N".
    cardsim::Sim sim(Module("class=121\n") + Module("class=121\n"));
    // The deciding N is the sixteenth and last byte of the field, so the choice of the primary has
    // to find the end of the name without a terminator. The other name, also 16 bytes, ends in X
    // and wins; the type then becomes 123 and not the 121 of the class.
    sim.setDeviceName(0, std::string("KV22-XPXPXPXPXPN"));
    sim.setDeviceName(1, std::string("KV22-XDXDXDXDXDX"));
    SdfEnvironment env(sim);
    const Opened o = Open();
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(NameOf(o.context()->primaryInfo), "KV22-XDXDXDXDXDX");
    EXPECT_EQ(o.context()->deviceType, 123u);
    SDF_CloseDevice(o.handle);

    // A device-information reply too short for the 100 bytes fails the open.
    cardsim::Sim shortInfo(Module("class=121\n"));
    SdfEnvironment env2(shortInfo);
    // The fault is set before the open because opening itself sends 0x811; 60 bytes arrive where
    // 100 are needed.
    shortInfo.injectTruncate(0, 0x811, 60);
    const Opened failed = Open();
    EXPECT_EQ(failed.rc, static_cast<uint32_t>(SDR_COMMFAIL));
    EXPECT_TRUE(shortInfo.waitOpenConnections(0, 0));
}

TEST(DeviceQueries, SizeQueriesAndHandles) {
    cardsim::Sim sim(Module("class=121\n") + Module("class=121\n"));
    SdfEnvironment env(sim);
    const Opened o = Open();
    ASSERT_EQ(o.rc, 0u);
    SGD_HANDLE session = nullptr;
    ASSERT_EQ(SDF_OpenSession(o.handle, &session), 0u);

    // There is room for one entry and the card has two modules. The call succeeds, raises count to
    // 2 and leaves the 0xEE fill alone, so a caller must compare count with its room before it
    // reads any entry.
    DEVICEINFO one[1];
    std::memset(one, 0xEE, sizeof one);
    unsigned count = 1;
    EXPECT_EQ(SDF_GetDeviceInfoEx(session, one, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(one[0].DeviceVersion, 0xEEEEEEEEu);  // nothing written
    count = 0;
    EXPECT_EQ(SDF_GetDeviceInfoEx(session, nullptr, &count), 0u);
    EXPECT_EQ(count, 2u);

    char version[16] = "untouched";
    unsigned length = 7;
    EXPECT_EQ(SDF_GetLibraryVersion(session, version, &length), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_STREQ(version, "untouched");
    length = 8;
    // The library's version needs no session, so a null handle is accepted here.
    EXPECT_EQ(SDF_GetLibraryVersion(nullptr, version, &length), 0u);
    EXPECT_STREQ(version, "3.0.1.0");

    char firmware[32] = {};
    length = 8;  // "FW42.6.1" needs 9
    EXPECT_EQ(SDF_GetFirmwareVersion(session, firmware, &length), 0u);
    EXPECT_EQ(length, 9u);
    EXPECT_STREQ(firmware, "");
    // The length still holds the 9 set by the call before, so the same call now fits and fills the
    // buffer.
    EXPECT_EQ(SDF_GetFirmwareVersion(session, firmware, &length), 0u);
    EXPECT_STREQ(firmware, "FW42.6.1");

    // The words change after the open, so the values read below must come from the card at the
    // time of the query and not from what opening read.
    sim.setStatusWord(0, 0, 8);
    sim.setStatusWord(0, 19, 0x1234);
    DeviceStatus status{};
    EXPECT_EQ(ZTCSM_GetCurrentStatus(session, &status), 0u);
    EXPECT_EQ(status.words[0], 8u);
    EXPECT_EQ(status.words[19], 0x1234u);

    // A running hash left in the session is freed with it (LSan would tell).
    FindSession(session)->hash = static_cast<HashContext*>(std::calloc(1, 64));
    EXPECT_EQ(SDF_CloseSession(session), 0u);
    EXPECT_EQ(SDF_CloseSession(session), static_cast<uint32_t>(SDR_LIB_INVALIDARG));

    // This session is left open on purpose, to see what becomes of its handle once its device is
    // closed.
    SGD_HANDLE second = nullptr;
    ASSERT_EQ(SDF_OpenSession(o.handle, &second), 0u);
    EXPECT_EQ(SDF_CloseDevice(o.handle), 0u);
    EXPECT_EQ(SDF_CloseDevice(o.handle), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
    DEVICEINFO info;
    EXPECT_EQ(SDF_GetDeviceInfo(second, &info), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
    // Closing the device closed its sessions.
    EXPECT_EQ(SDF_CloseSession(second), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
    EXPECT_EQ(SDF_OpenDevice(nullptr), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
}

// A firmware query the card refuses, drops or cuts fails, and the caller's
// buffer and length stay as they were.
TEST(DeviceQueries, FirmwareFailuresAreReported) {
    const struct {
        const char* what;
        // Run after the open and not before it, because opening sends 0x80F too and would meet the
        // fault first.
        std::function<void(cardsim::Sim&)> fault;
        uint32_t rc;
        // False for the dropped connection, after which a further query on this device is not
        // tried.
        bool connectionStays;
    } cases[] = {
        {"refused", [](cardsim::Sim& s) { s.injectStatus(0, 0x80F, 0x31); }, SDR_CARDBASE + 0x31,
         true},
        {"dropped", [](cardsim::Sim& s) { s.injectDrop(0, 0x80F); }, SDR_COMMFAIL, false},
        {"cut after 12 bytes", [](cardsim::Sim& s) { s.injectTruncate(0, 0x80F, 12); },
         SDR_COMMFAIL, true},
        {"text longer than the reply", [](cardsim::Sim& s) { s.injectReplyLength(0, 0x80F, 9); },
         SDR_COMMFAIL, true},
    };
    for (const auto& c : cases) {
        cardsim::Sim sim(Module("class=121\nfirmware=FW42.6.1\n"));
        SdfEnvironment env(sim);
        const Opened o = Open();
        ASSERT_EQ(o.rc, 0u) << c.what;
        SGD_HANDLE session = nullptr;
        ASSERT_EQ(SDF_OpenSession(o.handle, &session), 0u);
        c.fault(sim);
        char text[32] = "unchanged";
        unsigned length = sizeof text;
        EXPECT_EQ(SDF_GetFirmwareVersion(session, text, &length), c.rc) << c.what;
        EXPECT_STREQ(text, "unchanged") << c.what;
        EXPECT_EQ(length, 32u) << c.what;
        if (c.connectionStays) {  // the next query, unharmed, answers again
            // No fault is cleared before this call: each was injected for one use, and the failed
            // query used it up. An answer here shows that the failure left no stray reply bytes to
            // be taken for the next reply.
            EXPECT_EQ(SDF_GetFirmwareVersion(session, text, &length), 0u) << c.what;
            EXPECT_STREQ(text, "FW42.6.1") << c.what;
        }
        // The session is still open here; closing the device closes it as well.
        SDF_CloseDevice(o.handle);
    }
}

TEST(DeviceQueries, SixteenBitFamilyQueries) {
    // The three numbers are status words 0 to 2. Word 0 = 4 has to give work mode 1 in this family
    // too, and the 7 in word 2 would turn up in the wrong place if the reply were split at the
    // wrong width.
    cardsim::Sim sim("[module]\nclass=50\nname=KV15-01\nstatus=4 0 7\n");
    SdfEnvironment env(sim);
    const Opened o = Open();
    ASSERT_EQ(o.rc, 0u);
    EXPECT_EQ(o.context()->workMode, 1u);
    SGD_HANDLE session = nullptr;
    ASSERT_EQ(SDF_OpenSession(o.handle, &session), 0u);
    DEVICEINFO info{};
    EXPECT_EQ(SDF_GetDeviceInfo(session, &info), 0u);
    EXPECT_EQ(NameOf(info), "KV15-01");
    DeviceStatus status{};
    EXPECT_EQ(ZTCSM_GetCurrentStatus(session, &status), 0u);
    EXPECT_EQ(status.words[2], 7u);
    SDF_CloseSession(session);
    SDF_CloseDevice(o.handle);
}

}  // namespace
}  // namespace ztkdm
