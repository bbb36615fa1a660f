// The failure line of a back-end: "name->text" at error level, its source
// field the calling unit's file and line, as a ZT_LOGF at the call site
// writes it.
#pragma once

#include <cstdint>

#include "runtime/log.h"

namespace ztkdm {

// Logs "name->text" with the given source and hands rc back; called through
// ZT_BACKEND_FAIL, which supplies the caller's file and line.
inline uint32_t BackendFail(const char* file, int32_t line, const char* name, const char* text,
                            uint32_t rc) {
    if (LogEnabled(kLogError)) LogMessageF(kLogError, "ztkdm", file, line, rc, "%s->%s", name, text);
    return rc;
}

}  // namespace ztkdm

// Logs "name->text" as an error and evaluates to rc, for
// `return ZT_BACKEND_FAIL(name, "reason", rc);`.
#define ZT_BACKEND_FAIL(name, text, rc) \
    ::ztkdm::BackendFail(__FILE__, __LINE__, (name), (text), static_cast<uint32_t>(rc))
