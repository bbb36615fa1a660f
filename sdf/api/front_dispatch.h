// The shape of the thin fronts: enter (trace), look the session up, call the
// back-end with the arguments unchanged, log "front->back-end" when it fails
// and "front->return" when it succeeds. Also the refusal of unusable
// arguments that every exported function shares.
#pragma once

#include <cstdint>

#include "api/front_log.h"
#include "api/handles.h"
#include "context/card_generation.h"

namespace ztkdm {

// Refuses a call whose handles or pointers are unusable: logs
// "function->what" as an error and returns SDR_LIB_INVALIDARG.
inline uint32_t RefuseArguments(const char* function, const char* what = "Invalid argument") {
    return FrontFail(function, SDR_LIB_INVALIDARG, what);
}

// The session of a call after the entry trace; null (logged) when the handle
// names none.
inline SessionRef EnterFront(const char* front, SGD_HANDLE handle) {
    ZT_FRONT_ENTRY(front);
    SessionRef session = FindSession(handle);
    if (session == nullptr) RefuseArguments(front, "Invalid session handle");
    return session;
}

// Enters the front and hands the handle's session to body; a handle that
// names no session is refused.
template <typename Body>
uint32_t WithSession(const char* front, SGD_HANDLE handle, Body body) {
    const SessionRef session = EnterFront(front, handle);
    if (session == nullptr) return SDR_LIB_INVALIDARG;
    return body(session.get());
}

// Calls the back-end for a front already entered.
template <typename Function, typename... Args>
uint32_t CallBackend(const char* front, const Named<Function>& backend, SessionContext* session,
                     Args... args) {
    const uint32_t rc = backend.call(session, args...);
    if (rc != SDR_OK) return FrontFail(front, rc, backend.name);
    ZT_FRONT_RETURN(front);
    return SDR_OK;
}

// The whole front for a session the caller has found already.
template <typename Function, typename... Args>
uint32_t CallFront(const char* front, const Named<Function>& backend, SessionContext* session,
                   Args... args) {
    ZT_FRONT_ENTRY(front);
    return CallBackend(front, backend, session, args...);
}

// The back-end `member` of the row that `table` picks for the session.
template <typename Backends, typename Function, typename... Args>
uint32_t TableFront(const char* front, SGD_HANDLE handle,
                    const Backends& (*table)(const SessionContext&),
                    Named<Function> Backends::*member, Args... args) {
    return WithSession(front, handle, [&](SessionContext* session) {
        return CallBackend(front, table(*session).*member, session, args...);
    });
}

}  // namespace ztkdm
