// Renewing a card-service handle that went dead (the node refuses access:
// the card went away or was reset) while other threads may still be writing
// to that handle. Called under "BPMutex" only.
#pragma once

#include <atomic>
#include <cstdint>

namespace bp {

// `slot` holds the dead handle `stale`; `fresh` is a node opened for the
// same service, or kNoHandle when none could be opened.
//
// Linux: the fresh node is moved under the stale handle's number (dup2),
// which stays the service's, so a thread writing to it meanwhile reaches
// the old node or the new one, never a closed descriptor or one reused for
// another file; without a fresh node the dead one stays and the next
// acquisition tries again.
//
// Windows: a handle's object cannot be replaced, so the slot takes the
// fresh handle (kNoHandle: the service is not open). The stale handle
// leaves the service at once but is closed only with the services
// (CloseRetiredNodes), so a thread still holding its value never reaches a
// closed handle, or one the system gave to another object.
void RenewNode(std::atomic<uint32_t>& slot, uint32_t stale, uint32_t fresh);

// Closes the handles RenewNode retired (when the services close).
void CloseRetiredNodes();

}  // namespace bp
