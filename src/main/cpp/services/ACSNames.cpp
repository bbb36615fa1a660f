// The container service's names: reading and writing a container's name,
// finding a container by name or taking a free one, and freeing them.
//
// Every naming runs under the named lock "ACSMutex", and a creator holds it
// from its first scan to the naming of the container it found free, so two
// creators, in threads or processes, never take the same container. The
// lock is not recursive: the steps below never take it themselves.
#include <cstring>

#include "services/ACS.h"
#include "platform/CommandFrame.h"
#include "services/ContainerFamily.h"
#include "platform/DAS.h"
#include "platform/NamedLocks.h"
#include "platform/ServiceError.h"
#include "platform/TableLock.h"

namespace {

constexpr bp::Command kReadName{0xA5, bp::Secrets::kNone};
constexpr bp::Command kWriteName{0xA6, bp::Secrets::kNone};

bool Fail(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// The name of container c (below 20) into out[kAcsNameBuffer], terminated,
// and its length. A reply longer than a name is a bad reply; nothing is
// written to out unless the read succeeds.
bool GetName(uint32_t h, uint32_t c, char* out, uint32_t* length) {
    bp::CommandFrame frame(kReadName, bp::kAnyReplyLength);
    frame.data().U8(c);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    if (reply.size() > bp::kAcsNameMax) return Fail(bp::CardStatusError(0));
    *length = static_cast<uint32_t>(reply.size());
    reply.Copy(out, *length);
    out[*length] = '\0';
    return true;
}

// Names container c (below 20). An absent or empty name frees it: both key
// pairs are destroyed first (their results do not count).
bool SetName(uint32_t h, uint32_t c, const char* name) {
    const size_t n = name == nullptr ? 0 : std::strlen(name);
    if (n > bp::kAcsNameMax) return Fail(bp::kAcsBadLength);
    if (n == 0) {
        for (uint32_t k = 0; k < bp::kAcsKeyPairs; ++k)
            ACS_DestroyKey(h, bp::AcsKeyHandle(c + 1, k));
    }
    bp::CommandFrame frame(kWriteName, 0);
    frame.data().U8(c).U8(n).Bytes(name, n);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}

// The first container from `first` on (other than `skipped`) that bears the
// name, reading the
// names up to container 19. A name read that fails fails the lookup with its
// error: the name may be on the container that could not be read, and a
// creator that went on would make a second container of that name.
enum class Found { kYes, kNo, kFailed };

Found Find(uint32_t h, uint32_t first, const char* name, size_t n, uint32_t* out,
           uint32_t skipped = bp::kContainerCount) {
    char read[bp::kAcsNameBuffer];
    for (uint32_t c = first; c < bp::kContainerCount; ++c) {
        if (c == skipped) continue;
        uint32_t length = 0;
        if (!GetName(h, c, read, &length)) return Found::kFailed;
        if (length == n && std::memcmp(read, name, n) == 0) {
            *out = c + 1;
            return Found::kYes;
        }
    }
    return Found::kNo;
}

// Names the first free container from `first` on. A failed name read ends
// the scan with its error; no free container up to 19: 0x28040008.
bool Create(uint32_t h, uint32_t first, const char* name, uint32_t* out) {
    char read[bp::kAcsNameBuffer];
    for (uint32_t c = first; c < bp::kContainerCount; ++c) {
        uint32_t length = 0;
        if (!GetName(h, c, read, &length)) return false;
        if (length != 0) continue;
        if (!SetName(h, c, name)) return false;
        *out = c + 1;
        return true;
    }
    return Fail(bp::kAcsContainerNotFound);
}

}  // namespace

extern "C" {

bool ACS_ContainerAcquire(uint32_t h, const char* name, uint32_t* out, bool create,
                          uint32_t flags) {
    if (out == nullptr) return Fail(bp::kAcsBadLength);
    const uint32_t first = (flags & bp::kAcsEccFlag) != 0 ? bp::kFirstEccContainer : 0;
    if (name == nullptr || name[0] == '\0') {
        // Is the first container of the range named? Read into a buffer of
        // the service's: the caller's string is never written.
        char read[bp::kAcsNameBuffer];
        uint32_t length = 0;
        if (!GetName(h, first, read, &length)) return false;
        if (length == 0) return Fail(bp::kAcsContainerNotFound);
        *out = first + 1;
        return true;
    }
    const size_t n = std::strlen(name);
    if (n > bp::kAcsNameMax) return Fail(bp::kAcsBadLength);
    if (!create) {
        const Found found = Find(h, first, name, n, out);
        return found == Found::kYes || (found == Found::kNo && Fail(bp::kAcsContainerNotFound));
    }
    const bp::TableLock lock(bp::kACSMutex);
    if (!lock.held()) return false;
    const Found found = Find(h, first, name, n, out);
    return found == Found::kYes || (found == Found::kNo && Create(h, first, name, out));
}

bool ACS_ContainerRelease(uint32_t h, uint32_t containerHandle, bool remove) {
    if (!remove) return true;
    if (!bp::FamilyOfHandle(containerHandle)) return Fail(bp::kAcsContainerNotFound);
    const bp::TableLock lock(bp::kACSMutex);
    return lock.held() && SetName(h, containerHandle - 1, nullptr);
}

// A name another container bears is refused (0x28040002): look-ups by name
// would reach only the first of the two. The check and the naming are under
// the lock a creator holds, so no creation slips in between.
bool ACS_ContainerSetName(uint32_t h, const char* name, uint32_t number) {
    if (!bp::FamilyOfContainer(number)) return Fail(bp::kAcsContainerNotFound);
    const size_t n = name == nullptr ? 0 : std::strlen(name);
    if (n > bp::kAcsNameMax) return Fail(bp::kAcsBadLength);
    const bp::TableLock lock(bp::kACSMutex);
    if (!lock.held()) return false;
    if (n != 0) {
        uint32_t other = 0;
        switch (Find(h, 0, name, n, &other, number)) {
            case Found::kYes: return Fail(bp::kAcsBadLength);
            case Found::kFailed: return false;
            case Found::kNo: break;
        }
    }
    return SetName(h, number, name);
}

bool ACS_ContainerGetName(uint32_t h, char* name, uint32_t number) {
    if (!bp::FamilyOfContainer(number)) return Fail(bp::kAcsContainerNotFound);
    if (name == nullptr) return Fail(bp::kAcsBadLength);
    uint32_t length = 0;
    return GetName(h, number, name, &length);
}

bool ACS_ContainerInit(uint32_t h) {
    const bp::TableLock lock(bp::kACSMutex);
    if (!lock.held()) return false;
    // Every container is freed that can be; the first failure is the result.
    bool ok = true;
    uint32_t error = 0;
    for (uint32_t c = 0; c < bp::kContainerCount; ++c) {
        if (!SetName(h, c, nullptr) && ok) {
            ok = false;
            error = DAS_GetError();
        }
    }
    return ok || Fail(error);
}

}  // extern "C"
