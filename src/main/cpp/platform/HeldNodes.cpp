// The held handles of a node layer and the calls in progress on them.
#include "platform/HeldNodes.h"

#include <new>

#include "platform/DAS.h"

namespace bp::node {

// Put back once the lock is released: taking a lock may change the thread's
// last error on Windows.
class HeldNodes::KeptError {
public:
    KeptError() : error_(DAS_GetError()) {}
    ~KeptError() { DAS_SetError(error_); }
    KeptError(const KeptError&) = delete;
    KeptError& operator=(const KeptError&) = delete;
    void Replace(uint32_t error) { error_ = error; }

private:
    uint32_t error_;
};

HeldNodes::Added HeldNodes::Add(uint32_t handle) {
    const KeptError kept;
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto [n, added] = held_.try_emplace(handle);
        if (added) return Added::kAdded;
        // The system hands out only a number that is not open, so an entry
        // of it is stale (closed behind this layer's back): it is replaced,
        // and its close is never made. An entry with a call running on it
        // (closing or not) stays: that call may still write to the number.
        if (n->second.calls > 0) return Added::kHeldAlready;
        n->second = Node{};
        return Added::kAdded;
    } catch (const std::bad_alloc&) {
        return Added::kNoRoom;
    }
}

bool HeldNodes::Close(uint32_t handle) {
    {
        KeptError kept;
        const std::lock_guard<std::mutex> lock(mutex_);
        Node* n = Live(handle, kept);
        if (n == nullptr) return false;
        if (n->calls > 0) {
            n->closing = true;
            return true;
        }
        held_.erase(handle);
    }
    return close_(handle);
}

bool HeldNodes::Holds(uint32_t handle) {
    KeptError kept;
    const std::lock_guard<std::mutex> lock(mutex_);
    return Live(handle, kept) != nullptr;
}

bool HeldNodes::Begin(uint32_t handle) {
    KeptError kept;
    const std::lock_guard<std::mutex> lock(mutex_);
    Node* n = Live(handle, kept);
    if (n != nullptr) ++n->calls;
    return n != nullptr;
}

void HeldNodes::End(uint32_t handle) {
    const KeptError kept;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto n = held_.find(handle);
        if (n == held_.end() || n->second.calls == 0) return;
        if (--n->second.calls > 0 || !n->second.closing) return;
        held_.erase(n);
    }
    close_(handle);
}

HeldNodes::Node* HeldNodes::Live(uint32_t handle, KeptError& kept) {
    const auto n = held_.find(handle);
    if (n != held_.end() && !n->second.closing) return &n->second;
    kept.Replace(notOpen_);
    return nullptr;
}

}  // namespace bp::node
