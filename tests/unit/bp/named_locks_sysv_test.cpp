// The named locks over System V semaphores, between threads and forked
// processes: a held lock makes another process's wait fail after its time
// limit, a killed holder frees it, a newcomer leaves a held lock as it is,
// and an opener waits for (or stands in for) a creator caught between
// making the set and initialising it. Runs in an IPC namespace of its own;
// each test starts without the provider's sets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/NamedLocks.h"
#include "platform/StdAfx.h"
#include "platform/TableLock.h"
#include "child_process.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

void RemoveSets() {
    for (const auto& lock : bp::kNamedLocks) {
        const int id = ::semget(static_cast<key_t>(lock.key), 0, 0);
        if (id >= 0) ::semctl(id, 0, IPC_RMID);
    }
}

// The semaphore's value under the name's key, -1 when there is no set.
int ValueOf(const char* name) {
    const int id = ::semget(static_cast<key_t>(Calc_CRC(name)), 0, 0);
    return id < 0 ? -1 : ::semctl(id, 0, GETVAL);
}

// A pipe on which a child reports one byte; the read gives up after 10 s.
struct Signal {
    Signal() { ok = ::pipe(fds) == 0; }
    ~Signal() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void Send(char byte) {
        if (::write(fds[1], &byte, 1) != 1) ::_exit(3);
    }
    char Receive() {
        ::close(std::exchange(fds[1], -1));
        pollfd p{fds[0], POLLIN, 0};
        char byte = 'n';
        if (::poll(&p, 1, 10000) != 1 || ::read(fds[0], &byte, 1) != 1) return 'n';
        return byte;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

// A child that takes the lock, reports 't' (or 'n') and waits to be killed.
std::unique_ptr<ztkdm::test::ChildProcess> SpawnHolder(const char* name) {
    Signal signal;
    auto child = std::make_unique<ztkdm::test::ChildProcess>(
        [&] {
            const uint32_t h = CreateMutex(nullptr, false, name);
            signal.Send(h != kNoLock && WaitForSingleObject(h, 1000) == 1 ? 't' : 'n');
            ::pause();
            return 0;
        },
        20);
    if (!child->started() || signal.Receive() != 't') return nullptr;
    return child;
}

class NamedLocks : public ::testing::Test {
protected:
    void SetUp() override { RemoveSets(); }
    void TearDown() override { RemoveSets(); }
};

TEST_F(NamedLocks, NullAndEmptyNamesAreRefused) {
    EXPECT_EQ(CreateMutex(nullptr, false, nullptr), kNoLock);
    // Key 0 is IPC_PRIVATE: a set nobody else meets would exclude nobody.
    EXPECT_EQ(CreateMutex(nullptr, false, ""), kNoLock);
    EXPECT_EQ(WaitForSingleObject(kNoLock, 0), -1);
    EXPECT_EQ(ReleaseMutex(kNoLock), -1);
}

TEST_F(NamedLocks, FirstUseCreatesAFreeLockThatIsNotRecursive) {
    const uint32_t h = CreateMutex(nullptr, false, bp::kBPMutex);
    ASSERT_NE(h, kNoLock);
    EXPECT_EQ(ValueOf(bp::kBPMutex), 1);
    EXPECT_EQ(CreateMutex(nullptr, false, bp::kBPMutex), h);
    ASSERT_EQ(WaitForSingleObject(h, 1000), 1);
    EXPECT_EQ(ValueOf(bp::kBPMutex), 0);
    EXPECT_EQ(WaitForSingleObject(h, 50), -1);  // the holder asking again
    EXPECT_EQ(ReleaseMutex(h), 0);
    EXPECT_EQ(CloseHandle(h), 1);
    EXPECT_EQ(ValueOf(bp::kBPMutex), 1);
    // Each name has its own set.
    EXPECT_NE(CreateMutex(nullptr, false, bp::kSM3Mutex), h);
}

TEST_F(NamedLocks, TableLockReleasesOnLeavingItsScope) {
    {
        bp::TableLock lock(bp::kBHSMutex);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(ValueOf(bp::kBHSMutex), 0);
        std::thread other([] { EXPECT_FALSE(bp::TableLock(bp::kBHSMutex).held()); });
        other.join();
        EXPECT_EQ(ValueOf(bp::kBHSMutex), 0);  // the failed taker gave nothing back
    }
    EXPECT_EQ(ValueOf(bp::kBHSMutex), 1);
    EXPECT_FALSE(bp::TableLock("").held());
}

// While one process holds "BPMutex" another opens the same set, leaves its
// value alone and fails its wait at the time limit.
TEST_F(NamedLocks, HeldLockMakesAnotherProcessWaitFailAndNewcomerChangesNothing) {
    auto holder = SpawnHolder(bp::kBPMutex);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(ValueOf(bp::kBPMutex), 0);

    Signal result;
    ztkdm::test::ChildProcess waiter(
        [&] {
            const uint32_t h = CreateMutex(nullptr, false, bp::kBPMutex);
            if (h == kNoLock) return 1;
            const auto start = Clock::now();
            const int r = WaitForSingleObject(h, 1000);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            result.Send(r == -1 ? (ms >= 900 ? 'f' : 's') : 't');
            return 0;
        },
        20);
    ASSERT_TRUE(waiter.started());
    EXPECT_EQ(result.Receive(), 'f') << "'s': failed too soon, 't': taken";
    EXPECT_EQ(waiter.Wait(), 0);
    EXPECT_EQ(ValueOf(bp::kBPMutex), 0);  // still the holder's

    holder->Kill();
    EXPECT_EQ(ValueOf(bp::kBPMutex), 1);
}

TEST_F(NamedLocks, HolderKilledWithSigkillFreesTheLock) {
    auto holder = SpawnHolder(bp::kBXSMutex);
    ASSERT_NE(holder, nullptr);
    const uint32_t h = CreateMutex(nullptr, false, bp::kBXSMutex);
    ASSERT_NE(h, kNoLock);
    EXPECT_EQ(WaitForSingleObject(h, 0), -1);
    holder->Kill();  // SIGKILL, then reaped
    ASSERT_EQ(WaitForSingleObject(h, 1000), 1);
    EXPECT_EQ(ReleaseMutex(h), 0);
    EXPECT_EQ(ValueOf(bp::kBXSMutex), 1);
}

// A creator between its semget and its initialising semop: the set holds 0
// and has never seen a semop. An opener then waits for the creator instead
// of taking 0 for a held lock.
TEST_F(NamedLocks, OpenerWaitsForACreatorStillInitialisingTheSet) {
    const key_t key = static_cast<key_t>(Calc_CRC(bp::kSHA1Mutex));
    const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(id, 0);
    Signal result;
    ztkdm::test::ChildProcess opener(
        [&] {
            const uint32_t h = CreateMutex(nullptr, false, bp::kSHA1Mutex);
            const bool ok = h == static_cast<uint32_t>(id) && WaitForSingleObject(h, 1000) == 1 &&
                            ReleaseMutex(h) == 0;
            result.Send(ok ? 'y' : 'n');
            return 0;
        },
        20);
    ASSERT_TRUE(opener.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sembuf initialise{0, 1, 0};  // the creator's semop, late
    ASSERT_EQ(::semop(id, &initialise, 1), 0);
    EXPECT_EQ(result.Receive(), 'y');
    EXPECT_EQ(opener.Wait(), 0);
    EXPECT_EQ(ValueOf(bp::kSHA1Mutex), 1);  // raised once
}

// A creator that died before its initialising semop leaves a set that the
// next opener initialises, once, after waiting for it in vain.
TEST_F(NamedLocks, SetOfADeadCreatorIsInitialisedByTheNextOpener) {
    const key_t key = static_cast<key_t>(Calc_CRC(bp::kAES128Mutex));
    ztkdm::test::ChildProcess creator(
        [key] { return ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1; });
    ASSERT_EQ(creator.Wait(), 0);
    ASSERT_EQ(ValueOf(bp::kAES128Mutex), 0);

    uint32_t handles[2] = {kNoLock, kNoLock};
    std::thread a([&] { handles[0] = CreateMutex(nullptr, false, bp::kAES128Mutex); });
    std::thread b([&] { handles[1] = CreateMutex(nullptr, false, bp::kAES128Mutex); });
    a.join();
    b.join();
    ASSERT_NE(handles[0], kNoLock);
    EXPECT_EQ(handles[1], handles[0]);
    EXPECT_EQ(ValueOf(bp::kAES128Mutex), 1);
    ASSERT_EQ(WaitForSingleObject(handles[0], 1000), 1);
    EXPECT_EQ(WaitForSingleObject(handles[0], 0), -1);
    EXPECT_EQ(ReleaseMutex(handles[0]), 0);
}

TEST(BpFiles, CopyAndDelete) {
    ztkdm::test::TempDir dir;
    const std::string data(2500, 'x');  // more than two pieces
    const std::string from = dir.write("from", data + "end");
    const std::string to = dir.file("to");
    EXPECT_EQ(CopyFile(from.c_str(), to.c_str(), true), 1);
    EXPECT_EQ(ztkdm::test::TempDir::read(to), data + "end");
    dir.write("to", "kept");
    EXPECT_EQ(CopyFile(from.c_str(), to.c_str(), true), 0);
    EXPECT_EQ(ztkdm::test::TempDir::read(to), "kept");
    EXPECT_EQ(CopyFile(from.c_str(), to.c_str(), false), 1);
    EXPECT_EQ(ztkdm::test::TempDir::read(to), data + "end");
    EXPECT_EQ(CopyFile(dir.file("missing").c_str(), to.c_str(), false), 0);
    EXPECT_EQ(DeleteFile(to.c_str()), 1);
    EXPECT_EQ(DeleteFile(to.c_str()), 0);
}

}  // namespace
