// The key store of one module: session-key slots, the key-encryption keys
// (KEKs) at indexes 1..100, and the key-status entries of the key classes
// that the store does not count (RSA, ECC, class 1), which tests set
// through the control interface; and the SM2 and RSA key pairs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "rsa.h"
#include "sm2.h"

namespace cardsim {

constexpr std::size_t kKeyBytes = 32;         // every stored key: the put-key field as it stood
constexpr std::uint32_t kKekCount = 100;      // KEK indexes 1..100
constexpr std::uint32_t kFirstChosenSlot = 101;  // the card chooses slots 101..65535
constexpr std::uint32_t kLastSlot = 65535;

// SM2 key pairs live under card key numbers 1..1024 (key index i: signing
// pair 2i - 1, encryption pair 2i).
constexpr std::uint32_t kEccKeyNumberMax = 1024;

// 32 key bytes, wiped when destroyed.
class KeyBytes {
public:
    KeyBytes() = default;
    // At most 32 bytes, zero-filled to 32 (longer input is cut).
    explicit KeyBytes(std::span<const std::uint8_t> bytes);
    KeyBytes(const KeyBytes&) = default;
    KeyBytes& operator=(const KeyBytes&) = default;
    ~KeyBytes();

    const std::array<std::uint8_t, kKeyBytes>& bytes() const { return b_; }
    std::array<std::uint8_t, kKeyBytes>& bytes() { return b_; }

private:
    std::array<std::uint8_t, kKeyBytes> b_{};
};

// Key-status classes of command 0x226.
constexpr std::uint32_t kStatusClassRsa = 0;
constexpr std::uint32_t kStatusClassBytes = 1;
constexpr std::uint32_t kStatusClassEcc = 2;
constexpr std::uint32_t kStatusClassKek = 3;
// Key-pair status elements the card reports by default (card key numbers 1..100).
constexpr std::uint32_t kKeyStatusPairs = 100;

// What a key-status reply of classes 0, 1 and 2 carries when a test set it:
// the count word as the card reports it, and the elements (at most what the
// reply's 400 data bytes hold; the count may say more, to test readers of
// the reply). Unset, classes 0 and 2 report the stored pairs.
struct KeyStatusEntries {
    bool set = false;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> elements;
};

class KeyStore {
public:
    // The key a cipher request's key id names: 1..100 a KEK, any other
    // nonzero id a session-key slot. nullptr when none is held there.
    const KeyBytes* find(std::uint32_t keyId) const;

    const KeyBytes* slot(std::uint32_t slot) const;
    const KeyBytes* kek(std::uint32_t index) const;  // 1..100
    // The lowest free slot the card may choose (101..65535).
    std::optional<std::uint32_t> freeSlot() const;
    void putSlot(std::uint32_t slot, const KeyBytes& key);
    // Loads a key as the card's key-loading commands do: into `requested`
    // (1..65535), replacing a key there, or for 0 into the lowest free slot
    // the card may choose. The slot used; nullopt when 0 finds none free.
    std::optional<std::uint32_t> loadSlot(std::uint32_t requested, const KeyBytes& key);
    bool eraseSlot(std::uint32_t slot);
    void setKek(std::uint32_t index, const KeyBytes& key);  // 1..100
    bool eraseKek(std::uint32_t index);
    void clear();

    std::vector<std::uint32_t> slotIds() const;  // ascending
    std::vector<std::uint32_t> kekIds() const;   // ascending

    // SM2 key pairs by card key number (1..kEccKeyNumberMax).
    std::map<std::uint32_t, Sm2Pair> ecc;
    // RSA key pairs by card key number (1..kRsaKeyNumberMax), numbered the same way.
    std::map<std::uint32_t, RsaPair> rsa;

    // Classes 0, 1 and 2 (index = class).
    std::array<KeyStatusEntries, 3> status;

private:
    std::map<std::uint32_t, KeyBytes> slots_;
    std::array<std::optional<KeyBytes>, kKekCount> keks_;
};

}  // namespace cardsim
