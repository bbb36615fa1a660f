// Log lines of the exported fronts. A line names its function, and after
// "->" the callee or the reason; its source field is the front unit the
// function belongs to: "ztmf" for the ZTCSM_* and ZTMF_* card-management
// functions, "ztsdf" for the SDF_* functions and their internal helpers.
#pragma once

#include <cstdint>

#include "runtime/log.h"

namespace ztkdm {

// Writes "function" (what null) or "function->what" at the given level.
void FrontLogLine(uint32_t level, int32_t line, uint32_t code, const char* function,
                  const char* what);

inline void FrontLog(uint32_t level, int32_t line, uint32_t code, const char* function,
                     const char* what) {
    if (LogEnabled(level)) FrontLogLine(level, line, code, function, what);
}

// A whole message ("function->what") under its front's unit.
void FrontLogMessage(uint32_t level, int32_t line, uint32_t code, const char* message);

}  // namespace ztkdm

#define ZT_FRONT_LOG(level, code, message)                                                 \
    do {                                                                                   \
        if (::ztkdm::LogEnabled(level))                                                    \
            ::ztkdm::FrontLogMessage((level), __LINE__, static_cast<uint32_t>(code), (message)); \
    } while (0)
#define ZT_FRONT_ENTRY(function) \
    ::ztkdm::FrontLog(::ztkdm::kLogTrace, __LINE__, 0, (function), nullptr)
#define ZT_FRONT_RETURN(function) \
    ::ztkdm::FrontLog(::ztkdm::kLogTrace, __LINE__, 0, (function), "return")
#define ZT_FRONT_FAIL(function, code, what) \
    ::ztkdm::FrontLog(::ztkdm::kLogError, __LINE__, (code), (function), (what))

namespace ztkdm {

// Logs "function->what" as an error and hands the code back, for
// `return FrontFail(...)`.
inline uint32_t FrontFail(const char* function, uint32_t code, const char* what) {
    ZT_FRONT_FAIL(function, code, what);
    return code;
}

}  // namespace ztkdm
