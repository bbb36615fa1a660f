// The request services against the card stand-in: which modules a selector
// reaches, card status and short replies, all-module mode, and the module
// locks across processes during real exchanges.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cardsim_client.h"
#include "child_process.h"
#include "channel/channel.h"
#include "sim_device.h"

namespace ztkdm {
namespace {

using test::SimDevice;

// Sends one status query through the request services to a simulated card and judges the result by
// the return code, the reply length and the frames each simulated module recorded. A test builds a
// Sim from a profile, opens a SimDevice on it, injects faults where needed and then sends.
// Injected faults have to be in place before the request they are meant for, and transcripts are
// cleared where earlier traffic would spoil a count. The later tests put lock holders in child
// processes that share the Sim with the parent.
std::string Modules(int n, const char* extra = "") {
    std::string profile;
    for (int i = 0; i < n; ++i) profile += std::string("[module]\nclass = 121\n") + extra;
    return profile;
}

// {3, 36, 0x80A}: the status query, answered by every module.
const std::vector<uint8_t> kStatusQuery32 = {3, 0, 0, 0, 36, 0, 0, 0, 0x0A, 0x08, 0, 0};
// The same three values in 16-bit little-endian words: 0x0A, 0x08 is 0x80A, and the whole query
// takes 6 bytes instead of 12.
const std::vector<uint8_t> kStatusQuery16 = {3, 0, 36, 0, 0x0A, 0x08};

// The length goes in as the reply capacity, 144, and comes out as the length received, which is
// handed on even when the request failed. Callers compare the raw return code, so a lock timeout
// and a card refusal stay distinguishable.
uint32_t Send(SimDevice& d, uint32_t selector, uint32_t* replyLength = nullptr,
              uint32_t timeoutMs = 10000) {
    uint8_t reply[256];
    uint32_t length = 144;
    const uint32_t rc = ZTCSM_ProcessingService(&d.session, kStatusQuery32.data(),
                                                static_cast<uint32_t>(kStatusQuery32.size()),
                                                reply, &length, timeoutMs, selector);
    if (replyLength != nullptr) *replyLength = length;
    return rc;
}

TEST(RequestService, SelectorTable) {
    const struct {
        int modules;
        uint32_t selector;
        std::vector<int> reached;  // modules in the order asked
    } cases[] = {
        {1, 0, {0}},       {1, 1, {0}},       {1, 2, {0}},    {1, 3, {0}},    {1, 5, {0}},
        {2, 0, {0}},       {2, 1, {0}},       {2, 2, {1}},    {2, 3, {0, 1}}, {2, 5, {0, 1}},
        {3, 0, {0}},       {3, 1, {0}},       {3, 2, {1}},    {3, 3, {2}},    {3, 5, {0, 1, 2}},
    };
    // One simulator and one device serve all the cases of a module count, so the transcript is
    // cleared before each case; otherwise frames of the previous selector would be counted again.
    for (int n = 1; n <= 3; ++n) {
        cardsim::Sim sim(Modules(n));
        SimDevice d(sim);
        for (const auto& c : cases) {
            if (c.modules != n) continue;
            sim.clearTranscript();
            ASSERT_EQ(Send(d, c.selector), 0u) << n << "/" << c.selector;
            std::vector<std::pair<uint64_t, int>> asked;
            for (int m = 0; m < n; ++m) {
                for (const cardsim::Frame& f : sim.transcript(m)) {
                    EXPECT_EQ(f.bytes, kStatusQuery32);
                    asked.emplace_back(f.seq, m);
                }
            }
            // Pairs sort by sequence number first, which merges the per-module transcripts into
            // the order the card saw. Frames (8, module 1) and (7, module 0) become the order {0,
            // 1}.
            std::sort(asked.begin(), asked.end());
            std::vector<int> order;
            for (const auto& a : asked) order.push_back(a.second);
            EXPECT_EQ(order, c.reached) << n << " modules, selector " << c.selector;
        }
    }
}

// A held module serves every request of the run and stays taken until it
// is released; a failed request gives it back at once.
TEST(ModuleHold, KeepsOneModuleUntilReleasedOrAFailure) {
    cardsim::Sim sim(Modules(2));
    SimDevice d(sim);
    // Asks with SEL_ANY, so the hold and not the test picks the module. The length is set afresh
    // on each call because the service overwrites it.
    const auto held = [&](ModuleHold& hold) {
        uint8_t reply[256];
        uint32_t length = 144;
        return hold.Service(CardFamily::Word32, kStatusQuery32.data(),
                            static_cast<uint32_t>(kStatusQuery32.size()), reply, &length, 1000,
                            SEL_ANY);
    };
    {
        ModuleHold hold(&d.session);
        sim.clearTranscript();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(held(hold), 0u);
        // Either module may have been picked, so it is read from the transcript: three frames on
        // module 0 mean 0, otherwise 1. Selectors count from 1, hence module 1 is asked for with
        // selector 2.
        const int module = sim.transcript(0).size() == 3 ? 0 : 1;
        EXPECT_EQ(sim.transcript(module).size(), 3u);
        EXPECT_TRUE(sim.transcript(1 - module).empty());
        const uint32_t selector = static_cast<uint32_t>(module) + 1;
        // The hold keeps out even a request on its own session and thread; it ends in a timeout
        // after 50 ms.
        EXPECT_EQ(Send(d, selector, nullptr, 50), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
        EXPECT_EQ(hold.Release(), 0u);
        EXPECT_EQ(Send(d, selector, nullptr, 50), 0u);

        // The module refuses the next request: released with the failure.
        sim.clearTranscript();
        // The hold can be used again after Release and takes a module anew. With the transcript
        // just cleared, only that module has a frame, which tells the next line where to inject
        // the refusal.
        ASSERT_EQ(held(hold), 0u);
        sim.injectStatus(sim.transcript(0).empty() ? 1 : 0, 0x80A, 0x55);
        EXPECT_EQ(held(hold), SDR_CARDBASE + 0x55);
        // Both modules are tried, so the one that refused is covered whichever it was.
        EXPECT_EQ(Send(d, 1, nullptr, 50), 0u);
        EXPECT_EQ(Send(d, 2, nullptr, 50), 0u);
        // Takes a module once more so that the end of the scope has something to give back.
        ASSERT_EQ(held(hold), 0u);
    }
    // The end of the hold gives the module back.
    EXPECT_EQ(Send(d, 1, nullptr, 50), 0u);
    EXPECT_EQ(Send(d, 2, nullptr, 50), 0u);
}

TEST(RequestService, CardStatusBecomesCardBaseCode) {
    cardsim::Sim sim(Modules(3));
    SimDevice d(sim);
    sim.injectStatus(1, 0x80A, 0x55);
    // The refusal of module 1 comes back as 0x1020000 + 0x55 = 0x1020055.
    EXPECT_EQ(Send(d, SEL_ALL), 0x1020055u);
    EXPECT_EQ(sim.transcript(0).size(), 1u);
    EXPECT_EQ(sim.transcript(1).size(), 1u);
    EXPECT_TRUE(sim.transcript(2).empty());  // never asked after module 1 failed

    // Selector 3 goes straight to module 2. The sum is 0x1032345; a status cut to 16 bits would
    // give 0x1022345 instead.
    sim.injectStatus(2, 0x80A, 0x12345);  // a 32-bit status is added as a 32-bit sum
    EXPECT_EQ(Send(d, 3), 0x1020000u + 0x12345u);
}

TEST(RequestService, SixteenBitStatus) {
    cardsim::Sim sim("[module]\nclass = 50\n");
    SimDevice d(sim);
    sim.injectStatus(0, 0x80A, 5);
    uint8_t reply[128];
    uint32_t length = 72;
    EXPECT_EQ(ZTCSM_ProcessingService_KV15(&d.session, kStatusQuery16.data(), 6, reply, &length,
                                           1000, SEL_FIRST),
              0x1020005u);
    // Restores the capacity, since the refused request may have changed the length.
    length = 72;
    // The same query now succeeds: the injected status was used up by the first one.
    EXPECT_EQ(ZTCSM_ProcessingService_KV15(&d.session, kStatusQuery16.data(), 6, reply, &length,
                                           1000, SEL_FIRST),
              0u);
    EXPECT_EQ(length, 72u);
}

TEST(RequestService, ShortOrLostRepliesAreFailedExchanges) {
    cardsim::Sim sim(Modules(1));
    SimDevice d(sim);
    // 7 is the longest reply that still fails and 8, tried below, the shortest that passes.
    for (uint32_t bytes : {0u, 4u, 7u}) {  // no room for the status word
        sim.injectTruncate(0, 0x80A, bytes);
        EXPECT_EQ(Send(d, SEL_FIRST), static_cast<uint32_t>(SDR_COMMFAIL)) << bytes;
    }
    uint32_t length = 0;
    sim.injectTruncate(0, 0x80A, 8);  // status alone is a whole reply to the channel
    EXPECT_EQ(Send(d, SEL_FIRST, &length), 0u);
    EXPECT_EQ(length, 8u);
    sim.injectDrop(0, 0x80A);
    EXPECT_EQ(Send(d, SEL_FIRST), static_cast<uint32_t>(SDR_COMMFAIL));
}

TEST(RequestService, AllModeGivesEachModuleTheWholeCapacity) {
    cardsim::Sim sim(Modules(2));
    SimDevice d(sim);
    // The length is both capacity and result. If the 8 bytes from module 0 were passed on as the
    // capacity for module 1, the final length could not be 144.
    sim.injectTruncate(0, 0x80A, 8);  // module 0 answers short, module 1 in full
    uint32_t length = 0;
    EXPECT_EQ(Send(d, SEL_ALL, &length), 0u);
    EXPECT_EQ(length, 144u);
}

// The replicated service on three modules with module 1 failing: with steps
// it stops there and undoes the modules before it, and module 1 too unless
// the card refused (or the steps ask for it all the same); without steps it
// goes on to module 2 and returns the first failure; a failed before step
// keeps the request from its module.
TEST(ReplicatedService, FailureOnTheSecondModule) {
    // Status is a refusal by the card, LostReply an exchange without a usable answer, and Before a
    // failure ahead of the exchange. They differ in whether module 1 got the request and whether
    // it is known to have refused it.
    enum class Fault { Status, LostReply, Before };
    struct Case {
        const char* what;
        Fault fault;
        bool withSteps;
        bool undoRefusing;
        uint32_t rc;
        std::vector<uint32_t> undone;  // in the order undone
        std::vector<size_t> requests;  // status queries each module received
    } cases[] = {
        {"refused", Fault::Status, true, false, 0x1020055u, {0}, {1, 1, 0}},
        {"refused, undo the refusing one", Fault::Status, true, true, 0x1020055u, {1, 0},
         {1, 1, 0}},
        {"reply lost", Fault::LostReply, true, false, SDR_COMMFAIL, {1, 0}, {1, 1, 0}},
        {"before step failed", Fault::Before, true, false, SDR_COMMFAIL, {0}, {1, 0, 0}},
        {"no steps: to every module", Fault::Status, false, false, 0x1020055u, {}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cardsim::Sim sim(Modules(3));
        SimDevice d(sim);
        if (c.fault == Fault::Status) sim.injectStatus(1, 0x80A, 0x55);
        // A reply of 0 bytes carries no status, so the service cannot know whether module 1
        // carried out the request; that is why this case expects module 1 to be undone as well.
        if (c.fault == Fault::LostReply) sim.injectTruncate(1, 0x80A, 0);
        std::vector<uint32_t> undone;
        ReplicaSteps steps;
        // Fails for module 1 only. Module 0 has been served by then and is undone, while module 1
        // has received nothing and is not, giving requests {1, 0, 0}.
        steps.before = [&](uint32_t m) -> uint32_t {
            return c.fault == Fault::Before && m == 1 ? SDR_COMMFAIL : SDR_OK;
        };
        // Records the calls in order; {1, 0} shows that undoing runs from the last module back to
        // the first.
        steps.undo = [&](uint32_t m) { undone.push_back(m); };
        steps.undoRefusing = c.undoRefusing;
        uint8_t reply[256];
        uint32_t length = 144;
        EXPECT_EQ(ReplicatedService(CardFamily::Word32, &d.session, kStatusQuery32.data(),
                                    static_cast<uint32_t>(kStatusQuery32.size()), reply, &length,
                                    1000, SEL_ALL, c.withSteps ? &steps : nullptr),
                  c.rc);
        EXPECT_EQ(undone, c.undone);
        std::vector<size_t> requests;
        // Counted before the closing request below, which would add a frame to each module.
        for (int m = 0; m < 3; ++m) requests.push_back(sim.transcript(m).size());
        EXPECT_EQ(requests, c.requests);
        // Every lock came back: a request to all modules goes through.
        EXPECT_EQ(Send(d, SEL_ALL, nullptr, 1000), 0u);
    }
}

// --- across processes ------------------------------------------------------

bool WaitForRequests(cardsim::Sim& sim, int module, size_t count) {
    // Polls up to 2000 times with 5 ms sleeps, so it gives up after roughly 10 seconds instead of
    // hanging the test.
    for (int i = 0; i < 2000; ++i) {
        if (sim.transcript(module).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(RequestServiceAcrossProcesses, HolderKilledInsideAnExchangeLeavesTheLockTakeable) {
    cardsim::Sim sim(Modules(1));
    // The delay keeps the child inside its exchange, lock held, until it is killed.
    sim.injectDelay(0, 0x80A, 60000);
    test::ChildProcess child([&] {
        SimDevice d(sim);
        // The mask keeps the code within what a process exit status can carry.
        return static_cast<int>(Send(d, SEL_FIRST) & 0x7F);  // stuck in the exchange
    });
    // Once the module has recorded the request, the child must hold the lock. Without this wait
    // the parent could get there first and its request would not time out.
    ASSERT_TRUE(WaitForRequests(sim, 0, 1));
    SimDevice d(sim, 200);
    EXPECT_EQ(Send(d, SEL_FIRST, nullptr, 200), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
    child.Kill();
    EXPECT_EQ(Send(d, SEL_FIRST, nullptr, 5000), 0u);
}

TEST(RequestServiceAcrossProcesses, TimedOutWaitSendsNothing) {
    cardsim::Sim sim(Modules(2));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    test::ChildProcess child([&] {
        SimDevice d(sim);
        uint32_t index = 0;
        // Takes the locks of both modules without sending a request, so the child adds no query to
        // the transcripts. It then pauses and keeps them until killed.
        const uint32_t rc = GetServiceObject(&d.session, &index, 1000, SEL_ALL);
        const char byte = rc == 0 ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1) return 3;
        ::pause();
        return 0;
    });
    char byte = 0;
    // Blocks until the child has reported, so the timeouts below are measured against locks
    // already held.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    SimDevice d(sim);
    // Drops what was recorded so far; the empty transcripts below then speak for the four
    // timed-out requests alone.
    sim.clearTranscript();
    // Any, first, second and, with 5 above the module count, all: none can succeed while both
    // locks are taken.
    for (uint32_t selector : {0u, 1u, 2u, 5u})
        EXPECT_EQ(Send(d, selector, nullptr, 100), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
    EXPECT_TRUE(sim.transcript(0).empty());
    EXPECT_TRUE(sim.transcript(1).empty());
    child.Kill();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(RequestServiceAcrossProcesses, SingleAndAllModuleRequestsNeverOverlap) {
    cardsim::Sim sim(Modules(3));
    // A delay on every command stretches each exchange, which makes an overlap likely to show if
    // the locks let one through.
    sim.injectDelay(0, cardsim::kAnyCommand, 1, cardsim::kEveryUse);
    sim.injectDelay(1, cardsim::kAnyCommand, 1, cardsim::kEveryUse);
    sim.injectDelay(2, cardsim::kAnyCommand, 1, cardsim::kEveryUse);
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    // Six processes compete: one takes any module, three name one module each, and two ask for all
    // three.
    for (uint32_t selector : {0u, 1u, 2u, 3u, 5u, 5u}) {
        children.push_back(std::make_unique<test::ChildProcess>([&sim, selector] {
            SimDevice d(sim);
            int failures = 0;
            // Adds 1 per failed request, at most 30, so the total fits in an exit status.
            for (int i = 0; i < 30; ++i) failures += Send(d, selector) != 0;
            return failures;
        }));
    }
    // Waits for every child before the counters are read, so no exchange is still running then.
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(sim.overlaps(m), 0u) << "module " << m;
        // Zero overlaps would mean nothing for a module that was never asked.
        EXPECT_FALSE(sim.transcript(m).empty());
    }
}

}  // namespace
}  // namespace ztkdm
