// The fixed tables of the provider's software stores (running hashes,
// software keys): 1024 entries per process, a handle being the index of an
// entry. Entry 0 is reserved, so handle 0 is never valid.
//
// Every entry that changes from free to in use does so under the table's
// named lock (shared by every process of the machine); the table is reset
// once, under that lock, by its first initialisation or first allocation,
// whichever comes first. The in-use marks are atomics, so operations that
// take no lock (look-up, free) never race an allocation: an entry being
// freed is wiped before it can be taken again, and a look-up sees only
// entries that are wholly in use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/TableLock.h"
#include "runtime/wipe.h"

namespace bp {

template <typename Entry, size_t N = 1024>
class SlotTable {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    explicit constexpr SlotTable(const char* lockName) : lockName_(lockName) {}
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // The one-time reset; later calls take the lock and change nothing.
    // False when the lock cannot be had.
    bool Init() {
        TableLock lock(lockName_);
        if (!lock.held()) return false;
        ResetOnce();
        return true;
    }

    // Takes the first free entry other than `except`, zeroed, and calls
    // fill(entry) on it under the lock; *handle receives its index. False
    // (nothing written) when the lock cannot be had, the table is full or
    // fill refuses.
    template <typename Fill>
    bool Allocate(uint32_t* handle, Fill&& fill, uint32_t except = kNone) {
        TableLock lock(lockName_);
        if (!lock.held()) return false;
        ResetOnce();
        for (uint32_t i = 0; i < N; ++i) {
            if (i == except || state_[i].load(std::memory_order_acquire) != kFree) continue;
            Entry& e = entries_[i];
            ztkdm::SecureWipe(&e, sizeof e);
            if (!fill(e)) return false;
            state_[i].store(kInUse, std::memory_order_release);
            *handle = i;
            return true;
        }
        return false;
    }

    // Takes the entry at a caller's index (1..N-1) when it is free, as
    // Allocate does. False for index 0 or N or more, an entry in use, the
    // lock not had, or fill refusing.
    template <typename Fill>
    bool AllocateAt(uint32_t index, Fill&& fill) {
        if (index == 0 || index >= N) return false;
        TableLock lock(lockName_);
        if (!lock.held()) return false;
        ResetOnce();
        if (state_[index].load(std::memory_order_acquire) != kFree) return false;
        Entry& e = entries_[index];
        ztkdm::SecureWipe(&e, sizeof e);
        if (!fill(e)) return false;
        state_[index].store(kInUse, std::memory_order_release);
        return true;
    }

    // The entry of a handle in use; null for 0, a handle of N or more, or a
    // free entry.
    Entry* Find(uint32_t handle) {
        if (handle == 0 || handle >= N) return nullptr;
        return state_[handle].load(std::memory_order_acquire) == kInUse ? &entries_[handle]
                                                                        : nullptr;
    }

    // Wipes the entry and frees it; false for a handle that Find refuses.
    bool Free(uint32_t handle) {
        if (handle == 0 || handle >= N) return false;
        uint8_t expected = kInUse;
        if (!state_[handle].compare_exchange_strong(expected, kFreeing, std::memory_order_acq_rel))
            return false;
        ztkdm::SecureWipe(&entries_[handle], sizeof entries_[handle]);
        state_[handle].store(kFree, std::memory_order_release);
        return true;
    }

    static constexpr size_t size() { return N; }

private:
    static constexpr uint8_t kFree = 0, kInUse = 1, kFreeing = 2;

    // With the lock held.
    void ResetOnce() {
        if (initialised_.load(std::memory_order_acquire)) return;
        for (size_t i = 0; i < N; ++i) {
            ztkdm::SecureWipe(&entries_[i], sizeof entries_[i]);
            state_[i].store(kFree, std::memory_order_relaxed);
        }
        state_[0].store(kInUse, std::memory_order_relaxed);  // reserved, never handed out
        initialised_.store(true, std::memory_order_release);
    }

    const char* lockName_;
    std::atomic<bool> initialised_{false};
    std::atomic<uint8_t> state_[N] = {};
    Entry entries_[N] = {};
};

}  // namespace bp
