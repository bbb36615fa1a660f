/*
 * Implements the cross-process locks on Windows named mutexes. LocksCreate fills an array with one
 * handle per lock; LocksWait takes one, any or all of them, and LockRelease gives one back while
 * its handle stays open for the next wait. The directory lock works differently: each
 * DirectoryLockWait opens its own handle and parks it in a thread-local slot, and
 * DirectoryLockRelease on the same thread releases and closes it. Windows ties ownership of a
 * mutex to the waiting thread, so wait and release must run on one thread for both kinds.
 */
#include "channel/locks.h"

#include <cstdio>
#include <windows.h>

namespace ztkdm {
namespace {

// Windows treats a wait of INFINITE (0xFFFFFFFF) as unbounded; the longest
// bounded wait is one millisecond less.
DWORD BoundedWait(uint32_t timeoutMs) { return timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs; }

// Creates or opens a named mutex with no access list: processes of every
// account may open and wait on it, so services under different accounts
// share the card.
HANDLE OpenNamedMutex(const char* name, uint32_t* systemError, const char** step) {
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        *systemError = ::GetLastError();
        *step = "InitializeSecurityDescriptor";
        return nullptr;
    }
    // TRUE with a null list means a list is present but empty of restrictions. Passing no
    // descriptor at all would instead apply the creator's default access rules.
    if (!::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
        *systemError = ::GetLastError();
        *step = "SetSecurityDescriptorDacl";
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // FALSE leaves the new mutex unowned, so ownership comes only from a later wait. If the name
    // already exists, the call opens that mutex and still returns a handle, which counts as
    // success here.
    HANDLE mutex = ::CreateMutexA(&attributes, FALSE, name);
    if (mutex == nullptr) {
        *systemError = ::GetLastError();
        *step = "CreateMutex";
    }
    return mutex;
}

// The directory mutex this thread holds (a mutex is owned by a thread).
thread_local HANDLE directoryMutex = nullptr;

}  // namespace

bool LocksCreate(void** locks, uint32_t count, uint32_t* systemError, const char** step) {
    *systemError = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The longest name, with a ten-digit index, takes 22 characters and the terminator, so 32
        // bytes hold every uint32_t value.
        char name[32];
        std::snprintf(name, sizeof name, "ztcsm-pci01-%u", i);
        locks[i] = OpenNamedMutex(name, systemError, step);
        if (locks[i] == nullptr) {
            // All or nothing: the handles made before the failure are closed and nulled, so the
            // caller has nothing to clean up. systemError and step still describe the failed
            // creation.
            for (uint32_t j = 0; j < i; ++j) {
                ::CloseHandle(locks[j]);
                locks[j] = nullptr;
            }
            return false;
        }
    }
    return true;
}

void LockClose(void* lock) {
    if (lock != nullptr) ::CloseHandle(static_cast<HANDLE>(lock));
}

WaitResult LocksWait(void* const* locks, uint32_t count, LockWait mode, uint32_t index,
                     uint32_t timeoutMs, uint32_t* acquired, uint32_t* detail) {
    *detail = 0;
    DWORD result;
    DWORD base = 0;
    if (mode == LockWait::One) {
        result = ::WaitForSingleObject(static_cast<HANDLE>(locks[index]), BoundedWait(timeoutMs));
        base = index;
    } else {
        result = ::WaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(locks),
                                          mode == LockWait::All, BoundedWait(timeoutMs));
    }
    // The bound for decoding the result, which is a base code plus a position. With count 4, an
    // Any wait returning 0x81 (WAIT_ABANDONED_0 + 1) gives acquired 1; a One wait on index 2
    // returns position 0, and base turns it into 2. An All wait reports 0, since every lock is
    // held.
    const DWORD objects = mode == LockWait::One ? 1 : count;
    if (result == WAIT_TIMEOUT) return WaitResult::Timeout;
    if (result == WAIT_FAILED) {
        *detail = ::GetLastError();
        return WaitResult::Failed;
    }
    // A mutex whose owner ended without releasing it is abandoned: this wait
    // now owns it all the same.
    if (result < WAIT_OBJECT_0 + objects) {
        *acquired = mode == LockWait::All ? 0 : base + (result - WAIT_OBJECT_0);
        return WaitResult::Acquired;
    }
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + objects) {
        *acquired = mode == LockWait::All ? 0 : base + (result - WAIT_ABANDONED_0);
        return WaitResult::Acquired;
    }
    *detail = result;
    return WaitResult::Unexpected;
}

bool LockRelease(void* lock, uint32_t* systemError) {
    if (!::ReleaseMutex(static_cast<HANDLE>(lock))) {
        *systemError = ::GetLastError();
        return false;
    }
    return true;
}

WaitResult DirectoryLockWait(uint32_t timeoutMs, uint32_t* detail) {
    *detail = 0;
    // Windows would grant the mutex again to the thread that owns it, so the slot is what refuses
    // a second wait. detail stays 0, which tells this case from a system error.
    if (directoryMutex != nullptr) return WaitResult::Failed;  // not recursive
    const char* step = nullptr;
    HANDLE mutex = OpenNamedMutex("ztcsm-userfiles", detail, &step);
    if (mutex == nullptr) return WaitResult::Failed;
    const DWORD result = ::WaitForSingleObject(mutex, BoundedWait(timeoutMs));
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
        directoryMutex = mutex;
        return WaitResult::Acquired;
    }
    *detail = result == WAIT_FAILED ? ::GetLastError() : result;
    ::CloseHandle(mutex);
    // By now detail holds the error, read before CloseHandle could change it, or the raw wait
    // result, so a timeout also leaves WAIT_TIMEOUT there.
    if (result == WAIT_TIMEOUT) return WaitResult::Timeout;
    return result == WAIT_FAILED ? WaitResult::Failed : WaitResult::Unexpected;
}

bool DirectoryLockRelease(uint32_t* systemError) {
    *systemError = 0;
    HANDLE mutex = directoryMutex;
    // The slot is emptied before the release, so the thread can wait again even if ReleaseMutex
    // fails. False with systemError 0 means this thread held no directory lock.
    directoryMutex = nullptr;
    if (mutex == nullptr) return false;
    const bool released = ::ReleaseMutex(mutex) != 0;
    if (!released) *systemError = ::GetLastError();
    ::CloseHandle(mutex);
    return released;
}

}  // namespace ztkdm
