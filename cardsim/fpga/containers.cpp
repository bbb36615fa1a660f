// The container commands of the card (none served yet).
#include "card.h"

namespace fpgasim {

std::span<const CommandRow> ContainerCommands() { return {}; }

}  // namespace fpgasim
