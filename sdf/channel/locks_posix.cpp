#include "channel/locks.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

namespace ztkdm {
namespace {

// The key every process of the machine uses for the module locks.
constexpr key_t kLockKey = 0x7A746370;  // "ztcp"
constexpr int kLockCount = 4;

struct SemLock {
    int semid;
    unsigned short index;
};

union SemArgument {
    int value;
    semid_ds* status;
    unsigned short* values;
};

int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int64_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Opens the machine's semaphore set, creating and initialising it when this
// process is the first. The creator raises every value to 1 once, without
// SEM_UNDO; that first semop also sets sem_otime, which tells later openers
// the set is ready. Values are never set with SETVAL afterwards.
int OpenSemaphoreSet(uint32_t* systemError) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int id = ::semget(kLockKey, kLockCount, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
            sembuf raise[kLockCount];
            for (int i = 0; i < kLockCount; ++i)
                raise[i] = {static_cast<unsigned short>(i), 1, 0};
            if (::semop(id, raise, kLockCount) != 0) break;
            return id;
        }
        if (errno != EEXIST) break;
        id = ::semget(kLockKey, kLockCount, 0);
        if (id < 0) {
            if (errno == ENOENT) continue;  // removed in between: try to create again
            break;
        }
        for (int waited = 0; waited < 2000; ++waited) {
            semid_ds status{};
            SemArgument arg{};
            arg.status = &status;
            if (::semctl(id, 0, IPC_STAT, arg) != 0) break;
            if (status.sem_otime != 0) return id;
            SleepMs(1);
        }
        errno = ETIMEDOUT;  // the creator never initialised the set
        break;
    }
    *systemError = static_cast<uint32_t>(errno);
    return -1;
}

// One semtimedop over ops, retried after signals until the deadline.
WaitResult TimedOperation(int semid, sembuf* ops, size_t count, int64_t deadline,
                          uint32_t* detail) {
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left < 0) left = 0;
        timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        if (::semtimedop(semid, ops, count, &ts) == 0) return WaitResult::Acquired;
        if (errno == EAGAIN) return WaitResult::Timeout;
        if (errno != EINTR) {
            *detail = static_cast<uint32_t>(errno);
            return WaitResult::Failed;
        }
    }
}

sembuf Take(const SemLock* lock, short flags = 0) {
    return {lock->index, -1, static_cast<short>(SEM_UNDO | flags)};
}

}  // namespace

bool LocksCreate(void** locks, uint32_t count, uint32_t* systemError, const char** step) {
    *systemError = 0;
    const int semid = OpenSemaphoreSet(systemError);
    if (semid < 0) {
        *step = "CreateMutex";
        return false;
    }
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
    const int64_t deadline = NowMs() + timeoutMs;
    const auto* first = static_cast<const SemLock*>(locks[0]);
    if (first == nullptr || count == 0 || count > kLockCount) {
        *detail = EINVAL;
        return WaitResult::Failed;
    }

    if (mode == LockWait::One) {
        const auto* lock = static_cast<const SemLock*>(locks[index]);
        sembuf op = Take(lock);
        *acquired = index;
        return TimedOperation(lock->semid, &op, 1, deadline, detail);
    }
    if (mode == LockWait::All) {
        sembuf ops[kLockCount];
        for (uint32_t i = 0; i < count; ++i) ops[i] = Take(static_cast<const SemLock*>(locks[i]));
        *acquired = 0;
        return TimedOperation(first->semid, ops, count, deadline, detail);
    }

    // Any: try each lock without blocking, in index order, then sleep a
    // little (1 ms, growing to 8 ms) until the deadline.
    int64_t pause = 1;
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            const auto* lock = static_cast<const SemLock*>(locks[i]);
            sembuf op = Take(lock, IPC_NOWAIT);
            if (::semop(lock->semid, &op, 1) == 0) {
                *acquired = i;
                return WaitResult::Acquired;
            }
            if (errno != EAGAIN && errno != EINTR) {
                *detail = static_cast<uint32_t>(errno);
                return WaitResult::Failed;
            }
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0) return WaitResult::Timeout;
        SleepMs(pause < left ? pause : left);
        if (pause < 8) pause *= 2;
    }
}

bool LockRelease(void* lock, uint32_t* systemError) {
    const auto* l = static_cast<const SemLock*>(lock);
    if (l == nullptr) {
        *systemError = EINVAL;
        return false;
    }
    // SEM_UNDO on the release too, so the process's undo balance returns to zero.
    sembuf op = {l->index, 1, SEM_UNDO};
    while (::semop(l->semid, &op, 1) != 0) {
        if (errno != EINTR) {
            *systemError = static_cast<uint32_t>(errno);
            return false;
        }
    }
    return true;
}

}  // namespace ztkdm
