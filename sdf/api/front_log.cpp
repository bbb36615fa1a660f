#include "api/front_log.h"

#include <cstdio>
#include <cstring>

namespace ztkdm {

void FrontLogLine(uint32_t level, int32_t line, uint32_t code, const char* function,
                  const char* what) {
    const char* source = std::strncmp(function, "SDF_", 4) == 0 ? "ztsdf" : "ztmf";
    if (what == nullptr) {
        LogMessage(level, "ztkdm", source, line, code, function);
        return;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s->%s", function, what);
    LogMessage(level, "ztkdm", source, line, code, text);
}

}  // namespace ztkdm
