// The symmetric cipher commands 0x401-0x424. One handler serves them all: a
// table gives, per command and card generation, where the key, IV and data
// lie in the request, how they are arranged, and where the output goes in the
// reply (README.md lists the layouts).
#pragma once

#include <cstdint>

#include "frame.h"
#include "module.h"

namespace cardsim {

// Unknown-command status for a code the module's generation has no layout for.
std::uint32_t serveCipher(CardData& card, const Request& rq, ReplyWriter& reply);

}  // namespace cardsim
