// Cross-process module locks: one lock per module index, shared by every
// process of the machine.
//
// Windows: named mutexes "ztcsm-pci01-<i>" (no namespace prefix) open to every
// account; an abandoned mutex counts as taken. Linux: one System V semaphore
// set under a fixed key (the four locks, an initialisation guard and the
// counters of the any-module waits), taken with SEM_UNDO so that the lock of
// a process that dies comes back; all-module waits take every lock in one
// atomic operation, any-module waits block in the kernel.
#pragma once

#include <cstdint>

namespace ztkdm {

// Creates or opens the locks of module indexes 0..count-1 into locks[]. On
// failure nothing stays open, *step names the failing step and *systemError
// holds the platform's code.
bool LocksCreate(void** locks, uint32_t count, uint32_t* systemError, const char** step);

void LockClose(void* lock);

enum class LockWait { One, Any, All };
enum class WaitResult { Acquired, Timeout, Failed, Unexpected };

// Waits at most timeoutMs for locks[index] (One), for whichever of the count
// locks is free first (Any, *acquired gets its position in locks[], which
// need not be its module index) or for all count locks together (All, never
// holding some of them while waiting). *detail holds the system error, or
// the unexpected wait result.
WaitResult LocksWait(void* const* locks, uint32_t count, LockWait mode, uint32_t index,
                     uint32_t timeoutMs, uint32_t* acquired, uint32_t* detail);

bool LockRelease(void* lock, uint32_t* systemError);

// The lock of the card's user-file directory, one for the machine, held
// across a directory read and the entry write that follows it, so that two
// processes never take the same entry or extent. Windows: the named mutex
// "ztcsm-userfiles"; Linux: a System V semaphore set of its own under a
// fixed key (the lock and an initialisation guard), taken with SEM_UNDO.
// A thread takes it once at a time (it is not recursive).
WaitResult DirectoryLockWait(uint32_t timeoutMs, uint32_t* detail);
bool DirectoryLockRelease(uint32_t* systemError);

}  // namespace ztkdm
