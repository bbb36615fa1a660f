/*
 * Carries request frames to a device's card modules and brings the replies back, with one lock per
 * module to keep exchanges apart. A request service checks its arguments, takes the lock or locks
 * its selector asks for, exchanges the frame through the transport, turns a non-zero card status
 * into an error code and releases the locks, on failure too. ModuleHold keeps one lock over
 * several requests, and ReplicatedService can undo a change on modules that took it.
 * CreateServiceObjects must make the locks before any service runs.
 */
#include "channel/channel.h"

#include <vector>

#include "channel/locks.h"
#include "channel/transport.h"
#include "runtime/log.h"

namespace ztkdm {

// A missing module and one that fails to open both return SDR_OPENDEVICE, and only the log tells
// them apart. *module is usable only after SDR_OK.
uint32_t OpenModule(uint32_t index, void** module, uint32_t* type) {
    ZT_LOG_ENTRY("ZTCSM_OpenModule");
    if (type != nullptr) *type = 0;
    if (module == nullptr || type == nullptr) {
        ZT_LOG_ERROR(SDR_LIB_INVALIDARG, "ZTCSM_OpenModule->Invalid argument");
        return SDR_LIB_INVALIDARG;
    }
    uint32_t systemError = 0;
    const char* step = "CreateFile.";
    void* handle = nullptr;
    uint32_t found = 0;
    switch (TransportOpen(index, &handle, &found, &systemError, &step)) {
        case OpenResult::Opened:
            *module = handle;
            *type = found;
            ZT_LOG_RETURN("ZTCSM_OpenModule");
            return SDR_OK;
        case OpenResult::NotFound:
            // A missing first module is an error; a missing later one ends probing.
            ZT_LOGF(index == 0 ? kLogError : kLogInfo, systemError,
                    "ZTCSM_OpenModule->OpenModule %dth.", static_cast<int>(index + 1));
            return SDR_OPENDEVICE;
        case OpenResult::Failed:
            break;
    }
    *module = nullptr;
    ZT_LOGF(kLogError, systemError, "ZTCSM_OpenModule->%s", step);
    return SDR_OPENDEVICE;
}

void CloseModule(void* module) {
    if (module != nullptr) TransportClose(module);
}

}  // namespace ztkdm

extern "C" {

// The module count must be set first, as it decides how many locks are made; 0 or more than
// kMaxModules is refused before moduleMutex is touched.
SDF_API unsigned int CreateServiceObjects(DeviceContext* device) {
    using namespace ztkdm;
    ZT_LOG_ENTRY("CreateServiceObjects");
    if (device == nullptr || device->moduleCount == 0 || device->moduleCount > kMaxModules) {
        ZT_LOG_ERROR(SDR_LIB_INVALIDARG, "CreateServiceObjects->Invalid argument");
        return SDR_LIB_INVALIDARG;
    }
    uint32_t systemError = 0;
    const char* step = "CreateMutex";
    if (!LocksCreate(device->moduleMutex, device->moduleCount, &systemError, &step)) {
        ZT_LOGF(kLogError, systemError, "CreateServiceObjects->%s", step);
        return SDR_UNKNOWERR;
    }
    ZT_LOG_RETURN("CreateServiceObjects");
    return SDR_OK;
}

SDF_API unsigned int DeleteServiceObjects(DeviceContext* device) {
    if (device == nullptr) return SDR_OK;
    // Covers the whole array, not just moduleCount entries, so slots without a lock must be null.
    // Clearing each slot leaves a second call nothing to close.
    for (void*& lock : device->moduleMutex) {
        if (lock != nullptr) ztkdm::LockClose(lock);
        lock = nullptr;
    }
    return SDR_OK;
}

}  // extern "C"

namespace ztkdm {
namespace {

const char* CommnunicationName(CardFamily family) {
    return family == CardFamily::Word32 ? "ZTCSM_Commnunication" : "ZTCSM_Commnunication_15";
}

bool ValidDevice(const SessionContext* session) {
    return session != nullptr && session->device != nullptr && session->device->moduleCount >= 1 &&
           session->device->moduleCount <= kMaxModules;
}

}  // namespace

// One exchange, judged in two stages: the transport has to deliver, then the status in the reply
// has to be 0. No lock is taken here, so the caller must already hold the module's lock, as the
// steps run by ReplicatedService do.
uint32_t ExchangeWithStatus(CardFamily family, DeviceContext* device, uint32_t module,
                            const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                            uint32_t* replyLength, const char* caller) {
    if (device == nullptr || module >= device->moduleCount || module >= kMaxModules) {
        ZT_LOGF(kLogError, SDR_LIB_INVALIDARG, "%s->Invalid argument", caller);
        return SDR_LIB_INVALIDARG;
    }
    uint32_t rc = Commnunication(family, device->moduleHandle[module], request, requestLength,
                                 reply, replyLength);
    uint32_t status = 0;
    if (rc == SDR_OK && !ReplyStatus(family, reply, *replyLength, &status)) rc = SDR_COMMFAIL;
    if (rc != SDR_OK) {
        ZT_LOGF(kLogError, rc, "%s->Commnunication.", caller);
        return rc;
    }
    if (status != 0) {
        // A card status of 5 becomes SDR_CARDBASE + 5. ReplicatedService relies on this offset to
        // tell a card's refusal from a failed exchange.
        rc = SDR_CARDBASE + status;
        ZT_LOGF(kLogError, rc, "%s->return error.", caller);
        return rc;
    }
    return SDR_OK;
}

bool ReplyStatus(CardFamily family, const uint8_t* reply, uint32_t replyLength, uint32_t* status) {
    return ReplyReader(family, reply, replyLength).Status(status);
}

// Every failure, null arguments included, returns SDR_COMMFAIL; the transport's detail goes to the
// log alone. The family selects only the name in the log, as the frame is passed on unchanged.
uint32_t Commnunication(CardFamily family, void* module, const uint8_t* request,
                        uint32_t requestLength, uint8_t* reply, uint32_t* replyLength) {
    if (module == nullptr || request == nullptr || reply == nullptr || replyLength == nullptr) {
        ZT_LOGF(kLogError, SDR_COMMFAIL, "%s->Invalid argument", CommnunicationName(family));
        return SDR_COMMFAIL;
    }
    uint32_t detail = 0;
    switch (TransportExchange(module, request, requestLength, reply, replyLength, &detail)) {
        case ExchangeResult::Ok:
            return SDR_OK;
        case ExchangeResult::WriteFailed:
            ZT_LOGF(kLogError, detail, "%s->WriteFile.", CommnunicationName(family));
            break;
        case ExchangeResult::ShortWrite:
            ZT_LOGF(kLogError, detail, "%s->Write length error.", CommnunicationName(family));
            break;
        case ExchangeResult::ReadFailed:
            ZT_LOGF(kLogError, detail, "%s->ReadFile.", CommnunicationName(family));
            break;
    }
    return SDR_COMMFAIL;
}

uint32_t ZTCSM_Commnunication(void* module, const uint8_t* request, uint32_t requestLength,
                              uint8_t* reply, uint32_t* replyLength) {
    return Commnunication(CardFamily::Word32, module, request, requestLength, reply, replyLength);
}

uint32_t ZTCSM_Commnunication_15(void* module, const uint8_t* request, uint32_t requestLength,
                                 uint8_t* reply, uint32_t* replyLength) {
    return Commnunication(CardFamily::Word16, module, request, requestLength, reply, replyLength);
}

// On success the caller must give the lock or locks back through ReleaseServiceObject with the
// same selector, which decides there whether one or all are released. On failure *index is 0, also
// a real index, so only the return code counts.
uint32_t GetServiceObject(SessionContext* session, uint32_t* index, uint32_t timeoutMs,
                          uint32_t selector) {
    ZT_LOG_ENTRY("GetServiceObject");
    if (index != nullptr) *index = 0;
    if (!ValidDevice(session) || index == nullptr) {
        ZT_LOG_ERROR(SDR_LIB_INVALIDARG, "GetServiceObject->Invalid argument");
        return SDR_LIB_INVALIDARG;
    }
    DeviceContext* device = session->device;
    const uint32_t n = device->moduleCount;
    LockWait mode = LockWait::Any;
    uint32_t one = 0;
    // With three modules, selector 2 waits for lock 1, SEL_ANY for whichever comes free, and 4 or
    // more for all three. With a single module the selector does not matter and lock 0 is taken.
    if (n < 2) {
        mode = LockWait::One;
    } else if (selector > n) {
        mode = LockWait::All;
    } else if (selector != SEL_ANY) {
        mode = LockWait::One;
        one = selector - 1;
    }

    uint32_t acquired = 0;
    uint32_t detail = 0;
    switch (LocksWait(device->moduleMutex, n, mode, one, timeoutMs, &acquired, &detail)) {
        case WaitResult::Acquired:
            break;
        case WaitResult::Timeout:
            ZT_LOG_ERROR(detail, "GetServiceObject->WaitObjects timeout");
            return SDR_LIB_WAITTIMEOUT;
        case WaitResult::Failed:
            ZT_LOG_ERROR(detail, "GetServiceObject->WaitObjects failed");
            return SDR_UNKNOWERR;
        case WaitResult::Unexpected:
            ZT_LOG_ERROR(detail, "GetServiceObject->WaitObjects error");
            return SDR_UNKNOWERR;
    }
    *index = acquired;
    // A selector that names a module fixes the index whatever the wait reported; for SEL_ANY the
    // wait's answer stands and tells the caller which module to address.
    if (selector >= 1 && selector <= n) *index = selector - 1;
    ZT_LOG_RETURN("GetServiceObject");
    return SDR_OK;
}

uint32_t ReleaseServiceObject(SessionContext* session, uint32_t index, uint32_t selector) {
    ZT_LOG_ENTRY("ReleaseServiceObject");
    if (!ValidDevice(session) || index >= session->device->moduleCount) {
        ZT_LOG_ERROR(SDR_LIB_INVALIDARG, "ReleaseServiceObject->Invalid argument");
        return SDR_LIB_INVALIDARG;
    }
    DeviceContext* device = session->device;
    const uint32_t n = device->moduleCount;
    uint32_t rc = SDR_OK;
    uint32_t systemError = 0;
    // A selector up to the module count took a single lock, the one at index. With one module and
    // selector 2 the other branch runs, and its loop releases just lock 0, the one
    // GetServiceObject took.
    if (selector <= n) {
        if (!LockRelease(device->moduleMutex[index], &systemError)) rc = SDR_UNKNOWERR;
    } else {
        // Every lock is released even when one fails, so none stays held
        // machine-wide; the first failure is reported.
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t error = 0;
            if (!LockRelease(device->moduleMutex[i], &error) && rc == SDR_OK) {
                rc = SDR_UNKNOWERR;
                systemError = error;
            }
        }
    }
    if (rc != SDR_OK) {
        ZT_LOG_ERROR(systemError, "ReleaseServiceObject->ReleaseObjects");
        return rc;
    }
    ZT_LOG_RETURN("ReleaseServiceObject");
    return SDR_OK;
}

namespace {

// The end of a request service: the modules taken are released; the
// exchange's failure comes first, then the release's.
uint32_t ReleaseAndReturn(SessionContext* session, uint32_t taken, uint32_t selector,
                          uint32_t rc) {
    const uint32_t released = ReleaseServiceObject(session, taken, selector);
    if (rc != SDR_OK) return rc;
    if (released != SDR_OK) {
        ZT_LOG_ERROR(released, "ProcessingService->ReleaseServiceObject.");
        return released;
    }
    ZT_LOG(kLogTrace, 0, "ProcessingService->Return");
    return SDR_OK;
}

// A selector above the module count, with two modules or more: every module
// in turn, with every lock held.
bool EveryModuleInTurn(uint32_t moduleCount, uint32_t selector) {
    return moduleCount >= 2 && selector > moduleCount;
}

// The request services' lock; a failure is logged.
uint32_t TakeModules(SessionContext* session, uint32_t* index, uint32_t timeoutMs,
                     uint32_t selector) {
    const uint32_t rc = GetServiceObject(session, index, timeoutMs, selector);
    if (rc != SDR_OK) ZT_LOG_ERROR(rc, "ProcessingService->GetServiceObject.");
    return rc;
}

// The request services' arguments; a refusal is logged.
bool ServiceArguments(const SessionContext* session, const uint8_t* request, const uint8_t* reply,
                      const uint32_t* replyLength) {
    if (ValidDevice(session) && request != nullptr && reply != nullptr && replyLength != nullptr)
        return true;
    ZT_LOG_ERROR(SDR_LIB_INVALIDARG, "ProcessingService->Invalid argument");
    return false;
}

}  // namespace

// With every module selected, the loop ends at the first failure and takes nothing back: modules
// before the failing one keep what the request did. ReplicatedService is the form that can undo
// it.
uint32_t ProcessingService(CardFamily family, SessionContext* session, const uint8_t* request,
                           uint32_t requestLength, uint8_t* reply, uint32_t* replyLength,
                           uint32_t timeoutMs, uint32_t selector) {
    ZT_LOG_ENTRY("ProcessingService");
    if (!ServiceArguments(session, request, reply, replyLength)) return SDR_LIB_INVALIDARG;
    DeviceContext* device = session->device;
    const uint32_t n = device->moduleCount;
    // The exchange leaves the reply's size in *replyLength. Without this copy, the next module's
    // read would be limited to the size of the previous reply.
    const uint32_t capacity = *replyLength;

    uint32_t k = 0;
    uint32_t rc = TakeModules(session, &k, timeoutMs, selector);
    if (rc != SDR_OK) return rc;

    if (EveryModuleInTurn(n, selector)) {
        // Every module in turn with the same request; each read gets the
        // whole capacity, and each reply overwrites the one before.
        for (uint32_t m = 0; m < n && rc == SDR_OK; ++m) {
            *replyLength = capacity;
            rc = ExchangeWithStatus(family, device, m, request, requestLength, reply, replyLength,
                                    "ProcessingService");
        }
    } else {
        rc = ExchangeWithStatus(family, device, k, request, requestLength, reply, replyLength,
                                "ProcessingService");
    }

    return ReleaseAndReturn(session, k, selector, rc);
}

// Reuses the lock of an earlier call, so a run of requests with one selector stays on the same
// module. Success leaves the lock held until Release; a failed exchange gives it up at once.
// timeoutMs matters only when a lock has to be taken.
uint32_t ModuleHold::Service(CardFamily family, const uint8_t* request, uint32_t requestLength,
                             uint8_t* reply, uint32_t* replyLength, uint32_t timeoutMs,
                             uint32_t selector) {
    const bool single =
        ValidDevice(session_) && !EveryModuleInTurn(session_->device->moduleCount, selector);
    // Every-module requests, bad arguments and a selector other than the held one go through
    // ProcessingService instead. The held lock is released first, so that no lock is kept here
    // while that call waits for its own; if the release fails, nothing is sent.
    if (!single || request == nullptr || reply == nullptr || replyLength == nullptr ||
        (held_ && selector != selector_)) {
        const uint32_t released = Release();
        if (released != SDR_OK) return released;
        return ProcessingService(family, session_, request, requestLength, reply, replyLength,
                                 timeoutMs, selector);
    }
    if (!held_) {
        const uint32_t rc = TakeModules(session_, &index_, timeoutMs, selector);
        if (rc != SDR_OK) return rc;
        held_ = true;
        selector_ = selector;
    }
    const uint32_t rc = ExchangeWithStatus(family, session_->device, index_, request,
                                           requestLength, reply, replyLength, "ProcessingService");
    if (rc != SDR_OK) Release();
    return rc;
}

uint32_t ModuleHold::Release() {
    if (!held_) return SDR_OK;
    // Cleared before the release, so a failed release is not tried again and the next Service call
    // takes a lock anew.
    held_ = false;
    const uint32_t rc = ReleaseServiceObject(session_, index_, selector_);
    if (rc != SDR_OK) ZT_LOG_ERROR(rc, "ProcessingService->ReleaseServiceObject.");
    return rc;
}

// Sends one change to the modules in turn under all locks. Without steps, a failure does not stop
// the loop, and the first one is returned. With steps, the first failure ends it and starts the
// undo. On each module the order is before, exchange, after.
uint32_t ReplicatedService(CardFamily family, SessionContext* session, const uint8_t* request,
                           uint32_t requestLength, uint8_t* reply, uint32_t* replyLength,
                           uint32_t timeoutMs, uint32_t selector, const ReplicaSteps* steps) {
    if (!ServiceArguments(session, request, reply, replyLength)) return SDR_LIB_INVALIDARG;
    DeviceContext* device = session->device;
    const uint32_t n = device->moduleCount;
    // With one module, or a selector that does not ask for all, this is an ordinary request and
    // none of the steps run.
    if (!EveryModuleInTurn(n, selector))
        return ProcessingService(family, session, request, requestLength, reply, replyLength,
                                 timeoutMs, selector);

    ZT_LOG_ENTRY("ProcessingService");
    uint32_t k = 0;
    uint32_t rc = TakeModules(session, &k, timeoutMs, SEL_ALL);
    if (rc != SDR_OK) return rc;
    // Which modules held the key before the call, read once on each.
    bool held[kMaxModules] = {};
    // This pass ends before the request is sent, so a failure needs no undo. Asked later, a module
    // could report the key the request itself had just put there.
    if (steps != nullptr && steps->held) {
        for (uint32_t m = 0; m < n && rc == SDR_OK; ++m) rc = steps->held(m, &held[m]);
        if (rc != SDR_OK) {
            ZT_LOG_ERROR(rc, "ProcessingService->key status.");
            return ReleaseAndReturn(session, k, SEL_ALL, rc);
        }
    }
    const uint32_t capacity = *replyLength;
    // Modules below firstModule do not get the request, yet the undo below runs down to module 0
    // and includes them.
    for (uint32_t m = steps != nullptr ? steps->firstModule : 0; m < n; ++m) {
        // A failing before step means nothing was sent, so m itself is not undone. An undo on m
        // can therefore use what before prepared, as the user-data write does with restore[m].
        uint32_t result = steps != nullptr && steps->before ? steps->before(m) : SDR_OK;
        const bool sent = result == SDR_OK;
        if (sent) {
            *replyLength = capacity;
            result = ExchangeWithStatus(family, device, m, request, requestLength, reply,
                                        replyLength, "ProcessingService");
            if (result == SDR_OK && steps != nullptr && steps->after)
                result = steps->after(m, reply, *replyLength);
        }
        if (result == SDR_OK) continue;
        if (rc == SDR_OK) rc = result;
        if (steps == nullptr) continue;  // a deletion goes on to every module
        // A card's refusal changed nothing on m; a failed exchange may have.
        const bool refused = result >= SDR_CARDBASE && !steps->undoRefusing;
        // Counts the modules, from 0, that may hold the change. With three modules and a failure
        // on m = 1, a refusal gives 1 and only module 0 is undone; a failed exchange gives 2, and
        // modules 1 and 0 are undone. undoRefusing makes a refusal count like a failed exchange.
        const uint32_t changed = sent && !refused ? m + 1 : m;
        uint32_t undone = 0;
        // Runs backwards, latest module first; with changed = 0 the body does not run. The outcome
        // of an undo is not looked at: undone counts attempts, and rc keeps the failure that
        // started this.
        for (uint32_t j = changed; j-- > 0;) {
            if (held[j] || !steps->undo) continue;  // a replaced key cannot come back
            steps->undo(j);
            ++undone;
        }
        ZT_LOGF(kLogWarning, result, "ProcessingService->taken back on %u modules",
                static_cast<unsigned>(undone));
        // Modules from changed upwards still have their earlier content. In the example of three
        // modules, these are 1 and 2 after a refusal, and only 2 after a failed exchange.
        if (steps->unchanged)
            for (uint32_t j = changed; j < n; ++j) steps->unchanged(j);
        break;
    }
    return ReleaseAndReturn(session, k, SEL_ALL, rc);
}

ReplicaSteps UndoBySending(CardFamily family, DeviceContext* device, const uint8_t* request,
                           size_t requestLength) {
    // The undo step owns this copy, so the caller may wipe or reuse its buffer once this returns.
    // The device is kept as a pointer and must outlive the steps.
    std::vector<uint8_t> frame(request, request + requestLength);
    ReplicaSteps steps;
    steps.undo = [family, device, frame = std::move(frame)](uint32_t module) {
        // The reply to the undo request has to fit in these 16 bytes. Its content and the result
        // are dropped; ExchangeWithStatus logs a failure.
        uint8_t reply[16] = {};
        uint32_t replyLength = sizeof reply;
        ExchangeWithStatus(family, device, module, frame.data(),
                           static_cast<uint32_t>(frame.size()), reply, &replyLength,
                           "ProcessingService(undo)");
    };
    return steps;
}

// The family fixed here decides how the reply's status is read, so frames built in 32-bit words
// belong here and those in 16-bit words in the _KV15 form.
uint32_t ZTCSM_ProcessingService(SessionContext* session, const uint8_t* request,
                                 uint32_t requestLength, uint8_t* reply, uint32_t* replyLength,
                                 uint32_t timeoutMs, uint32_t selector) {
    return ProcessingService(CardFamily::Word32, session, request, requestLength, reply,
                             replyLength, timeoutMs, selector);
}

uint32_t ZTCSM_ProcessingService_KV15(SessionContext* session, const uint8_t* request,
                                      uint32_t requestLength, uint8_t* reply,
                                      uint32_t* replyLength, uint32_t timeoutMs,
                                      uint32_t selector) {
    return ProcessingService(CardFamily::Word16, session, request, requestLength, reply,
                             replyLength, timeoutMs, selector);
}

}  // namespace ztkdm
