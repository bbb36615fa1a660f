#include "api/handles.h"

#include <mutex>
#include <unordered_set>

namespace ztkdm {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_set<const void*> devices;
    std::unordered_set<const void*> sessions;
    std::unordered_set<const void*> keys;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // never destroyed: usable during exit
    return *registry;
}

bool Insert(std::unordered_set<const void*>& set, const void* p) {
    try {
        set.insert(p);
        return true;
    } catch (...) {
        return false;
    }
}

// Removes a live handle from its set; returns its context, or null.
template <typename T>
T* Take(std::unordered_set<const void*>& set, SGD_HANDLE handle) {
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    return set.erase(handle) ? static_cast<T*>(handle) : nullptr;
}

// The context of a live handle, or null.
template <typename T>
T* Find(const std::unordered_set<const void*>& set, SGD_HANDLE handle) {
    std::lock_guard<std::mutex> guard(TheRegistry().lock);
    return set.count(handle) ? static_cast<T*>(handle) : nullptr;
}

}  // namespace

bool RegisterDevice(DeviceContext* device) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Insert(r.devices, device);
}

DeviceContext* TakeDevice(SGD_HANDLE handle) { return Take<DeviceContext>(TheRegistry().devices, handle); }

bool RegisterSession(SessionContext* session) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Insert(r.sessions, session);
}

SessionContext* TakeSession(SGD_HANDLE handle) { return Take<SessionContext>(TheRegistry().sessions, handle); }

DeviceContext* DeviceFromHandle(SGD_HANDLE handle) {
    return Find<DeviceContext>(TheRegistry().devices, handle);
}

SessionContext* SessionFromHandle(SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.sessions.count(handle)) return nullptr;
    auto* session = static_cast<SessionContext*>(handle);
    return r.devices.count(session->device) ? session : nullptr;
}

bool RegisterKey(KeyHandle* key) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Insert(r.keys, key);
}

KeyHandle* TakeKey(SGD_HANDLE handle) { return Take<KeyHandle>(TheRegistry().keys, handle); }

KeyHandle* KeyFromHandle(SGD_HANDLE handle) {
    return Find<KeyHandle>(TheRegistry().keys, handle);
}

}  // namespace ztkdm
