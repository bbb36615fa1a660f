#include "sysv_semaphore.h"

#include <sys/ipc.h>
#include <time.h>

#include <cerrno>
#include <ctime>

namespace ztkdm {
namespace {

union SemArgument {
    int value;
    semid_ds* status;
    unsigned short* values;
};

// Raises a value of 0 to 1, or does nothing (EAGAIN) when it is not 0: the
// initialisation that only one of several racing initialisers makes.
bool InitialiseBinary(int semid, uint32_t* systemError) {
    sembuf ops[] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
    if (SemApply(semid, ops, 2, systemError)) return true;
    return *systemError == EAGAIN;
}

// True when the set has been initialised: a semop has been made on it, or it
// holds a value (a set given its value by another initialiser's SETVAL).
// False with *systemError 0 while it is still being made.
bool Initialised(int semid, bool* ready, uint32_t* systemError) {
    semid_ds status{};
    SemArgument arg{};
    arg.status = &status;
    if (::semctl(semid, 0, IPC_STAT, arg) != 0) {
        *systemError = static_cast<uint32_t>(errno);
        return false;
    }
    if (status.sem_otime != 0) {
        *ready = true;
        return true;
    }
    const int value = ::semctl(semid, 0, GETVAL);
    if (value < 0) {
        *systemError = static_cast<uint32_t>(errno);
        return false;
    }
    *ready = value != 0;
    return true;
}

}  // namespace

int64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SemApply(int semid, sembuf* ops, size_t count, uint32_t* systemError) {
    while (::semop(semid, ops, count) != 0) {
        if (errno != EINTR) {
            *systemError = static_cast<uint32_t>(errno);
            return false;
        }
    }
    return true;
}

SemWaitResult SemTimedApply(int semid, sembuf* ops, size_t count, int64_t deadlineMs,
                            uint32_t* systemError) {
    for (;;) {
        int64_t left = deadlineMs - MonotonicMs();
        if (left < 0) left = 0;
        timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        if (::semtimedop(semid, ops, count, &ts) == 0) return SemWaitResult::Acquired;
        if (errno == EAGAIN) return SemWaitResult::Timeout;
        if (errno != EINTR) {
            *systemError = static_cast<uint32_t>(errno);
            return SemWaitResult::Failed;
        }
    }
}

int OpenBinarySemaphore(int32_t key, uint32_t settleMs, uint32_t* systemError) {
    *systemError = 0;
    // A set removed between the open and its use is opened again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id >= 0) {
            if (InitialiseBinary(id, systemError)) return id;
            if (*systemError == EINVAL || *systemError == EIDRM) continue;
            return -1;
        }
        if (errno != EEXIST) {
            *systemError = static_cast<uint32_t>(errno);
            return -1;
        }
        id = ::semget(key, 1, 0666);
        if (id < 0) {
            if (errno == ENOENT) continue;
            *systemError = static_cast<uint32_t>(errno);
            return -1;
        }
        const int64_t deadline = MonotonicMs() + settleMs;
        bool ready = false;
        bool gone = false;
        for (;;) {
            if (!Initialised(id, &ready, systemError)) {
                gone = *systemError == EINVAL || *systemError == EIDRM;
                break;
            }
            if (ready || MonotonicMs() >= deadline) break;
            const timespec pause{0, 1000000};  // the creator is one semop away
            ::nanosleep(&pause, nullptr);
        }
        if (gone) continue;
        if (*systemError != 0) return -1;
        if (ready || InitialiseBinary(id, systemError)) return id;
        if (*systemError == EINVAL || *systemError == EIDRM) continue;
        return -1;
    }
    return -1;
}

}  // namespace ztkdm
