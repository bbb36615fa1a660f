#include "channel/locks.h"

#include <cerrno>
#include <new>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "runtime/sysv_semaphore.h"

namespace ztkdm {
namespace {

// The key every process of the machine uses for the module locks.
constexpr key_t kLockKey = 0x7A746370;  // "ztcp"

// The set: the four module locks (0..3, value 1 = free), the guard (0 until
// the set is initialised, then kReady for good) and three counters for the
// any-module waits of devices of 2, 3 and 4 modules. Counter n is the number
// of free locks among 0..n-1 less the promises held by any-module waiters of
// groups of n modules or fewer: it starts at n, every take of lock i takes one
// from each counter n > i in the same semop (every release gives them back),
// and a promise of a group of m takes one from each counter n >= m. No
// counter goes below 0 (a take or promise that would make one so waits, so
// plain and all-module takes leave alone the locks promised), hence every
// promise can be matched with a distinct free lock of its group (the groups
// are nested prefixes 0..m-1: Hall's condition for them is exactly counter
// n >= 0 for every n).
constexpr int kLockCount = 4;
constexpr unsigned short kGuard = 4;
// The guard of a set counted as above. An older build raised the guard to 1
// and started counter n at n + 1 (a spare promise above the free locks); its
// sets are refused rather than counted two ways.
constexpr unsigned short kReady = 2;
constexpr int kSetSize = 8;
constexpr unsigned short Counter(int n) { return static_cast<unsigned short>(kGuard + n - 1); }

struct SemLock {
    int semid;
    unsigned short index;
};

union SemArgument {
    int value;
    semid_ds* status;
    unsigned short* values;
};

// One semop of at most kSetSize operations, built as a change per semaphore.
struct Operation {
    short change[kSetSize] = {};
    sembuf ops[kSetSize + 1];
    size_t count = 0;

    // Lock `index` with the counters above it, by `sign` (-1 take, +1 give).
    void Lock(unsigned short index, short sign) {
        change[index] = static_cast<short>(change[index] + sign);
        for (int n = 2; n <= kLockCount; ++n)
            if (n > index) change[Counter(n)] = static_cast<short>(change[Counter(n)] + sign);
    }
    sembuf* Build(short flags) {
        count = 0;
        for (unsigned short s = 0; s < kSetSize; ++s)
            if (change[s] != 0) ops[count++] = {s, change[s], flags};
        return ops;
    }
};

// Every semop here carries SEM_UNDO, so whatever a process holds (locks,
// counters, promises) comes back when it dies.
bool Apply(int semid, Operation& op, short flags, uint32_t* systemError) {
    sembuf* ops = op.Build(static_cast<short>(SEM_UNDO | flags));
    return SemApply(semid, ops, op.count, systemError);
}

// One semtimedop, retried after signals until the deadline.
WaitResult TimedOperation(int semid, Operation& op, int64_t deadline, uint32_t* detail) {
    sembuf* ops = op.Build(SEM_UNDO);
    switch (SemTimedApply(semid, ops, op.count, deadline, detail)) {
        case SemWaitResult::Acquired:
            return WaitResult::Acquired;
        case SemWaitResult::Timeout:
            return WaitResult::Timeout;
        case SemWaitResult::Failed:
            break;
    }
    return WaitResult::Failed;
}

// Initialises the set if nobody has: one semop that waits for the guard to
// be 0 without blocking and raises the guard (to kReady), every lock (to 1)
// and every counter n (to n) together, without SEM_UNDO. It is all or
// nothing, so a creator that died before it leaves a set any opener can
// still initialise, and of two openers racing one wins and the other gets
// EAGAIN; the guard, which never goes down again, then tells whose counting
// the set has.
// Values are never set with SETVAL.
enum class Readiness { Ready, OlderCounting, Removed, Failed };

Readiness Initialise(int semid) {
    sembuf ops[2 + kLockCount + kLockCount - 1];
    size_t count = 0;
    ops[count++] = {kGuard, 0, IPC_NOWAIT};
    ops[count++] = {kGuard, kReady, 0};
    for (unsigned short i = 0; i < kLockCount; ++i) ops[count++] = {i, 1, 0};
    for (int n = 2; n <= kLockCount; ++n) ops[count++] = {Counter(n), static_cast<short>(n), 0};
    for (;;) {
        if (::semop(semid, ops, count) == 0) return Readiness::Ready;
        if (errno == EAGAIN) break;
        if (errno == EINVAL || errno == EIDRM) return Readiness::Removed;
        if (errno != EINTR) return Readiness::Failed;
    }
    const int guard = ::semctl(semid, kGuard, GETVAL);
    if (guard == kReady) return Readiness::Ready;
    if (guard >= 0) return Readiness::OlderCounting;
    return errno == EINVAL || errno == EIDRM ? Readiness::Removed : Readiness::Failed;
}

constexpr const char* kOtherShape =
    "semget: the semaphore set under key 0x7A746370 is not of this build's shape "
    "(4 module locks, a guard, 3 counters): refused; an older build's set must be removed";
constexpr const char* kOtherCounting =
    "semget: the semaphore set under key 0x7A746370 counts its any-module waits as an "
    "older build does (guard not 2): refused; remove it once no older build runs";

// Opens the machine's semaphore set, creating it if there is none, and
// initialises it if nobody has yet. A set of another size under the key (an
// older build's four locks, say), or one an older build initialised, is
// refused rather than misused.
int OpenSemaphoreSet(uint32_t* systemError, const char** step) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int id = ::semget(kLockKey, kSetSize, IPC_CREAT | 0666);
        if (id < 0 && errno == EINVAL) {  // a smaller set under the key
            *step = kOtherShape;
            *systemError = EINVAL;
            return -1;
        }
        if (id < 0) break;
        semid_ds status{};
        SemArgument arg{};
        arg.status = &status;
        if (::semctl(id, 0, IPC_STAT, arg) != 0) {
            if (errno == EINVAL || errno == EIDRM) continue;  // removed in between
            break;
        }
        if (status.sem_nsems != kSetSize) {
            *step = kOtherShape;
            *systemError = EINVAL;
            return -1;
        }
        switch (Initialise(id)) {
            case Readiness::Ready:
                return id;
            case Readiness::OlderCounting:
                *step = kOtherCounting;
                *systemError = EINVAL;
                return -1;
            case Readiness::Removed:
                continue;
            case Readiness::Failed:
                break;
        }
        break;
    }
    *step = "semget";
    *systemError = static_cast<uint32_t>(errno);
    return -1;
}

const SemLock* At(void* const* locks, uint32_t i) { return static_cast<const SemLock*>(locks[i]); }

// Any of the count (2..4) locks, whose numbers are 0..count-1 in some order.
// First a timed kernel wait for a promise: one from each counter n >= count
// (the waits queue in the kernel, first come first served). The promise
// stands for a free lock of the group, which is then taken without blocking
// together with the counters between it and the promise (promise and take
// together are the plain take of that lock), the locks tried in number
// order. A lower free lock may be refused by a counter, being promised to a
// waiter of a smaller group, but the highest free lock i of the group never
// is: each counter n with i < n < count counts the same free locks as
// counter count, less fewer promises (not this one). So a scan that misses
// saw the locks change under it (another taker or releaser moved) while the
// promise still stands for a free lock, and is repeated at once. The
// deadline is checked between scans, and on timeout the promise is given
// back.
WaitResult WaitAny(void* const* locks, uint32_t count, int64_t deadline, uint32_t* acquired,
                   uint32_t* detail) {
    const int semid = At(locks, 0)->semid;
    uint32_t positionOf[kLockCount] = {};
    for (uint32_t p = 0; p < count; ++p) positionOf[At(locks, p)->index] = p;
    const auto promise = [count](short sign) {
        Operation op;
        for (int n = static_cast<int>(count); n <= kLockCount; ++n)
            op.change[Counter(n)] = sign;
        return op;
    };
    const auto giveBack = [&] {
        Operation op = promise(1);
        uint32_t ignored = 0;
        Apply(semid, op, 0, &ignored);
    };

    Operation ask = promise(-1);
    const WaitResult r = TimedOperation(semid, ask, deadline, detail);
    if (r != WaitResult::Acquired) return r;
    for (;;) {
        for (unsigned short i = 0; i < count; ++i) {
            Operation take;
            take.change[i] = -1;
            for (int n = i < 2 ? 2 : i + 1; n < static_cast<int>(count); ++n)
                take.change[Counter(n)] = -1;
            uint32_t error = 0;
            if (Apply(semid, take, IPC_NOWAIT, &error)) {
                *acquired = positionOf[i];
                return WaitResult::Acquired;
            }
            if (error != EAGAIN) {
                giveBack();
                *detail = error;
                return WaitResult::Failed;
            }
        }
        if (MonotonicMs() >= deadline) {
            giveBack();
            return WaitResult::Timeout;
        }
    }
}

// The directory lock's own set: the lock (1 = free) and a guard, made
// ready the way Initialise does it for the module locks.
constexpr key_t kDirectoryKey = 0x7A746664;  // "ztfd"
constexpr unsigned short kDirectoryGuard = 1;

int OpenDirectorySet(uint32_t* systemError) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int id = ::semget(kDirectoryKey, 2, IPC_CREAT | 0666);
        if (id < 0) break;
        sembuf ops[] = {{kDirectoryGuard, 0, IPC_NOWAIT}, {kDirectoryGuard, 1, 0}, {0, 1, 0}};
        for (;;) {
            if (::semop(id, ops, 3) == 0 || errno == EAGAIN) return id;
            if (errno != EINTR) break;
        }
        if (errno == EINVAL || errno == EIDRM) continue;  // removed in between
        break;
    }
    *systemError = static_cast<uint32_t>(errno);
    return -1;
}

}  // namespace

WaitResult DirectoryLockWait(uint32_t timeoutMs, uint32_t* detail) {
    *detail = 0;
    const int semid = OpenDirectorySet(detail);
    if (semid < 0) return WaitResult::Failed;
    Operation take;
    take.change[0] = -1;
    return TimedOperation(semid, take, MonotonicMs() + timeoutMs, detail);
}

bool DirectoryLockRelease(uint32_t* systemError) {
    *systemError = 0;
    const int semid = OpenDirectorySet(systemError);
    if (semid < 0) return false;
    Operation give;
    give.change[0] = 1;
    return Apply(semid, give, 0, systemError);
}

bool LocksCreate(void** locks, uint32_t count, uint32_t* systemError, const char** step) {
    *systemError = 0;
    const int semid = OpenSemaphoreSet(systemError, step);
    if (semid < 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        locks[i] = new (std::nothrow) SemLock{semid, static_cast<unsigned short>(i)};
        if (locks[i] == nullptr) {
            for (uint32_t j = 0; j < i; ++j) {
                LockClose(locks[j]);
                locks[j] = nullptr;
            }
            *systemError = ENOMEM;
            *step = "CreateMutex";
            return false;
        }
    }
    return true;
}

void LockClose(void* lock) { delete static_cast<SemLock*>(lock); }

WaitResult LocksWait(void* const* locks, uint32_t count, LockWait mode, uint32_t index,
                     uint32_t timeoutMs, uint32_t* acquired, uint32_t* detail) {
    *detail = 0;
    const int64_t deadline = MonotonicMs() + timeoutMs;
    // The lock objects may come in any order, but their numbers must be
    // 0..count-1 of one set: the counters of a group depend on it.
    unsigned seen = 0;
    for (uint32_t i = 0; i < count && count <= kLockCount; ++i) {
        const SemLock* lock = At(locks, i);
        if (lock == nullptr || lock->index >= count || lock->semid != At(locks, 0)->semid) break;
        seen |= 1u << lock->index;
    }
    if (count == 0 || count > kLockCount || seen != (1u << count) - 1 ||
        (mode == LockWait::One && index >= count)) {
        *detail = EINVAL;
        return WaitResult::Failed;
    }
    const int semid = At(locks, 0)->semid;

    // No counter covers lock 0 alone: any of one lock is that lock.
    if (mode == LockWait::Any && count == 1) {
        mode = LockWait::One;
        index = 0;
    }
    if (mode == LockWait::One) {
        Operation take;
        take.Lock(At(locks, index)->index, -1);
        *acquired = index;
        return TimedOperation(semid, take, deadline, detail);
    }
    if (mode == LockWait::All) {
        Operation take;
        for (uint32_t i = 0; i < count; ++i) take.Lock(At(locks, i)->index, -1);
        *acquired = 0;
        return TimedOperation(semid, take, deadline, detail);
    }
    return WaitAny(locks, count, deadline, acquired, detail);
}

bool LockRelease(void* lock, uint32_t* systemError) {
    const auto* l = static_cast<const SemLock*>(lock);
    if (l == nullptr) {
        *systemError = EINVAL;
        return false;
    }
    // SEM_UNDO on the release too, so the process's undo balance returns to zero.
    Operation give;
    give.Lock(l->index, 1);
    return Apply(l->semid, give, 0, systemError);
}

}  // namespace ztkdm
