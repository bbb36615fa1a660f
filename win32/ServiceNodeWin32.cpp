// Windows: the dead handle leaves its service slot for the fresh one and
// waits, open, until the services close (see api/ServiceNode.h).
#include "api/ServiceNode.h"

#include <new>
#include <vector>

#include "platform/DAS.h"

namespace bp {
namespace {

// Guarded by "BPMutex", like every caller.
std::vector<uint32_t>& Retired() {
    static std::vector<uint32_t>* retired = new std::vector<uint32_t>();
    return *retired;
}

}  // namespace

void RenewNode(std::atomic<uint32_t>& slot, uint32_t stale, uint32_t fresh) {
    if (stale == kNoHandle || stale == fresh) return;
    slot.store(fresh, std::memory_order_release);
    try {
        Retired().push_back(stale);
    } catch (const std::bad_alloc&) {
        DAS_Close(stale);  // nowhere to keep it: closed now, as the service would be
    }
}

void CloseRetiredNodes() {
    for (uint32_t h : Retired()) DAS_Close(h);
    Retired().clear();
}

}  // namespace bp
