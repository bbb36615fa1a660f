// The card's key commands (0x21-0x27), its bulk cipher frames and the
// driver's key-object table (card_keys.h).
#include "card_keys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#include "card.h"

namespace fpgasim {
namespace {

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

Key16 KeyAt(const uint8_t* p) {
    Key16 key;
    std::memcpy(key.data(), p, key.size());
    return key;
}

uint16_t Load(Card& card, uint32_t slot, uint32_t alg, const Key16& key) {
    if (slot >= kCardSlots) return kBadData;
    card.keys.slots[slot] = {true, alg, key};
    return kOk;
}

// 0x21: slot, alg; the reply is the generated key, also loaded into the slot.
uint16_t Generate(Card& card, const Request& rq, std::vector<uint8_t>& r) {
    Key16 key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return kInternal;
    const uint16_t status = Load(card, Be32(rq.data), Be32(rq.data + 4), key);
    if (status == kOk) r.assign(key.begin(), key.end());
    return status;
}

// 0x22: slot, alg, key.
uint16_t LoadKey(Card& card, const Request& rq, std::vector<uint8_t>&) {
    return Load(card, Be32(rq.data), Be32(rq.data + 4), KeyAt(rq.data + 8));
}

// 0x23 stores (whether or not the index holds a key), 0x24 adds (the index
// must be free), 0x26 replaces (the index must hold a key): index, key.
uint16_t Store(Card& card, const Request& rq, std::vector<uint8_t>&) {
    card.keys.stored[Be32(rq.data)] = KeyAt(rq.data + 4);
    return kOk;
}
uint16_t Add(Card& card, const Request& rq, std::vector<uint8_t>& r) {
    if (card.keys.stored.count(Be32(rq.data)) != 0) return kKeyExists;
    return Store(card, rq, r);
}
uint16_t Replace(Card& card, const Request& rq, std::vector<uint8_t>& r) {
    if (card.keys.stored.count(Be32(rq.data)) == 0) return kNoKey;
    return Store(card, rq, r);
}

// 0x25: index.
uint16_t Delete(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (card.keys.stored.erase(Be32(rq.data)) == 0) return kNoKey;
    return kOk;
}

// 0x27: alg, index, slot.
uint16_t LoadStored(Card& card, const Request& rq, std::vector<uint8_t>&) {
    const auto stored = card.keys.stored.find(Be32(rq.data + 4));
    if (stored == card.keys.stored.end()) return kNoKey;
    return Load(card, Be32(rq.data + 8), Be32(rq.data), stored->second);
}

// Request data length and write length: the write is 4 plus the larger of
// the request data and the reply data.
constexpr CommandRow kRows[] = {
    {0x21, 8, 20, Generate},    {0x22, 24, 28, LoadKey}, {0x23, 20, 24, Store},
    {0x24, 20, 24, Add},        {0x25, 4, 8, Delete},    {0x26, 20, 24, Replace},
    {0x27, 12, 16, LoadStored},
};

// AES-128 over the whole blocks of data in place: ECB without an IV, CBC
// with one.
bool Aes(const Key16& key, const uint8_t* iv, bool encrypt, uint8_t* data, size_t n) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    const bool ok = ctx != nullptr &&
                    EVP_CipherInit_ex(ctx, iv == nullptr ? EVP_aes_128_ecb() : EVP_aes_128_cbc(),
                                      nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    (n == 0 || EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(n)) == 1) &&
                    static_cast<size_t>(out) == n;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

constexpr size_t kBulkHeader = 12;
constexpr size_t kBulkIv = 16;
constexpr size_t kBulkChunkMax = 0x40000;

uint16_t Bulk(Card& card, uint8_t* frame, size_t length, size_t* n) {
    const bool encrypt = frame[1] == 0x01;
    const uint16_t mode = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    const size_t iv = mode != 0 ? kBulkIv : 0;
    if (length < kBulkHeader + iv) return kWrongLength;
    *n = length - kBulkHeader - iv;
    if (Be32(frame + 4) != iv + *n + 4 || *n > kBulkChunkMax || *n % 16 != 0) return kWrongLength;
    const uint32_t slot = Be32(frame + 8);
    if (slot >= kCardSlots) return kBadData;
    if (!card.keys.slots[slot].loaded) return kNoKey;
    uint8_t* data = frame + kBulkHeader + iv;
    if (!Aes(card.keys.slots[slot].key, iv != 0 ? frame + kBulkHeader : nullptr, encrypt, data, *n))
        return kInternal;
    std::memmove(frame + 8, data, *n);
    return kOk;
}

}  // namespace

std::span<const CommandRow> CardKeyCommands() { return kRows; }

void AnswerBulk(Card& card, uint8_t* frame, size_t length) {
    size_t n = 0;
    const uint16_t status =
        frame[0] != 0 ? static_cast<uint16_t>(kBadClass) : Bulk(card, frame, length, &n);
    PutBe32(frame, status);
    PutBe32(frame + 4, status == kOk ? static_cast<uint32_t>(n) : 0);
}

int KeyObjectTable::Alloc(uint32_t* id) {
    const uint32_t slot = nextSlot_;
    nextSlot_ = (nextSlot_ + 1) % kCardSlots;
    for (auto& [other, object] : objects_) {
        uint32_t held = 0;
        std::memcpy(&held, object.bytes.data() + kKeyObjectSlotOffset, 4);
        if (held == slot) object.reload = true;
    }
    KeyObject object;
    object.bytes[0] = 1;  // exportable
    std::memcpy(object.bytes.data() + kKeyObjectSlotOffset, &slot, 4);
    object.locked = true;
    *id = nextId_++;
    objects_[*id] = object;
    return 0;
}

KeyObject* KeyObjectTable::Find(uint32_t id) {
    const auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
}

int KeyObjectTable::Free(uint32_t id) { return objects_.erase(id) != 0 ? 0 : EINVAL; }

int KeyObjectTable::Get(uint32_t id, uint8_t* out) const {
    const auto it = objects_.find(id);
    if (it == objects_.end()) return EINVAL;
    std::memcpy(out, it->second.bytes.data(), kKeyObjectSize);
    return 0;
}

int KeyObjectTable::Set(uint32_t id, const uint8_t* in) {
    KeyObject* object = Find(id);
    if (object == nullptr) return EINVAL;
    // The driver's own bytes stay: the two flags and the card slot.
    std::memcpy(object->bytes.data() + 2, in + 2, kKeyObjectSlotOffset - 2);
    return 0;
}

int KeyObjectTable::Lock(uint32_t id, uint32_t* slot, bool* reload) {
    KeyObject* object = Find(id);
    if (object == nullptr) return EINVAL;
    if (object->locked) return EBUSY;
    object->locked = true;
    std::memcpy(slot, object->bytes.data() + kKeyObjectSlotOffset, 4);
    *reload = object->reload;
    object->reload = false;
    return 0;
}

int KeyObjectTable::Unlock(uint32_t id) {
    KeyObject* object = Find(id);
    if (object == nullptr || !object->locked) return EINVAL;
    object->locked = false;
    return 0;
}

bool KeyObjectTable::ForceReload(uint32_t id, CardKeys& keys) {
    KeyObject* object = Find(id);
    if (object == nullptr) return false;
    uint32_t slot = 0;
    std::memcpy(&slot, object->bytes.data() + kKeyObjectSlotOffset, 4);
    if (slot < kCardSlots) keys.slots[slot] = CardSlot{};
    object->reload = true;
    return true;
}

}  // namespace fpgasim
