// The BP context table against the driver stand-in: acquisitions (the
// connection string and the flags) over preset containers, checked for
// result, handle, container, key pairs, the frames the driver saw and what
// the card holds afterwards; the full table, releases, library start and
// stop, the service check and its replacement of dead nodes.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/BPAsym.h"
#include "bp_context_fixture.h"
#include "services/ContainerFamily.h"


namespace bp::test {
namespace {

constexpr uint32_t kNo = kNoHandle;
constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr uint32_t kAnyError = 0xFFFFFFFF;  // a failure whose code is not fixed

constexpr uint32_t KP(uint32_t container, uint32_t key) { return AcsKeyHandle(container, key); }

std::string U(const char* rest = "") { return std::string("UPIN=") + kUserPin + rest; }

// A parameterised test's name from its row's text: letters and digits kept,
// anything else '_'.
std::string TestNameOf(const char* what) {
    std::string name;
    for (const char* p = what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The name of a row run on a card of N containers: "N_" and the row's.
template <class Row>
std::string CardRowName(const ::testing::TestParamInfo<std::tuple<unsigned, Row>>& param) {
    return std::to_string(std::get<0>(param.param)) + "_" +
           TestNameOf(std::get<1>(param.param).what);
}

// Names every free container from `from` to before `to` through the back door.
void NameFreeContainers(unsigned from, unsigned to) {
    for (unsigned c = from; c < to; ++c) {
        if (CardName(c).empty()) {
            ASSERT_EQ(fpgasim_set_container_name(c, ("full" + std::to_string(c)).c_str()), 0);
        }
    }
}

struct Acquisition {
    const char* what;
    std::string str;
    uint32_t flags;
    uint32_t state;  // the card's access state before the call
    bool ok;
    uint32_t error;  // when !ok
    uint32_t container, kp0, kp1;
    // The commands written (probes and the name reads 0xA5 left out).
    const char* commands;
    std::function<void()> card = [] {};
};

class BpAcquireTest : public BpContextTest,
                      public ::testing::WithParamInterface<Acquisition> {};

TEST_P(BpAcquireTest, ResultHandleContainerKeyPairsLogAndCard) {
    const Acquisition& a = GetParam();
    fpgasim_set_access_state(a.state);
    fpgasim_clear_log();
    DAS_SetError(0);
    uint32_t h = kUntouched;
    ASSERT_EQ(BP_AcquireContext(&h, a.str.c_str(), a.flags), a.ok);
    if (a.ok) {
        EXPECT_EQ(ContextIndex(h), 1u);  // only context 0 in use
        uint32_t container = 0, kp[2] = {0, 0};
        ASSERT_TRUE(ContextOf(h, &container, kp));
        EXPECT_EQ(container, a.container);
        EXPECT_EQ(kp[0], a.kp0);
        EXPECT_EQ(kp[1], a.kp1);
    } else {
        if (a.error != kAnyError) {
            EXPECT_EQ(DAS_GetError(), a.error);
        }
        EXPECT_EQ(h, kUntouched);
        EXPECT_FALSE(ContextOf(1, nullptr, nullptr));  // the reserved entry is free again
    }
    EXPECT_EQ(Commands("a5"), a.commands);
    a.card();

    // The entry is free again after a release (or after the failure): the
    // next acquisition gets entry 1 (handle 1 unless an earlier test ended
    // a context of it).
    if (a.ok) {
        ASSERT_TRUE(BP_ReleaseContext(h));
    }
    fpgasim_set_access_state(1);
    uint32_t again = 0;
    ASSERT_TRUE(BP_AcquireContext(&again, "one", 0));
    EXPECT_EQ(ContextIndex(again), 1u);
    EXPECT_TRUE(BP_ReleaseContext(again));
}

const std::string k260(260, 'n');
const std::string k261(261, 'n');

INSTANTIATE_TEST_SUITE_P(
    Strings, BpAcquireTest,
    ::testing::Values(
        // The bridge's fixed string: the user already logged on.
        Acquisition{"Default10", "Default10", 0, 1, true, 0, 1, KP(1, 0), KP(1, 1),
                    "40 40 ae ae"},
        // A user PIN only: logged on, and the null-name lookup (container 0 is named).
        Acquisition{"pin only", U(), 0, 0, true, 0, 1, KP(1, 0), KP(1, 1),
                    "41 40 40 ae ae", [] { EXPECT_EQ(fpgasim_access_state(), 1u); }},
        // The same with the SM2 flag: the lookup starts at 10.
        Acquisition{"pin only ECC", U(), BP_ACQ_ECC, 1, true, 0, 11, KP(11, 0), kNo,
                    "41 40 40 b9 b9"},
        // Both PINs: both logged on, the security officer last.
        Acquisition{"both PINs", "CONT=Default10;" + U() + ";SOPIN=" + kSoPin, 0, 0, true, 0, 1,
                    KP(1, 0), KP(1, 1), "41 60 43 40 40 ae ae",
                    [] { EXPECT_EQ(fpgasim_access_state(), 2u); }},
        // An empty string is the empty name: the null-name lookup.
        Acquisition{"empty", "", 0, 1, true, 0, 1, KP(1, 0), KP(1, 1), "40 40 ae ae"},
        // By number: container 3 + 1, not looked up; only its key pairs.
        Acquisition{"3 by number", "3", BP_ACQ_BYNUMBER, 1, true, 0, 4, kNo, KP(4, 1),
                    "40 40 ae ae"},
        Acquisition{"CONT=3 by number", U(";CONT=3"), BP_ACQ_BYNUMBER, 1, true, 0, 4, kNo,
                    KP(4, 1), "41 40 40 ae ae"},
        Acquisition{"19 by number", "19", BP_ACQ_BYNUMBER | BP_ACQ_ECC, 1, true, 0, 20, kNo,
                    kNo, "40 40 b9 b9"},
        // Numbers that do not read 0..19: refused before anything is sent.
        Acquisition{"abc by number", "abc", BP_ACQ_BYNUMBER, 1, false, kAcsContainerNotFound, 0,
                    0, 0, ""},
        Acquisition{"20 by number", "20", BP_ACQ_BYNUMBER, 1, false, kAcsContainerNotFound, 0,
                    0, 0, ""},
        Acquisition{"-1 by number", "-1", BP_ACQ_BYNUMBER, 1, false, kAcsContainerNotFound, 0,
                    0, 0, ""},
        Acquisition{"3x by number", "3x", BP_ACQ_BYNUMBER, 1, false, kAcsContainerNotFound, 0, 0,
                    0, ""},
        Acquisition{"by number without name", U(), BP_ACQ_BYNUMBER, 1, false, kApiBadLength, 0,
                    0, 0, ""},
        // Create over an existing name: the old container is wiped (both
        // pairs destroyed, the name cleared), then the lowest free one named.
        Acquisition{"create over a name", "CONT=three", BP_ACQ_CREATE, 1, true, 0, 4, kNo, kNo,
                    "40 40 a8 a8 a6 a6",
                    [] {
                        EXPECT_EQ(CardName(3), "three");
                        EXPECT_FALSE(CardHasKey(3, 1));
                        const auto w = DriverWrites();
                        std::vector<std::string> names;
                        for (const auto& x : w)
                            if (x.code() == "a6") names.push_back(x.request);
                        ASSERT_EQ(names.size(), 2u);
                        EXPECT_EQ(names[0], "00a600020300");
                        EXPECT_EQ(names[1], "00a6000703057468726565");
                    }},
        // A free container is named only once both its key pairs are destroyed.
        Acquisition{"create a new name", "CONT=fresh", BP_ACQ_CREATE, 1, true, 0, 5, kNo, kNo,
                    "40 40 a8 a8 a6", [] { EXPECT_EQ(CardName(4), "fresh"); }},
        Acquisition{"create ECC", "fresh", BP_ACQ_CREATE | BP_ACQ_ECC, 1, true, 0, 12, kNo, kNo,
                    "40 40 a8 a8 a6",
                    [] {
                        EXPECT_EQ(CardName(11), "fresh");
                        EXPECT_EQ(CardName(4), "");
                    }},
        // A create looks the name up as an open does and wipes only the
        // container it finds; it names the lowest container of its family
        // that is free or is the one found. The other family's container
        // of the name is left as it is.
        Acquisition{"create ECC over an RSA name", "three", BP_ACQ_CREATE | BP_ACQ_ECC, 1, true, 0,
                    12, kNo, kNo, "40 40 a8 a8 a6",
                    [] {
                        EXPECT_EQ(CardName(3), "three");
                        EXPECT_TRUE(CardHasKey(3, 1));
                        EXPECT_EQ(CardName(11), "three");
                    }},
        Acquisition{"create over twins", "twin", BP_ACQ_CREATE, 1, true, 0, 3, kNo, kNo,
                    "40 40 a8 a8 a6 a6",
                    [] {
                        EXPECT_EQ(CardName(2), "twin");
                        EXPECT_FALSE(CardHasKey(2, 0));
                        EXPECT_EQ(CardName(12), "twin");
                        EXPECT_TRUE(CardHasKey(12, 0));
                        EXPECT_TRUE(CardHasKey(12, 1));
                    }},
        Acquisition{"create ECC over twins", "twin", BP_ACQ_CREATE | BP_ACQ_ECC, 1, true, 0, 12,
                    kNo, kNo, "40 40 a8 a8 a8 a8 a6 a6",
                    [] {
                        EXPECT_EQ(CardName(2), "twin");
                        EXPECT_TRUE(CardHasKey(2, 0));
                        EXPECT_EQ(CardName(11), "twin");
                        EXPECT_EQ(CardName(12), "");
                        EXPECT_FALSE(CardHasKey(12, 1));
                    }},
        Acquisition{"create without name", U(), BP_ACQ_CREATE, 1, false, kApiBadLength, 0, 0, 0,
                    ""},
        // Delete: the named container is freed; the context gets none.
        Acquisition{"delete with name", "CONT=twin", BP_ACQ_DELETE, 1, true, 0, kNo, kNo, kNo,
                    "40 40 a8 a8 a6",
                    [] {
                        EXPECT_EQ(CardName(2), "");
                        EXPECT_FALSE(CardHasKey(2, 0));
                        EXPECT_EQ(CardName(12), "twin");
                    }},
        Acquisition{"delete ECC", "twin", BP_ACQ_DELETE | BP_ACQ_ECC, 1, true, 0, kNo, kNo, kNo,
                    "40 40 a8 a8 a6",
                    [] {
                        EXPECT_EQ(CardName(2), "twin");
                        EXPECT_EQ(CardName(12), "");
                    }},
        Acquisition{"delete without name", U(), BP_ACQ_DELETE, 1, false, kApiBadLength, 0, 0, 0,
                    ""},
        Acquisition{"delete of a missing name", "CONT=none", BP_ACQ_DELETE, 1, false,
                    kAcsContainerNotFound, 0, 0, 0, "40 40"},
        // The SM2 flag: the same name found among the SM2 containers.
        Acquisition{"twin", "twin", 0, 1, true, 0, 3, KP(3, 0), kNo, "40 40 ae ae"},
        Acquisition{"twin ECC", "twin", BP_ACQ_ECC, 1, true, 0, 13, KP(13, 0), KP(13, 1),
                    "40 40 b9 b9"},
        // Open only: a missing name fails with the container service's code.
        Acquisition{"missing name", "nothere", 0, 1, false, kAcsContainerNotFound, 0, 0, 0,
                    "40 40"},
        // A PIN the card refuses fails the call, also on a card already
        // logged on; nothing after the logon is sent.
        Acquisition{"wrong user PIN, logged on", "UPIN=wrong;CONT=Default10", 0, 1, false,
                    CardStatusError(0x6982), 0, 0, 0, "41",
                    [] { EXPECT_EQ(fpgasim_access_state(), 1u); }},
        Acquisition{"wrong SO PIN, logged on", "SOPIN=wrong;CONT=Default10", 0, 1, false,
                    CardStatusError(0x6982), 0, 0, 0, "60 43",
                    [] { EXPECT_EQ(fpgasim_access_state(), 1u); }},
        Acquisition{"wrong user PIN, logged off", "UPIN=wrong", 0, 0, false,
                    CardStatusError(0x6982), 0, 0, 0, "41"},
        // Nobody logged on and no PIN: refused after the two state reads.
        Acquisition{"state 0", "Default10", 0, 0, false, kAnyError, 0, 0, 0, "40 40",
                    [] { EXPECT_EQ(fpgasim_access_state(), 0u); }},
        // Values of 260 characters are taken whole (the container service
        // then refuses a name over 255); 261 fail before anything is sent.
        Acquisition{"CONT of 260", "CONT=" + k260, 0, 1, false, kAcsBadLength, 0, 0, 0, "40 40"},
        Acquisition{"name of 260", k260, 0, 1, false, kAcsBadLength, 0, 0, 0, "40 40"},
        Acquisition{"CONT of 261", "CONT=" + k261, 0, 1, false, kApiBadLength, 0, 0, 0, ""},
        Acquisition{"name of 261", k261, 0, 1, false, kApiBadLength, 0, 0, 0, ""},
        Acquisition{"UPIN of 261", "CONT=Default10;UPIN=" + k261, 0, 1, false, kApiBadLength, 0,
                    0, 0, ""},
        Acquisition{"SOPIN of 261", "SOPIN=" + k261, 0, 1, false, kApiBadLength, 0, 0, 0, ""},
        // A PIN of 260 characters reaches the access service whole: its
        // first 8 bytes are the card's PIN field.
        Acquisition{"UPIN of 260", std::string("CONT=one;UPIN=") + kUserPin + std::string(252, 'z'),
                    0, 0, true, 0, 2, kNo, kNo, "41 40 40 ae ae"}),
    [](const ::testing::TestParamInfo<Acquisition>& param) {
        return TestNameOf(param.param.what);
    });

// Nothing reaches a card before the library holds a handle; then the service
// check probes every handle once per acquisition, in the order BXS, BPS, BSS,
// AXS, ACS, AMS.
TEST_F(BpContextTest, FirstAcquisitionProbesEveryService) {
    const auto handles = Handles();
    for (uint32_t h : handles) EXPECT_NE(h, kNoHandle);
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    std::vector<int> probed;
    for (const DriverWrite& w : DriverWrites())
        if (w.length == 0) probed.push_back(w.fd);
    ASSERT_EQ(probed.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<uint32_t>(probed[i]), handles[5 - i]);
    // The card commands go to the access and container services' handles.
    for (const DriverWrite& w : DriverWrites()) {
        if (w.length == 0) continue;
        EXPECT_EQ(static_cast<uint32_t>(w.fd),
                  w.code() == "40" ? handles[0] : handles[1]) << w.code();
    }
    EXPECT_TRUE(BP_ReleaseContext(c));
}

// Create over an existing name whose look-up or wipe the card refuses: the
// acquisition fails with the container service's code, hands out no
// context and names no container (the old one is not handed back unwiped).
TEST_F(BpContextTest, CreateFailsWhenTheOldContainerCannotBeWiped) {
    struct Fault {
        const char* what;
        int command;
        unsigned nth;
        const char* commands;  // the name reads 0xA5 left out
        bool keysKept;
    };
    for (const Fault& f : {Fault{"name read", 0xA5, 2, "40 40", true},
                           Fault{"wipe", 0xA6, 1, "40 40 a8 a8 a6", false}}) {
        SCOPED_TRACE(f.what);
        fpgasim_clear_log();
        ASSERT_EQ(fpgasim_inject_nth(f.command, f.nth, FPGASIM_STATUS, 0x6F00), 0);
        DAS_SetError(0);
        uint32_t c = kUntouched;
        EXPECT_FALSE(BP_AcquireContext(&c, "CONT=three", BP_ACQ_CREATE));
        EXPECT_EQ(DAS_GetError(), CardStatusError(0x6F00));
        EXPECT_EQ(c, kUntouched);
        EXPECT_FALSE(ContextOf(1, nullptr, nullptr));
        EXPECT_EQ(Commands("a5"), f.commands);
        EXPECT_EQ(CardName(3), "three");
        EXPECT_EQ(CardName(4), "");
        EXPECT_EQ(CardHasKey(3, 1), f.keysKept);
        fpgasim_clear_faults();
    }
}

// A create, a delete and a freeing by name (BP_SetContainerName with an
// empty name) on cards of 20 and of 10 containers, each row checked for its
// result and for which containers bear the name "x" and which key pairs
// the card holds afterwards. Containers 0-2 are named "a" to "c" (or 0-9
// "n0" to "n9"), and each row adds its own. A create looks the name up as
// an open does (from 0, or from 10 for SM2), wipes only the container found
// and names a container of its own family, chosen before anything is
// wiped, whose key pairs it destroys first when it is a free one; the new
// name's open gets no key pair. A freeing that cannot destroy a key pair
// fails and leaves the container, name and pair, as it was; a destroy the
// card refuses where the card has no pair to give is done.
struct Box {
    unsigned container;
    const char* name;
    std::vector<unsigned> keys;
};

enum class Call { kCreate, kCreateSm2, kDelete, kFree };

struct DestroyFault {  // on the key-pair destroys 0xA8; kind 0: none
    int kind;
    uint32_t value;
    unsigned skip;  // destroys that pass first
    unsigned uses;
};

struct Outcome {
    uint32_t error;      // 0: the call succeeds
    uint32_t container;  // the context's container when it does
    const char* bearers;
    const char* pairs;   // container.key
};

// How nameless container 3 came to hold a key pair through the BP API: made
// on it by number, or by a context whose container another caller deleted
// (the card holds container 3 "old" before).
void PairMadeByNumber() {
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "3", BP_ACQ_BYNUMBER));
    ASSERT_TRUE(BP_GenKP(c, 0));
    EXPECT_TRUE(BP_ReleaseContext(c));
}

void PairMadeAfterADelete() {
    uint32_t holder = 0, deleter = 0;
    ASSERT_TRUE(BP_AcquireContext(&holder, "CONT=old", 0));
    ASSERT_TRUE(BP_AcquireContext(&deleter, "CONT=old", BP_ACQ_DELETE));
    EXPECT_TRUE(BP_ReleaseContext(deleter));
    ASSERT_EQ(CardName(3), "");
    ASSERT_TRUE(BP_GenKP(holder, 1));
    EXPECT_TRUE(BP_ReleaseContext(holder));
}

struct FreeRow {
    const char* what;
    bool fill;  // containers 0-9 named first, not 0-2
    std::vector<Box> card;
    Call call;
    DestroyFault fault;
    Outcome on20, on10;
    void (*history)() = nullptr;  // run after the card is set up, before the fault
};

const DestroyFault kNone{0, 0, 0, 0};
const DestroyFault kRefused{FPGASIM_STATUS, 0x6F00, 0, 1};
const DestroyFault kLost{FPGASIM_NO_ANSWER, 0, 0, 2};  // the exchange writes it twice
// A card that refuses every destroy with a status of its own, pair or none.
const DestroyFault kEvery6A83{FPGASIM_STATUS, 0x6A83, 0, 0};
const Box kRsaX{3, "x", {0, 1}};
const Box kBareX{3, "x", {}};
const Box kX1{3, "x", {1}};
const Outcome kKept6F00{CardStatusError(0x6F00), 0, "3", "3.0 3.1"};
const Outcome kKeptLost{kDasNoAnswer, 0, "3", "3.0 3.1"};
const Outcome kKept6A83{CardStatusError(0x6A83), 0, "3", "3.1"};
const Outcome kNamed3{0, 4, "3", ""};
const Outcome kFreed{0, 0, "", ""};

const FreeRow kFreeRows[] = {
    // An SM2 create leaves the RSA container of the name as it is.
    {"SM2 create beside an RSA name", false, {kRsaX}, Call::kCreateSm2, kNone,
     {0, 11, "3 10", "3.0 3.1"}, {kAcsContainerNotFound, 0, "3", "3.0 3.1"}},
    // A plain create wipes the RSA one and hands it back; the SM2 twin
    // keeps its pair.
    {"plain create beside an SM2 twin", false, {kRsaX, {10, "x", {0}}}, Call::kCreate, kNone,
     {0, 4, "3 10", "10.0"}, {0, 4, "3", ""}},
    // The look-up from 0 finds the SM2 container and wipes it; the first
    // free RSA container is named.
    {"plain create of an SM2 name", false, {{10, "x", {0}}}, Call::kCreate, kNone,
     {0, 4, "3", ""}, {0, 4, "3", ""}},
    // No RSA container free: nothing wiped, no SM2 container named.
    {"plain create with 0-9 named", true, {{3, "n3", {0, 1}}, {10, "x", {0}}}, Call::kCreate,
     kNone, {kAcsContainerNotFound, 0, "10", "3.0 3.1 10.0"},
     {kAcsContainerNotFound, 0, "", "3.0 3.1"}},
    // A destroy refused or unanswered: the container keeps name and pairs.
    {"create, destroy refused", false, {kRsaX}, Call::kCreate, kRefused, kKept6F00, kKept6F00},
    {"create, destroy lost", false, {kRsaX}, Call::kCreate, kLost, kKeptLost, kKeptLost},
    {"delete, destroy refused", false, {kRsaX}, Call::kDelete, kRefused, kKept6F00, kKept6F00},
    {"delete, destroy lost", false, {kRsaX}, Call::kDelete, kLost, kKeptLost, kKeptLost},
    {"free, destroy refused", false, {kRsaX}, Call::kFree, kRefused, kKept6F00, kKept6F00},
    {"free, destroy lost", false, {kRsaX}, Call::kFree, kLost, kKeptLost, kKeptLost},
    // The card's "no key pair there" for the absent pair is a destroy done.
    {"create, absent pair answered 6A88", false, {{3, "x", {0}}}, Call::kCreate,
     {FPGASIM_STATUS, 0x6A88, 1, 1}, kNamed3, kNamed3},
    // Every destroy refused with 0x6A83: where the card gives no public key
    // there is no pair and the destroy is done; a pair there keeps the
    // container, name and pair.
    {"create, every destroy 6A83, no pair", false, {kBareX}, Call::kCreate, kEvery6A83, kNamed3,
     kNamed3},
    {"delete, every destroy 6A83, no pair", false, {kBareX}, Call::kDelete, kEvery6A83, kFreed,
     kFreed},
    {"free, every destroy 6A83, no pair", false, {kBareX}, Call::kFree, kEvery6A83, kFreed,
     kFreed},
    {"create, every destroy 6A83, pair 1 there", false, {kX1}, Call::kCreate, kEvery6A83,
     kKept6A83, kKept6A83},
    {"delete, every destroy 6A83, pair 1 there", false, {kX1}, Call::kDelete, kEvery6A83,
     kKept6A83, kKept6A83},
    {"free, every destroy 6A83, pair 1 there", false, {kX1}, Call::kFree, kEvery6A83, kKept6A83,
     kKept6A83},
    // A free container that holds key pairs: the create destroys them before
    // naming it; a destroy that fails fails the create with nothing named.
    {"create over a nameless container with pairs", false, {{3, "", {0, 1}}}, Call::kCreate,
     kNone, kNamed3, kNamed3},
    {"create over a pair made by number", false, {}, Call::kCreate, kNone, kNamed3, kNamed3,
     PairMadeByNumber},
    {"create over a pair made after a delete", false, {{3, "old", {}}}, Call::kCreate, kNone,
     kNamed3, kNamed3, PairMadeAfterADelete},
    {"create over a nameless pair, destroy refused", false, {{3, "", {0, 1}}}, Call::kCreate,
     kRefused, {CardStatusError(0x6F00), 0, "", "3.0 3.1"},
     {CardStatusError(0x6F00), 0, "", "3.0 3.1"}},
    {"create over a nameless pair, destroy lost", false, {{3, "", {0, 1}}}, Call::kCreate, kLost,
     {kDasNoAnswer, 0, "", "3.0 3.1"}, {kDasNoAnswer, 0, "", "3.0 3.1"}},
    // An SM2 create that finds the name on 12 names the free 10 before it:
    // 10's pair goes first, then 12 is wiped.
    {"SM2 create over a later bearer, a pair on the free one", false,
     {{10, "", {0}}, {12, "x", {0}}}, Call::kCreateSm2, kNone, {0, 11, "10", ""},
     {kAcsContainerNotFound, 0, "", ""}},
};

class BpCreateFreeTest : public BpContextTest,
                         public ::testing::WithParamInterface<std::tuple<unsigned, FreeRow>> {};

TEST_P(BpCreateFreeTest, WipesOnlyTheContainerFoundAndNeverHandsBackAnOldPair) {
    const auto& [count, row] = GetParam();
    for (unsigned c = 0; c < kContainerCount; ++c) {
        Name(c, nullptr);
        for (unsigned k = 0; k < 2; ++k) ASSERT_EQ(fpgasim_set_container_key(c, k, nullptr, 0), 0);
    }
    ASSERT_EQ(fpgasim_set_container_count(count), 0);
    std::string names[kContainerCount];
    for (unsigned c = 0; c < (row.fill ? 10u : 3u); ++c)
        names[c] = row.fill ? "n" + std::to_string(c) : std::string(1, char('a' + c));
    for (const Box& b : row.card) {
        if (b.container >= count) continue;
        names[b.container] = b.name;
        for (unsigned k : b.keys) KeyOfFamily(b.container, k);
    }
    for (unsigned c = 0; c < count; ++c) Name(c, names[c].c_str());
    if (row.history != nullptr) {
        row.history();
        if (HasFatalFailure()) return;
    }
    if (row.fault.kind != 0) {
        ASSERT_EQ(fpgasim_inject_after(0xA8, row.fault.skip, row.fault.kind, row.fault.value,
                                       row.fault.uses), 0);
    }

    DAS_SetError(0);
    uint32_t context = kUntouched;
    bool ok = false;
    switch (row.call) {
        case Call::kCreate: ok = BP_AcquireContext(&context, "CONT=x", BP_ACQ_CREATE); break;
        case Call::kCreateSm2:
            ok = BP_AcquireContext(&context, "CONT=x", BP_ACQ_CREATE | BP_ACQ_ECC);
            break;
        case Call::kDelete: ok = BP_AcquireContext(&context, "CONT=x", BP_ACQ_DELETE); break;
        case Call::kFree: ok = BP_SetContainerName("", kRsaX.container); break;
    }
    fpgasim_clear_faults();
    const Outcome& want = count == 20 ? row.on20 : row.on10;
    ASSERT_EQ(ok, want.error == 0) << std::hex << DAS_GetError();
    if (!ok) {
        EXPECT_EQ(DAS_GetError(), want.error);
        EXPECT_EQ(context, kUntouched);
    } else if (row.call != Call::kFree) {
        uint32_t container = 0, kp[2] = {0, 0};
        ASSERT_TRUE(ContextOf(context, &container, kp));
        EXPECT_EQ(container, row.call == Call::kDelete ? kNo : want.container);
        EXPECT_EQ(kp[0], kNo);
        EXPECT_EQ(kp[1], kNo);
        EXPECT_TRUE(BP_ReleaseContext(context));
        if (row.call != Call::kDelete) {
            // The new name's open gets no key pair either.
            ASSERT_TRUE(BP_AcquireContext(&context, "CONT=x",
                                          row.call == Call::kCreateSm2 ? BP_ACQ_ECC : 0));
            ASSERT_TRUE(ContextOf(context, &container, kp));
            EXPECT_EQ(container, want.container);
            EXPECT_EQ(kp[0], kNo);
            EXPECT_EQ(kp[1], kNo);
            EXPECT_TRUE(BP_ReleaseContext(context));
        }
    }

    std::string bearers, pairs;
    for (unsigned c = 0; c < count; ++c) {
        if (CardName(c) == "x") bearers += (bearers.empty() ? "" : " ") + std::to_string(c);
        if (names[c] != "x" && CardName(c) != "x") {  // a new bearer shows in `bearers`
            EXPECT_EQ(CardName(c), names[c]) << c;
        }
        for (unsigned k = 0; k < 2; ++k) {
            if (CardHasKey(c, k))
                pairs += (pairs.empty() ? "" : " ") + std::to_string(c) + "." + std::to_string(k);
        }
    }
    EXPECT_EQ(bearers, want.bearers);
    EXPECT_EQ(pairs, want.pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, BpCreateFreeTest,
    ::testing::Combine(::testing::Values(10u, 20u), ::testing::ValuesIn(kFreeRows)),
    CardRowName<FreeRow>);

// Container names on a card of 10 containers (no SM2 one) and of 20: every
// scan of the names ends at the card's last container, which the card shows
// by refusing the next number with 0x6A82. The rows alike on both cards,
// but those that need an SM2 container: on 10 they find none (0x28040008),
// and the card refuses to name one (0x28006A82). A naming is refused only a
// name another container of its own family bears: the twins "twin" (2 and
// 12) each take their own name again, and an RSA container may take the
// SM2 container 10's name "ecc".
struct NameRow {
    const char* what;
    bool fill;  // every container the card has named first
    bool acquire;  // BP_AcquireContext(name, arg); else BP_SetContainerName(name, arg)
    const char* name;
    uint32_t arg;  // the flags, or the container number
    bool ok;
    uint32_t error;   // when !ok
    unsigned number;  // the container that bears the name, when ok
};

const NameRow kNameRows[] = {
    {"name a free container", false, false, "named", 5, true, 0, 5},
    {"name a container again", false, false, "one", 1, true, 0, 1},
    {"duplicate refused", false, false, "one", 5, false, kAcsBadLength, 0},
    {"SM2 duplicate refused", false, false, "ecc", 15, false, kAcsBadLength, 0},
    {"RSA twin named again", false, false, "twin", 2, true, 0, 2},
    {"SM2 twin named again", false, false, "twin", 12, true, 0, 12},
    {"the other family's name", false, false, "ecc", 5, true, 0, 5},
    {"create a new name", false, true, "fresh", BP_ACQ_CREATE, true, 0, 4},
    {"create over a name", false, true, "three", BP_ACQ_CREATE, true, 0, 3},
    {"open a missing name", false, true, "nothere", 0, false, kAcsContainerNotFound, 0},
    {"create with every container named", true, true, "fresh", BP_ACQ_CREATE, false,
     kAcsContainerNotFound, 0},
    {"create SM2", false, true, "fresh", BP_ACQ_CREATE | BP_ACQ_ECC, true, 0, 11},
    {"open a missing SM2 name", false, true, "nothere", BP_ACQ_ECC, false,
     kAcsContainerNotFound, 0},
};

class BpContainerCountTest
    : public BpContextTest,
      public ::testing::WithParamInterface<std::tuple<unsigned, NameRow>> {};

TEST_P(BpContainerCountTest, NamesUpToTheCardsLastContainer) {
    const auto& [count, row] = GetParam();
    ASSERT_EQ(fpgasim_set_container_count(count), 0);
    if (row.fill) NameFreeContainers(0, count);
    const bool sm2 = row.acquire ? (row.arg & BP_ACQ_ECC) != 0 : row.arg >= kFirstEccContainer;
    const bool none = sm2 && count <= kFirstEccContainer;  // no SM2 container on the card
    const bool ok = row.ok && !none;
    DAS_SetError(0);
    uint32_t context = kUntouched;
    ASSERT_EQ(row.acquire ? BP_AcquireContext(&context, row.name, row.arg)
                          : BP_SetContainerName(row.name, row.arg),
              ok);
    if (!ok) {
        const uint32_t missing = row.acquire ? kAcsContainerNotFound : CardStatusError(0x6A82);
        EXPECT_EQ(DAS_GetError(), none ? missing : row.error);
        EXPECT_EQ(context, kUntouched);
        if (!row.acquire && !none) {
            EXPECT_EQ(CardName(row.arg), "");
        }
        return;
    }
    EXPECT_EQ(CardName(row.number), row.name);
    if (row.acquire) {
        uint32_t container = 0;
        ASSERT_TRUE(ContextOf(context, &container, nullptr));
        EXPECT_EQ(container, row.number + 1);
        EXPECT_TRUE(BP_ReleaseContext(context));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, BpContainerCountTest,
    ::testing::Combine(::testing::Values(10u, 20u), ::testing::ValuesIn(kNameRows)),
    CardRowName<NameRow>);

TEST_F(BpContextTest, NineteenContextsThenFailureThenReuse) {
    uint32_t held[kContextCount] = {};
    for (uint32_t i = 1; i < kContextCount; ++i) {
        ASSERT_TRUE(BP_AcquireContext(&held[i], "Default10", 0)) << i;
        EXPECT_EQ(ContextIndex(held[i]), i);
    }
    // The full table fails first, before any card command (not even the
    // probes), and stores no code of its own.
    fpgasim_clear_log();
    DAS_SetError(0x1234);
    uint32_t c = kUntouched;
    EXPECT_FALSE(BP_AcquireContext(&c, "Default10", 0));
    EXPECT_EQ(DAS_GetError(), 0x1234u);
    EXPECT_EQ(c, kUntouched);
    EXPECT_FALSE(BP_AcquireContext(&c, "CONT=x;UPIN=wrong", BP_ACQ_CREATE | BP_ACQ_ECC));
    EXPECT_TRUE(NothingWritten());
    // Handles are reused after release: the lowest free one first.
    ASSERT_TRUE(BP_ReleaseContext(held[7]));
    ASSERT_TRUE(BP_ReleaseContext(held[5]));
    ASSERT_TRUE(BP_AcquireContext(&c, "twin", BP_ACQ_ECC));
    EXPECT_EQ(c, held[5]);
    uint32_t container = 0;
    ASSERT_TRUE(ContextOf(held[5], &container, nullptr));
    EXPECT_EQ(container, 13u);
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    EXPECT_EQ(c, held[7]);
    for (uint32_t i = 1; i < kContextCount; ++i) EXPECT_TRUE(BP_ReleaseContext(held[i])) << i;
}

TEST_F(BpContextTest, ReleaseRefusals) {
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    fpgasim_clear_log();
    for (uint32_t bad : {20u, 21u, 0xFFFFFFFFu, 0u, 2u}) {
        DAS_SetError(0);
        EXPECT_FALSE(BP_ReleaseContext(bad)) << bad;
        EXPECT_EQ(DAS_GetError(), kApiBadContext) << bad;
    }
    EXPECT_TRUE(BP_ReleaseContext(c));
    DAS_SetError(0);
    EXPECT_FALSE(BP_ReleaseContext(c));  // twice
    EXPECT_EQ(DAS_GetError(), kApiBadContext);
    // Releasing sends nothing: the container stays on the card.
    EXPECT_TRUE(NothingWritten());
    EXPECT_EQ(CardName(0), "Default10");
    EXPECT_TRUE(CardHasKey(0, 0));
}

TEST_F(BpContextTest, ContextZeroAndFreeEntriesAreRefused) {
    for (uint32_t bad : {0u, 1u, 19u, 20u}) {
        DAS_SetError(0);
        uint32_t container = kUntouched, kp[2] = {kUntouched, kUntouched};
        EXPECT_FALSE(ContextOf(bad, &container, kp)) << bad;
        EXPECT_EQ(DAS_GetError(), kApiBadContext);
        EXPECT_EQ(container, kUntouched);
        EXPECT_EQ(kp[0], kUntouched);
    }
}

TEST_F(BpContextTest, NullContextPointerIsRefused) {
    EXPECT_FALSE(BP_AcquireContext(nullptr, "Default10", 0));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
    EXPECT_TRUE(NothingWritten());
}

// A null string is no string: no PIN, and no name, so the null-name lookup.
TEST_F(BpContextTest, NullStringOpensTheNullNameContainer) {
    uint32_t c = 0, container = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, nullptr, 0));
    ASSERT_TRUE(ContextOf(c, &container, nullptr));
    EXPECT_EQ(container, 1u);
    EXPECT_TRUE(BP_ReleaseContext(c));
    EXPECT_FALSE(BP_AcquireContext(&c, nullptr, BP_ACQ_CREATE));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
}

// Two loads and one unload keep the services open and the contexts; the
// second unload ends the contexts and closes every service; a later load
// sets the table up afresh, and the ended context's entry serves the next
// acquisition under a new handle.
TEST_F(BpContextTest, LoadLoadUnloadKeepsTheServicesOpen) {
    const auto opened = Handles();
    ASSERT_TRUE(BP_OnLoad());
    EXPECT_EQ(Handles(), opened);
    EXPECT_TRUE(fpgasim_log_text().empty());  // the second load opens nothing
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    ASSERT_TRUE(BP_OnUnload());
    EXPECT_EQ(Handles(), opened);
    EXPECT_TRUE(ContextOf(c, nullptr, nullptr));
    EXPECT_EQ(fpgasim_log_text().find("close "), std::string::npos);

    fpgasim_clear_log();
    ASSERT_TRUE(BP_OnUnload());
    loaded_ = false;
    for (uint32_t h : Handles()) EXPECT_EQ(h, kNoHandle);
    EXPECT_FALSE(ContextOf(c, nullptr, nullptr));
    // Closed in the order BXS, BPS, BSS, AXS, ACS, AMS; nothing written.
    std::vector<std::string> closes;
    for (const std::string& line : LogLines())
        if (line.rfind("close ", 0) == 0) closes.push_back(line);
    ASSERT_EQ(closes.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(closes[i], "close " + std::to_string(opened[5 - i]) + " -> 0");
    EXPECT_TRUE(NothingWritten());
    // A further unload changes nothing and succeeds.
    EXPECT_TRUE(BP_OnUnload());

    ASSERT_TRUE(BP_OnLoad());
    loaded_ = true;
    for (uint32_t h : Handles()) EXPECT_NE(h, kNoHandle);
    uint32_t next = 0;
    ASSERT_TRUE(BP_AcquireContext(&next, "Default10", 0));
    EXPECT_NE(next, c);
    EXPECT_EQ(ContextIndex(next), 1u);
    EXPECT_FALSE(ContextOf(c, nullptr, nullptr));
    EXPECT_FALSE(BP_ReleaseContext(c));
    EXPECT_TRUE(BP_ReleaseContext(next));
}

// A service whose probe fails with error 13 (the node refuses access) gets a
// fresh node under its old handle: opened, moved onto the old descriptor
// number with dup2, and closed again. Another error is not a dead node.
TEST_F(BpContextTest, DeadServicesAreReopenedUnderTheirHandles) {
    const auto before = Handles();
    ASSERT_EQ(fpgasim_inject(FPGASIM_PROBE, FPGASIM_WRITE_ERROR, EACCES, 6), 0);
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    EXPECT_EQ(Handles(), before);
    // Each probe, in its order, is followed by the fresh node's open and
    // close; the fresh descriptor is never one of the handles.
    const auto lines = LogLines();
    std::vector<std::string> opens, closes;
    for (const std::string& line : lines) {
        if (line.rfind("open ", 0) == 0) opens.push_back(line);
        if (line.rfind("close ", 0) == 0) closes.push_back(line);
    }
    ASSERT_EQ(opens.size(), 6u);
    ASSERT_EQ(closes.size(), 6u);
    std::set<std::string> handles;
    for (uint32_t h : before) handles.insert(std::to_string(h));
    for (size_t i = 0; i < 6; ++i) {
        const std::string fresh = opens[i].substr(opens[i].rfind(' ') + 1);
        EXPECT_EQ(opens[i].find(i == 1 ? "open /dev/QKDR0 " : "open /dev/QKDRS0040 "), 0u)
            << opens[i];
        EXPECT_EQ(handles.count(fresh), 0u) << fresh;
        EXPECT_EQ(closes[i], "close " + fresh + " -> 0");
    }
    // The card commands went on the old handles and were answered.
    EXPECT_EQ(Commands(), "40 40 a5 ae ae");
    EXPECT_TRUE(BP_ReleaseContext(c));

    // Any other probe failure (EBADF here) leaves the handle alone.
    fpgasim_clear_log();
    ASSERT_EQ(fpgasim_inject(FPGASIM_PROBE, FPGASIM_WRITE_ERROR, EBADF, 6), 0);
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    EXPECT_EQ(fpgasim_log_text().find("open "), std::string::npos);
    EXPECT_EQ(Handles(), before);
    EXPECT_TRUE(BP_ReleaseContext(c));
}

// A fresh node that cannot be opened: the dead handle stays (no thread
// writes to a closed or reused descriptor), and the next acquisition tries
// again.
TEST_F(BpContextTest, DeadServiceWithoutFreshNodeKeepsItsHandle) {
    const auto before = Handles();
    ASSERT_EQ(fpgasim_inject(FPGASIM_PROBE, FPGASIM_WRITE_ERROR, EACCES, 6), 0);
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDRS0040", ENOENT), 0);
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", ENOENT), 0);
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    EXPECT_EQ(Handles(), before);
    EXPECT_EQ(fpgasim_log_text().find("close "), std::string::npos);
    EXPECT_TRUE(BP_ReleaseContext(c));
}

// The card reset while the process kept its handles: every write on them
// fails with EACCES until the next acquisition moves fresh nodes under them.
TEST_F(BpContextTest, CardResetIsRecoveredUnderTheSameHandles) {
    const auto before = Handles();
    fpgasim_card_reset();
    uint32_t state = 0;
    EXPECT_FALSE(BP_AMS_GetAC(&state));
    fpgasim_clear_log();
    uint32_t c = 0;
    // The reset logged everybody off: the PIN logs on again.
    ASSERT_TRUE(BP_AcquireContext(&c, U(";CONT=Default10").c_str(), 0));
    EXPECT_EQ(Handles(), before);
    EXPECT_EQ(Commands(), "41 40 40 a5 ae ae");
    ASSERT_TRUE(BP_AMS_GetAC(&state));
    EXPECT_EQ(state, 1u);
    EXPECT_TRUE(BP_ReleaseContext(c));
}

// Services that did not open at load are opened by the next acquisition.
TEST_F(BpContextTest, ServicesThatDidNotOpenAreOpenedLater) {
    ASSERT_TRUE(BP_OnUnload());
    loaded_ = false;
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", ENOENT), 0);
    ASSERT_TRUE(BP_OnLoad());
    loaded_ = true;
    EXPECT_EQ(ServiceHandle(Service::BPS), kNoHandle);
    EXPECT_NE(ServiceHandle(Service::BSS), kNoHandle);
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", 0), 0);
    fpgasim_clear_log();
    uint32_t c = 0;
    ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
    EXPECT_NE(ServiceHandle(Service::BPS), kNoHandle);
    EXPECT_EQ(Probes(), 5u);  // the one not open is not probed
    EXPECT_TRUE(BP_ReleaseContext(c));
}

TEST_F(BpContextTest, ContainerNamesAndLibraryTag) {
    ASSERT_TRUE(BP_SetContainerName("renamed", 1));
    EXPECT_EQ(CardName(1), "renamed");
    EXPECT_FALSE(BP_SetContainerName("three", 1));  // container 3's
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_EQ(CardName(1), "renamed");
    char name[kAcsNameBuffer];
    ASSERT_TRUE(BP_GetContainerName(name, 12));
    EXPECT_STREQ(name, "twin");
    EXPECT_FALSE(BP_GetContainerName(name, 20));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);

    fpgasim_clear_log();
    EXPECT_TRUE(BP_GetLibTag("RSA"));
    EXPECT_TRUE(BP_GetLibTag("ECC"));
    const auto w = DriverWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].request.substr(0, 10), "00a5000100");  // container 0
    EXPECT_EQ(w[1].request.substr(0, 10), "00a500010a");  // container 10
    fpgasim_clear_log();
    EXPECT_FALSE(BP_GetLibTag("rsa"));
    EXPECT_FALSE(BP_GetLibTag("DSA"));
    EXPECT_FALSE(BP_GetLibTag(""));
    EXPECT_FALSE(BP_GetLibTag(nullptr));
    EXPECT_TRUE(NothingWritten());
    // The card refusing the read: false.
    ASSERT_EQ(fpgasim_inject(0xA5, FPGASIM_STATUS, 0x6A82, 1), 0);
    EXPECT_FALSE(BP_GetLibTag("RSA"));
}

TEST_F(BpContextTest, LibraryVersion) {
    char version[16];
    std::memset(version, 'x', sizeof version);
    ASSERT_TRUE(BP_GetLibVer(version));
    EXPECT_EQ(std::memcmp(version, "1, 0, 0, 2\0", 11), 0);
    EXPECT_EQ(version[11], 'x');
}

// Before the first load every handle is kNoHandle (never descriptor 0):
// the functions over them write nothing anywhere.
class BpNotLoadedTest : public BpContextTest {
protected:
    BpNotLoadedTest() { load_ = false; }
};

TEST_F(BpNotLoadedTest, HandlesAreNoneAndNothingIsWritten) {
    for (uint32_t h : Handles()) EXPECT_EQ(h, kNoHandle);
    uint32_t state = 7;
    DAS_SetError(0);
    EXPECT_FALSE(BP_AMS_GetAC(&state));
    EXPECT_EQ(DAS_GetError(), kDasNotOpen);
    EXPECT_FALSE(BP_AMS_ULogon(kUserPin));
    EXPECT_EQ(DAS_GetError(), kDasNotOpen);
    char name[kAcsNameBuffer];
    EXPECT_FALSE(BP_GetContainerName(name, 0));
    EXPECT_FALSE(ContextOf(1, nullptr, nullptr));
    EXPECT_FALSE(BP_ReleaseContext(1));
    EXPECT_EQ(DAS_GetError(), kApiBadContext);
    EXPECT_TRUE(fpgasim_log_text().empty());
    // An unload without a load succeeds and does nothing.
    EXPECT_TRUE(BP_OnUnload());
    EXPECT_TRUE(fpgasim_log_text().empty());
}

}  // namespace
}  // namespace bp::test
