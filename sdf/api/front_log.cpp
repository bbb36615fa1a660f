/*
 * Passes the fronts' messages to LogMessage, tagged with a source unit picked from the prefix of
 * the function name that starts the text.
 */
#include "api/front_log.h"

#include <cstdio>
#include <cstring>

namespace ztkdm {

namespace {

// Only the prefix counts, so a full message such as "ZTCSM_GetFileStatus->return" gives ztmf like
// the bare name; function must not be null.
const char* FrontUnit(const char* function) {
    return std::strncmp(function, "ZTCSM_", 6) == 0 || std::strncmp(function, "ZTMF_", 5) == 0
               ? "ztmf"
               : "ztsdf";
}

}  // namespace

void FrontLogMessage(uint32_t level, int32_t line, uint32_t code, const char* message) {
    LogMessage(level, "ztkdm", FrontUnit(message), line, code, message);
}

void FrontLogLine(uint32_t level, int32_t line, uint32_t code, const char* function,
                  const char* what) {
    const char* source = FrontUnit(function);
    if (what == nullptr) {
        LogMessage(level, "ztkdm", source, line, code, function);
        return;
    }
    // Longer text is cut to 255 characters plus the terminator.
    char text[256];
    std::snprintf(text, sizeof text, "%s->%s", function, what);
    LogMessage(level, "ztkdm", source, line, code, text);
}

}  // namespace ztkdm
