// The card-management state of the stand-in's card (README.md, "Card
// management").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace fpgasim {

constexpr uint32_t kCardState = 0x00000001, kCardId = 0x58434701, kCardVersion = 0x00010002;
constexpr size_t kJbmyAreaSize = 65536;
constexpr size_t kKbkAreaSize = 24576;
constexpr size_t kKbkBlockSize = 512;

struct ManagementState {
    bool keyStoreInitialised = false;
    uint8_t led1 = 0, led2 = 0;
    uint32_t switches = 0;
    uint8_t selfDestruct = 0;
    std::vector<uint8_t> restored;                  // the data of the last restore
    std::map<uint16_t, std::vector<uint8_t>> jbmy;  // by id, made on first write
    std::vector<uint8_t> kbkArea = std::vector<uint8_t>(kKbkAreaSize, 0);
    std::array<uint8_t, kKbkBlockSize> kbkBlock{};
};

}  // namespace fpgasim
