// The BP context table, the process's card-service handles, library start
// and stop, and the acquisition and release of contexts.
//
// "BPMutex" guards the reference count, the table's set-up and end (the
// last BP_OnUnload), the service check and the reservation of an entry. An
// entry is reserved first, before the logon and the container work, and
// published (in use) once they succeed; a failure frees it again. An unload
// ends every entry reserved or in use by moving it to the next generation,
// so neither the acquisition at work nor a holder of the old handle can
// reach the entry once a newer acquisition has it. Release and look-up take
// no lock: an entry is one atomic word (the named lock is a System V
// semaphore, which no thread analyser sees).
#include "api/BPContext.h"

#include <array>
#include <atomic>
#include <cstring>

#include "api/BP.h"
#include "api/ConnectionString.h"
#include "api/ESLayers.h"
#include "api/ServiceNode.h"
#include "platform/DAS.h"
#include "platform/DeviceNode.h"
#include "platform/NamedLocks.h"
#include "platform/ServiceError.h"
#include "platform/TableLock.h"
#include "runtime/wipe.h"
#include "services/ACS.h"
#include "services/AMS.h"
#include "services/AXS.h"
#include "services/ContainerFamily.h"
#include "soft/AES128.h"
#include "soft/SoftHashes.h"

namespace {

using bp::kContextCount;
using bp::kNoHandle;

// ---- The service handles ---------------------------------------------------

// The card services in the order they are opened (BP_OnLoad and the service
// check); they are probed and closed in the reverse order.
struct ServiceEntry {
    bp::Service service;
    int type;
    bool (*open)(int type, int index, uint32_t* handle);
    bool (*close)(uint32_t handle);
};

constexpr ServiceEntry kServices[] = {
    {bp::Service::AMS, bp::kSChannelDevice, AMS_Open, AMS_Close},
    {bp::Service::ACS, bp::kSChannelDevice, ACS_Open, ACS_Close},
    {bp::Service::AXS, bp::kSChannelDevice, AXS_Open, AXS_Close},
    {bp::Service::BSS, bp::kSChannelDevice, BSES_Open, BSES_Close},
    {bp::Service::BPS, bp::kPChannelDevice, BPES_Open, BPES_Close},
    {bp::Service::BXS, bp::kSChannelDevice, BXES_Open, BXES_Close},
};
constexpr size_t kServiceCount = std::size(kServices);

// Constant-initialised: before BP_OnLoad every handle is kNoHandle.
std::atomic<uint32_t> g_handles[kServiceCount] = {kNoHandle, kNoHandle, kNoHandle,
                                                  kNoHandle, kNoHandle, kNoHandle};

std::atomic<uint32_t>& HandleOf(size_t i) { return g_handles[i]; }

// The service's own open; a failure leaves kNoHandle whatever it wrote.
uint32_t OpenService(const ServiceEntry& s) {
    uint32_t h = kNoHandle;
    if (!s.open(s.type, 0, &h)) return kNoHandle;
    return h;
}

// Opens every service that is not open, in the table's order.
void OpenMissing() {
    for (size_t i = 0; i < kServiceCount; ++i) {
        if (HandleOf(i).load(std::memory_order_acquire) != kNoHandle) continue;
        HandleOf(i).store(OpenService(kServices[i]), std::memory_order_release);
    }
}

// The zero-length probe; true when the node refuses access (the card went
// away or was reset).
bool IsDead(uint32_t h) {
    uint8_t nothing = 0;
    uint32_t written = 0;
    DAS_SetError(0);
    if (DAS_WR(h, &nothing, 0, &written, nullptr)) return false;
    return DAS_GetError() == bp::node::AccessDeniedError();
}

// The service check of BP_AcquireContext, under "BPMutex": a dead service
// is renewed (api/ServiceNode.h: no thread ever writes to a closed or reused
// handle), then every service not open is opened. The error store is left
// as it was.
void CheckServices() {
    const uint32_t saved = DAS_GetError();
    for (size_t i = kServiceCount; i-- > 0;) {
        const uint32_t h = HandleOf(i).load(std::memory_order_acquire);
        if (h == kNoHandle || !IsDead(h)) continue;
        bp::RenewNode(HandleOf(i), h, OpenService(kServices[i]));
    }
    OpenMissing();
    DAS_SetError(saved);
}

// Closes every open service, in the reverse order.
void CloseAll() {
    for (size_t i = kServiceCount; i-- > 0;) {
        const uint32_t h = HandleOf(i).exchange(kNoHandle, std::memory_order_acq_rel);
        if (h != kNoHandle) kServices[i].close(h);
    }
    bp::CloseRetiredNodes();
}

uint32_t Handle(bp::Service service) { return bp::ServiceHandle(service); }

// ---- The table ---------------------------------------------------------------

// An entry is one atomic word, so a look-up that takes no lock sees it whole:
//   bits 0-1  status: free, reserved (an acquisition is at work), in use,
//             retired (never handed out again);
//   bits 2-3  key pair 0 and 1 present: their handles are the container's
//             (AcsKeyHandle), so a bit stands for the handle;
//   bits 4-8  the container handle (1..20), 0 for none;
//   bits 9-31 the generation.
// The generation counts the unloads (and the table set-ups) that ended the
// entry while it was reserved or in use. It is part of the handle above the
// index (handle = index | generation << 8): a call that still holds the
// handle of an ended context is refused, also once the entry serves a newer
// acquisition, and its release changes nothing. An entry that no unload ever
// ended keeps generation 0, so its handle is its index, as callers have always
// seen it. (The other ways to keep a number from a call that can still use
// it need either an unload that waits for every holder, which a caller who
// never releases would stall, or entries freed only by their own release,
// which such a caller would use up.)
constexpr uint32_t kStatusMask = 0x3;
constexpr uint32_t kFree = 0;
constexpr uint32_t kReserved = 1;
constexpr uint32_t kInUse = 2;
constexpr uint32_t kRetired = 3;
constexpr uint32_t kPairShift = 2;
constexpr uint32_t kContainerShift = 4;
constexpr uint32_t kContainerMask = 0x1F;
constexpr uint32_t kGenerationShift = 9;
constexpr uint32_t kMaxGeneration = 0xFFFFFFFFu >> kGenerationShift;
constexpr uint32_t kHandleGenerationShift = 8;  // above bp::ContextIndex

constexpr uint32_t Status(uint32_t w) { return w & kStatusMask; }
constexpr uint32_t Generation(uint32_t w) { return w >> kGenerationShift; }
constexpr uint32_t ContainerOf(uint32_t w) { return (w >> kContainerShift) & kContainerMask; }
constexpr bool HasPair(uint32_t w, uint32_t k) { return (w >> (kPairShift + k) & 1u) != 0; }
constexpr uint32_t Word(uint32_t status, uint32_t generation) {
    return status | generation << kGenerationShift;
}

static_assert(bp::ContextIndex(kContextCount) == kContextCount &&
                  kContextCount < 1u << kHandleGenerationShift,
              "an index fits below the generation");
std::atomic<uint32_t> g_table[kContextCount];
// Successful BP_OnLoad calls less BP_OnUnload calls; changed under "BPMutex".
std::atomic<uint32_t> g_loads{0};

// The entry a handle names, when the handle's generation is the entry's and
// the entry is in use: its word, else false.
bool InUse(uint32_t context, uint32_t* index, uint32_t* word) {
    const uint32_t i = bp::ContextIndex(context);
    if (i == 0 || i >= kContextCount) return false;
    const uint32_t w = g_table[i].load(std::memory_order_acquire);
    if (Status(w) != kInUse || Generation(w) != context >> kHandleGenerationShift) return false;
    *index = i;
    *word = w;
    return true;
}

// Ends every entry, entry 0 included (under "BPMutex"): one reserved or in
// use becomes free under the next generation (retired past the last), so no
// handle or reservation of it is good any more; an in-use container is
// released without being deleted.
void EndAll() {
    const uint32_t acs = Handle(bp::Service::ACS);
    for (std::atomic<uint32_t>& e : g_table) {
        uint32_t w = e.load(std::memory_order_acquire);
        for (;;) {
            const uint32_t status = Status(w);
            if (status == kFree || status == kRetired) break;
            const uint32_t g = Generation(w);
            const uint32_t ended = g == kMaxGeneration ? Word(kRetired, g) : Word(kFree, g + 1);
            if (!e.compare_exchange_weak(w, ended, std::memory_order_acq_rel)) continue;
            if (status == kInUse && ContainerOf(w) != 0)
                ACS_ContainerRelease(acs, ContainerOf(w), false);
            break;
        }
    }
}

// Every entry ended, entry 0 in use without container and key pairs: never
// handed out (under "BPMutex").
void SetUpTable() {
    EndAll();
    g_table[0].store(Word(kInUse, 0), std::memory_order_release);
}

// Reserves the first free entry from 1 up (under "BPMutex", so no entry is
// ended meanwhile): its index and its word as reserved. False when every
// entry is taken.
bool Reserve(uint32_t* index, uint32_t* reserved) {
    for (uint32_t i = 1; i < kContextCount; ++i) {
        uint32_t w = g_table[i].load(std::memory_order_acquire);
        if (Status(w) != kFree) continue;
        const uint32_t r = Word(kReserved, Generation(w));
        if (g_table[i].compare_exchange_strong(w, r, std::memory_order_acq_rel)) {
            *index = i;
            *reserved = r;
            return true;
        }
    }
    return false;
}

// A reserved entry: freed on leaving the scope unless published.
class Reservation {
public:
    Reservation(uint32_t index, uint32_t word) : index_(index), word_(word) {}
    ~Reservation() {
        if (published_) return;
        uint32_t expected = word_;
        g_table[index_].compare_exchange_strong(expected, Word(kFree, Generation(word_)),
                                                std::memory_order_acq_rel);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Marks the entry in use with its container and key pairs; false when
    // the entry is no longer this reservation's (an unload ended it) or the
    // values are not a container's (which the container service never
    // gives). *handle is the context's handle.
    bool Publish(uint32_t container, const uint32_t keyPair[2], uint32_t* handle) {
        uint32_t w = Word(kInUse, Generation(word_));
        if (container != kNoHandle) {
            if (container == 0 || container > bp::kContainerCount) return false;
            w |= container << kContainerShift;
            for (uint32_t k = 0; k < bp::kAcsKeyPairs; ++k) {
                if (keyPair[k] == kNoHandle) continue;
                if (keyPair[k] != bp::AcsKeyHandle(container, k)) return false;
                w |= 1u << (kPairShift + k);
            }
        }
        uint32_t expected = word_;
        published_ =
            g_table[index_].compare_exchange_strong(expected, w, std::memory_order_acq_rel);
        *handle = index_ | Generation(word_) << kHandleGenerationShift;
        return published_;
    }

private:
    uint32_t index_;
    uint32_t word_;
    bool published_ = false;
};

bool Fail(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// ---- The connection string ---------------------------------------------------

// What a connection string and the flags ask for; every buffer is wiped on
// leaving.
struct Request {
    char upin[bp::kConnValueBuffer];
    char sopin[bp::kConnValueBuffer];
    char name[bp::kConnValueBuffer];
    bool hasUpin = false;
    bool hasSopin = false;
    bool hasName = false;  // a name, possibly empty
    uint32_t number = 0;   // with BP_ACQ_BYNUMBER

    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        ztkdm::SecureWipeObject(upin);
        ztkdm::SecureWipeObject(sopin);
        ztkdm::SecureWipeObject(name);
    }

    const char* Name() const { return hasName ? name : nullptr; }
    bool NonEmptyName() const { return hasName && name[0] != '\0'; }
};

// A container number: decimal digits only, reading 0..19.
bool ContainerNumber(const char* text, uint32_t* number) {
    if (text[0] == '\0') return false;
    uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value >= bp::kContainerCount) return false;
    }
    *number = value;
    return true;
}

// Reads the string and checks it against the flags; false with the error
// code stored. Nothing is sent.
bool ReadRequest(const char* str, uint32_t flags, Request* r) {
    bool found[3] = {};
    char* values[3] = {r->upin, r->sopin, r->name};
    static constexpr const char* kKeys[3] = {"UPIN", "SOPIN", "CONT"};
    for (int i = 0; i < 3; ++i) {
        switch (bp::FindConnValue(str, kKeys[i], values[i])) {
            case bp::ConnValue::kTooLong: return Fail(bp::kApiBadLength);
            case bp::ConnValue::kFound: found[i] = true; break;
            case bp::ConnValue::kAbsent: break;
        }
    }
    r->hasUpin = found[0];
    r->hasSopin = found[1];
    if (found[2]) {
        r->hasName = true;
    } else if (!found[0] && !found[1] && str != nullptr) {
        // A string without the three keys is itself the name.
        const size_t n = std::strlen(str);
        if (n > bp::kConnValueMax) return Fail(bp::kApiBadLength);
        std::memcpy(r->name, str, n + 1);
        r->hasName = true;
    }
    if ((flags & (BP_ACQ_BYNUMBER | BP_ACQ_CREATE | BP_ACQ_DELETE)) != 0 && !r->NonEmptyName())
        return Fail(bp::kApiBadLength);
    if ((flags & BP_ACQ_BYNUMBER) != 0 && !ContainerNumber(r->name, &r->number))
        return Fail(bp::kAcsContainerNotFound);
    return true;
}

// ---- Logon and container -------------------------------------------------------

// The PINs given are logged on with (a refusal is the call's result, with
// the access service's code), then the access state must be a logged-on one.
bool LogOn(const Request& r) {
    if (r.hasUpin && !BP_AMS_ULogon(r.upin)) return false;
    if (r.hasSopin && !BP_AMS_SOLogon(r.sopin)) return false;
    uint32_t state = 0;
    if (!BP_AMS_GetAC(&state)) return false;
    if (state == 0) BP_AMS_UI_ULogon();
    state = 0;
    return BP_AMS_GetAC(&state) && state != 0;
}

// The two key pairs of a container; one that does not exist stays kNoHandle.
void KeyPairs(uint32_t acs, uint32_t container, uint32_t keyPair[2]) {
    for (uint32_t k = 0; k < bp::kAcsKeyPairs; ++k) {
        uint32_t kp = kNoHandle;
        keyPair[k] = ACS_GetKey(acs, container, k, &kp) ? kp : kNoHandle;
    }
}

bool OpenContainer(const Request& r, uint32_t flags, uint32_t* container, uint32_t keyPair[2]) {
    *container = kNoHandle;
    keyPair[0] = keyPair[1] = kNoHandle;
    const uint32_t acs = Handle(bp::Service::ACS);
    if (acs == kNoHandle) return true;  // the context gets no container
    uint32_t c = kNoHandle;
    if ((flags & BP_ACQ_BYNUMBER) != 0) {
        // The container's existence is not checked; only its key pairs.
        *container = r.number + 1;
        KeyPairs(acs, *container, keyPair);
        return true;
    }
    if ((flags & BP_ACQ_CREATE) != 0) {
        // The container an open would find is wiped and a container of the
        // flags' family named, in one step under the container lock: the
        // context never gets an old container whole.
        if (!bp::RecreateContainer(acs, r.name, flags, &c)) return false;
        *container = c;
        return true;
    }
    // Looked up and freed in one step under the container lock.
    if ((flags & BP_ACQ_DELETE) != 0) return bp::DeleteContainer(acs, r.name, flags);
    // Open only; without a name the container service's null-name lookup decides.
    if (!ACS_ContainerAcquire(acs, r.Name(), &c, false, flags)) return false;
    *container = c;
    KeyPairs(acs, c, keyPair);
    return true;
}

}  // namespace

namespace bp {

uint32_t ServiceHandle(Service service) {
    for (size_t i = 0; i < kServiceCount; ++i)
        if (kServices[i].service == service) return HandleOf(i).load(std::memory_order_acquire);
    return kNoHandle;
}

bool ContextOf(uint32_t context, uint32_t* container, uint32_t keyPair[2]) {
    uint32_t index = 0, w = 0;
    if (!InUse(context, &index, &w)) return Fail(kApiBadContext);
    const uint32_t c = ContainerOf(w) != 0 ? ContainerOf(w) : kNoHandle;
    if (container != nullptr) *container = c;
    if (keyPair != nullptr) {
        for (uint32_t k = 0; k < kAcsKeyPairs; ++k)
            keyPair[k] = c != kNoHandle && HasPair(w, k) ? AcsKeyHandle(c, k) : kNoHandle;
    }
    return true;
}

bool SetContextKeyPair(uint32_t context, uint32_t kp, uint32_t handle) {
    if (kp >= kAcsKeyPairs) return Fail(kApiBadContext);
    uint32_t index = 0, w = 0;
    if (!InUse(context, &index, &w)) return Fail(kApiBadContext);
    // The word changes only if it is still this context's (a concurrent
    // change of the other pair's bit is taken over).
    for (;;) {
        if (ContainerOf(w) == 0 || handle != AcsKeyHandle(ContainerOf(w), kp))
            return Fail(kApiBadContext);
        if (g_table[index].compare_exchange_weak(w, w | 1u << (kPairShift + kp),
                                                 std::memory_order_acq_rel))
            return true;
        if (Status(w) != kInUse || Generation(w) != context >> kHandleGenerationShift)
            return Fail(kApiBadContext);
    }
}

}  // namespace bp

extern "C" {

bool BP_OnLoad() {
    const bp::TableLock lock(bp::kBPMutex);
    if (!lock.held()) return false;
    if (g_loads.load(std::memory_order_relaxed) == 0) {
        SetUpTable();
        DAS_Init();
        SHA1_Init_();
        SM3_Init();
        AES128_Init();
        // Only what is not open: a service an acquisition opened before the
        // first BP_OnLoad is kept, not opened twice.
        OpenMissing();
    }
    g_loads.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool BP_OnUnload() {
    const bp::TableLock lock(bp::kBPMutex);
    if (!lock.held()) return false;
    const uint32_t loads = g_loads.load(std::memory_order_relaxed);
    if (loads != 0) {
        g_loads.store(loads - 1, std::memory_order_relaxed);
        if (loads == 1) {
            EndAll();
            CloseAll();
            DAS_Done();
        }
    }
    return true;
}

bool BP_AcquireContext(uint32_t* context, const char* str, uint32_t flags) {
    if (context == nullptr) return Fail(bp::kApiBadLength);
    Request request;
    if (!ReadRequest(str, flags, &request)) return false;

    uint32_t index = 0;
    uint32_t reserved = 0;
    {
        // The lock's system calls may leave their own errno in the store.
        const uint32_t before = DAS_GetError();
        const bp::TableLock lock(bp::kBPMutex);
        // A lock not had and a full table fail here, before any card
        // command, with no code of their own.
        if (!lock.held() || !Reserve(&index, &reserved)) {
            DAS_SetError(before);
            return false;
        }
        CheckServices();
    }
    Reservation reservation(index, reserved);

    if (!LogOn(request)) return false;
    uint32_t container = kNoHandle;
    uint32_t keyPair[2] = {kNoHandle, kNoHandle};
    if (!OpenContainer(request, flags, &container, keyPair)) return false;
    uint32_t handle = 0;
    if (!reservation.Publish(container, keyPair, &handle)) return Fail(bp::kApiBadContext);
    *context = handle;
    return true;
}

bool BP_ReleaseContext(uint32_t context) {
    uint32_t index = 0, w = 0;
    if (!InUse(context, &index, &w)) return Fail(bp::kApiBadContext);
    // Of two releases of one handle, one wins; a release whose context an
    // unload ended (the word changed) changes nothing.
    for (;;) {
        if (g_table[index].compare_exchange_weak(w, Word(kFree, Generation(w)),
                                                 std::memory_order_acq_rel))
            break;
        if (Status(w) != kInUse || Generation(w) != context >> kHandleGenerationShift)
            return Fail(bp::kApiBadContext);
    }
    if (ContainerOf(w) == 0) return true;
    return ACS_ContainerRelease(Handle(bp::Service::ACS), ContainerOf(w), false);
}

}  // extern "C"
