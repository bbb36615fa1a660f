// The context table under many threads (also run by the tsan preset): more
// acquirers than entries, so the table fills and empties; no handle is ever
// held twice, every context sees its own container, a full table is the
// only failure and stores no code. Meanwhile dead services are replaced
// under their handles (the probe refused with EACCES) while other threads
// write frames on them, and loads and unloads come and go. Creates of one
// name from many threads leave at most one container of it in each family,
// and a delete never frees a container a create named after its look-up.
#include <sys/sem.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "bp_context_fixture.h"
#include "platform/NamedLocks.h"
#include "services/ContainerFamily.h"

namespace bp::test {
namespace {

constexpr int kThreads = 24;
constexpr int kRounds = 40;
constexpr uint32_t kSentinel = 0x5EED;

TEST_F(BpContextTest, ManyThreadsShareTheTable) {
    std::atomic<bool> held[kContextCount] = {};
    std::atomic<int> acquired{0}, full{0}, wrong{0};
    std::atomic<bool> done{false};
    const auto handles = Handles();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool ecc = t % 2 == 1;
            for (int round = 0; round < kRounds; ++round) {
                DAS_SetError(kSentinel);
                uint32_t c = 0;
                if (!BP_AcquireContext(&c, "twin", ecc ? BP_ACQ_ECC : 0)) {
                    // The only failure: a full table, with no code of its own.
                    if (DAS_GetError() == kSentinel) {
                        ++full;
                    } else {
                        ++wrong;
                    }
                    std::this_thread::yield();
                    continue;
                }
                ++acquired;
                if (c == 0 || c >= kContextCount || held[c].exchange(true)) ++wrong;
                uint32_t container = 0, kp[2] = {};
                if (!ContextOf(c, &container, kp) || container != (ecc ? 13u : 3u) ||
                    kp[0] != AcsKeyHandle(container, 0))
                    ++wrong;
                if (c < kContextCount) held[c] = false;
                if (!BP_ReleaseContext(c)) ++wrong;
            }
        });
    }
    // Dead nodes now and then, replaced under the handles other threads use.
    std::thread killer([&] {
        while (!done) {
            fpgasim_inject(FPGASIM_PROBE, FPGASIM_WRITE_ERROR, EACCES, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Loads and unloads above the fixture's load never close anything.
    std::thread loader([&] {
        while (!done) {
            if (!BP_OnLoad() || !BP_OnUnload()) ++wrong;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& th : threads) th.join();
    done = true;
    killer.join();
    loader.join();
    fpgasim_clear_faults();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(acquired.load() + full.load(), kThreads * kRounds);
    EXPECT_GT(acquired.load(), 0);
    EXPECT_EQ(Handles(), handles);
    for (uint32_t i = 0; i < kContextCount; ++i) EXPECT_FALSE(ContextOf(i, nullptr, nullptr));
    // The table holds 19 again.
    std::vector<uint32_t> all;
    for (uint32_t i = 1; i < kContextCount; ++i) {
        uint32_t c = 0;
        ASSERT_TRUE(BP_AcquireContext(&c, "Default10", 0));
        all.push_back(c);
    }
    uint32_t c = 0;
    EXPECT_FALSE(BP_AcquireContext(&c, "Default10", 0));
    for (uint32_t h : all) EXPECT_TRUE(BP_ReleaseContext(h));
}

// Creates of one name from many threads, of both families at once: each
// hands back a container of its own family, and afterwards each family has
// at most one container of the name (each create wipes the one it finds and
// names one, under the lock).
TEST_F(BpContextTest, CreatesOfOneNameInBothFamiliesLeaveOneContainerEach) {
    constexpr int kCreators = 8;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kCreators; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 6; ++round) {
                const bool ecc = (t + round) % 2 == 1;
                const uint32_t flags = BP_ACQ_CREATE | (ecc ? BP_ACQ_ECC : 0);
                uint32_t c = 0, container = 0;
                if (!BP_AcquireContext(&c, "CONT=shared", flags) ||
                    !ContextOf(c, &container, nullptr) ||
                    (container - 1 >= kFirstEccContainer) != ecc || !BP_ReleaseContext(c))
                    ++wrong;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    int bearers[2] = {0, 0};
    for (unsigned c = 0; c < kContainerCount; ++c)
        bearers[c >= kFirstEccContainer] += CardName(c) == "shared";
    EXPECT_LE(bearers[0], 1);
    EXPECT_LE(bearers[1], 1);
    EXPECT_GE(bearers[0] + bearers[1], 1);
}

// The threads waiting for a named lock (System V semaphore), 0 while the
// lock's set does not exist yet.
int LockWaiters(const char* name) {
    const int id = ::semget(static_cast<key_t>(LockKey(name)), 0, 0);
    const int waiting = id < 0 ? 0 : ::semctl(id, 0, GETNCNT);
    return waiting < 0 ? 0 : waiting;
}

// A delete of "three" (container 3) held by the card at its last name read,
// after it has looked the name up and before it frees anything, while
// another thread creates "three": the creator waits for the container lock
// the delete holds from its look-up to its freeing, so the delete frees the
// old container and the creator's fresh one keeps its name. The hold is let
// go once the creator is done or waits for the lock; the creator tries
// again should its wait for the lock end first.
TEST_F(BpContextTest, DeleteHeldAfterItsLookUpLeavesTheCreatorsContainer) {
    ASSERT_EQ(fpgasim_inject_nth(0xA5, 4, FPGASIM_HOLD, 10000), 0);
    bool deleted = false;
    uint32_t deleter = 0;
    std::thread del([&] { deleted = BP_AcquireContext(&deleter, "CONT=three", BP_ACQ_DELETE); });
    EXPECT_EQ(fpgasim_wait_held(10000), 1);

    std::atomic<bool> done{false};
    bool created = false;
    uint32_t creator = 0;
    std::thread create([&] {
        for (int attempt = 0; attempt < 20 && !created; ++attempt) {
            DAS_SetError(kSentinel);
            created = BP_AcquireContext(&creator, "CONT=three", BP_ACQ_CREATE);
            if (!created && (DAS_GetError() & 0xFF000000u) == 0x28000000u) break;
        }
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && LockWaiters(kACSMutex) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(done || LockWaiters(kACSMutex) > 0);
    fpgasim_release();
    del.join();
    create.join();

    EXPECT_TRUE(deleted);
    ASSERT_TRUE(created) << std::hex << DAS_GetError();
    uint32_t container = 0;
    ASSERT_TRUE(ContextOf(creator, &container, nullptr));
    EXPECT_EQ(container, 4u);
    EXPECT_EQ(CardName(3), "three");
    EXPECT_FALSE(CardHasKey(3, 1));  // the old container's pair
    EXPECT_TRUE(BP_ReleaseContext(creator));
}

}  // namespace
}  // namespace bp::test
