// System V semaphore operations shared by the cross-process locks of both
// libraries (Linux only): one semop retried after signals, one semtimedop
// retried after signals against a monotonic deadline, and the opening of a
// one-semaphore binary lock that its creator initialises once.
#pragma once

#include <sys/sem.h>

#include <cstddef>
#include <cstdint>

namespace ztkdm {

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

// semop of the operations, retried after EINTR. False with errno in
// *systemError for any other failure (EAGAIN for an IPC_NOWAIT that would
// block).
bool SemApply(int semid, sembuf* ops, size_t count, uint32_t* systemError);

enum class SemWaitResult { Acquired, Timeout, Failed };

// semtimedop of the operations until deadlineMs (MonotonicMs), retried
// after EINTR with the time left. Failed leaves errno in *systemError.
SemWaitResult SemTimedApply(int semid, sembuf* ops, size_t count, int64_t deadlineMs,
                            uint32_t* systemError);

// Opens the binary lock (one semaphore, 1 = free) under key, creating it
// with permissions 0666 if there is none. Creation is exclusive: the
// creating process raises the value to 1 with one semop (without SEM_UNDO);
// a process that finds the set present uses it unchanged, but while the set
// has never seen a semop (sem_otime 0) and holds 0 it is still being made,
// and the opener waits up to settleMs for its creator. A set still
// untouched after that belongs to a creator that died between semget and
// semop: the opener initialises it in its place, with the same semop made
// conditional on the value being 0, so of several such openers (and a late
// creator) only one raises it. The semaphore id, or -1 with errno in
// *systemError.
int OpenBinarySemaphore(int32_t key, uint32_t settleMs, uint32_t* systemError);

}  // namespace ztkdm
