// Card commands of the key store and the random source: 0x20E put key,
// 0x20D store key as KEK, 0x20F delete key, 0x226 key status, 0x102 random.
// One handler per command serves both frame families.
#pragma once

#include <cstdint>

#include "frame.h"
#include "module.h"

namespace cardsim {

std::uint32_t putKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t storeKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t deleteKey(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t getKeyStatus(CardData& card, const Request& rq, ReplyWriter& reply);
std::uint32_t genRandom(CardData& card, const Request& rq, ReplyWriter& reply);

// The data field of a key-status reply: 400 bytes from the data offset.
constexpr std::size_t kKeyStatusData = 400;
// Random bytes one request may ask for.
constexpr std::size_t kMaxRandomBytes = 65536;

}  // namespace cardsim
