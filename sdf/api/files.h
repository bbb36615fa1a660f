// The user-data file store: a directory of 64 entries of 128 bytes in the
// first 8192 bytes of the card's user-data area and one contiguous extent
// per file behind it, its size fixed at creation. The exported functions
// are in sdf.h; this is the internal front of the raw area.
#pragma once

#include <cstdint>

#include "sdf.h"

namespace ztkdm {

// Reads length bytes of the raw area from an aligned address, through the
// back-end of the device's frame family.
uint32_t ZTIF_ReadUserData(SGD_HANDLE session, uint32_t address, uint32_t length, uint8_t* out);

}  // namespace ztkdm
