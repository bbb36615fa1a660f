// The BP context table, the process's card-service handles, library start
// and stop, and the acquisition and release of contexts.
//
// "BPMutex" guards the reference count, the table's set-up and reset, the
// service check and the reservation of an entry. An entry is reserved first,
// before the logon and the container work, and published (in use) once they
// succeed; a failure frees it again. A reservation is a ticket of its own in
// the entry's state, so an acquisition whose entry was reset meanwhile (the
// last BP_OnUnload) cannot publish into an entry reserved by someone else.
// Release and look-up take no lock: the states and values are atomics (the
// named lock is a System V semaphore, which no thread analyser sees).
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

// An entry's state: free, in use, or reserved under a ticket (2 and up).
constexpr uint32_t kFree = 0;
constexpr uint32_t kInUse = 1;
constexpr uint32_t kFirstTicket = 2;

struct Entry {
    std::atomic<uint32_t> state{kFree};
    std::atomic<uint32_t> container{kNoHandle};
    std::atomic<uint32_t> keyPair[2] = {kNoHandle, kNoHandle};

    void Set(uint32_t c, const uint32_t kp[2]) {
        container.store(c, std::memory_order_relaxed);
        keyPair[0].store(kp[0], std::memory_order_relaxed);
        keyPair[1].store(kp[1], std::memory_order_relaxed);
    }
};

Entry g_table[kContextCount];
// Successful BP_OnLoad calls less BP_OnUnload calls; changed under "BPMutex".
std::atomic<uint32_t> g_loads{0};
std::atomic<uint32_t> g_nextTicket{kFirstTicket};

uint32_t NextTicket() {
    for (;;) {
        const uint32_t t = g_nextTicket.fetch_add(1, std::memory_order_relaxed);
        if (t >= kFirstTicket) return t;  // past the wrap: skip the two states
    }
}

constexpr uint32_t kNone[2] = {kNoHandle, kNoHandle};

// Every entry free, entry 0 reserved without container and key pairs
// (under "BPMutex").
void SetUpTable() {
    for (Entry& e : g_table) {
        e.Set(kNoHandle, kNone);
        e.state.store(kFree, std::memory_order_release);
    }
    g_table[0].state.store(kInUse, std::memory_order_release);
}

// Frees every entry, entry 0 included; containers are released without
// being deleted (under "BPMutex").
void ResetTable() {
    const uint32_t acs = Handle(bp::Service::ACS);
    for (Entry& e : g_table) {
        const uint32_t c = e.container.load(std::memory_order_relaxed);
        if (e.state.exchange(kFree, std::memory_order_acq_rel) == kInUse && c != kNoHandle)
            ACS_ContainerRelease(acs, c, false);
        e.Set(kNoHandle, kNone);
    }
}

// Reserves the first free entry from 1 up (under "BPMutex"): its index and
// ticket. False when every entry is taken.
bool Reserve(uint32_t* index, uint32_t* ticket) {
    const uint32_t t = NextTicket();
    for (uint32_t i = 1; i < kContextCount; ++i) {
        uint32_t expected = kFree;
        if (g_table[i].state.compare_exchange_strong(expected, t, std::memory_order_acq_rel)) {
            *index = i;
            *ticket = t;
            return true;
        }
    }
    return false;
}

// A reserved entry: freed on leaving the scope unless published.
class Reservation {
public:
    Reservation(uint32_t index, uint32_t ticket) : index_(index), ticket_(ticket) {}
    ~Reservation() {
        if (published_) return;
        uint32_t expected = ticket_;
        g_table[index_].state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Stores the values and marks the entry in use; false when the entry is
    // no longer this reservation's (the table was reset meanwhile).
    bool Publish(uint32_t container, const uint32_t keyPair[2]) {
        Entry& e = g_table[index_];
        e.Set(container, keyPair);
        uint32_t expected = ticket_;
        published_ = e.state.compare_exchange_strong(expected, kInUse, std::memory_order_acq_rel);
        return published_;
    }

private:
    uint32_t index_;
    uint32_t ticket_;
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
        // An old container of the name is wiped first. Only "not found" lets
        // the creation go on without a wipe: after a failed look-up or wipe,
        // the creation would find the old container and hand it back whole.
        if (ACS_ContainerAcquire(acs, r.name, &c, false, flags)) {
            if (!ACS_ContainerRelease(acs, c, true)) return false;
        } else if (DAS_GetError() != bp::kAcsContainerNotFound) {
            return false;
        }
        if (!ACS_ContainerAcquire(acs, r.name, &c, true, flags)) return false;
        *container = c;
        return true;
    }
    if ((flags & BP_ACQ_DELETE) != 0) {
        return ACS_ContainerAcquire(acs, r.name, &c, false, flags) &&
               ACS_ContainerRelease(acs, c, true);
    }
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
    if (context == 0 || context >= kContextCount) return Fail(kApiBadContext);
    const Entry& e = g_table[context];
    if (e.state.load(std::memory_order_acquire) != kInUse) return Fail(kApiBadContext);
    if (container != nullptr) *container = e.container.load(std::memory_order_relaxed);
    if (keyPair != nullptr) {
        keyPair[0] = e.keyPair[0].load(std::memory_order_relaxed);
        keyPair[1] = e.keyPair[1].load(std::memory_order_relaxed);
    }
    return true;
}

bool SetContextKeyPair(uint32_t context, uint32_t kp, uint32_t handle) {
    if (context == 0 || context >= kContextCount || kp > 1) return Fail(kApiBadContext);
    Entry& e = g_table[context];
    if (e.state.load(std::memory_order_acquire) != kInUse) return Fail(kApiBadContext);
    e.keyPair[kp].store(handle, std::memory_order_relaxed);
    return true;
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
            ResetTable();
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
    uint32_t ticket = 0;
    {
        // The lock's system calls may leave their own errno in the store.
        const uint32_t before = DAS_GetError();
        const bp::TableLock lock(bp::kBPMutex);
        // A lock not had and a full table fail here, before any card
        // command, with no code of their own.
        if (!lock.held() || !Reserve(&index, &ticket)) {
            DAS_SetError(before);
            return false;
        }
        CheckServices();
    }
    Reservation reservation(index, ticket);

    if (!LogOn(request)) return false;
    uint32_t container = kNoHandle;
    uint32_t keyPair[2] = {kNoHandle, kNoHandle};
    if (!OpenContainer(request, flags, &container, keyPair)) return false;
    if (!reservation.Publish(container, keyPair)) return Fail(bp::kApiBadContext);
    *context = index;
    return true;
}

bool BP_ReleaseContext(uint32_t context) {
    if (context == 0 || context >= kContextCount) return Fail(bp::kApiBadContext);
    Entry& e = g_table[context];
    const uint32_t c = e.container.load(std::memory_order_relaxed);
    uint32_t expected = kInUse;
    // Of two releases of one handle, one wins; a reserved entry is not the caller's.
    if (!e.state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))
        return Fail(bp::kApiBadContext);
    if (c == kNoHandle) return true;
    return ACS_ContainerRelease(Handle(bp::Service::ACS), c, false);
}

}  // extern "C"
