#include "keystore.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace cardsim {

KeyBytes::KeyBytes(std::span<const std::uint8_t> bytes) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), b_.size()), b_.begin());
}

KeyBytes::~KeyBytes() { OPENSSL_cleanse(b_.data(), b_.size()); }

const KeyBytes* KeyStore::find(std::uint32_t keyId) const {
    if (keyId == 0) return nullptr;
    return keyId <= kKekCount ? kek(keyId) : slot(keyId);
}

const KeyBytes* KeyStore::slot(std::uint32_t id) const {
    const auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : &it->second;
}

const KeyBytes* KeyStore::kek(std::uint32_t index) const {
    if (index == 0 || index > kKekCount || !keks_[index - 1]) return nullptr;
    return &*keks_[index - 1];
}

std::optional<std::uint32_t> KeyStore::freeSlot() const {
    // Slots are kept in order: the first gap at or above 101 is the answer.
    std::uint32_t next = kFirstChosenSlot;
    for (auto it = slots_.lower_bound(kFirstChosenSlot); it != slots_.end() && it->first == next; ++it) {
        ++next;
    }
    if (next > kLastSlot) return std::nullopt;
    return next;
}

void KeyStore::putSlot(std::uint32_t id, const KeyBytes& key) { slots_[id] = key; }

std::optional<std::uint32_t> KeyStore::loadSlot(std::uint32_t requested, const KeyBytes& key) {
    const auto slot = requested != 0 ? std::optional<std::uint32_t>(requested) : freeSlot();
    if (slot) putSlot(*slot, key);
    return slot;
}

bool KeyStore::eraseSlot(std::uint32_t id) { return slots_.erase(id) != 0; }

void KeyStore::setKek(std::uint32_t index, const KeyBytes& key) { keks_[index - 1] = key; }

bool KeyStore::eraseKek(std::uint32_t index) {
    if (index == 0 || index > kKekCount || !keks_[index - 1]) return false;
    keks_[index - 1].reset();
    return true;
}

void KeyStore::clear() {
    slots_.clear();
    for (auto& k : keks_) k.reset();
    ecc.clear();
    rsa.clear();
    status = {};
}

std::vector<std::uint32_t> KeyStore::slotIds() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, key] : slots_) ids.push_back(id);
    return ids;
}

std::vector<std::uint32_t> KeyStore::kekIds() const {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= kKekCount; ++i) {
        if (keks_[i - 1]) ids.push_back(i);
    }
    return ids;
}

}  // namespace cardsim
