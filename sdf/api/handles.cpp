#include "api/handles.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

namespace ztkdm {
namespace {

struct Entry {
    HandleKind kind;
    SGD_HANDLE owner;
    std::shared_ptr<void> object;
};

struct Registry {
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, Entry> entries;
    // The next handle value. It only grows; when it would wrap (after 2^32
    // handles in a 32-bit process) no more handles are made rather than
    // reusing one.
    uintptr_t next = 0x10000;
};

// Made in static storage, so that the first use cannot run out of memory,
// and never destroyed: usable during exit.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry;
    return *registry;
}

uintptr_t ValueOf(SGD_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }
SGD_HANDLE HandleOf(uintptr_t value) { return reinterpret_cast<SGD_HANDLE>(value); }

// The live entry of that kind (and, when owner is given, of that owner), or
// end(); the caller holds the registry's lock.
auto FindEntry(Registry& r, HandleKind kind, SGD_HANDLE handle, const SGD_HANDLE* owner = nullptr) {
    const auto it = r.entries.find(ValueOf(handle));
    if (it == r.entries.end() || it->second.kind != kind ||
        (owner != nullptr && (*owner == nullptr || it->second.owner != *owner)))
        return r.entries.end();
    return it;
}

// Takes a live entry out and hands back its object, or null.
std::shared_ptr<void> TakeEntry(HandleKind kind, SGD_HANDLE handle, const SGD_HANDLE* owner) {
    Registry& r = TheRegistry();
    std::shared_ptr<void> object;  // released after the lock
    std::unique_lock<std::shared_mutex> guard(r.lock);
    const auto it = FindEntry(r, kind, handle, owner);
    if (it == r.entries.end()) return nullptr;
    object = std::move(it->second.object);
    r.entries.erase(it);
    return object;
}

}  // namespace

bool PublishHandle(HandleKind kind, std::shared_ptr<void> object, SGD_HANDLE owner,
                   SGD_HANDLE* out) {
    if (object == nullptr || out == nullptr) return false;
    Registry& r = TheRegistry();
    std::unique_lock<std::shared_mutex> guard(r.lock);
    if (r.next == 0) return false;
    const uintptr_t value = r.next;
    // The entry is inserted empty and given the object only then (a move
    // that cannot fail): when the insert throws, the registry is as it was
    // and the object is still the parameter's, released, if this was its
    // last owner, after the lock (locals go before parameters).
    try {
        const auto placed = r.entries.try_emplace(value, Entry{kind, owner, nullptr});
        if (!placed.second) return false;  // values are never reused
        placed.first->second.object = std::move(object);
    } catch (...) {
        return false;
    }
    ++r.next;
    *out = HandleOf(value);
    return true;
}

std::shared_ptr<void> FindHandle(HandleKind kind, SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::shared_lock<std::shared_mutex> guard(r.lock);
    const auto it = FindEntry(r, kind, handle);
    return it == r.entries.end() ? nullptr : it->second.object;
}

std::shared_ptr<void> TakeHandle(HandleKind kind, SGD_HANDLE handle) {
    return TakeEntry(kind, handle, nullptr);
}

std::shared_ptr<void> TakeOwnedHandle(HandleKind kind, SGD_HANDLE owner, SGD_HANDLE handle) {
    return TakeEntry(kind, handle, &owner);
}

std::vector<OwnedHandle> TakeHandlesOwnedBy(HandleKind kind, SGD_HANDLE owner) {
    std::vector<OwnedHandle> taken;
    if (owner == nullptr) return taken;
    Registry& r = TheRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(r.lock);
        const auto owned = [&](const auto& e) {
            return e.second.kind == kind && e.second.owner == owner;
        };
        // Room for every match before any object moves: when it cannot be
        // had, nothing is taken and every entry keeps its object.
        try {
            taken.reserve(static_cast<size_t>(
                std::count_if(r.entries.begin(), r.entries.end(), owned)));
        } catch (...) {
            return taken;
        }
        for (auto it = r.entries.begin(); it != r.entries.end();) {
            if (owned(*it)) {
                taken.push_back({HandleOf(it->first), std::move(it->second.object)});
                it = r.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::sort(taken.begin(), taken.end(), [](const OwnedHandle& a, const OwnedHandle& b) {
        return ValueOf(a.handle) < ValueOf(b.handle);
    });
    return taken;
}

KeyRef FindSessionKey(SGD_HANDLE session, SGD_HANDLE key) {
    Registry& r = TheRegistry();
    std::shared_lock<std::shared_mutex> guard(r.lock);
    const auto it = FindEntry(r, HandleKind::Key, key, &session);
    return it == r.entries.end() ? nullptr : std::static_pointer_cast<KeyHandle>(it->second.object);
}

KeyRef TakeSessionKey(SGD_HANDLE session, SGD_HANDLE key) {
    return std::static_pointer_cast<KeyHandle>(TakeOwnedHandle(HandleKind::Key, session, key));
}

KeyRef AdoptKeyHandle(KeyHandle* key) {
    if (key == nullptr) return nullptr;
    // Through a unique owner, whose key a failed construction leaves alone.
    std::unique_ptr<KeyHandle, void (*)(KeyHandle*)> held(key, FreeKeyHandle);
    try {
        return KeyRef(std::move(held));
    } catch (...) {
        static_cast<void>(held.release());  // still the caller's
        return nullptr;
    }
}

}  // namespace ztkdm
