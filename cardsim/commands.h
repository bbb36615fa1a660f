// The card commands the stand-in serves: one table entry per command code.
// A handler is told the frame family through the request and the reply
// writer, so one handler serves both families; later commands are added as
// entries of the table.
#pragma once

#include <cstdint>
#include <span>

#include "frame.h"
#include "module.h"

namespace cardsim {

// Sizes and fills the reply's output and returns the card status (0 success).
// With a nonzero status the reply is sent as the two header words only.
using CommandHandler = std::uint32_t (*)(CardData& card, const Request& request,
                                         ReplyWriter& reply);

struct CommandEntry {
    std::uint32_t code;
    const char* name;
    CommandHandler handler;
    // The handler may change the card data; others only read it.
    bool changesCard;
};

std::span<const CommandEntry> commandTable();
const CommandEntry* findCommand(std::uint32_t code);

// Serves one well-formed request on the module's card data: the unknown-
// command status, the command's reply, or the capacity status when the reply
// is longer than the request's reply capacity. Only a successful request
// changes the card data: a command that may change it runs on a copy that is
// kept only on success.
std::vector<std::uint8_t> executeCommand(CardData& card, const Request& request);

}  // namespace cardsim
