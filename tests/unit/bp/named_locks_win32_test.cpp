// The provider's named locks on Windows, under their own names and across
// processes: a lock held by another process fails the wait after its bound
// with the error store unchanged; a holder that is killed leaves the lock to
// the next waiter, which takes it and gives it back; another kind of object
// under a lock's name fails the guarded operation; taking a lock whose mutex
// already exists leaves the last error as it was.
//
// The other process is this program again, started with kHoldFlag: it takes
// the named mutex, says so through an event, and gives it back and ends when
// told to or after kHolderBoundMs, whichever comes first.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "platform/NamedLocks.h"
#include "platform/TableLock.h"
#include "services/BXS.h"

namespace bp::test {
namespace {

constexpr DWORD kStoredError = 0x28AA0002;
constexpr char kHoldFlag[] = "--hold-named-lock";
constexpr DWORD kHolderBoundMs = 15000;  // a holder never outlives this
constexpr DWORD kStepMs = 10000;         // the longest wait for the other side

// ---- The holder (the child process) ----------------------------------------

// argv: program, kHoldFlag, lock name, "ready" event name, "release" event
// name. Exit code 0 when the mutex was taken and given back.
int HoldLock(const char* lockName, const char* readyName, const char* releaseName) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, releaseName);
    if (ready == nullptr || release == nullptr) return 2;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, lockName);
    if (mutex == nullptr) return 3;
    const DWORD took = WaitForSingleObject(mutex, kStepMs);
    if (took != WAIT_OBJECT_0 && took != WAIT_ABANDONED) return 4;
    SetEvent(ready);
    WaitForSingleObject(release, kHolderBoundMs);
    return ReleaseMutex(mutex) ? 0 : 5;
}

// Runs before main when this program was started as a holder.
[[maybe_unused]] const bool kRanAsHolder = [] {
    if (__argc == 5 && std::strcmp(__argv[1], kHoldFlag) == 0)
        ExitProcess(static_cast<UINT>(HoldLock(__argv[2], __argv[3], __argv[4])));
    return false;
}();

// ---- The parent's side -----------------------------------------------------

std::string OwnName(const char* what) {
    return std::string("BPTestNamedLocks") + what + "-" + std::to_string(GetCurrentProcessId());
}

// A holder process of one lock. It is ended (killed, if it is still there)
// and waited for when the object goes, so no test leaves one behind.
class Holder {
public:
    explicit Holder(const char* lockName)
        : ready_(CreateEventA(nullptr, TRUE, FALSE, OwnName("Ready").c_str())),
          release_(CreateEventA(nullptr, TRUE, FALSE, OwnName("Release").c_str())) {
        char program[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
        if (ready_ == nullptr || release_ == nullptr || length == 0 || length >= sizeof program)
            return;
        std::string command = std::string("\"") + program + "\" " + kHoldFlag + " " + lockName +
                              " " + OwnName("Ready") + " " + OwnName("Release");
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process_)) {
            CloseHandle(process_.hThread);
            process_.hThread = nullptr;
        }
    }
    ~Holder() {
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process_.hProcess, 9);
            WaitForSingleObject(process_.hProcess, kStepMs);
            CloseHandle(process_.hProcess);
        }
        if (ready_ != nullptr) CloseHandle(ready_);
        if (release_ != nullptr) CloseHandle(release_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Whether the holder runs and has taken its lock.
    bool Holds() const {
        if (process_.hProcess == nullptr) return false;
        HANDLE either[] = {ready_, process_.hProcess};
        return WaitForMultipleObjects(2, either, FALSE, kStepMs) == WAIT_OBJECT_0;
    }
    // Tells the holder to give its lock back and end; its exit code.
    DWORD ReleaseAndEnd() {
        SetEvent(release_);
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process_.hProcess, kStepMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }
    // Kills the holder while it holds its lock.
    bool Kill() {
        return TerminateProcess(process_.hProcess, 9) &&
               WaitForSingleObject(process_.hProcess, kStepMs) == WAIT_OBJECT_0;
    }

private:
    HANDLE ready_;
    HANDLE release_;
    PROCESS_INFORMATION process_{};
};

// What a wait of another thread on the named mutex gives at once (the mutex
// given back when it was taken); WAIT_FAILED when the mutex cannot be opened.
DWORD WaitOfAnotherThread(const char* name) {
    DWORD result = WAIT_FAILED;
    std::thread other([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, name);
        if (m == nullptr) return;
        result = WaitForSingleObject(m, 0);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(m);
        CloseHandle(m);
    });
    other.join();
    return result;
}

TEST(NamedLocksWin32, HeldByAnotherProcessTheWaitFailsAfterItsBound) {
    Holder holder(kBPMutex);
    ASSERT_TRUE(holder.Holds());
    SetLastError(kStoredError);
    const ULONGLONG start = GetTickCount64();
    {
        const TableLock lock(kBPMutex);
        const ULONGLONG waited = GetTickCount64() - start;
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(GetLastError(), kStoredError);
        // The wait runs to its bound (the tick's granularity allowed for),
        // and not much past it.
        EXPECT_GE(waited, static_cast<ULONGLONG>(TableLock::kWaitMs) - 50);
        EXPECT_LT(waited, static_cast<ULONGLONG>(TableLock::kWaitMs) + 4000);
    }
    EXPECT_EQ(GetLastError(), kStoredError);
    // The holder kept the mutex throughout and gives it back as usual.
    EXPECT_EQ(holder.ReleaseAndEnd(), 0u);
    {
        const TableLock lock(kBPMutex);
        EXPECT_TRUE(lock.held());
    }
    EXPECT_EQ(WaitOfAnotherThread(kBPMutex), WAIT_OBJECT_0);
}

TEST(NamedLocksWin32, KilledHolderLeavesTheLockToTheNextWaiter) {
    // A mutex of the name kept open here outlives the holder, so its death
    // abandons the mutex rather than removing it.
    HANDLE kept = CreateMutexA(nullptr, FALSE, kBPMutex);
    ASSERT_NE(kept, nullptr);
    const auto killHolder = [] {
        Holder holder(kBPMutex);
        return holder.Holds() && holder.Kill();
    };
    // A killed holder abandons the mutex: a plain wait says so.
    ASSERT_TRUE(killHolder());
    EXPECT_EQ(WaitOfAnotherThread(kBPMutex), static_cast<DWORD>(WAIT_ABANDONED));

    ASSERT_TRUE(killHolder());
    SetLastError(kStoredError);
    {
        const TableLock lock(kBPMutex);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(GetLastError(), kStoredError);
        // Taken by this thread: another one cannot have it meanwhile.
        EXPECT_EQ(WaitOfAnotherThread(kBPMutex), static_cast<DWORD>(WAIT_TIMEOUT));
        SetLastError(kStoredError + 1);  // the guarded work's error
    }
    EXPECT_EQ(GetLastError(), kStoredError + 1);
    // Given back, not abandoned once more: the next wait takes it plainly.
    EXPECT_EQ(WaitOfAnotherThread(kBPMutex), WAIT_OBJECT_0);
    CloseHandle(kept);
}

// An event under "BXSMutex": the mutex cannot be created or opened, so the
// host key store's operations fail without writing anything; once the event
// is gone they work again.
TEST(NamedLocksWin32, ObjectOfAnotherKindUnderTheNameFailsTheGuardedOperation) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, kBXSMutex);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetLastError(kStoredError);
    {
        const TableLock lock(kBXSMutex);
        EXPECT_FALSE(lock.held());
    }
    EXPECT_EQ(GetLastError(), kStoredError);
    uint32_t key = 0xA5A5A5A5;
    EXPECT_FALSE(BXS_Init());
    EXPECT_FALSE(BXS_GenKey(0, 0, &key));
    EXPECT_EQ(key, 0xA5A5A5A5u);
    EXPECT_EQ(GetLastError(), kStoredError);
    CloseHandle(event);

    ASSERT_TRUE(BXS_GenKey(0, 0, &key));
    EXPECT_NE(key, 0xA5A5A5A5u);
    EXPECT_TRUE(BXS_DestroyKey(0, key));
}

// Each of the provider's eight locks, its mutex already open here: taking it
// opens the existing mutex, which sets ERROR_ALREADY_EXISTS on its own, and
// that must not come out; nor may giving it back change the error store.
TEST(NamedLocksWin32, TakingAnExistingMutexLeavesTheLastErrorAlone) {
    static_assert(std::size(kNamedLocks) == 8);
    for (const NamedLockName& lockName : kNamedLocks) {
        const char* const name = lockName.name;
        SCOPED_TRACE(name);
        HANDLE existing = CreateMutexA(nullptr, FALSE, name);
        ASSERT_NE(existing, nullptr);
        // Opening it once more reports that it exists.
        HANDLE again = CreateMutexA(nullptr, FALSE, name);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        CloseHandle(again);

        SetLastError(kStoredError);
        {
            const TableLock lock(name);
            EXPECT_TRUE(lock.held());
            EXPECT_EQ(GetLastError(), kStoredError);
            SetLastError(kStoredError + 1);  // the guarded work's error
        }
        EXPECT_EQ(GetLastError(), kStoredError + 1);
        EXPECT_EQ(WaitOfAnotherThread(name), WAIT_OBJECT_0);
        CloseHandle(existing);
    }
}

// No name, no lock: an unnamed mutex would exclude nobody.
TEST(NamedLocksWin32, NullAndEmptyNamesGiveNoLock) {
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        SetLastError(kStoredError);
        {
            const TableLock lock(name);
            EXPECT_FALSE(lock.held());
        }
        EXPECT_EQ(GetLastError(), kStoredError);
    }
}

}  // namespace
}  // namespace bp::test
