// The handles a node layer (platform/DeviceNode.h) opened on a device node
// and has not closed, each with the writes and control calls in progress on
// it; one set per platform, which gives the system's close and its error for
// a handle that is not open (EBADF, ERROR_INVALID_HANDLE).
//
// A handle outside the set (closed, never opened here, or a number since
// reused by another file) is refused with that error before anything
// reaches the system, so a stale handle never writes a frame into someone
// else's file. A close leaves the handle at once, but a handle with calls in
// progress (a thread that took the service's handle just before the last
// BP_OnUnload closed it) is closed by the last of them when it ends: it is
// never closed under a call, nor its number reused for another file while
// one still writes to it. Nothing waits.
//
// The error store (DAS_GetError) is the caller's: the bookkeeping leaves it
// as it found it, a refusal sets the platform's error, a close the system's.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace bp::node {

class HeldNodes {
public:
    // Closes a handle in the system; false with the system's error stored.
    using CloseFn = bool (*)(uint32_t handle);

    HeldNodes(CloseFn close, uint32_t notOpenError) : close_(close), notOpen_(notOpenError) {}
    HeldNodes(const HeldNodes&) = delete;
    HeldNodes& operator=(const HeldNodes&) = delete;

    // Keeps a handle just opened. A number held with no call running on it
    // was closed behind this layer's back (the system gave it out again):
    // its stale entry is replaced. Anything but kAdded leaves it to the
    // caller to close: the set could not grow, or a call is running on the
    // number (its entry, and the count of a deferred close, stay as they
    // were).
    enum class Added { kAdded, kNoRoom, kHeldAlready };
    Added Add(uint32_t handle);
    // Leaves the set: closed now, or by the last call in progress on it.
    // False with the not-open error for a handle not held.
    bool Close(uint32_t handle);
    // False with the not-open error for a handle not held.
    bool Holds(uint32_t handle);
    // A call on the handle begins; false with the not-open error when it is
    // not held.
    bool Begin(uint32_t handle);
    // The call ends; the last one closes a handle closed meanwhile. The
    // error the call left stays in the store. A handle without an entry
    // (no Begin of its own) is left alone.
    void End(uint32_t handle);

private:
    struct Node {
        unsigned calls = 0;
        bool closing = false;
    };
    // The caller's error store, put back when the bookkeeping is done.
    class KeptError;
    // The handle's entry unless it is not held or being closed (then null,
    // and the not-open error is what `kept` puts back); with the lock held.
    Node* Live(uint32_t handle, KeptError& kept);

    const CloseFn close_;
    const uint32_t notOpen_;
    std::mutex mutex_;
    std::map<uint32_t, Node> held_;
};

// One call on a held handle, from Begin to End.
class Call {
public:
    Call(HeldNodes& nodes, uint32_t handle)
        : nodes_(nodes), handle_(handle), held_(nodes.Begin(handle)) {}
    ~Call() {
        if (held_) nodes_.End(handle_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool held() const { return held_; }

private:
    HeldNodes& nodes_;
    uint32_t handle_;
    bool held_;
};

}  // namespace bp::node
