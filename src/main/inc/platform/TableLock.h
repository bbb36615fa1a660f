// Scoped use of a named lock around the work on one guarded table: opens the
// lock, waits for it at most 1000 ms, and on leaving the scope gives it back
// (when it was taken) and closes it, on every path. A lock that cannot be
// opened or taken leaves held() false: the caller then returns false without
// touching its table (and without writing an error code).
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/StdAfx.h"

namespace bp {

class TableLock {
public:
    static constexpr int kWaitMs = 1000;

    explicit TableLock(const char* name) {
#ifdef _WIN32
        // The error store (the last error) keeps what it held: opening an
        // existing mutex sets ERROR_ALREADY_EXISTS, and a failed lock must not
        // leave an error of its own.
        const DWORD saved = GetLastError();
        handle_ = CreateMutexA(nullptr, FALSE, name);
        if (handle_ != nullptr) {
            const DWORD r = WaitForSingleObject(handle_, kWaitMs);
            // An abandoned mutex is taken too: the tables are the process's own.
            held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
        SetLastError(saved);
#else
        // The error store (errno) keeps what it held when the lock fails.
        const int saved = errno;
        handle_ = CreateMutex(nullptr, false, name);
        if (handle_ != kNoLock) held_ = WaitForSingleObject(handle_, kWaitMs) == 1;
        if (!held_) errno = saved;
#endif
    }
    ~TableLock() {
#ifdef _WIN32
        if (handle_ == nullptr) return;
        // The guarded work's error stays in the error store.
        const DWORD saved = GetLastError();
        if (held_) ReleaseMutex(handle_);
        CloseHandle(handle_);
        SetLastError(saved);
#else
        if (handle_ == kNoLock) return;
        if (held_) ReleaseMutex(handle_);
        CloseHandle(handle_);
#endif
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool held() const { return held_; }

private:
#ifdef _WIN32
    HANDLE handle_ = nullptr;
#else
    uint32_t handle_ = kNoLock;
#endif
    bool held_ = false;
};

}  // namespace bp
