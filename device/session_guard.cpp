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

void WriterPreferringGuard::lock_shared() {
    std::unique_lock<std::mutex> lock(mutex_);
    readersMayEnter_.wait(lock, [this] { return !writer_ && writersWaiting_ == 0; });
    ++readers_;
}

bool WriterPreferringGuard::try_lock_shared() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writer_ || writersWaiting_ > 0) return false;
    ++readers_;
    return true;
}

void WriterPreferringGuard::unlock_shared() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--readers_ == 0 && writersWaiting_ > 0) writerMayEnter_.notify_one();
}

void WriterPreferringGuard::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writersWaiting_;
    writerMayEnter_.wait(lock, [this] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
}

void WriterPreferringGuard::unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = false;
    // Waiting writers go first; readers enter once none is left.
    if (writersWaiting_ > 0)
        writerMayEnter_.notify_one();
    else
        readersMayEnter_.notify_all();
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
