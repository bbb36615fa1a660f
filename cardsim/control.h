// The control interface: a Unix stream socket with a line protocol, one
// request line answered by one line, "ok ..." or "err <reason>". The commands
// are listed in README.md.
#pragma once

#include <string>
#include <string_view>

#include "server.h"

namespace cardsim {

// Answers one request line (without its newline).
std::string handleControlLine(Simulator& sim, std::string_view line);

// Serves one control connection until the peer closes or the daemon stops;
// closes fd.
void serveControlConnection(Simulator& sim, int fd);

}  // namespace cardsim
