// The named locks of the Linux build: one System V semaphore set per name.
#include <sys/sem.h>

#include <cerrno>
#include <climits>

#include "platform/StdAfx.h"
#include "platform/TableLock.h"
#include "runtime/sysv_semaphore.h"

namespace {

// How long an opener waits for the creator of a set to initialise it.
constexpr uint32_t kSettleMs = 1000;

bool ToSemid(uint32_t handle, int* semid) {
    if (handle > static_cast<uint32_t>(INT_MAX)) return false;
    *semid = static_cast<int>(handle);
    return true;
}

}  // namespace

uint32_t CreateMutex(void* /*attributes*/, bool /*initialOwner*/, const char* name) {
    const uint32_t key = Calc_CRC(name);
    if (key == 0 || name == nullptr) return kNoLock;
    uint32_t error = 0;
    const int semid = ztkdm::OpenBinarySemaphore(static_cast<int32_t>(key), kSettleMs, &error);
    return semid < 0 ? kNoLock : static_cast<uint32_t>(semid);
}

int WaitForSingleObject(uint32_t handle, int milliseconds) {
    int semid = 0;
    if (!ToSemid(handle, &semid)) return -1;
    sembuf take{0, -1, SEM_UNDO};
    const int64_t deadline = ztkdm::MonotonicMs() + (milliseconds < 0 ? 0 : milliseconds);
    uint32_t error = 0;
    return ztkdm::SemTimedApply(semid, &take, 1, deadline, &error) == ztkdm::SemWaitResult::Acquired
               ? 1
               : -1;
}

int ReleaseMutex(uint32_t handle) {
    int semid = 0;
    if (!ToSemid(handle, &semid)) return -1;
    // SEM_UNDO here too, so the process's undo balance returns to zero.
    sembuf give{0, 1, SEM_UNDO};
    uint32_t error = 0;
    return ztkdm::SemApply(semid, &give, 1, &error) ? 0 : -1;
}

int CloseHandle(uint32_t /*handle*/) { return 1; }

namespace bp {

TableLock::TableLock(const char* name) {
    // The error store (errno) keeps what it held when the lock fails.
    const int saved = errno;
    handle_ = CreateMutex(nullptr, false, name);
    if (handle_ != kNoLock) held_ = WaitForSingleObject(handle_, kWaitMs) == 1;
    if (!held_) errno = saved;
}

TableLock::~TableLock() {
    if (handle_ == kNoLock) return;
    if (held_) ReleaseMutex(handle_);
    CloseHandle(handle_);
}

}  // namespace bp
