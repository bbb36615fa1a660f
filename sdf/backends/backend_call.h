// The pieces of a back-end call that the command families share: the trace
// lines at its entry and return and the check of its session, the module
// rule of a request, the password field of a request, and the buffers of
// one call, zero when it begins and wiped when it returns.
#pragma once

#include <cstdint>
#include <type_traits>

#include "backends/backend_log.h"
#include "context/contexts.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {

// A session a back-end can send on: one with a device.
inline bool ValidSession(const SessionContext* session) {
    return session != nullptr && session->device != nullptr;
}

// The entry line "name" at trace level, then the session check; called
// through ZT_BACKEND_ENTER, which supplies the caller's file and line.
inline bool BackendEnter(const char* file, int32_t line, const char* name,
                         const SessionContext* session) {
    if (LogEnabled(kLogTrace)) LogMessage(kLogTrace, "ztkdm", file, line, 0, name);
    return ValidSession(session);
}

// The return line "name->return" at trace level; hands back SDR_OK. Called
// through ZT_BACKEND_DONE.
inline uint32_t BackendDone(const char* file, int32_t line, const char* name) {
    if (LogEnabled(kLogTrace)) LogMessageF(kLogTrace, "ztkdm", file, line, 0, "%s->return", name);
    return SDR_OK;
}

// Which modules a request reaches.
enum class ModuleRule : uint8_t {
    First,
    All,
    ByMode,  // every module in work mode, else the first
};

// The request services' selector of a rule.
uint32_t SelectorOf(ModuleRule rule, const SessionContext& session);

// Copies a zero-terminated password or PIN into its zero-filled field of
// kMaxPasswordLength bytes, without the terminator. A null text fails with
// SDR_LIB_INVALIDARG, a longer one with SDR_FILESIZEERR, each logged
// "name->reason"; the field is then untouched.
uint32_t PackPassword(const char* name, const char* text, uint8_t* field);

// The buffers of one back-end call (requests, replies, the conversions of
// keys and passwords): zero when the call begins, wiped when it returns,
// whatever its outcome, never copied.
template <typename Buffers>
struct Wiped : Buffers {
    static_assert(std::is_trivially_copyable_v<Buffers>, "wiped as plain bytes");

    Wiped() : Buffers{} {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { SecureWipe(static_cast<Buffers*>(this), sizeof(Buffers)); }
};

}  // namespace ztkdm

// `if (!ZT_BACKEND_ENTER(name, session)) return ZT_BACKEND_FAIL(...);`
#define ZT_BACKEND_ENTER(name, session) \
    ::ztkdm::BackendEnter(__FILE__, __LINE__, (name), (session))
// `return ZT_BACKEND_DONE(name);`
#define ZT_BACKEND_DONE(name) ::ztkdm::BackendDone(__FILE__, __LINE__, (name))
