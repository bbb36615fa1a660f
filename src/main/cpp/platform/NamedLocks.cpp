/*
 * Maps a lock's name to its numeric key; null gets kNoLockKey.
 */
#include "platform/NamedLocks.h"

#include "platform/StdAfx.h"

uint32_t Calc_CRC(const char* name) {
    if (name == nullptr) return bp::kNoLockKey;
    return bp::LockKey(name);
}
