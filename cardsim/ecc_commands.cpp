#include "ecc_commands.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <initializer_list>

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
// Word 3 of 0x550, 0x551 and 0x552 below the key index: a slot or a clength.
constexpr std::uint32_t kBelowKeyIndex = (1u << kKeyIndexShift) - 1;

// Wipes a secret (a key, a shared point, decrypted text) when the scope ends.
class Wiped {
public:
    explicit Wiped(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    std::span<std::uint8_t> bytes_;
};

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

// The public key record (bits, x, y) at `at` of the frame; 0, or the
// status that refuses it.
std::uint32_t publicRecord(std::span<const std::uint8_t> b, std::size_t at, Sm2Public& q) {
    q = {valueAt(b, at + 4), valueAt(b, at + 4 + kSm2Bytes)};
    return validPublic(u32At(b, at), q) ? 0 : kStatusBadEccKey;
}

// The public key of a request: the record at keyAt of the frame (key number
// 0) or the stored pair's; 0, or the status that refuses it.
std::uint32_t publicKeyOf(const CardData& card, std::span<const std::uint8_t> b,
                          std::uint32_t number, std::size_t keyAt, Sm2Public& q) {
    if (number == 0) return publicRecord(b, keyAt, q);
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

// The cipher body at `at` (x, y, the 136-byte C field, M); C is the first
// clength bytes of the field (clength at most 136).
Sm2Cipher cipherAt(std::span<const std::uint8_t> b, std::size_t at, std::size_t clength) {
    Sm2Cipher cipher;
    cipher.x = valueAt(b, at);
    cipher.y = valueAt(b, at + kSm2Bytes);
    std::vector<std::uint8_t> field(kEccPlainField);
    swap32(b.subspan(at + 2 * kSm2Bytes, kEccPlainField), field.data());
    cipher.c.assign(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(clength));
    cipher.m = valueAt(b, at + 2 * kSm2Bytes + kEccPlainField);
    return cipher;
}

// The 232 bytes of a cipher body, C zero-filled to the field (C is at most
// 136 bytes: every plaintext is).
std::vector<std::uint8_t> cipherBody(const Sm2Cipher& cipher) {
    std::vector<std::uint8_t> field(kEccPlainField, 0);
    std::copy_n(cipher.c.begin(), std::min(cipher.c.size(), field.size()), field.begin());
    std::vector<std::uint8_t> out(kCipherBody);
    putValue(out, 0, cipher.x);
    putValue(out, kSm2Bytes, cipher.y);
    swap32(field, out.data() + 2 * kSm2Bytes);
    putValue(out, 2 * kSm2Bytes + kEccPlainField, cipher.m);
    return out;
}

// Key index i's pair for 0x550, 0x551 and 0x552: its encryption pair, card
// key number 2i (0 for index 0, which means no stored pair).
std::uint32_t encryptionKeyNumber(std::uint32_t index) { return 2 * index; }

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
           code == 0x526 || code == 0x528 || (code >= 0x550 && code <= 0x552);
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
    reply16(reply, cipherBody(*cipher));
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
    const auto plain = sm2Decrypt(d, cipherAt(*b, kBodyAt, length));
    if (!plain || plain->size() != length) return kStatusDecryptFailure;
    std::vector<std::uint8_t> field(kEccPlainField, 0);
    std::copy(plain->begin(), plain->end(), field.begin());
    std::vector<std::uint8_t> out(kEccPlainField);
    swap32(field, out.data());
    reply16(reply, out);
    return 0;
}

namespace {

// 0x528's request fields, by byte offset. Word 3 is the role.
constexpr std::size_t kOwnKeyAt = 16;        // card key number of the own static pair
constexpr std::size_t kOwnTempXAt = 20;      // x of the own temporary public key
constexpr std::size_t kOwnTempKeyAt = 52;    // own temporary private key record
constexpr std::size_t kPeerKeyAt = 88;       // peer static public key record
constexpr std::size_t kPeerTempKeyAt = 156;  // peer temporary public key record
constexpr std::size_t kKeyBitsAt = 224;
constexpr std::size_t kOwnIdAt = 228;   // bit length, then the 64-byte field
constexpr std::size_t kPeerIdAt = 296;  // the same for the peer
constexpr std::size_t kAgreementSize = 364;
constexpr std::size_t kIdField = 64;
constexpr std::uint32_t kSponsor = 0, kResponder = 1;
constexpr std::uint32_t kMaxAgreedKeyBits = 1600;

// An identifier: its length in bits (u32) at `at` and the 64-byte field
// after it, zero-filled and group-reversed as a whole. 0, or the status
// that refuses a length that is not whole bytes within the field.
std::uint32_t identifierAt(std::span<const std::uint8_t> b, std::size_t at,
                           std::vector<std::uint8_t>& id) {
    const std::uint32_t bits = u32At(b, at);
    if (bits % 8 != 0 || bits > 8 * kIdField) return kStatusBadValue;
    std::array<std::uint8_t, kIdField> field{};
    swap32(b.subspan(at + 4, kIdField), field.data());
    id.assign(field.begin(), field.begin() + bits / 8);
    return 0;
}

}  // namespace

// 0x528 {91, 4 + ceil(keyBits / 32), 0x528, role} + the fields above ->
// {L, 0, 0, 0} + the agreed key at 16: ceil(keyBits / 8) KDF bytes, not
// masked to keyBits, zero-filled to whole words, group-reversed.
std::uint32_t eccKeyAgreement(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    if (b->size() < kAgreementSize) return kStatusBadParameter;
    const std::uint32_t role = u32At(*b, 12), keyBits = u32At(*b, kKeyBitsAt);
    if ((role != kSponsor && role != kResponder) || keyBits == 0 || keyBits > kMaxAgreedKeyBits) {
        return kStatusBadValue;
    }
    std::vector<std::uint8_t> ownId, peerId;
    if (const std::uint32_t s = identifierAt(*b, kOwnIdAt, ownId)) return s;
    if (const std::uint32_t s = identifierAt(*b, kPeerIdAt, peerId)) return s;
    const Sm2Pair* own = nullptr;
    if (const std::uint32_t s = storedPair(card, u32At(*b, kOwnKeyAt), own)) return s;
    // Only x of the own temporary point travels: the point is r·G, and the
    // x sent must be its x.
    Sm2Value r = valueAt(*b, kOwnTempKeyAt + 4);
    const Wiped wipeR(r);
    const auto ownTemp =
        u32At(*b, kOwnTempKeyAt) == kSm2Bits ? sm2PublicOf(r) : std::optional<Sm2Public>();
    if (!ownTemp || ownTemp->x != valueAt(*b, kOwnTempXAt)) return kStatusBadEccKey;
    Sm2Public peer, peerTemp;
    if (const std::uint32_t s = publicRecord(*b, kPeerKeyAt, peer)) return s;
    if (const std::uint32_t s = publicRecord(*b, kPeerTempKeyAt, peerTemp)) return s;

    Sm2Public u;
    const Wiped wipeUx(u.x), wipeUy(u.y);
    switch (sm2SharedPoint(own->d, r, *ownTemp, peer, peerTemp, u)) {
    case Sm2Shared::Ok: break;
    case Sm2Shared::AtInfinity: return kStatusBadEccKey;
    case Sm2Shared::Failed: return kStatusCipherFailure;
    }
    const auto ownZ = sm2PartyZ(ownId, {own->x, own->y});
    const auto peerZ = sm2PartyZ(peerId, peer);
    if (!ownZ || !peerZ) return kStatusCipherFailure;
    // K = KDF(xU || yU || ZA || ZB), ZA the sponsor's Z and ZB the responder's.
    const Sm2Value& za = role == kSponsor ? *ownZ : *peerZ;
    const Sm2Value& zb = role == kSponsor ? *peerZ : *ownZ;
    std::array<std::uint8_t, 4 * kSm2Bytes> z{};
    const Wiped wipeZ(z);
    auto at = z.begin();
    for (const Sm2Value* v : std::initializer_list<const Sm2Value*>{&u.x, &u.y, &za, &zb}) {
        at = std::copy(v->begin(), v->end(), at);
    }

    const std::size_t keyBytes = (keyBits + 7) / 8;
    std::vector<std::uint8_t> key((keyBytes + 3) / 4 * 4, 0), out(key.size());
    const Wiped wipeKey(key), wipeOut(out);
    if (!sm2Kdf(z, std::span<std::uint8_t>(key.data(), keyBytes))) return kStatusCipherFailure;
    swap32(key, out.data());
    reply16(reply, out);
    return 0;
}

// 0x550 {5, 62, 0x550, i << 17 | slot, words}: a session key of 4 × words
// random bytes, loaded into the slot (0: the card chooses) and encrypted for
// the encryption pair of index i; or, i = 0, {22, 62, 0x550, slot, words} +
// the public key record at 20 to encrypt it for. -> {62, 0, 0, slot} + the
// cipher body at 16.
std::uint32_t eccGenKeyWithPublicKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    constexpr std::size_t kKeyAt = kAt + 4;
    if (b->size() < kKeyAt) return kStatusBadParameter;
    const std::uint32_t index = u32At(*b, 12) >> kKeyIndexShift;
    const std::uint32_t requested = u32At(*b, 12) & kBelowKeyIndex;
    if (b->size() < kKeyAt + (index == 0 ? kPubRecord : 0)) return kStatusBadParameter;
    const std::uint32_t words = u32At(*b, kAt);
    if (words == 0 || words > kKeyBytes / 4 || requested > kLastSlot) return kStatusBadValue;
    Sm2Public q;
    if (const std::uint32_t s = publicKeyOf(card, *b, encryptionKeyNumber(index), kKeyAt, q)) {
        return s;
    }
    KeyBytes key;
    const std::span<std::uint8_t> bytes(key.bytes().data(), 4 * words);
    if (RAND_priv_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return kStatusCipherFailure;
    }
    const auto cipher = sm2Encrypt(q, bytes);
    if (!cipher) return kStatusCipherFailure;
    const auto slot = card.keys.loadSlot(requested, key);
    if (!slot) return kStatusNoFreeSlot;
    reply16(reply, cipherBody(*cipher));
    reply.putWord(3, *slot);
    return 0;
}

// 0x551 {63, 4, 0x551, i << 17 | slot, clength} + the cipher body at 20:
// the first clength (1..32) bytes of C decrypted with the encryption pair of
// index i and loaded into the slot (0: the card chooses) -> {4, 0, clength, slot}.
std::uint32_t eccImportKeyWithPrivateKey(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    constexpr std::size_t kBodyAt = kAt + 4;
    if (b->size() < kBodyAt + kCipherBody) return kStatusBadParameter;
    const std::uint32_t index = u32At(*b, 12) >> kKeyIndexShift;
    const std::uint32_t requested = u32At(*b, 12) & kBelowKeyIndex;
    const std::uint32_t length = u32At(*b, kAt);
    if (length == 0 || length > kKeyBytes || requested > kLastSlot) return kStatusBadValue;
    const Sm2Pair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, encryptionKeyNumber(index), pair)) return s;
    auto plain = sm2Decrypt(pair->d, cipherAt(*b, kBodyAt, length));
    const Wiped wipePlain(plain ? std::span<std::uint8_t>(*plain) : std::span<std::uint8_t>());
    if (!plain || plain->size() != length) return kStatusDecryptFailure;
    const auto slot = card.keys.loadSlot(requested, KeyBytes(*plain));
    if (!slot) return kStatusNoFreeSlot;
    reply.resize(kAt);
    reply.putWord(2, length);
    reply.putWord(3, *slot);
    return 0;
}

// 0x552 {79, 62, 0x552, i << 17 | clength} + the cipher body at 16 + a
// public key record at 248: the first clength (1..136) bytes of C decrypted
// with the encryption pair of index i, encrypted for the public key ->
// {62, 0, 0, clength} + the new cipher body at 16.
std::uint32_t eccExchangeEnvelope(CardData& card, const Request& rq, ReplyWriter& reply) {
    const auto b = frame(rq);
    if (!b) return kStatusUnknownCommand;
    constexpr std::size_t kKeyAt = kAt + kCipherBody;  // 248
    if (b->size() < kKeyAt + kPubRecord) return kStatusBadParameter;
    const std::uint32_t index = u32At(*b, 12) >> kKeyIndexShift;
    const std::uint32_t length = u32At(*b, 12) & kBelowKeyIndex;
    if (length == 0 || length > kEccPlainField) return kStatusBadValue;
    const Sm2Pair* pair = nullptr;
    if (const std::uint32_t s = storedPair(card, encryptionKeyNumber(index), pair)) return s;
    Sm2Public q;
    if (const std::uint32_t s = publicRecord(*b, kKeyAt, q)) return s;
    auto plain = sm2Decrypt(pair->d, cipherAt(*b, kAt, length));
    const Wiped wipePlain(plain ? std::span<std::uint8_t>(*plain) : std::span<std::uint8_t>());
    if (!plain || plain->size() != length) return kStatusDecryptFailure;
    const auto cipher = sm2Encrypt(q, *plain);
    if (!cipher) return kStatusCipherFailure;
    reply16(reply, cipherBody(*cipher));
    reply.putWord(3, length);
    return 0;
}

}  // namespace cardsim
