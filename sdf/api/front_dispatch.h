// The shape of the thin card-management fronts: look the session up, call
// the back-end of the session's table row with the arguments unchanged, log
// "front->back-end" when it fails and "front->return" when it succeeds.
#pragma once

#include <cstdint>

#include "api/front_log.h"
#include "api/handles.h"
#include "context/card_generation.h"

namespace ztkdm {

// The session of a call after the entry trace; null (logged) when the handle
// names none.
inline SessionRef EnterFront(const char* front, SGD_HANDLE handle) {
    ZT_FRONT_ENTRY(front);
    SessionRef session = FindSession(handle);
    if (session == nullptr) FrontFail(front, SDR_LIB_INVALIDARG, "Invalid session handle");
    return session;
}

// The card speaks 16-bit frames (card types 50 and 53).
inline bool Speaks16(const SessionContext& session) {
    return session.device->generation->family == CardFamily::Word16;
}

template <typename Function, typename... Args>
uint32_t CallBackend(const char* front, const Named<Function>& backend, SessionContext* session,
                     Args... args) {
    const uint32_t rc = backend.call(session, args...);
    if (rc != SDR_OK) return FrontFail(front, rc, backend.name);
    ZT_FRONT_RETURN(front);
    return SDR_OK;
}

// The back-end `member` of the row that `table` picks for the session.
template <typename Backends, typename Function, typename... Args>
uint32_t TableFront(const char* front, SGD_HANDLE handle,
                    const Backends& (*table)(const SessionContext&),
                    Named<Function> Backends::*member, Args... args) {
    const SessionRef session = EnterFront(front, handle);
    if (session == nullptr) return SDR_LIB_INVALIDARG;
    return CallBackend(front, table(*session).*member, session.get(), args...);
}

}  // namespace ztkdm
