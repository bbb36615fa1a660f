// Live device, session and key handles. A handle is the address of its
// context; the registry lets every entry point refuse a null, stale or
// foreign handle instead of following it.
#pragma once

#include "context/contexts.h"

namespace ztkdm {

// Registration fails (false) only when memory runs out.
bool RegisterDevice(DeviceContext* device);
// Removes the handle from the live set and returns its context, or null when
// it was not live: of two racing closes only one gets the context. A session
// is taken even when its device was closed first.
DeviceContext* TakeDevice(SGD_HANDLE handle);
bool RegisterSession(SessionContext* session);
SessionContext* TakeSession(SGD_HANDLE handle);

// The context behind a handle, or null when the handle is not a live one
// (a session whose device was closed is not live either).
DeviceContext* DeviceFromHandle(SGD_HANDLE handle);
SessionContext* SessionFromHandle(SGD_HANDLE handle);

// Key handles given to callers. A key stays live until it is taken, also
// after its session closed (closing a session frees no key).
bool RegisterKey(KeyHandle* key);
KeyHandle* TakeKey(SGD_HANDLE handle);
KeyHandle* KeyFromHandle(SGD_HANDLE handle);

}  // namespace ztkdm
