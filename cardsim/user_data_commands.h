// The user-data area of a module and its commands: read (0x108) and write
// (0x109) of a flat byte area, 8192 bytes of file directory followed by the
// data area, whose size follows the card's family and type. Layouts in
// README.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "module.h"

namespace cardsim {

constexpr std::uint32_t kCmdReadUserData = 0x108;
constexpr std::uint32_t kCmdWriteUserData = 0x109;

constexpr std::size_t kUserDirectoryBytes = 8192;
constexpr std::size_t kSmallDataArea = 0x2D000;  // 16-bit cards and types 90..163
constexpr std::size_t kLargeDataArea = 0x3C000;  // the other 32-bit types (1, 3)

// The whole area of a module of this family and card type: directory + data.
std::size_t userDataSize(Family family, std::uint32_t cardType);

std::uint32_t readUserData(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t writeUserData(CardData& card, const Request& rq, ReplyWriter& reply);

}  // namespace cardsim
