// Replacing the node under a card-service handle that went dead (the node
// refuses access: the card went away or was reset) while other threads may
// still be writing to that handle.
#pragma once

#include <cstdint>

namespace bp {

// Puts the node opened as `fresh` under the handle `stale`, whose value (a
// descriptor number) stays the service's: `stale` never closes on the way,
// so a thread writing to it meanwhile reaches the old node or the new one,
// never a closed descriptor or one reused for another file. Then `fresh`
// is closed. False when the node cannot be moved: `fresh` is closed and
// `stale` left as it was.
bool ReplaceNode(uint32_t stale, uint32_t fresh);

}  // namespace bp
