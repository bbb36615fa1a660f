#include "user_data_commands.h"

#include <algorithm>
#include <optional>

namespace cardsim {

namespace {

constexpr std::uint32_t kSmallAreaTypes[] = {90, 91, 93, 120, 121, 123, 160, 163};

// Where the address starts: word 3 of a 32-bit request; words 4 (high 16
// bits) and 5 (low 16 bits) of a 16-bit one, word 3 being 0.
std::optional<std::uint32_t> addressOf(const Request& rq) {
    if (rq.family() == Family::Word32) return rq.word(3);
    const auto high = rq.word(4);
    const auto low = rq.word(5);
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
}

// The word after the address: the read's length in words.
std::size_t afterAddress(Family f) { return f == Family::Word32 ? 4 : 6; }

// A range of the area: an aligned address and a length within the area,
// computed without wrap.
bool inArea(const CardData& card, Family f, std::uint64_t address, std::uint64_t length) {
    const std::uint64_t size = card.userData.size();
    return address % wordSize(f) == 0 && address <= size && length <= size - address;
}

}  // namespace

std::size_t userDataSize(Family family, std::uint32_t cardType) {
    const bool small = family == Family::Word16 ||
                       std::find(std::begin(kSmallAreaTypes), std::end(kSmallAreaTypes),
                                 cardType) != std::end(kSmallAreaTypes);
    return kUserDirectoryBytes + (small ? kSmallDataArea : kLargeDataArea);
}

// 0x108: {5, 4 + w, 0x108, address, w} / {7, 4 + w, 0x108, 0, high, low, w};
// the reply holds the w words of the area from the data offset.
std::uint32_t readUserData(CardData& card, const Request& rq, ReplyWriter& reply) {
    const Family f = rq.family();
    const auto address = addressOf(rq);
    const auto words = rq.word(afterAddress(f));
    if (!address || !words) return kStatusBadParameter;
    const std::uint64_t length = std::uint64_t{*words} * wordSize(f);
    if (!inArea(card, f, *address, length)) return kStatusBadValue;
    // Within the area, so within size_t on 32-bit hosts too.
    const auto n = static_cast<std::size_t>(length);
    const std::size_t at = dataOffset(f);
    reply.resize(at + n);
    reply.putBytes(at, std::span(card.userData).subspan(*address, n));
    return 0;
}

// 0x109: {n / 4 + 4, 2, 0x109, address} + n bytes / {n / 2 + 6, 2, 0x109, 0,
// high, low} + n bytes. Checked whole before a byte is stored.
std::uint32_t writeUserData(CardData& card, const Request& rq, ReplyWriter&) {
    const Family f = rq.family();
    const auto address = addressOf(rq);
    const std::size_t at = afterAddress(f) * wordSize(f);
    if (!address || rq.size() < at) return kStatusBadParameter;
    const auto data = rq.bytes(at, rq.size() - at);
    if (!data) return kStatusBadParameter;
    if (!inArea(card, f, *address, data->size())) return kStatusBadValue;
    std::copy(data->begin(), data->end(), card.userData.begin() + *address);
    return 0;
}

}  // namespace cardsim
