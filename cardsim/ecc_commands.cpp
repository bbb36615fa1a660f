#include "ecc_commands.h"

#include <algorithm>

namespace cardsim {

namespace {

// Every value crosses in the 32-bit-word layout: the bytes of each 4-byte
// group, counted from the field's start, reversed. Record bit counts are
// little-endian u32 words, unchanged.
constexpr std::size_t kAt = 16;  // request fields and reply data start here
constexpr std::size_t kPubRecord = 4 + 2 * kSm2Bytes;   // bits, x, y: 68
constexpr std::size_t kPrivRecord = 4 + kSm2Bytes;      // bits, D: 36
constexpr std::size_t kPairRecord = 4 + 3 * kSm2Bytes;  // bits, D, x, y: 100
constexpr std::size_t kCipherBody = 2 * kSm2Bytes + kEccPlainField + kSm2Bytes;  // x, y, C, M: 232
constexpr std::uint32_t kFirstBuiltInCurve = 0x10001, kLastBuiltInCurve = 0x10007;

void swap32(std::span<const std::uint8_t> in, std::uint8_t* out) {
    for (std::size_t i = 0; i + 4 <= in.size(); i += 4) {
        for (std::size_t j = 0; j < 4; ++j) out[i + j] = in[i + 3 - j];
    }
}

std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void putU32(std::uint8_t* out, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A value of the frame, turned back into a big-endian number.
Sm2Value valueAt(std::span<const std::uint8_t> b, std::size_t at) {
    Sm2Value v{};
    swap32(b.subspan(at, kSm2Bytes), v.data());
    return v;
}

void putValue(std::vector<std::uint8_t>& out, std::size_t at, const Sm2Value& v) {
    swap32(v, out.data() + at);
}

// The whole request of a 32-bit frame; nullopt for a 16-bit one, which
// these commands do not come in. The handlers still check each field's
// bytes are there, though the layout check has sized the frame already.
std::optional<std::span<const std::uint8_t>> frame(const Request& rq) {
    if (rq.family() != Family::Word32) return std::nullopt;
    return rq.bytes(0, rq.size());
}

bool validPublic(std::uint32_t bits, const Sm2Public& q) { return bits == kSm2Bits && sm2OnCurve(q); }

bool validPrivate(std::uint32_t bits, const Sm2Value& d) {
    return bits == kSm2Bits && sm2PublicOf(d).has_value();
}

std::uint32_t keyNumberStatus(std::uint32_t number) {
    return number == 0 || number > kEccKeyNumberMax ? kStatusBadValue : 0;
}

// The stored pair of a card key number, or the status that refuses it.
std::uint32_t storedPair(const CardData& card, std::uint32_t number, const Sm2Pair*& pair) {
    if (const std::uint32_t s = keyNumberStatus(number)) return s;
    const auto it = card.keys.ecc.find(number);
    if (it == card.keys.ecc.end()) return kStatusNoKey;
    pair = &it->second;
    return 0;
}

// The public key of a request: the record at keyAt of the frame (key number
// 0) or the stored pair's; 0, or the status that refuses it.
std::uint32_t publicKeyOf(const CardData& card, std::span<const std::uint8_t> b,
                          std::uint32_t number, std::size_t keyAt, Sm2Public& q) {
    if (number == 0) {
        q = {valueAt(b, keyAt + 4), valueAt(b, keyAt + 4 + kSm2Bytes)};
        return validPublic(u32At(b, keyAt), q) ? 0 : kStatusBadEccKey;
    }
    const Sm2Pair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, number, pair)) return s;
    q = {pair->x, pair->y};
    return 0;
}

// The private key of a request, the same way.
std::uint32_t privateKeyOf(const CardData& card, std::span<const std::uint8_t> b,
                           std::uint32_t number, std::size_t keyAt, Sm2Value& d) {
    if (number == 0) {
        d = valueAt(b, keyAt + 4);
        return validPrivate(u32At(b, keyAt), d) ? 0 : kStatusBadEccKey;
    }
    const Sm2Pair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, number, pair)) return s;
    d = pair->d;
    return 0;
}

void reply16(ReplyWriter& reply, const std::vector<std::uint8_t>& data) {
    reply.resize(kAt + data.size());
    reply.putBytes(kAt, data);
}

std::vector<std::uint8_t> pairRecord(const Sm2Pair& p) {
    std::vector<std::uint8_t> r(kPairRecord);
    putU32(r.data(), p.bits);
    putValue(r, 4, p.d);
    putValue(r, 4 + kSm2Bytes, p.x);
    putValue(r, 4 + 2 * kSm2Bytes, p.y);
    return r;
}

// A curve record of the frame at `at`, back in the caller's order.
CurveRecord curveAt(std::span<const std::uint8_t> b, std::size_t at) {
    CurveRecord c{};
    swap32(b.subspan(at, kCurveRecordSize - 4), c.data());
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at + kCurveRecordSize - 4), 4,
                c.begin() + (kCurveRecordSize - 4));
    return c;
}

std::uint32_t slotIndexStatus(std::uint32_t index) {
    return index == 0 || index > kCurveSlots ? kStatusBadValue : 0;
}

}  // namespace

bool isEccCommand(std::uint32_t code) {
    return (code >= 0x511 && code <= 0x518) || code == 0x521 || code == 0x522 || code == 0x525 ||
           code == 0x526;
}

bool eccPairValid(const Sm2Pair& p) {
    if (p.bits != kSm2Bits) return false;
    const auto q = sm2PublicOf(p.d);
    return q && q->x == p.x && q->y == p.y;
}

// 0x511 {4, 2, 0x511, index} or {53, 2, 0x511, 0} + the curve record at 16.
std::uint32_t eccInitParam(CardData& card, const Request& rq, ReplyWriter&) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t index = u32At(*b, 12);
    ChosenCurve chosen{index, std::nullopt};
    if (index == 0) {
        if (b->size() < kAt + kCurveRecordSize) return kStatusBadParameter;
        chosen.record = curveAt(*b, kAt);
    } else if (index <= kCurveSlots) {
        if (!card.curveSlots[index - 1]) return kStatusNoKey;
        chosen.record = card.curveSlots[index - 1];
    } else if (index < kFirstBuiltInCurve || index > kLastBuiltInCurve) {
        return kStatusBadValue;
    }
    card.curve = chosen;
    return 0;
}

// 0x513 {53, 2, 0x513, slot} + the curve record at 16.
std::uint32_t eccImportParam(CardData& card, const Request& rq, ReplyWriter&) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t index = u32At(*b, 12);
    if (const std::uint32_t s = slotIndexStatus(index)) return s;
    if (b->size() < kAt + kCurveRecordSize) return kStatusBadParameter;
    card.curveSlots[index - 1] = curveAt(*b, kAt);
    return 0;
}

// 0x514 {4, 53, 0x514, slot} -> {53, 0, 0, 0} + the curve record at 16.
std::uint32_t eccExportParam(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t index = u32At(*b, 12);
    if (const std::uint32_t s = slotIndexStatus(index)) return s;
    const auto& slot = card.curveSlots[index - 1];
    if (!slot) return kStatusNoKey;
    std::vector<std::uint8_t> out(kCurveRecordSize);
    swap32(std::span<const std::uint8_t>(slot->data(), kCurveRecordSize - 4), out.data());
    std::copy_n(slot->begin() + (kCurveRecordSize - 4), 4, out.begin() + (kCurveRecordSize - 4));
    reply16(reply, out);
    return 0;
}

// 0x515 {4, 2, 0x515, slot}.
std::uint32_t eccDestroyParam(CardData& card, const Request& rq, ReplyWriter&) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t index = u32At(*b, 12);
    if (const std::uint32_t s = slotIndexStatus(index)) return s;
    if (!card.curveSlots[index - 1]) return kStatusNoKey;
    card.curveSlots[index - 1].reset();
    return 0;
}

// 0x512 {4, 29, 0x512, 0} -> {29, 0, 0, 0} + CardEccKeyPair at 16;
// {4, 4, 0x512, k} -> {2, 0}, the pair stored under k (replacing one there).
std::uint32_t eccGenKeyPair(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    if (number > kEccKeyNumberMax) return kStatusBadValue;
    auto pair = sm2Generate();
    if (!pair) return kStatusCipherFailure;
    if (number == 0) {
        reply16(reply, pairRecord(*pair));
    } else {
        card.keys.ecc[number] = *pair;
    }
    return 0;
}

// 0x516 {29, 2, 0x516, k} + CardEccKeyPair at 16 (bits, D, x, y).
std::uint32_t eccImportKeyPair(CardData& card, const Request& rq, ReplyWriter&) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    if (const std::uint32_t s = keyNumberStatus(number)) return s;
    if (b->size() < kAt + kPairRecord) return kStatusBadParameter;
    Sm2Pair pair;
    pair.bits = u32At(*b, kAt);
    pair.d = valueAt(*b, kAt + 4);
    pair.x = valueAt(*b, kAt + 4 + kSm2Bytes);
    pair.y = valueAt(*b, kAt + 4 + 2 * kSm2Bytes);
    if (!eccPairValid(pair)) return kStatusBadEccKey;
    card.keys.ecc[number] = pair;
    return 0;
}

// 0x517 {4, 21, 0x517, k} -> {21, 0, 0, 0} + public key record (bits, x, y) at 16.
std::uint32_t eccExportPublicKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const Sm2Pair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, u32At(*b, 12), pair)) return s;
    std::vector<std::uint8_t> out(kPubRecord);
    putU32(out.data(), pair->bits);
    putValue(out, 4, pair->x);
    putValue(out, 4 + kSm2Bytes, pair->y);
    reply16(reply, out);
    return 0;
}

// 0x518 {4, 2, 0x518, k}.
std::uint32_t eccDestroyKeyPair(CardData& card, const Request& rq, ReplyWriter&) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    if (const std::uint32_t s = keyNumberStatus(number)) return s;
    return card.keys.ecc.erase(number) != 0 ? 0 : kStatusNoKey;
}

// 0x521 {12, 20, 0x521, k} + digest at 16, or {21, 20, 0x521, 0} + digest
// at 16 + private key record (bits, D) at 48 -> {20, 0, 0, 0} + r at 16, s at 48.
std::uint32_t eccSign(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    const std::size_t need = kAt + kSm2Bytes + (number == 0 ? kPrivRecord : 0);
    if (b->size() < need) return kStatusBadParameter;
    Sm2Value d{};
    if (const std::uint32_t s = privateKeyOf(card, *b, number, kAt + kSm2Bytes, d)) return s;
    const auto sig = sm2Sign(d, valueAt(*b, kAt));
    if (!sig) return kStatusCipherFailure;
    std::vector<std::uint8_t> out(2 * kSm2Bytes);
    putValue(out, 0, sig->r);
    putValue(out, kSm2Bytes, sig->s);
    reply16(reply, out);
    return 0;
}

// 0x522 {28, 3, 0x522, k} + digest at 16 + r at 48, s at 80, or {45, 3,
// 0x522, 0} + those + public key record (bits, x, y) at 112 -> {3, 0, verdict}:
// 1 the signature verifies, 0 it does not.
std::uint32_t eccVerify(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    constexpr std::size_t kKeyAt = kAt + 3 * kSm2Bytes;  // 112
    const std::size_t need = kKeyAt + (number == 0 ? kPubRecord : 0);
    if (b->size() < need) return kStatusBadParameter;
    Sm2Public q;
    if (const std::uint32_t s = publicKeyOf(card, *b, number, kKeyAt, q)) return s;
    const Sm2Signature sig{valueAt(*b, kAt + kSm2Bytes), valueAt(*b, kAt + 2 * kSm2Bytes)};
    const auto verdict = sm2Verify(q, valueAt(*b, kAt), sig);
    if (!verdict) return kStatusCipherFailure;
    reply.resize(3 * 4);
    reply.putWord(2, *verdict ? 1 : 0);
    return 0;
}

// 0x525 {39, 62, 0x525, k} + L at 16 + the 136-byte plaintext field at 20,
// or {56, 62, 0x525, 0} + those + public key record at 156 -> {62, 0, 0, 0}
// + x at 16, y at 48, the 136-byte C field at 80 (C zero-filled), M at 216.
std::uint32_t eccEncrypt(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    constexpr std::size_t kFieldAt = kAt + 4, kKeyAt = kFieldAt + kEccPlainField;  // 20, 156
    const std::size_t need = kKeyAt + (number == 0 ? kPubRecord : 0);
    if (b->size() < need) return kStatusBadParameter;
    const std::uint32_t length = u32At(*b, kAt);
    if (length > kEccPlainField) return kStatusBadValue;
    Sm2Public q;
    if (const std::uint32_t s = publicKeyOf(card, *b, number, kKeyAt, q)) return s;
    std::vector<std::uint8_t> field(kEccPlainField);
    swap32(b->subspan(kFieldAt, kEccPlainField), field.data());
    const auto cipher = sm2Encrypt(q, std::span<const std::uint8_t>(field.data(), length));
    if (!cipher) return kStatusCipherFailure;
    std::vector<std::uint8_t> c(kEccPlainField, 0);
    std::copy(cipher->c.begin(), cipher->c.end(), c.begin());
    std::vector<std::uint8_t> out(kCipherBody);
    putValue(out, 0, cipher->x);
    putValue(out, kSm2Bytes, cipher->y);
    swap32(c, out.data() + 2 * kSm2Bytes);
    putValue(out, 2 * kSm2Bytes + kEccPlainField, cipher->m);
    reply16(reply, out);
    return 0;
}

// 0x526 {63, 38, 0x526, k} + clength at 16 + x at 20, y at 52, the C field
// at 84, M at 220, or {72, 38, 0x526, 0} + those + private key record at 252
// -> {38, 0, 0, 0} + the 136-byte plaintext field at 16 (zero-filled).
std::uint32_t eccDecrypt(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    const std::uint32_t number = u32At(*b, 12);
    constexpr std::size_t kBodyAt = kAt + 4, kKeyAt = kBodyAt + kCipherBody;  // 20, 252
    const std::size_t need = kKeyAt + (number == 0 ? kPrivRecord : 0);
    if (b->size() < need) return kStatusBadParameter;
    const std::uint32_t length = u32At(*b, kAt);
    if (length > kEccPlainField) return kStatusBadValue;
    Sm2Value d{};
    if (const std::uint32_t s = privateKeyOf(card, *b, number, kKeyAt, d)) return s;
    Sm2Cipher cipher;
    cipher.x = valueAt(*b, kBodyAt);
    cipher.y = valueAt(*b, kBodyAt + kSm2Bytes);
    std::vector<std::uint8_t> c(kEccPlainField);
    swap32(b->subspan(kBodyAt + 2 * kSm2Bytes, kEccPlainField), c.data());
    cipher.c.assign(c.begin(), c.begin() + length);
    cipher.m = valueAt(*b, kBodyAt + 2 * kSm2Bytes + kEccPlainField);
    const auto plain = sm2Decrypt(d, cipher);
    if (!plain || plain->size() != length) return kStatusDecryptFailure;
    std::vector<std::uint8_t> field(kEccPlainField, 0);
    std::copy(plain->begin(), plain->end(), field.begin());
    std::vector<std::uint8_t> out(kEccPlainField);
    swap32(field, out.data());
    reply16(reply, out);
    return 0;
}

}  // namespace cardsim
