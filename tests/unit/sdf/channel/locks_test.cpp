// The module locks: selectors, timeouts, all-module waits, and locks left by
// a process (or, on Windows, a thread) that ended while holding them.
#include <gtest/gtest.h>

#include <thread>

#include "lock_fixture.h"

#ifndef _WIN32
#include <unistd.h>

#include <memory>

#include "child_process.h"
#endif

namespace ztkdm {
namespace {

using test::LockedDevice;

TEST(ModuleLocks, SelectorsChooseTheLocks) {
    const struct {
        uint32_t modules, selector, index;
    } cases[] = {
        {1, 0, 0}, {1, 1, 0}, {1, 5, 0},  // one module: always lock 0
        {2, 1, 0}, {2, 2, 1}, {3, 3, 2},
        {2, 5, 0}, {2, 3, 0},             // above the count: all locks
    };
    for (const auto& c : cases) {
        LockedDevice d(c.modules);
        uint32_t index = 0;
        ASSERT_EQ(d.Take(c.selector, 1000, &index), static_cast<uint32_t>(SDR_OK));
        EXPECT_EQ(index, c.index) << c.modules << "/" << c.selector;
        const bool all = c.modules >= 2 && c.selector > c.modules;
        for (uint32_t m = 0; m < c.modules; ++m) {
            // A lock this thread holds is not free to a second taker.
            const bool held = all || m == index;
            std::thread other([&] { EXPECT_EQ(d.Free(m), !held) << m; });
            other.join();
        }
        EXPECT_EQ(d.Release(index, c.selector), static_cast<uint32_t>(SDR_OK));
        for (uint32_t m = 0; m < c.modules; ++m) EXPECT_TRUE(d.Free(m));
    }
}

TEST(ModuleLocks, AnyTakesAFreeModule) {
    LockedDevice d(3);
    ASSERT_EQ(d.Take(1, 0), static_cast<uint32_t>(SDR_OK));
    uint32_t index = 0;
    std::thread other([&] { EXPECT_EQ(d.Take(0, 1000, &index), static_cast<uint32_t>(SDR_OK)); });
    other.join();
    EXPECT_EQ(index, 1u);
    d.Release(1, 0);
    d.Release(0, 1);
}

TEST(ModuleLocks, AllModeReleasesEveryLockAndReportsTheFirstFailure) {
    LockedDevice d(3);
    ASSERT_EQ(d.Take(5, 1000), static_cast<uint32_t>(SDR_OK));
    void* middle = d.device.moduleMutex[1];
    d.device.moduleMutex[1] = nullptr;  // its release fails
    EXPECT_EQ(d.Release(0, 5), static_cast<uint32_t>(SDR_UNKNOWERR));
    d.device.moduleMutex[1] = middle;
    std::thread other([&] {
        EXPECT_TRUE(d.Free(0));
        EXPECT_TRUE(d.Free(2));
    });
    other.join();
    d.Release(1, 2);
}

#ifndef _WIN32

// A child process that takes the locks of a selector, says so on a pipe and
// then waits to be killed (or, with holdMs, releases after that long); null
// when it could not take them (the guard has killed it by then).
std::unique_ptr<test::ChildProcess> SpawnHolder(uint32_t modules, uint32_t selector,
                                                int holdMs = -1) {
    int ready[2];
    if (::pipe(ready) != 0) return nullptr;
    auto child = std::make_unique<test::ChildProcess>([&] {
        ::close(ready[0]);
        LockedDevice d(modules);
        const uint32_t rc = d.Take(selector, 10000);
        const char byte = rc == SDR_OK ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1) return 3;
        if (holdMs < 0) ::pause();
        ::usleep(static_cast<useconds_t>(holdMs) * 1000);
        return d.Release(0, selector) == SDR_OK ? 0 : 2;
    });
    ::close(ready[1]);
    char byte = 0;
    const bool ok = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
    return ok ? std::move(child) : nullptr;
}

TEST(ModuleLocksAcrossProcesses, HeldLockTimesOutAndDeadHoldersLockComesBack) {
    const auto holder = SpawnHolder(2, 2);
    ASSERT_NE(holder, nullptr);
    LockedDevice d(2);
    EXPECT_EQ(d.Take(2, 100), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
    EXPECT_EQ(d.Take(5, 100), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
    EXPECT_TRUE(d.Free(0));

    holder->Kill();
    EXPECT_EQ(d.Take(2, 1000), static_cast<uint32_t>(SDR_OK));
    EXPECT_EQ(d.Release(1, 2), static_cast<uint32_t>(SDR_OK));
}

TEST(ModuleLocksAcrossProcesses, AllModuleWaitHoldsNothingWhileItWaits) {
    // A holds module 1; B waits for all modules; this process still gets
    // module 0 at once, and B gets everything once A goes.
    const auto a = SpawnHolder(2, 2);
    ASSERT_NE(a, nullptr);
    test::ChildProcess b([] {
        LockedDevice d(2);
        const uint32_t rc = d.Take(5, 20000);
        return rc == SDR_OK && d.Release(0, 5) == SDR_OK ? 0 : 1;
    });
    ::usleep(100 * 1000);  // let B enter its wait (the checks hold either way)
    {
        LockedDevice d(2);
        EXPECT_EQ(d.Take(1, 0), static_cast<uint32_t>(SDR_OK));
        EXPECT_EQ(d.Release(0, 1), static_cast<uint32_t>(SDR_OK));
    }
    a->Kill();
    EXPECT_EQ(b.Wait(), 0);
}

TEST(ModuleLocksAcrossProcesses, AnyWaitsUntilAModuleIsReleased) {
    const auto holder = SpawnHolder(1, 1, 200);
    ASSERT_NE(holder, nullptr);
    LockedDevice d(1);
    EXPECT_EQ(d.Take(0, 10000), static_cast<uint32_t>(SDR_OK));
    EXPECT_EQ(d.Release(0, 0), static_cast<uint32_t>(SDR_OK));
    EXPECT_EQ(holder->Wait(), 0);
}

#else

TEST(ModuleLocksWindows, NamedMutexTimeoutAndAbandoned) {
    LockedDevice d(2);
    // A thread takes module 1 and ends without releasing it.
    std::thread holder([&] { EXPECT_EQ(d.Take(2, 0), static_cast<uint32_t>(SDR_OK)); });
    holder.join();
    // Abandoned counts as taken by the next waiter.
    uint32_t index = 9;
    std::thread waiter([&] {
        EXPECT_EQ(d.Take(2, 1000, &index), static_cast<uint32_t>(SDR_OK));
        // Held now by this thread: others time out.
        std::thread third([&] {
            EXPECT_EQ(d.Take(2, 50), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT));
        });
        third.join();
        EXPECT_EQ(d.Release(1, 2), static_cast<uint32_t>(SDR_OK));
    });
    waiter.join();
    EXPECT_EQ(index, 1u);
    // Another context opens the same named mutexes.
    LockedDevice other(2);
    EXPECT_EQ(other.Take(5, 1000), static_cast<uint32_t>(SDR_OK));
    std::thread blocked([&] { EXPECT_EQ(d.Take(1, 50), static_cast<uint32_t>(SDR_LIB_WAITTIMEOUT)); });
    blocked.join();
    EXPECT_EQ(other.Release(0, 5), static_cast<uint32_t>(SDR_OK));
}

#endif

}  // namespace
}  // namespace ztkdm
