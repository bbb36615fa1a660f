// The card's key agreements (README.md, "Key agreement"): 0xB5-0xB8 with a
// container's key pair, 0xC5-0xC8 with a key pair the request carries. The
// stand-in's agreement is SM3-KDF over the request data before their last
// word, which asks for the agreed value's bit length (0xB7/0xB8,
// 0xC7/0xC8) or names the card slot the agreed 16-byte key goes into
// (0xB5/0xB6, 0xC5/0xC6). Initiator and responder agree on the same data.
#include <openssl/crypto.h>

#include <cstring>

#include "card.h"
#include "sm2.h"

namespace fpgasim {
namespace {

constexpr size_t kFrame = 1024;
constexpr size_t kPoint = 32;          // x of each of the two public keys
constexpr size_t kData1 = 64;          // the first data field, padded
constexpr size_t kPairPart = 64 + 32;  // x, y, then d of the supplied key pair
constexpr size_t kContainerPart = 4;   // container, key index, two zero bytes
// The container commands' statuses.
constexpr uint16_t kNotFound = 0x6A82;       // a container the card does not have
constexpr uint16_t kBadParameters = 0x6A86;  // key-pair index not 0 or 1, pad bytes not 0

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The parts every agreement request has after its own first part: the two
// x values, the first data field's bit length and its 64 bytes, the second
// data field (any length), and the last word.
constexpr size_t kCommonPart = 2 * kPoint + 4 + kData1;

// Checks the request's layout after `head` bytes of its own first part:
// the write is the request's own length, the first field's bit length at
// most 512 and whole bytes.
uint16_t CheckLayout(const Request& rq, size_t head) {
    if (rq.n < head + kCommonPart + 4 || rq.write != rq.n + 4 || rq.write > kFrame)
        return kWrongLength;
    const uint32_t bits1 = Be32(rq.data + head + 2 * kPoint);
    if (bits1 > kData1 * 8 || bits1 % 8 != 0) return kBadData;
    return kOk;
}

uint16_t CheckContainerPart(const Card& card, const Request& rq) {
    if (rq.n < kContainerPart) return kWrongLength;
    if (!card.containers.Exists(rq.data[0])) return kNotFound;
    if (rq.data[1] > 1 || rq.data[2] != 0 || rq.data[3] != 0) return kBadParameters;
    return kOk;
}

// The supplied key pair: its public key must be d·G.
uint16_t CheckPairPart(const Request& rq) {
    if (rq.n < kPairPart) return kWrongLength;
    cardsim::Sm2Value d{};
    std::memcpy(d.data(), rq.data + 64, d.size());
    const auto q = cardsim::sm2PublicOf(d);
    OPENSSL_cleanse(d.data(), d.size());
    if (!q || std::memcmp(q->x.data(), rq.data, kPoint) != 0 ||
        std::memcmp(q->y.data(), rq.data + kPoint, kPoint) != 0)
        return kBadData;
    return kOk;
}

// The agreement over the data before the last word: `bytes` of SM3-KDF.
uint16_t Agree(const Request& rq, uint8_t* out, size_t bytes) {
    const std::span<const uint8_t> z(rq.data, rq.n - 4);
    return cardsim::sm2Kdf(z, {out, bytes}) ? kOk : kInternal;
}

// The last word asks for the agreed value's bit length, whole bytes; the
// value is the reply.
uint16_t AgreeValue(const Request& rq, std::vector<uint8_t>& reply) {
    const uint32_t bits = Be32(rq.data + rq.n - 4);
    if (bits % 8 != 0 || bits / 8 > kFrame - 4) return kBadData;
    reply.assign(bits / 8, 0);
    const uint16_t status = Agree(rq, reply.data(), reply.size());
    if (status != kOk) OPENSSL_cleanse(reply.data(), reply.size());
    return status;
}

// The last word is the card slot that receives the agreed 16-byte key;
// the reply carries no data.
uint16_t AgreeKey(Card& card, const Request& rq) {
    const uint32_t slot = Be32(rq.data + rq.n - 4);
    if (slot >= kCardSlots) return kBadData;
    Key16 key{};
    const uint16_t status = Agree(rq, key.data(), key.size());
    if (status == kOk) card.keys.slots[slot] = {true, 0, key};
    OPENSSL_cleanse(key.data(), key.size());
    return status;
}

template <bool kSuppliedPair, bool kValue>
uint16_t Agreement(Card& card, const Request& rq, std::vector<uint8_t>& reply) {
    const size_t head = kSuppliedPair ? kPairPart : kContainerPart;
    uint16_t status = CheckLayout(rq, head);
    if (status == kOk) status = kSuppliedPair ? CheckPairPart(rq) : CheckContainerPart(card, rq);
    if (status != kOk) return status;
    return kValue ? AgreeValue(rq, reply) : AgreeKey(card, rq);
}

// Initiator and responder (the first and second code of each pair) are
// answered alike.
constexpr CommandRow kRows[] = {
    {0xB5, kByHandler, kByHandler, Agreement<false, false>},
    {0xB6, kByHandler, kByHandler, Agreement<false, false>},
    {0xB7, kByHandler, kByHandler, Agreement<false, true>},
    {0xB8, kByHandler, kByHandler, Agreement<false, true>},
    {0xC5, kByHandler, kByHandler, Agreement<true, false>},
    {0xC6, kByHandler, kByHandler, Agreement<true, false>},
    {0xC7, kByHandler, kByHandler, Agreement<true, true>},
    {0xC8, kByHandler, kByHandler, Agreement<true, true>},
};

}  // namespace

std::span<const CommandRow> KeyAgreementCommands() { return kRows; }

}  // namespace fpgasim
