// The one registry of the handles the library hands out: device, session,
// key, module (and, later, agreement) handles.
//
// A handle is an opaque value from a counter that only grows, never an
// address and never reused while the process lives; a stale, freed, forged
// or wrong-kind value is not found. Each entry holds its object by shared
// ownership, so a call that found an object keeps it alive until the call
// returns even when another thread closes the handle meanwhile: closing takes
// the entry out (new calls are refused at once) and the object is released
// when the last call using it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "context/contexts.h"

namespace ztkdm {

enum class HandleKind : uint8_t { Device = 1, Session, Key, Module, Agreement };

// Registers object under a new handle into *out; owner is the handle of the
// object it belongs to (a session's device, a key's session), null for none.
// False, nothing written and nothing registered, when memory or handle
// values run out; the object is then released (when the caller held no other
// reference) outside the registry's lock, as every object the registry lets
// go is.
bool PublishHandle(HandleKind kind, std::shared_ptr<void> object, SGD_HANDLE owner,
                   SGD_HANDLE* out);

// The live object of that kind behind a handle, or null.
std::shared_ptr<void> FindHandle(HandleKind kind, SGD_HANDLE handle);
// Takes the handle out of the registry and returns its object, or null when
// it was not a live handle of that kind: of two racing closes one gets it.
std::shared_ptr<void> TakeHandle(HandleKind kind, SGD_HANDLE handle);

// Takes a live handle of that kind owned by owner out, or null when it is
// not one.
std::shared_ptr<void> TakeOwnedHandle(HandleKind kind, SGD_HANDLE owner, SGD_HANDLE handle);

struct OwnedHandle {
    SGD_HANDLE handle;
    std::shared_ptr<void> object;
};
// Takes out every live handle of that kind owned by owner, in the order they
// were made.
std::vector<OwnedHandle> TakeHandlesOwnedBy(HandleKind kind, SGD_HANDLE owner);

// Typed views of the calls above.
using DeviceRef = std::shared_ptr<DeviceContext>;
using SessionRef = std::shared_ptr<SessionContext>;
using KeyRef = std::shared_ptr<KeyHandle>;

inline DeviceRef FindDevice(SGD_HANDLE h) {
    return std::static_pointer_cast<DeviceContext>(FindHandle(HandleKind::Device, h));
}
inline SessionRef FindSession(SGD_HANDLE h) {
    return std::static_pointer_cast<SessionContext>(FindHandle(HandleKind::Session, h));
}
// A key of that session: a key handle used through another session (or
// another device's) is not found.
KeyRef FindSessionKey(SGD_HANDLE session, SGD_HANDLE key);
// Takes a key of that session out; null when it is not one.
KeyRef TakeSessionKey(SGD_HANDLE session, SGD_HANDLE key);

// Shared ownership of a key handle made by NewKeyHandle: wiped and freed
// (FreeKeyHandle) when the last user lets go. Null when memory runs out; the
// key is then still the caller's (its card slot to delete, itself to free).
KeyRef AdoptKeyHandle(KeyHandle* key);

}  // namespace ztkdm
