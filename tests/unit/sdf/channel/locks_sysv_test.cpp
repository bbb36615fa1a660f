// The System V module locks: a set left half made by a creator that died, a
// set of another shape or of an older build's counting, racing initialisers,
// the any-module wait (distinct locks, blocking without spinning, waiters
// of different groups, lock objects in another order), locks and waits
// of killed processes, and processes with devices of different module
// counts sharing the locks.
// Runs in an IPC namespace of its own; each test starts without a set.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "channel/locks.h"
#include "child_process.h"
#include "lock_fixture.h"

namespace ztkdm {
namespace {

using test::LockedDevice;

constexpr key_t kKey = 0x7A746370;
constexpr int kSetSize = 8;  // 4 locks, the guard, counters of 2, 3 and 4 modules
constexpr int kGuard = 4;
// Every value of an initialised set with nothing held or awaited: counter n
// holds the n free locks of its group.
const std::vector<int> kIdle = {1, 1, 1, 1, 2, 2, 3, 4};

union SemArgument {
    int value;
    semid_ds* status;
    unsigned short* values;
};

void RemoveSet() {
    const int id = ::semget(kKey, 0, 0);
    if (id >= 0) ::semctl(id, 0, IPC_RMID);
}

// Sets every value of a fresh set with one semop, as an initialiser does.
bool Raise(int id, const std::vector<int>& values) {
    std::vector<sembuf> ops;
    for (size_t s = 0; s < values.size(); ++s)
        if (values[s] != 0)
            ops.push_back({static_cast<unsigned short>(s), static_cast<short>(values[s]), 0});
    return ::semop(id, ops.data(), ops.size()) == 0;
}

std::vector<int> SetValues() {
    const int id = ::semget(kKey, 0, 0);
    if (id < 0) return {};
    semid_ds status{};
    SemArgument arg{};
    arg.status = &status;
    if (::semctl(id, 0, IPC_STAT, arg) != 0) return {};
    std::vector<unsigned short> raw(status.sem_nsems);
    arg.values = raw.data();
    if (::semctl(id, 0, GETALL, arg) != 0) return {};
    return {raw.begin(), raw.end()};
}

// Forked children, killed and reaped when the test ends however it ends
// (each a ChildProcess, with its own watchdog).
struct Children {
    // Runs body in a child that exits with its result (or dies after 20 s).
    pid_t Spawn(const std::function<int()>& body) {
        auto child = std::make_unique<test::ChildProcess>(body, 20);
        const pid_t pid = child->pid();
        if (child->started()) running.push_back(std::move(child));
        return pid;
    }
    int Reap(pid_t pid) {
        for (auto it = running.begin(); it != running.end(); ++it) {
            if ((*it)->pid() != pid) continue;
            const int status = (*it)->Wait();
            running.erase(it);
            return status;
        }
        return -1;
    }
    void Kill(pid_t pid) {
        std::erase_if(running, [pid](const auto& child) {
            if (child->pid() != pid) return false;
            child->Kill();
            return true;
        });
    }
    std::vector<std::unique_ptr<test::ChildProcess>> running;
};

// A child that takes the locks of a selector on a device of `modules`,
// reports the index on a pipe and is then killed by the test.
pid_t SpawnHolder(Children& children, uint32_t modules, uint32_t selector, uint32_t* index) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = children.Spawn([&] {
        LockedDevice d(modules);
        uint32_t k = 0;
        const uint32_t rc = d.Take(selector, 2000, &k);
        const char byte = rc == SDR_OK ? static_cast<char>('0' + k) : 'n';
        if (::write(pipeFds[1], &byte, 1) != 1) return 3;
        ::pause();
        return 0;
    });
    ::close(pipeFds[1]);
    char byte = 'n';
    const bool ok = ::read(pipeFds[0], &byte, 1) == 1 && byte != 'n';
    ::close(pipeFds[0]);
    if (index != nullptr) *index = static_cast<uint32_t>(byte - '0');
    return ok ? pid : -1;
}

class SysVLocks : public ::testing::Test {
protected:
    void SetUp() override { RemoveSet(); }
    void TearDown() override { RemoveSet(); }
    Children children;
};

// --- the set -----------------------------------------------------------------

TEST_F(SysVLocks, SetLeftUninitialisedByADeadCreatorIsRepairedByTheNextOpener) {
    // The creator makes the set as the library does and dies before its
    // initialising semop: every value is 0.
    const pid_t creator = children.Spawn(
        [] { return ::semget(kKey, kSetSize, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1; });
    ASSERT_EQ(children.Reap(creator), 0);
    ASSERT_EQ(SetValues(), std::vector<int>(kSetSize, 0));

    LockedDevice d(2);
    EXPECT_EQ(SetValues(), kIdle);
    ASSERT_EQ(d.Take(SEL_FIRST, 1000), static_cast<uint32_t>(SDR_OK));
    std::thread other([&] {
        LockedDevice e(2);
        EXPECT_EQ(e.Take(SEL_FIRST, 100), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
        uint32_t index = 9;
        EXPECT_EQ(e.Take(SEL_ANY, 1000, &index), static_cast<uint32_t>(SDR_OK));
        EXPECT_EQ(index, 1u);
        e.Release(index, SEL_ANY);
    });
    other.join();
    d.Release(0, SEL_FIRST);
    EXPECT_EQ(SetValues(), kIdle);
}

TEST_F(SysVLocks, RacingInitialisersRaiseEveryValueOnce) {
    for (int round = 0; round < 20; ++round) {
        RemoveSet();
        ASSERT_GE(::semget(kKey, kSetSize, IPC_CREAT | IPC_EXCL | 0666), 0);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> openers;
        for (int i = 0; i < 6; ++i) {
            openers.push_back(children.Spawn([&] {
                ::close(go[1]);
                char byte;
                if (::read(go[0], &byte, 1) != 0) return 4;  // released when the pipe closes
                void* locks[4] = {};
                uint32_t error = 0;
                const char* step = "";
                if (!LocksCreate(locks, 4, &error, &step)) return 1;
                for (void* l : locks) LockClose(l);
                return 0;
            }));
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t pid : openers) EXPECT_EQ(children.Reap(pid), 0) << "round " << round;
        ASSERT_EQ(SetValues(), kIdle) << "round " << round;
    }
}

TEST_F(SysVLocks, SetOfAnotherShapeIsRefused) {
    for (int size : {4, 5, 9}) {  // an older build's four locks among them
        RemoveSet();
        const int id = ::semget(kKey, size, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(id, 0);
        void* locks[4] = {};
        uint32_t error = 0;
        const char* step = "";
        EXPECT_FALSE(LocksCreate(locks, 2, &error, &step)) << size;
        EXPECT_EQ(error, static_cast<uint32_t>(EINVAL)) << size;
        EXPECT_NE(std::strstr(step, "0x7A746370"), nullptr) << step;
        EXPECT_EQ(locks[0], nullptr);
        // Refused, not used: nothing was written to it.
        EXPECT_EQ(SetValues(), std::vector<int>(static_cast<size_t>(size), 0)) << size;
    }
}

TEST_F(SysVLocks, SetOfAnOlderBuildsCountingIsRefusedUntouched) {
    // The older build marked its sets with guard 1 and counted a spare
    // promise above the free locks; a guard this build does not know is
    // refused alike.
    const std::vector<int> sets[] = {
        {1, 1, 1, 1, 1, 3, 4, 5},  // idle, as the older build leaves it
        {0, 1, 0, 0, 1, 2, 2, 3},  // the older build holding locks 0 and 2
        {1, 1, 1, 1, 3, 2, 3, 4},  // a guard this build does not know
    };
    for (const auto& values : sets) {
        RemoveSet();
        const int id = ::semget(kKey, kSetSize, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(Raise(id, values));
        for (uint32_t modules : {1u, 4u}) {
            void* locks[4] = {};
            uint32_t error = 0;
            const char* step = "";
            EXPECT_FALSE(LocksCreate(locks, modules, &error, &step)) << values[kGuard];
            EXPECT_EQ(error, static_cast<uint32_t>(EINVAL));
            EXPECT_NE(std::strstr(step, "0x7A746370"), nullptr) << step;
            EXPECT_NE(std::strstr(step, "older build"), nullptr) << step;
            EXPECT_EQ(locks[0], nullptr);
        }
        EXPECT_EQ(SetValues(), values);
    }
    // Once removed, the next opener makes a set of this build.
    RemoveSet();
    LockedDevice d(2);
    EXPECT_EQ(SetValues(), kIdle);
}

// --- any free module ---------------------------------------------------------

TEST_F(SysVLocks, AnyHandsOutDistinctLocksThenBlocksUntilARelease) {
    for (uint32_t n : {2u, 4u}) {
        LockedDevice d(n);
        std::vector<uint32_t> got(n, 99);
        std::vector<std::thread> takers;
        for (uint32_t t = 0; t < n; ++t)
            takers.emplace_back([&, t] {
                EXPECT_EQ(d.Take(SEL_ANY, 2000, &got[t]), static_cast<uint32_t>(SDR_OK));
            });
        for (auto& th : takers) th.join();
        std::set<uint32_t> distinct(got.begin(), got.end());
        EXPECT_EQ(distinct.size(), n) << n << " modules";
        EXPECT_LT(*distinct.rbegin(), n);

        EXPECT_EQ(d.Take(SEL_ANY, 100), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT)) << n;
        // A waiter gets the lock released while it waits: the last one.
        const uint32_t freed = n - 1;
        uint32_t index = 99;
        std::thread waiter([&] {
            EXPECT_EQ(d.Take(SEL_ANY, 2000, &index), static_cast<uint32_t>(SDR_OK));
        });
        ::usleep(50 * 1000);
        EXPECT_EQ(d.Release(freed, SEL_ANY), static_cast<uint32_t>(SDR_OK));
        waiter.join();
        EXPECT_EQ(index, freed) << n << " modules";
        for (uint32_t m = 0; m < n; ++m) d.Release(m, SEL_ANY);
        EXPECT_EQ(SetValues(), kIdle) << n << " modules";
    }
}

double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST_F(SysVLocks, WaitersOfEveryGroupSleepUntilTheirTimeout) {
    // Every lock is held: any-module waiters of each group, a one-module
    // device and an all-module request all wait in the kernel, spending
    // next to no processor time, and leave nothing behind when they give up.
    LockedDevice holder(4);
    for (uint32_t m = 0; m < 4; ++m)
        ASSERT_EQ(holder.Take(m + 1, 0), static_cast<uint32_t>(SDR_OK));
    const struct {
        uint32_t modules, selector;
    } waiters[] = {
        {2, SEL_ANY}, {3, SEL_ANY}, {4, SEL_ANY}, {4, SEL_ANY}, {1, SEL_ANY}, {2, SEL_ALL},
    };
    constexpr uint32_t kWaitMs = 400;
    std::vector<std::thread> pool;
    for (const auto& w : waiters)
        pool.emplace_back([w] {
            LockedDevice d(w.modules);
            const double cpuStart = ThreadCpuMs();
            EXPECT_EQ(d.Take(w.selector, kWaitMs), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT))
                << w.modules << "/" << w.selector;
            // A waiter that polls spends about the whole wait on the processor.
            EXPECT_LT(ThreadCpuMs() - cpuStart, kWaitMs * 0.25) << w.modules << "/" << w.selector;
        });
    for (auto& th : pool) th.join();
    EXPECT_EQ(SetValues(), (std::vector<int>{0, 0, 0, 0, 2, 0, 0, 0}));
    for (uint32_t m = 0; m < 4; ++m) holder.Release(m, m + 1);
    EXPECT_EQ(SetValues(), kIdle);
}

TEST_F(SysVLocks, WaitersOfDifferentGroupsGetOnlyLocksOfTheirOwn) {
    // Every lock held; a device of four modules and one of two wait for any.
    // A lock only the larger group has goes to its waiter while the smaller
    // one waits on; a lock both groups have goes to the one still waiting.
    LockedDevice holder(4);
    for (uint32_t m = 0; m < 4; ++m)
        ASSERT_EQ(holder.Take(m + 1, 0), static_cast<uint32_t>(SDR_OK));
    std::atomic<uint32_t> large{9}, small{9};
    const auto waiter = [](uint32_t modules, std::atomic<uint32_t>* got) {
        return std::thread([modules, got] {
            LockedDevice d(modules);
            uint32_t index = 9;
            EXPECT_EQ(d.Take(SEL_ANY, 2000, &index), static_cast<uint32_t>(SDR_OK)) << modules;
            got->store(index);
            d.Release(index, SEL_ANY);
        });
    };
    std::thread four = waiter(4, &large);
    std::thread two = waiter(2, &small);
    ::usleep(50 * 1000);  // both waiting (the checks hold either way)
    holder.Release(2, 3);
    four.join();
    EXPECT_EQ(large.load(), 2u);
    EXPECT_EQ(small.load(), 9u);
    holder.Release(1, 2);
    two.join();
    EXPECT_EQ(small.load(), 1u);
    holder.Release(0, 1);
    holder.Release(3, 4);
    EXPECT_EQ(SetValues(), kIdle);
}

TEST_F(SysVLocks, AnyReportsThePositionOfLockObjectsInAnotherOrder) {
    // The lock of the physical module follows it: position 0 holds the
    // object of lock 3 and so on.
    LockedDevice d(4);
    void* reversed[4];
    for (int p = 0; p < 4; ++p) reversed[p] = d.device.moduleMutex[3 - p];
    uint32_t acquired = 99, detail = 0;
    ASSERT_EQ(LocksWait(reversed, 4, LockWait::One, 3, 1000, &acquired, &detail),
              WaitResult::Acquired);  // lock 0
    ASSERT_EQ(LocksWait(reversed, 4, LockWait::One, 1, 1000, &acquired, &detail),
              WaitResult::Acquired);  // lock 2
    // Free: locks 1 and 3, at positions 2 and 0; the lower lock first.
    ASSERT_EQ(LocksWait(reversed, 4, LockWait::Any, 0, 1000, &acquired, &detail),
              WaitResult::Acquired);
    EXPECT_EQ(acquired, 2u);
    ASSERT_EQ(LocksWait(reversed, 4, LockWait::Any, 0, 1000, &acquired, &detail),
              WaitResult::Acquired);
    EXPECT_EQ(acquired, 0u);
    EXPECT_EQ(LocksWait(reversed, 4, LockWait::Any, 0, 100, &acquired, &detail),
              WaitResult::Timeout);
    uint32_t error = 0;
    for (void* l : reversed) EXPECT_TRUE(LockRelease(l, &error));
    EXPECT_EQ(SetValues(), kIdle);

    // Objects that are not locks 0..n-1 of one set are refused.
    void* twice[2] = {d.device.moduleMutex[0], d.device.moduleMutex[0]};
    void* gap[2] = {d.device.moduleMutex[0], d.device.moduleMutex[2]};
    for (void** locks : {twice, gap}) {
        EXPECT_EQ(LocksWait(locks, 2, LockWait::Any, 0, 100, &acquired, &detail),
                  WaitResult::Failed);
        EXPECT_EQ(detail, static_cast<uint32_t>(EINVAL));
    }
    EXPECT_EQ(SetValues(), kIdle);
}

TEST_F(SysVLocks, KilledHoldersAndWaitersGiveEverythingBack) {
    LockedDevice d(2);
    uint32_t first = 9, second = 9;
    const pid_t a = SpawnHolder(children, 2, SEL_ANY, &first);
    const pid_t b = SpawnHolder(children, 2, SEL_ANY, &second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(first, second);
    // A third process waits for any module and is killed while it waits.
    const pid_t waiter = children.Spawn([] {
        LockedDevice w(2);
        return w.Take(SEL_ANY, 10000) == SDR_OK ? 0 : 1;
    });
    ::usleep(100 * 1000);
    children.Kill(waiter);
    EXPECT_EQ(d.Take(SEL_ANY, 100), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));

    children.Kill(a);
    uint32_t index = 9;
    EXPECT_EQ(d.Take(SEL_ANY, 2000, &index), static_cast<uint32_t>(SDR_OK));
    EXPECT_EQ(index, first);
    d.Release(index, SEL_ANY);
    children.Kill(b);
    EXPECT_EQ(SetValues(), kIdle);
    EXPECT_EQ(d.Take(SEL_ALL, 2000), static_cast<uint32_t>(SDR_OK));
    d.Release(0, SEL_ALL);
}

TEST_F(SysVLocks, ProcessesWithDevicesOfDifferentModuleCountsNeverShareALock) {
    // Each taker is a process of two threads, each with its own device of
    // the taker's module count; every thread marks the locks it holds in
    // memory shared by all, and a mark already there is a lock given to two
    // holders. Every take must succeed within its timeout.
    struct Marks {
        std::atomic<int> holders[4];
        std::atomic<int> doubled;
    };
    void* shared = ::mmap(nullptr, sizeof(Marks), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* marks = new (shared) Marks{};
    const struct {
        uint32_t modules, selector;
    } takers[] = {
        {1, SEL_ANY}, {1, SEL_FIRST}, {2, SEL_ANY}, {2, SEL_ANY}, {3, SEL_ANY},
        {4, SEL_ANY}, {4, SEL_ANY},   {4, 2},       {3, SEL_ALL},
    };
    std::vector<pid_t> pids;
    for (const auto& t : takers) {
        pids.push_back(children.Spawn([marks, t] {
            std::atomic<int> failed{0};
            const auto run = [&] {
                LockedDevice d(t.modules);
                for (int i = 0; i < 300; ++i) {
                    uint32_t index = 0;
                    if (d.Take(t.selector, 5000, &index) != SDR_OK) {
                        failed = 1;
                        return;
                    }
                    const bool all = t.modules >= 2 && t.selector > t.modules;
                    const uint32_t from = all ? 0 : index, to = all ? t.modules : index + 1;
                    for (uint32_t m = from; m < to; ++m)
                        if (marks->holders[m].fetch_add(1) != 0) marks->doubled.fetch_add(1);
                    std::this_thread::yield();
                    for (uint32_t m = from; m < to; ++m) marks->holders[m].fetch_sub(1);
                    if (d.Release(index, t.selector) != SDR_OK) {
                        failed = 2;
                        return;
                    }
                }
            };
            std::thread second(run);
            run();
            second.join();
            return failed.load();
        }));
    }
    for (size_t i = 0; i < pids.size(); ++i)
        EXPECT_EQ(children.Reap(pids[i]), 0)
            << takers[i].modules << "/" << takers[i].selector << " (1: a take timed out)";
    EXPECT_EQ(marks->doubled.load(), 0);
    EXPECT_EQ(SetValues(), kIdle);
    ::munmap(shared, sizeof(Marks));
}

}  // namespace
}  // namespace ztkdm
