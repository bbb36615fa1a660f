#include "session_guard.h"

namespace device {
namespace {

// hDeviceHandle and hSessionHandle: written only under the guard held
// exclusively, read under it held shared.
// Made on first use, so that loading the library runs no code.
WriterPreferringGuard& Guard() {
    static WriterPreferringGuard guard;
    return guard;
}
SGD_HANDLE g_device = nullptr;
SGD_HANDLE g_session = nullptr;

}  // namespace

bool WriterPreferringGuard::TryEnter() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & kWriter) == 0)
        if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    return false;
}

void WriterPreferringGuard::lock_shared() {
    if (TryEnter()) return;
    // kWriter is cleared under the mutex, so this wait cannot miss it.
    std::unique_lock<std::mutex> lock(mutex_);
    readersMayEnter_.wait(lock, [this] { return TryEnter(); });
}

bool WriterPreferringGuard::try_lock_shared() { return TryEnter(); }

void WriterPreferringGuard::unlock_shared() {
    // The last reader out while a writer waits wakes it; under the mutex, so
    // that the writer is either still to test the count or already waiting.
    if (state_.fetch_sub(1, std::memory_order_release) == (kWriter | 1)) {
        std::lock_guard<std::mutex> lock(mutex_);
        writerMayEnter_.notify_one();
    }
}

void WriterPreferringGuard::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writersWaiting_;
    state_.fetch_or(kWriter, std::memory_order_relaxed);  // new readers wait from here
    writerMayEnter_.wait(lock, [this] {
        return !writer_ && (state_.load(std::memory_order_acquire) & ~kWriter) == 0;
    });
    --writersWaiting_;
    writer_ = true;
}

void WriterPreferringGuard::unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = false;
    // Waiting writers go first (kWriter stays); readers enter once none is left.
    if (writersWaiting_ > 0) {
        writerMayEnter_.notify_one();
    } else {
        state_.fetch_and(~kWriter, std::memory_order_release);
        readersMayEnter_.notify_all();
    }
}

SessionUse::SessionUse() {
    Guard().lock_shared();
    session_ = g_session;
}

SessionUse::~SessionUse() { Guard().unlock_shared(); }

uint32_t OpenSharedDevice() {
    return OpenSharedDevice(DeviceOpenCalls{SDF_OpenDevice, SDF_OpenSession, SDF_CloseDevice});
}

uint32_t OpenSharedDevice(const DeviceOpenCalls& calls) {
    std::lock_guard<WriterPreferringGuard> lock(Guard());
    // Already open: the pair stays, so the other threads' session and key
    // handles stay valid.
    if (g_session != nullptr) return SDR_OK;
    SGD_HANDLE deviceHandle = nullptr;
    uint32_t rc = calls.openDevice(&deviceHandle);
    if (rc != SDR_OK) return rc;
    SGD_HANDLE sessionHandle = nullptr;
    rc = calls.openSession(deviceHandle, &sessionHandle);
    if (rc != SDR_OK) {
        calls.closeDevice(deviceHandle);
        return rc;
    }
    g_device = deviceHandle;
    g_session = sessionHandle;
    return SDR_OK;
}

uint32_t CloseSharedDevice() {
    std::lock_guard<WriterPreferringGuard> lock(Guard());
    if (g_session != nullptr) SDF_CloseSession(g_session);
    if (g_device != nullptr) SDF_CloseDevice(g_device);
    g_session = nullptr;
    g_device = nullptr;
    return SDR_OK;
}

}  // namespace device
