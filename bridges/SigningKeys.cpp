#include "SigningKeys.h"

#include <new>
#include <utility>

namespace bridges {

SigningKeys::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      token_(std::exchange(other.token_, 0)),
      key_(std::exchange(other.key_, nullptr)) {}

void SigningKeys::Lease::Release() {
    if (owner_ == nullptr) return;
    owner_->End(token_);
    owner_ = nullptr;
    token_ = 0;
    key_ = nullptr;
}

uint64_t SigningKeys::Add(void* key) noexcept {
    if (key == nullptr) return 0;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t token = next_;
        entries_.emplace(token, Entry{key, 0, false});
        ++next_;
        return token;
    } catch (...) {  // std::bad_alloc, or a mutex that could not be taken
        return 0;
    }
}

SigningKeys::Lease SigningKeys::Acquire(uint64_t token) noexcept {
    if (token == 0) return Lease();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end() || it->second.removing) return Lease();
    ++it->second.leases;
    return Lease(this, token, it->second.key);
}

void SigningKeys::End(uint64_t token) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    if (--it->second.leases == 0 && it->second.removing) released_.notify_all();
}

void* SigningKeys::Remove(uint64_t token) noexcept {
    if (token == 0) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end() || it->second.removing) return nullptr;
    it->second.removing = true;
    // Entries are never erased by anyone else while removing is set, so the
    // element stays put while the lock is dropped in wait.
    Entry& entry = it->second;
    released_.wait(lock, [&entry] { return entry.leases == 0; });
    void* key = entry.key;
    entries_.erase(token);
    return key;
}

SigningKeys& SigningKeys::Process() {
    // Never destroyed: a thread may still sign while the process exits.
    static SigningKeys* const keys = new SigningKeys();
    return *keys;
}

}  // namespace bridges
