// The card's management commands (README.md, "Card management"): key-store
// initialisation, backup and restore inside the card, self-destruction, the
// mode switch, the lights, the state words, the JBMY and KBK areas. The
// card's files are the container commands' ('a', 'b').
#include <algorithm>
#include <cstring>

#include "card.h"

namespace fpgasim {
namespace {

constexpr uint16_t kOutside = 0x6B00;  // beyond an area

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void PutBe32(std::vector<uint8_t>& r, uint32_t v) {
    r = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
         static_cast<uint8_t>(v)};
}

// 0, 0, 0, flag.
bool FlagWord(const Request& rq) { return rq.data[0] == 0 && rq.data[1] == 0 && rq.data[2] == 0; }

uint16_t InitKey(Card& card, const Request&, std::vector<uint8_t>&) {
    card.management.keyStoreInitialised = true;
    return kOk;
}

// The backup of the key store: "KEYBACKUP" and the 72 parameter bytes (81 bytes).
uint16_t BackupKey(Card&, const Request& rq, std::vector<uint8_t>& r) {
    static const char kTag[] = "KEYBACKUP";
    r.assign(kTag, kTag + 9);
    r.insert(r.end(), rq.data, rq.data + 72);
    return kOk;
}

uint16_t RestoreKey(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (rq.write != rq.n + 4) return kWrongLength;
    card.management.restored.assign(rq.data, rq.data + rq.n);
    return kOk;
}

uint16_t Suicide(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (!FlagWord(rq)) return kBadData;
    card.management.selfDestruct = rq.data[3];
    return kOk;
}

uint16_t Switch(Card& card, const Request&, std::vector<uint8_t>&) {
    ++card.management.switches;
    return kOk;
}

uint16_t Led1(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (!FlagWord(rq)) return kBadData;
    card.management.led1 = rq.data[3];
    return kOk;
}

uint16_t Led2(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (!FlagWord(rq)) return kBadData;
    card.management.led2 = rq.data[3];
    return kOk;
}

uint16_t GetState(Card&, const Request&, std::vector<uint8_t>& r) {
    PutBe32(r, kCardState);
    return kOk;
}
uint16_t GetId(Card&, const Request&, std::vector<uint8_t>& r) {
    PutBe32(r, kCardId);
    return kOk;
}
uint16_t GetVersion(Card&, const Request&, std::vector<uint8_t>& r) {
    PutBe32(r, kCardVersion);
    return kOk;
}

// JBMY: u16 id, u16 offset, n bytes (n at most 1016); the write is n + 8.
uint16_t WriteJbmy(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (rq.n < 4 || rq.n - 4 > 1016 || rq.write != rq.n + 4) return kWrongLength;
    const size_t offset = Be16(rq.data + 2), n = rq.n - 4;
    if (offset + n > kJbmyAreaSize) return kOutside;
    auto& area = card.management.jbmy[Be16(rq.data)];
    if (area.empty()) area.assign(kJbmyAreaSize, 0);
    std::copy_n(rq.data + 4, n, area.begin() + static_cast<std::ptrdiff_t>(offset));
    return kOk;
}

// u16 id, u16 offset, u32 n (at most 1020); the write is 4 + max(8, n).
uint16_t ReadJbmy(Card& card, const Request& rq, std::vector<uint8_t>& r) {
    const size_t offset = Be16(rq.data + 2), n = Be32(rq.data + 4);
    if (n > 1020 || rq.write != 4 + std::max<size_t>(8, n)) return kWrongLength;
    if (offset + n > kJbmyAreaSize) return kOutside;
    const auto it = card.management.jbmy.find(Be16(rq.data));
    r.assign(n, 0);
    if (it != card.management.jbmy.end())
        std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(offset), n, r.begin());
    return kOk;
}

// KBK area: u32 offset, u32 n (at most 512) [, n bytes].
uint16_t KbkWrite(Card& card, const Request& rq, std::vector<uint8_t>&) {
    if (rq.n < 8) return kWrongLength;
    const uint64_t offset = Be32(rq.data), n = Be32(rq.data + 4);
    if (n > 512 || rq.n != n + 8 || rq.write != n + 12) return kWrongLength;
    if (offset + n > kKbkAreaSize) return kOutside;
    std::copy_n(rq.data + 8, n, card.management.kbkArea.begin() + static_cast<std::ptrdiff_t>(offset));
    return kOk;
}

uint16_t KbkRead(Card& card, const Request& rq, std::vector<uint8_t>& r) {
    const uint64_t offset = Be32(rq.data), n = Be32(rq.data + 4);
    if (n > 512 || rq.write != 4 + std::max<uint64_t>(8, n)) return kWrongLength;
    if (offset + n > kKbkAreaSize) return kOutside;
    const auto from = card.management.kbkArea.begin() + static_cast<std::ptrdiff_t>(offset);
    r.assign(from, from + static_cast<std::ptrdiff_t>(n));
    return kOk;
}

uint16_t KbkImport(Card& card, const Request& rq, std::vector<uint8_t>&) {
    std::copy_n(rq.data, kKbkBlockSize, card.management.kbkBlock.begin());
    return kOk;
}

uint16_t KbkExport(Card& card, const Request&, std::vector<uint8_t>& r) {
    r.assign(card.management.kbkBlock.begin(), card.management.kbkBlock.end());
    return kOk;
}

constexpr CommandRow kRows[] = {
    {0x31, 0, 4, InitKey},        {0x32, 72, 1024, BackupKey},
    {0x33, kByHandler, kByHandler, RestoreKey},
    {0x53, 4, 8, Suicide},        {0x36, 0, 4, Switch},
    {0x54, 4, 8, Led1},           {0x55, 4, 8, Led2},
    {0x50, 0, 8, GetState},       {0x51, 0, 8, GetId},
    {0x52, 0, 8, GetVersion},     {0x35, kByHandler, kByHandler, WriteJbmy},
    {0x34, 8, kByHandler, ReadJbmy},
    {0x5B, kByHandler, kByHandler, KbkWrite},
    {0x5A, 8, kByHandler, KbkRead},
    {0x59, 512, 516, KbkImport},  {0x58, 0, 1024, KbkExport},
};

}  // namespace

std::span<const CommandRow> ManagementCommands() { return kRows; }

}  // namespace fpgasim
