// The container service's names: reading and writing a container's name,
// finding a container by name or taking a free one, and freeing them.
//
// Every naming runs under the named lock "ACSMutex", and a creator holds it
// from its first scan to the naming of the container it found free, so two
// creators, in threads or processes, never take the same container; a
// delete holds it from its look-up to the freeing of the container found.
// The lock is not recursive: the steps below never take it themselves.
//
// A card may have fewer than 20 containers: it refuses a container number
// past its last one with status 0x6A82. A scan of the names ends there, as
// at container 19; any other failed read fails the scan with its error.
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

// The card's refusal of a container number past its last container.
constexpr uint32_t kPastLastContainer = bp::CardStatusError(0x6A82);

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
    if (!reply.Copy(out, *length)) return Fail(bp::CardStatusError(0));
    out[*length] = '\0';
    return true;
}

// A failure that is the card's refusal, a nonzero status: not a lost
// reply, a driver failure or a good status with a reply of another length.
bool CardRefused(uint32_t error) {
    return (error & 0xFFFF0000u) == bp::CardStatusError(0) && (error & 0xFFFFu) != 0;
}

// Destroys both key pairs of container c (below 20), so that nobody is
// handed them as a fresh container's. The card's answer to a destroy of a
// pair that is not there is not fixed, so a destroy it refuses is judged by
// asking for the pair as ACS_GetKey does: refused too, there is no pair and
// the destroy counts as done; a pair there fails the call with the
// destroy's error. Any other failure, of the destroy or of the question,
// fails the call with its error.
bool DestroyKeyPairs(uint32_t h, uint32_t c) {
    for (uint32_t k = 0; k < bp::kAcsKeyPairs; ++k) {
        if (ACS_DestroyKey(h, bp::AcsKeyHandle(c + 1, k))) continue;
        const uint32_t refused = DAS_GetError();
        if (!CardRefused(refused)) return false;
        uint32_t there = 0;
        if (ACS_GetKey(h, c + 1, k, &there)) return Fail(refused);
        if (!CardRefused(DAS_GetError())) return false;
    }
    return true;
}

// Names container c (below 20). An absent or empty name frees it: both key
// pairs are destroyed first, and a destroy that fails fails the call before
// the name is cleared, so a container that may still hold a key pair keeps
// its name.
bool SetName(uint32_t h, uint32_t c, const char* name) {
    const size_t n = name == nullptr ? 0 : std::strlen(name);
    if (n > bp::kAcsNameMax) return Fail(bp::kAcsBadLength);
    if (n == 0 && !DestroyKeyPairs(h, c)) return false;
    bp::CommandFrame frame(kWriteName, 0);
    frame.data().U8(c).U8(n).Bytes(name, n);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}

// How a scan of the names ended: at the container the visitor stopped at,
// after the card's last container (19 at most), or at a read that failed
// (its error in the store).
enum class Scanned { kStopped, kEnd, kFailed };

// Reads the names of containers `first` to before `end` and hands each to
// stop(c, name, length); a true answer ends the scan with *at = c.
template <class Stop>
Scanned Scan(uint32_t h, uint32_t first, uint32_t end, Stop stop, uint32_t* at) {
    char read[bp::kAcsNameBuffer];
    for (uint32_t c = first; c < end; ++c) {
        uint32_t length = 0;
        if (!GetName(h, c, read, &length))
            return DAS_GetError() == kPastLastContainer ? Scanned::kEnd : Scanned::kFailed;
        if (stop(c, static_cast<const char*>(read), length)) {
            *at = c;
            return Scanned::kStopped;
        }
    }
    return Scanned::kEnd;
}

bool SameName(const char* read, uint32_t length, const char* name, size_t n) {
    return length == n && std::memcmp(read, name, n) == 0;
}

// The first container from `first` on that bears the name. A name read that
// fails fails the lookup with its error: the name may be on the container
// that could not be read, and a creator that went on would make a second
// container of that name.
enum class Found { kYes, kNo, kFailed };

Found Find(uint32_t h, uint32_t first, const char* name, size_t n, uint32_t* out) {
    const auto bears = [&](uint32_t, const char* read, uint32_t length) {
        return SameName(read, length, name, n);
    };
    uint32_t at = 0;
    switch (Scan(h, first, bp::kContainerCount, bears, &at)) {
        case Scanned::kStopped: *out = at + 1; return Found::kYes;
        case Scanned::kEnd: return Found::kNo;
        case Scanned::kFailed: break;
    }
    return Found::kFailed;
}

// The containers a creation may name: the RSA ones 0-9, or with the SM2
// flag 10-19. Look-ups start at the range's first but run on to the card's
// last container.
struct Range {
    uint32_t first;
    uint32_t end;
};

Range RangeOf(uint32_t flags) {
    if ((flags & bp::kAcsEccFlag) != 0) return {bp::kFirstEccContainer, bp::kContainerCount};
    return {0, bp::kFirstEccContainer};
}

// The family of container c (below 20) as a range.
Range FamilyOf(uint32_t c) { return RangeOf(c < bp::kFirstEccContainer ? 0 : bp::kAcsEccFlag); }

// Names the first free container of the range. A free container may still
// hold key pairs (made on it by number, or after its container was freed),
// so both are destroyed first. A failed name read ends the scan with its
// error; no free container in the range (up to the card's last):
// 0x28040008.
bool Create(uint32_t h, Range range, const char* name, uint32_t* out) {
    const auto isFree = [](uint32_t, const char*, uint32_t length) { return length == 0; };
    uint32_t at = 0;
    switch (Scan(h, range.first, range.end, isFree, &at)) {
        case Scanned::kStopped:
            if (!DestroyKeyPairs(h, at) || !SetName(h, at, name)) return false;
            *out = at + 1;
            return true;
        case Scanned::kEnd: return Fail(bp::kAcsContainerNotFound);
        case Scanned::kFailed: break;
    }
    return false;
}

}  // namespace

extern "C" {

bool ACS_ContainerAcquire(uint32_t h, const char* name, uint32_t* out, bool create,
                          uint32_t flags) {
    if (out == nullptr) return Fail(bp::kAcsBadLength);
    const Range range = RangeOf(flags);
    const uint32_t first = range.first;
    if (name == nullptr || name[0] == '\0') {
        // Is the first container of the range named? Read into a buffer of
        // the service's: the caller's string is never written. A card
        // without that container has none named.
        char read[bp::kAcsNameBuffer];
        uint32_t length = 0;
        if (!GetName(h, first, read, &length) && DAS_GetError() != kPastLastContainer)
            return false;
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
    // Looked up as without `create`; only when no container bears the name
    // is a free one of the range named.
    switch (Find(h, first, name, n, out)) {
        case Found::kYes: return true;
        case Found::kNo: return Create(h, range, name, out);
        case Found::kFailed: break;
    }
    return false;
}

bool ACS_ContainerRelease(uint32_t h, uint32_t containerHandle, bool remove) {
    if (!remove) return true;
    if (!bp::FamilyOfHandle(containerHandle)) return Fail(bp::kAcsContainerNotFound);
    const bp::TableLock lock(bp::kACSMutex);
    return lock.held() && SetName(h, containerHandle - 1, nullptr);
}

// A name another container of the same family bears is refused
// (0x28040002): the family's look-up (from 0, or from 10 for SM2) would
// reach only the first of the two. A container of the other family may bear
// it: each family's look-up reaches its own, as the twins a create leaves
// show. A container's own name may always be given again. The check and the
// naming are under the lock a creator holds, so no creation slips in
// between.
bool ACS_ContainerSetName(uint32_t h, const char* name, uint32_t number) {
    if (!bp::FamilyOfContainer(number)) return Fail(bp::kAcsContainerNotFound);
    const size_t n = name == nullptr ? 0 : std::strlen(name);
    if (n > bp::kAcsNameMax) return Fail(bp::kAcsBadLength);
    const bp::TableLock lock(bp::kACSMutex);
    if (!lock.held()) return false;
    if (n != 0) {
        // The family's names, up to the container's own if it bears the name.
        bool other = false;
        const auto bears = [&](uint32_t c, const char* read, uint32_t length) {
            if (!SameName(read, length, name, n)) return false;
            other = other || c != number;
            return c == number;
        };
        const Range family = FamilyOf(number);
        uint32_t at = 0;
        switch (Scan(h, family.first, family.end, bears, &at)) {
            case Scanned::kStopped: break;  // its own name
            case Scanned::kEnd:
                if (other) return Fail(bp::kAcsBadLength);
                break;
            case Scanned::kFailed: return false;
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
        if (SetName(h, c, nullptr)) continue;
        if (DAS_GetError() == kPastLastContainer) break;  // the card's last was c - 1
        if (ok) {
            ok = false;
            error = DAS_GetError();
        }
    }
    return ok || Fail(error);
}

}  // extern "C"

namespace bp {

bool RecreateContainer(uint32_t h, const char* name, uint32_t flags, uint32_t* out) {
    const size_t n = name == nullptr || out == nullptr ? 0 : std::strlen(name);
    if (n == 0 || n > kAcsNameMax) return Fail(kAcsBadLength);
    const Range range = RangeOf(flags);
    const TableLock lock(kACSMutex);
    if (!lock.held()) return false;
    // One scan, the look-up of an open (from the range's first container to
    // the card's last, ending at the first that bears the name), which also
    // decides the container to name before anything is wiped: the first of
    // the range that is free or is the one found. Only the one found is
    // wiped; another container of the name, of either family, is left as
    // it is. A free container chosen may still hold key pairs: they are
    // destroyed first, before the one found is wiped.
    uint32_t target = kContainerCount;
    const auto note = [&](uint32_t c, const char* read, uint32_t length) {
        const bool bears = SameName(read, length, name, n);
        if (target == kContainerCount && c < range.end && (length == 0 || bears)) target = c;
        return bears;
    };
    uint32_t found = 0;
    const Scanned scanned = Scan(h, range.first, kContainerCount, note, &found);
    if (scanned == Scanned::kFailed) return false;
    if (target == kContainerCount) return Fail(kAcsContainerNotFound);
    const bool wiped = scanned == Scanned::kStopped;
    if (!(wiped && found == target) && !DestroyKeyPairs(h, target)) return false;
    if (wiped && !SetName(h, found, nullptr)) return false;
    if (!SetName(h, target, name)) return false;
    *out = target + 1;
    return true;
}

bool DeleteContainer(uint32_t h, const char* name, uint32_t flags) {
    const size_t n = name == nullptr ? 0 : std::strlen(name);
    if (n == 0 || n > kAcsNameMax) return Fail(kAcsBadLength);
    const TableLock lock(kACSMutex);
    if (!lock.held()) return false;
    // Looked up as an open looks it up, and freed before any other naming.
    uint32_t found = 0;
    switch (Find(h, RangeOf(flags).first, name, n, &found)) {
        case Found::kYes: return SetName(h, found - 1, nullptr);
        case Found::kNo: return Fail(kAcsContainerNotFound);
        case Found::kFailed: break;
    }
    return false;
}

}  // namespace bp
