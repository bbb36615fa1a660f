// The process-wide device and session of the binding, shared by every Java
// thread, behind a writer-preferring reader-writer guard: each native holds
// it shared for its whole call, openDevice and coseDevice hold it
// exclusively. So no native sees a half-made pair, and a close waits for the
// calls in flight; a waiting close or open keeps new calls out until it is
// done, so a stream of calls cannot starve it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sdf.h"

namespace device {

class WriterPreferringGuard {
public:
    void lock_shared();
    // False, without waiting, while the guard is held or awaited exclusively.
    bool try_lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

private:
    // A reader enters and leaves with one atomic step on state_ while no
    // writer holds or awaits the guard; the mutex and the conditions serve
    // the waits only.
    static constexpr uint32_t kWriter = 1u << 31;  // a writer holds it or waits for it
    bool TryEnter();

    std::atomic<uint32_t> state_{0};  // kWriter, and the readers holding it shared
    std::mutex mutex_;
    std::condition_variable readersMayEnter_;
    std::condition_variable writerMayEnter_;
    uint32_t writersWaiting_ = 0;  // under mutex_
    bool writer_ = false;          // held exclusively; under mutex_
};

// One native's use of the shared session: the guard held shared from
// construction to destruction. session() is null while the device is closed.
class SessionUse {
public:
    SessionUse();
    ~SessionUse();
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;

    SGD_HANDLE session() const { return session_; }

private:
    SGD_HANDLE session_;
};

// openDevice: opens the device and its session unless they are open (then 0
// and the pair is kept); on a failed session the device is closed again.
uint32_t OpenSharedDevice();

// The SDF calls the open makes, so that a test can make one of them fail.
struct DeviceOpenCalls {
    unsigned int (*openDevice)(SGD_HANDLE*);
    unsigned int (*openSession)(SGD_HANDLE, SGD_HANDLE*);
    unsigned int (*closeDevice)(SGD_HANDLE);
};
uint32_t OpenSharedDevice(const DeviceOpenCalls& calls);
// coseDevice: closes the session and the device (their keys die with them);
// 0 always, also when closed.
uint32_t CloseSharedDevice();

}  // namespace device
