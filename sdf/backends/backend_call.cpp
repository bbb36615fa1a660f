/*
 * Maps a request's module rule to a channel selector and copies length-checked passwords into
 * request fields; the two functions share no state.
 */
#include "backends/backend_call.h"

#include <cstring>

#include "backends/management_commands.h"
#include "channel/channel.h"

namespace ztkdm {

uint32_t SelectorOf(ModuleRule rule, const SessionContext& session) {
    switch (rule) {
        case ModuleRule::First: return SEL_FIRST;
        case ModuleRule::All: return SEL_ALL;
        case ModuleRule::ByMode: break;
    }
    // Only ByMode gets here, so the fixed rules never look at the session.
    return WorkModeSelector(session);
}

uint32_t PackPassword(const char* name, const char* text, uint8_t* field) {
    if (text == nullptr) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    // Reads at most kMaxPasswordLength + 1 characters, enough to tell a full-length password from
    // a longer one.
    size_t n = 0;
    while (n <= kMaxPasswordLength && text[n] != '\0') ++n;
    if (n > kMaxPasswordLength)
        return ZT_BACKEND_FAIL(name, "Invalid Password Length", SDR_FILESIZEERR);
    std::memcpy(field, text, n);
    return SDR_OK;
}

}  // namespace ztkdm
