// The Windows-style system calls the BP provider is written against. On
// Linux the provider carries them itself: named locks over System V
// semaphores, and the two time-stamp formatters of the trace lines. On
// Windows the same call sites reach the Windows API.
#pragma once

#include <cstdint>
#include <ctime>

namespace bp {
// The formats of _strdate and _strtime for a given time (for the tests).
void FormatDate(const std::tm& time, char* out);
void FormatTime(const std::tm& time, char* out);
}  // namespace bp

// The System V key of a lock name (see NamedLocks.h); 0xFFFFFFFF for a null
// name, 0 for "".
uint32_t Calc_CRC(const char* name);

#ifdef _WIN32
#include <windows.h>
#else

// Local date "MM/DD/YY" (the year modulo 100). out holds at least 9 bytes;
// at most 9 are written, terminator included.
char* _strdate(char* out);
// Local time "HH:MM:SS", each field two characters wide, padded with a
// blank. out holds at least 9 bytes; at most 9 are written.
char* _strtime(char* out);

// ---- Named locks over System V semaphores ----------------------------------
// A lock handle is the id of a one-semaphore set (1 free, 0 taken) under the
// key Calc_CRC(name); 0xFFFFFFFF is no lock. Takes and gives carry SEM_UNDO,
// so the lock of a process that ends holding it comes back. The sets stay
// in the system after the last process ends.

constexpr uint32_t kNoLock = 0xFFFFFFFF;

// Opens the lock of the name, creating and initialising it (free) if there
// is none. attributes and initialOwner are ignored. kNoLock for a null or
// empty name (key 0 would be a private set that excludes nobody), or when
// the set can neither be opened nor created.
uint32_t CreateMutex(void* attributes, bool initialOwner, const char* name);
// Takes the lock, waiting at most milliseconds (a negative value: no wait).
// 1 when taken, -1 otherwise (time limit, bad handle).
int WaitForSingleObject(uint32_t handle, int milliseconds);
// Gives the lock back: 0 on success, -1 on failure.
int ReleaseMutex(uint32_t handle);
// Nothing to do: the set outlives the handle. Returns 1.
int CloseHandle(uint32_t handle);

// ---- Files ----------------------------------------------------------------
// Copies from to to (created or truncated) in pieces of 1024 bytes: 1 when
// every read and write succeeded, else 0. With failIfExists set and to
// readable, 0 without copying.
int CopyFile(const char* from, const char* to, bool failIfExists);
// Removes the file: 1 on success, else 0.
int DeleteFile(const char* path);

#endif
