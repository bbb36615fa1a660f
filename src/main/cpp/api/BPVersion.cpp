// BP_GetLibVer: the provider's version text.
#include <cstring>

#include "api/BP.h"
#include "platform/Arguments.h"
#include "platform/ServiceError.h"

extern "C" BP_API bool BP_GetLibVer(char* out) {
    static constexpr char kVersion[] = "1, 0, 0, 2";
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Needed(out)})) return false;
    // sizeof counts the terminator, so the caller's buffer needs 11 bytes: ten characters and the
    // closing zero.
    std::memcpy(out, kVersion, sizeof kVersion);
    return true;
}
