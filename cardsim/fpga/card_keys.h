// The card's symmetric keys and the driver's key objects.
//
// The card keeps stored keys by index (any u32; commands 0x23-0x26) and
// kCardSlots key slots, each holding a 16-byte key and the card algorithm
// number it was loaded with (commands 0x21, 0x22, 0x27). The bulk frames
// (0x01 encrypt, 0x02 decrypt) run on a slot's key. The stand-in's cipher
// for every card algorithm number is AES-128: mode 0 ECB, any other mode
// CBC with the frame's 16-byte IV.
//
// The driver keeps key objects (60 bytes each, the layout below) by a u32
// identifier counted from 1. Allocation gives the object the next card slot
// in turn (round robin over kCardSlots) and sets exportable = 1; an object
// that held that slot gets its reload flag set. Locking answers the slot and
// the reload flag and clears the flag; a locked object is waited for.
// Setting an object keeps the driver's bytes (0, 1 and the slot at 56).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace fpgasim {

constexpr uint32_t kCardSlots = 8;
constexpr size_t kKeyObjectSize = 60;
constexpr size_t kKeyObjectSlotOffset = 56;

using Key16 = std::array<uint8_t, 16>;

struct CardSlot {
    bool loaded = false;
    uint32_t alg = 0;
    Key16 key{};
};

struct CardKeys {
    std::map<uint32_t, Key16> stored;
    std::array<CardSlot, kCardSlots> slots{};
};

class Card;

// Answers a bulk frame (byte 1 is 0x01 or 0x02) of `length` bytes in place:
// status u32 in bytes 0-3, the data length u32 in bytes 4-7, the data from 8.
void AnswerBulk(Card& card, uint8_t* frame, size_t length);

struct KeyObject {
    std::array<uint8_t, kKeyObjectSize> bytes{};
    bool locked = false;
    bool reload = false;
};

// The driver's table. Each call returns 0 or an errno value.
class KeyObjectTable {
public:
    int Alloc(uint32_t* id);
    int Free(uint32_t id);
    int Get(uint32_t id, uint8_t* out) const;
    int Set(uint32_t id, const uint8_t* in);
    // EBUSY while the object is locked: the caller waits and tries again.
    int Lock(uint32_t id, uint32_t* slot, bool* reload);
    int Unlock(uint32_t id);
    // Empties the object's card slot and sets its reload flag (a test's
    // way to have the slot reassigned); false for an unknown object.
    bool ForceReload(uint32_t id, CardKeys& keys);
    KeyObject* Find(uint32_t id);
    size_t Count() const { return objects_.size(); }
    // The identifier the next allocation takes (and counts on from).
    void SetNextId(uint32_t id) { nextId_ = id; }

private:
    std::map<uint32_t, KeyObject> objects_;
    uint32_t nextId_ = 1;
    uint32_t nextSlot_ = 0;
};

}  // namespace fpgasim
