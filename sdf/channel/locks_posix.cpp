#include "channel/locks.h"

#include <cerrno>
#include <new>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "runtime/sysv_semaphore.h"

namespace ztkdm {
namespace {

// The key every process of the machine uses for the module locks.
constexpr key_t kLockKey = 0x7A746370;  // "ztcp"

// The set: the four module locks (0..3, value 1 = free), the guard (0 until
// the set is initialised, then 1 for good) and three counters for the
// any-module waits of devices of 2, 3 and 4 modules: counter n starts at
// n + 1 and every take of lock i also takes one from each counter n > i, in
// the same semop (every release gives them back), so counter n is the number
// of free locks among 0..n-1, plus one, less the promises of waiting
// any-module takers. The one above the free locks lets one waiter of each
// group be ready for the next release instead of being woken by it.
constexpr int kLockCount = 4;
constexpr unsigned short kGuard = 4;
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
// be 0 without blocking and raises the guard, every lock (to 1) and every
// counter n (to n + 1) together, without SEM_UNDO. It is all or nothing, so
// a creator that died before it leaves a set any opener can still
// initialise, and of two openers racing one wins and the other gets EAGAIN
// (the guard is 1: ready).
// Values are never set with SETVAL.
bool Initialise(int semid) {
    sembuf ops[2 + kLockCount + kLockCount - 1];
    size_t count = 0;
    ops[count++] = {kGuard, 0, IPC_NOWAIT};
    ops[count++] = {kGuard, 1, 0};
    for (unsigned short i = 0; i < kLockCount; ++i) ops[count++] = {i, 1, 0};
    for (int n = 2; n <= kLockCount; ++n)
        ops[count++] = {Counter(n), static_cast<short>(n + 1), 0};
    for (;;) {
        if (::semop(semid, ops, count) == 0) return true;
        if (errno == EAGAIN) return true;
        if (errno != EINTR) return false;
    }
}

constexpr const char* kOtherShape =
    "semget: the semaphore set under key 0x7A746370 is not of this build's shape "
    "(4 module locks, a guard, 3 counters): refused; an older build's set must be removed";

// Opens the machine's semaphore set, creating it if there is none, and
// initialises it if nobody has yet. A set of another size under the key (an
// older build's four locks, say) is refused rather than misused.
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
        if (Initialise(id)) return id;
        if (errno == EINVAL || errno == EIDRM) continue;
        break;
    }
    *step = "semget";
    *systemError = static_cast<uint32_t>(errno);
    return -1;
}

const SemLock* At(void* const* locks, uint32_t i) { return static_cast<const SemLock*>(locks[i]); }

// Any of the count (2..4) locks, whose numbers are 0..count-1 in some order.
// First a timed kernel wait for a promise: one from each counter n >= count
// (the waits queue in the kernel, first come first served). Then each lock
// in number order without blocking, taking it with the counters between it
// and the promise: promise and take together are the plain take of that
// lock. A promise either stands for a free lock (the highest free lock of the
// group can then be taken this way: its counters are above the promises of
// smaller groups) or is the one above the free locks; a scan that finds
// nothing, because of the latter or because another taker came first, is
// repeated (yielding the processor) until the deadline, when the promise is
// given back. Every take that beats it ends a wait of another taker.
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
            for (int n = i < 1 ? 2 : i + 1; n < static_cast<int>(count); ++n)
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
        ::sched_yield();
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
