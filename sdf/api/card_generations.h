// The card generations of the SDF library and the choice of one per device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/card_generation.h"

namespace ztkdm {

// The generation of a card type: types 50 and 53 the 16-bit one (_15), types
// 120, 121 and 123 the _22 one, every other type _1113. SM3 runs on the card
// for types 120, 123, 160 and 163, and on any type whose firmware text
// (firmwareSize bytes, zero-terminated or not) holds "FW42" and whose first
// 9 bytes are not below "FW42.6.1" and its zero, compared unsigned byte by
// byte ("FW42.10.1" is below "FW42.6.1"). firmware may be null.
const CardGeneration& SelectCardGeneration(uint32_t deviceType, const char* firmware,
                                           size_t firmwareSize);

// The traits of a card type (one row per type, the others alike), adjusted
// by the firmware text: with "FW2.4.07 LM_KT" in it, RSA session keys and
// envelopes take the marker's layout (_11 on types 90 and 91, none on type
// 93); the SM2 agreement on types 120, 123, 160 and 163, and on any type
// whose firmware is "FW42" and not below "FW42.6.2" (compared as above).
CardTraits SelectCardTraits(uint32_t deviceType, const char* firmware, size_t firmwareSize);

// The generation and traits from the device's type and firmware text, into
// the device: once when it opens.
inline void ChooseCardGeneration(DeviceContext& device) {
    device.generation = &SelectCardGeneration(device.deviceType, device.firmwareVersion,
                                              sizeof device.firmwareVersion);
    device.traits =
        SelectCardTraits(device.deviceType, device.firmwareVersion, sizeof device.firmwareVersion);
}

}  // namespace ztkdm
