// Card SM3 commands 0x534 (start), 0x535 (absorb a piece) and 0x536
// (finish), 32-bit frames only. The card holds no hash between requests:
// the 104-byte state (sm3.h) comes with every request and goes back in the
// reply, so any module continues any hash.
#pragma once

#include <cstdint>

#include "frame.h"
#include "module.h"

namespace cardsim {

constexpr std::uint32_t kCmdSm3Init = 0x534;
constexpr std::uint32_t kCmdSm3Update = 0x535;
constexpr std::uint32_t kCmdSm3Final = 0x536;

// The most data bytes one 0x535 request carries.
constexpr std::uint32_t kSm3PieceMax = 1024;

std::uint32_t sm3Init(CardData& card, const Request& request, ReplyWriter& reply);
std::uint32_t sm3Update(CardData& card, const Request& request, ReplyWriter& reply);
std::uint32_t sm3Final(CardData& card, const Request& request, ReplyWriter& reply);

}  // namespace cardsim
