// The external-key commands of the card (none served yet).
#include "card.h"

namespace fpgasim {

std::span<const CommandRow> ExternalKeyCommands() { return {}; }

}  // namespace fpgasim
