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

}  // namespace

bool RegisterDevice(DeviceContext* device) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Insert(r.devices, device);
}

DeviceContext* TakeDevice(SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.devices.erase(handle) ? static_cast<DeviceContext*>(handle) : nullptr;
}

bool RegisterSession(SessionContext* session) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Insert(r.sessions, session);
}

SessionContext* TakeSession(SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.sessions.erase(handle) ? static_cast<SessionContext*>(handle) : nullptr;
}

DeviceContext* DeviceFromHandle(SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.devices.count(handle) ? static_cast<DeviceContext*>(handle) : nullptr;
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

KeyHandle* TakeKey(SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.keys.erase(handle) ? static_cast<KeyHandle*>(handle) : nullptr;
}

KeyHandle* KeyFromHandle(SGD_HANDLE handle) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.keys.count(handle) ? static_cast<KeyHandle*>(handle) : nullptr;
}

}  // namespace ztkdm
