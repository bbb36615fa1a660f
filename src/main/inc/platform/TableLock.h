// Scoped use of a named lock around the work on one guarded table: opens the
// lock, waits for it at most 1000 ms, and on leaving the scope gives it back
// (when it was taken) and closes it, on every path. A lock that cannot be
// opened or taken leaves held() false: the caller then returns false without
// touching its table (and without writing an error code).
//
// The system's side: the System V locks of StdAfx.h on Linux
// (StdAfxLocks.cpp), a named mutex of the lock's name on Windows
// (win32/NamedLocksWin32.cpp). A null or empty name gives no lock there.
#pragma once

#include <cstdint>

#include "platform/StdAfx.h"

namespace bp {

class TableLock {
public:
    static constexpr int kWaitMs = 1000;

    // The error store (errno on Linux, the last error on Windows) keeps what
    // it held when the lock fails; on Windows it is kept on every path, so
    // that opening an existing mutex (ERROR_ALREADY_EXISTS) leaves no trace.
    explicit TableLock(const char* name);
    // Gives the lock back and closes it; the guarded work's error stays in
    // the error store.
    ~TableLock();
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
