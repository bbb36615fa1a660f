// The key family of a card container: containers 0-9 hold RSA key pairs,
// 10-19 SM2 key pairs. Both the container service and the external-key
// service pick their commands by it.
#pragma once

#include <cstdint>
#include <optional>

namespace bp {

constexpr uint32_t kContainerCount = 20;
constexpr uint32_t kFirstEccContainer = 10;
// A container handle is its number + 1; this value means none.
constexpr uint32_t kNoContainer = 0xFFFFFFFF;

enum class KeyFamily : uint8_t { kRsa, kEcc };

// The family of a container number; nothing for 20 or more.
constexpr std::optional<KeyFamily> FamilyOfContainer(uint32_t number) {
    if (number >= kContainerCount) return std::nullopt;
    return number < kFirstEccContainer ? KeyFamily::kRsa : KeyFamily::kEcc;
}

// The family of a container handle (number + 1); nothing for 0, a handle
// above 20 or kNoContainer.
constexpr std::optional<KeyFamily> FamilyOfHandle(uint32_t handle) {
    return FamilyOfContainer(handle - 1);
}

}  // namespace bp
