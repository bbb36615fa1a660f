// Linux: a handle is a descriptor, and dup2 moves the fresh node onto its
// number in one step (the old open file is closed by the kernel only once
// the number refers to the new one).
#include "api/ServiceNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DAS.h"

namespace bp {

void RenewNode(std::atomic<uint32_t>& slot, uint32_t stale, uint32_t fresh) {
    (void)slot;  // the handle's number stays the service's
    if (stale == kNoHandle || fresh == kNoHandle || stale == fresh) return;
    const int from = static_cast<int>(fresh);
    const int onto = static_cast<int>(stale);
    int result;
    // EBUSY: a racing open or dup in another thread; EINTR: a signal.
    int attempts = 0;
    do {
        result = ::dup2(from, onto);
    } while (result < 0 && (errno == EINTR || errno == EBUSY) && ++attempts < 100);
    // dup2 leaves the number without close-on-exec; the node was opened with it.
    if (result >= 0) ::fcntl(onto, F_SETFD, FD_CLOEXEC);
    DAS_Close(fresh);
}

void CloseRetiredNodes() {}

}  // namespace bp
