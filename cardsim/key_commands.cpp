#include "key_commands.h"

#include <openssl/rand.h>

#include <vector>

namespace cardsim {

// 0x20E: {L, 3, 0x20E, requested slot} + the 32-byte key field at the data
// offset (byte 16 / byte 8). Reply {3, 0, slot used}. Slot 0 lets the card
// choose the lowest free slot from 101; any other slot up to 65535 is used as
// asked, replacing the key held there. The field is stored as it stands.
std::uint32_t putKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto requested = rq.word(3);
    const auto field = rq.bytes(dataOffset(rq.family()), kKeyBytes);
    if (!requested || !field) return kStatusBadParameter;
    if (*requested > kLastSlot) return kStatusBadValue;
    const auto slot = card.keys.loadSlot(*requested, KeyBytes(*field));
    if (!slot) return kStatusNoFreeSlot;
    reply.resize(3 * wordSize(rq.family()));
    reply.putWord(2, *slot);
    return 0;
}

// 0x20D: {4, 2, 0x20D, k}: moves the key of slot k into KEK k (1..100),
// replacing the KEK held there; slot k is empty afterwards.
std::uint32_t storeKey(CardData& card, const Request& rq, ReplyWriter&) {
    const auto index = rq.word(3);
    if (!index) return kStatusBadParameter;
    if (*index == 0 || *index > kKekCount) return kStatusBadValue;
    const KeyBytes* loaded = card.keys.slot(*index);
    if (loaded == nullptr) return kStatusNoKey;
    const KeyBytes key = *loaded;
    card.keys.eraseSlot(*index);
    card.keys.setKek(*index, key);
    return 0;
}

// 0x20F: {4, 2, 0x20F, id}: deletes slot id; for an id of 1..100 with no
// key in that slot, the KEK of that index.
std::uint32_t deleteKey(CardData& card, const Request& rq, ReplyWriter&) {
    const auto id = rq.word(3);
    if (!id) return kStatusBadParameter;
    if (*id == 0) return kStatusBadValue;
    if (card.keys.eraseSlot(*id)) return 0;
    if (*id <= kKekCount && card.keys.eraseKek(*id)) return 0;
    return kStatusNoKey;
}

// 0x226: {4, cap, 0x226, class}. Reply: word 2 the element count, then the
// 400-byte data field at the data offset (416 / 408 bytes in all). Class 3:
// count 100 and one byte per KEK index, 1 when a KEK is stored. Classes 0
// (RSA) and 2 (ECC): elements as words of the family, by default count 100
// and element k - 1 the bits of the pair at card key number k (0: none);
// class 1: bytes, none by default; all three as set through the control
// interface once a test sets them.
// The default status of classes 0 (RSA) and 2 (ECC): the pairs held at card
// key numbers 1..100.
static KeyStatusEntries storedPairs(const KeyStore& keys, std::uint32_t cls) {
    KeyStatusEntries e;
    e.count = kKeyStatusPairs;
    e.elements.assign(kKeyStatusPairs, 0);
    for (std::uint32_t k = 1; k <= kKeyStatusPairs; ++k) {
        if (cls == kStatusClassEcc) {
            if (keys.ecc.count(k) != 0) e.elements[k - 1] = 256;
        } else if (const auto it = keys.rsa.find(k); it != keys.rsa.end()) {
            e.elements[k - 1] = it->second.bits;
        }
    }
    return e;
}

std::uint32_t getKeyStatus(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto cls = rq.word(3);
    if (!cls) return kStatusBadParameter;
    if (*cls > kStatusClassKek) return kStatusBadValue;
    const std::size_t at = dataOffset(rq.family());
    const std::size_t w = wordSize(rq.family());
    reply.resize(at + kKeyStatusData);
    if (*cls == kStatusClassKek) {
        std::vector<std::uint8_t> present(kKekCount, 0);
        for (std::uint32_t index : card.keys.kekIds()) present[index - 1] = 1;
        reply.putWord(2, kKekCount);
        reply.putBytes(at, present);
        return 0;
    }
    const KeyStatusEntries& e = *cls == kStatusClassBytes || card.keys.status[*cls].set
                                    ? card.keys.status[*cls]
                                    : storedPairs(card.keys, *cls);
    reply.putWord(2, e.count);
    if (*cls == kStatusClassBytes) {
        std::vector<std::uint8_t> bytes(e.elements.begin(), e.elements.end());
        if (bytes.size() > kKeyStatusData) bytes.resize(kKeyStatusData);
        reply.putBytes(at, bytes);
    } else {
        // putWord refuses elements past the field; the control interface
        // keeps the list within it anyway.
        for (std::size_t i = 0; i < e.elements.size() && i < kKeyStatusData / w; ++i) {
            reply.putWord(at / w + i, e.elements[i]);
        }
    }
    return 0;
}

// 0x102: {4, cap, 0x102, words}: that many random words of the family from
// the data offset; reply length = data offset + 4 × words (32-bit) or
// 2 × words (16-bit) bytes.
std::uint32_t genRandom(CardData&, const Request& rq, ReplyWriter& reply) {
    const auto words = rq.word(3);
    if (!words) return kStatusBadParameter;
    const std::uint64_t n = static_cast<std::uint64_t>(*words) * wordSize(rq.family());
    if (n > kMaxRandomBytes) return kStatusBadValue;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return kStatusCipherFailure;
    }
    const std::size_t at = dataOffset(rq.family());
    reply.resize(at + bytes.size());
    reply.putBytes(at, bytes);
    return 0;
}

}  // namespace cardsim
