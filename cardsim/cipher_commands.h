// The symmetric cipher commands 0x401-0x424. One handler serves them all: a
// table gives, per command and card generation, where the key, IV and data
// lie in the request, how they are arranged, and where the output goes in the
// reply (README.md lists the layouts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "frame.h"
#include "module.h"

namespace cardsim {

// Unknown-command status for a code the module's generation has no layout for.
std::uint32_t serveCipher(CardData& card, const Request& rq, ReplyWriter& reply);

// Byte offsets of a cipher command's layout: the data run from dataAt to the
// end of the request, the output from outAt in the reply.
struct CipherOffsets {
    std::size_t dataAt;
    std::size_t outAt;
};

// nullopt when the generation has no layout for the command.
std::optional<CipherOffsets> cipherOffsets(Generation g, std::uint32_t command);

}  // namespace cardsim
