// The named locks on Windows: a mutex of the lock's name in the session
// namespace, a wait of at most 1000 ms, an abandoned mutex taken by the next
// waiter, and the error store (the last error) left as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/TableLock.h"

namespace bp::test {
namespace {

constexpr DWORD kStoredError = 0x28AA0001;

// A name of this process's own, so parallel test programs never meet.
std::string LockName(const char* what) {
    return std::string("BPTest") + what + "Mutex-" + std::to_string(GetCurrentProcessId());
}

// Whether another thread can take the mutex of the name at once (and gives
// it back).
bool FreeForAnotherThread(const std::string& name) {
    bool taken = false;
    std::thread other([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        if (m == nullptr) return;
        const DWORD r = WaitForSingleObject(m, 0);
        taken = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        if (taken) ReleaseMutex(m);
        CloseHandle(m);
    });
    other.join();
    return taken;
}

TEST(TableLockWin32, TakesAFreeLockAndGivesItBack) {
    const std::string name = LockName("Free");
    SetLastError(kStoredError);
    {
        const TableLock lock(name.c_str());
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(GetLastError(), kStoredError);
        EXPECT_FALSE(FreeForAnotherThread(name));
        SetLastError(kStoredError + 1);  // the guarded work's error
    }
    EXPECT_EQ(GetLastError(), kStoredError + 1);
    EXPECT_TRUE(FreeForAnotherThread(name));
}

// Held elsewhere for the whole wait: not taken, the error store unchanged,
// and the holder keeps the mutex.
TEST(TableLockWin32, LockHeldElsewhereFailsAfterTheWait) {
    const std::string name = LockName("Held");
    HANDLE holderTook = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(holderTook, nullptr);
    ASSERT_NE(release, nullptr);
    std::thread holder([&] {
        HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
        SetEvent(holderTook);
        WaitForSingleObject(release, 10000);
        if (m != nullptr) {
            ReleaseMutex(m);
            CloseHandle(m);
        }
    });
    ASSERT_EQ(WaitForSingleObject(holderTook, 10000), WAIT_OBJECT_0);
    SetLastError(kStoredError);
    {
        const TableLock lock(name.c_str());
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(GetLastError(), kStoredError);
    }
    EXPECT_EQ(GetLastError(), kStoredError);
    SetEvent(release);
    holder.join();
    EXPECT_TRUE(FreeForAnotherThread(name));
    CloseHandle(holderTook);
    CloseHandle(release);
}

// A holder that ended without giving the mutex back abandons it: the next
// waiter takes it and releases it as usual.
TEST(TableLockWin32, AbandonedLockIsTakenAndReleased) {
    const std::string name = LockName("Abandoned");
    HANDLE kept = CreateMutexA(nullptr, FALSE, name.c_str());  // keeps the mutex in existence
    ASSERT_NE(kept, nullptr);
    std::thread holder([&] {
        HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
        if (m != nullptr) CloseHandle(m);  // ends holding it
    });
    holder.join();
    {
        const TableLock lock(name.c_str());
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(FreeForAnotherThread(name));
    }
    EXPECT_TRUE(FreeForAnotherThread(name));
    CloseHandle(kept);
}

}  // namespace
}  // namespace bp::test
