// Module profiles: what each stood-in card module is and what it answers.
// Read from a small text file (format in README.md) or the built-in default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace cardsim {

constexpr std::size_t kDeviceInfoSize = 100;
constexpr std::size_t kFirmwareMax = 16;  // what either family's firmware reply can carry
constexpr std::size_t kStatusWords = 32;
constexpr std::size_t kMaxModules = 8;
constexpr std::uint32_t kInterfaceClasses[] = {1, 50, 91, 121};

// Byte layout of the 100-byte device information (u32 fields little-endian).
namespace info {
constexpr std::size_t kIssuer = 0, kIssuerLen = 40;
constexpr std::size_t kName = 40, kNameLen = 16;
constexpr std::size_t kSerial = 56, kSerialLen = 16;
constexpr std::size_t kDeviceVersion = 72;
constexpr std::size_t kStandardVersion = 76;
constexpr std::size_t kAsymAbility0 = 80;
constexpr std::size_t kAsymAbility1 = 84;
constexpr std::size_t kSymAbility = 88;
constexpr std::size_t kHashAbility = 92;
constexpr std::size_t kBufferSize = 96;
}  // namespace info

using DeviceInfoBytes = std::array<std::uint8_t, kDeviceInfoSize>;

// The card generation, which fixes the layouts of the cipher requests: _1113
// (32-bit frames; classes 1 and 91), _15 (16-bit frames; class 50) and _22
// (32-bit frames; class 121).
enum class Generation : std::uint8_t { G1113, G15, G22 };

// 1113, 15 or 22, as the profile and the control answers write it.
unsigned generationNumber(Generation g);

struct ModuleProfile {
    std::uint32_t interfaceClass = 121;
    std::uint32_t member = 0;  // index within its interface class
    Family family = Family::Word32;
    Generation generation = Generation::G22;
    DeviceInfoBytes deviceInfo{};
    std::vector<std::uint8_t> firmware;  // at most kFirmwareMax bytes
    std::array<std::uint32_t, kStatusWords> status{};
    // Card key numbers filled with generated SM2 pairs at start; a number
    // gets the same pair on every module that lists it.
    std::vector<std::uint32_t> sm2Keys;
    // Card key numbers filled with generated 2048-bit RSA pairs at start, the
    // same way.
    std::vector<std::uint32_t> rsaKeys;
    // The card type the RSA commands follow; none: the class refined by the name.
    std::optional<std::uint32_t> cardType;
    // A card of type 50 refuses the RevForm form of the RSA operations.
    bool refuseRevForm = false;

    // The socket's name in the served directory: "ztpci-<class>-<member>".
    std::string nodeName() const;
};

// Parses a profile text. On failure returns nullopt and sets error to a
// message naming the line.
std::optional<std::vector<ModuleProfile>> parseProfile(std::string_view text, std::string& error);

// The profile served without --profile: two 32-bit modules of class 121.
std::vector<ModuleProfile> defaultProfile();

void storeU32le(DeviceInfoBytes& info, std::size_t offset, std::uint32_t value);

}  // namespace cardsim
