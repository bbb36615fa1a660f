#include "NamedLocks.h"

#include "StdAfx.h"

uint32_t Calc_CRC(const char* name) {
    if (name == nullptr) return bp::kNoLockKey;
    return bp::LockKey(name);
}
