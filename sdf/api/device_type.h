// Card type codes from the modules' interface classes and device names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdf.h"

namespace ztkdm {

// The model codes an interface type allows ("KV22" for type 121, ...), or
// null for a type that is no interface class.
const char* AllowedModels(uint32_t interfaceType);

// The type after refinement by the primary module's device name: the first
// table row whose condition holds decides, and only when the interface
// type's model list has one of the row's model codes.
uint32_t RefineDeviceType(uint32_t interfaceType, const DEVICEINFO& primary);

// The first module whose device name does not end in "N" or "P" (an empty
// name qualifies); 0 when all do.
size_t ChoosePrimaryModule(const DEVICEINFO* infos, size_t count);

}  // namespace ztkdm
