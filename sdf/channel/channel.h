// The card channel: the only way the library talks to the card modules.
// It moves request frames and hands back replies; it knows nothing of
// commands. CreateServiceObjects and DeleteServiceObjects are exported
// (sdf.h); the rest is internal. The exported ZTCSM_OpenModule and
// ZTCSM_CloseModule hand out registered handles over OpenModule/CloseModule.
#pragma once

#include <cstdint>
#include <functional>

#include "context/contexts.h"
#include "channel/frame.h"

namespace ztkdm {

// Module selectors of the request services. With fewer than two modules
// every selector means module 0.
constexpr uint32_t SEL_ANY = 0;    // the first module whose lock is free
constexpr uint32_t SEL_FIRST = 1;  // 1..moduleCount: that module (1 = module 0, the primary)
constexpr uint32_t SEL_ALL = 5;    // above moduleCount: every module in turn, all locks held

// The selector of writes that every module must see in work mode: all
// modules when the device's work mode is nonzero, else the first.
inline uint32_t WorkModeSelector(const SessionContext& session) {
    return session.device->workMode != 0 ? SEL_ALL : SEL_FIRST;
}

// Keys the card makes in a slot are copied module by module to every module:
// a nonzero work mode on a device of two or more modules.
inline bool CopiesToEveryModule(const SessionContext& session) {
    return session.device->workMode != 0 && session.device->moduleCount >= 2;
}

// Opens module index (member index counted within each interface class);
// *module is the transport of the module, *type its interface type.
// SDR_OPENDEVICE when it is not found or does not open.
uint32_t OpenModule(uint32_t index, void** module, uint32_t* type);
void CloseModule(void* module);

// One exchange on an open module: *replyLength is the capacity on entry and
// the bytes read on success. SDR_COMMFAIL when the write or read fails.
uint32_t ZTCSM_Commnunication(void* module, const uint8_t* request, uint32_t requestLength,
                              uint8_t* reply, uint32_t* replyLength);
uint32_t ZTCSM_Commnunication_15(void* module, const uint8_t* request, uint32_t requestLength,
                                 uint8_t* reply, uint32_t* replyLength);

// The request services: take the module lock chosen by the selector (waiting
// at most timeoutMs), exchange, turn a nonzero card status s into
// SDR_CARDBASE + s, release. A reply too short to hold the status is a
// failed exchange (SDR_COMMFAIL).
uint32_t ZTCSM_ProcessingService(SessionContext* session, const uint8_t* request,
                                 uint32_t requestLength, uint8_t* reply, uint32_t* replyLength,
                                 uint32_t timeoutMs, uint32_t selector);
uint32_t ZTCSM_ProcessingService_KV15(SessionContext* session, const uint8_t* request,
                                      uint32_t requestLength, uint8_t* reply,
                                      uint32_t* replyLength, uint32_t timeoutMs,
                                      uint32_t selector);

// The service of a card family.
uint32_t ProcessingService(CardFamily family, SessionContext* session, const uint8_t* request,
                           uint32_t requestLength, uint8_t* reply, uint32_t* replyLength,
                           uint32_t timeoutMs, uint32_t selector);
uint32_t Commnunication(CardFamily family, void* module, const uint8_t* request,
                        uint32_t requestLength, uint8_t* reply, uint32_t* replyLength);

// The steps of a request that changes what every module holds, around each
// module's exchange (ReplicatedService); all run with every module lock held,
// and any may be empty.
struct ReplicaSteps {
    // Just before the request reaches module m: remembers what undo(m) needs
    // (the bytes a write replaces), and may rewrite the request in place, its
    // length unchanged (a later module asked for the slot the first chose).
    // A failure ends the call as a failure of m's request would.
    std::function<uint32_t(uint32_t module)> before;
    // Reads module m's accepted reply (the slot it used); a failure counts as
    // the module's failure after a change.
    std::function<uint32_t(uint32_t module, const uint8_t* reply, uint32_t replyLength)> after;
    // Best effort: puts module m back as before(m) saw it (old bytes written
    // back, a made key deleted).
    std::function<void(uint32_t module)> undo;
    // Read on every module before the first request: whether the module
    // already holds a key where the request makes one (its key-status
    // array). The card gives no replaced key back, so undo(m) never runs on
    // a module that held one and that the request reached: it keeps what the
    // request left it, the old key or the new.
    std::function<uint32_t(uint32_t module, bool* held)> held;
    // After a failure, on each module the request did not change (the
    // refusing one and those after it): removes what an earlier request of
    // the call left there for this one (the slot a KEK store was to take).
    std::function<void(uint32_t module)> unchanged;
    // The failing module is undone after a refusal too: a slot load, whose
    // undo (a slot delete) is harmless where nothing was loaded.
    bool undoRefusing = false;
    // Modules before this one took the change from an earlier request (a key
    // module 0 made, now copied to the others): the request starts here, and
    // a failure undoes them too.
    uint32_t firstModule = 0;
};

// The one service of requests that change the state every module must hold
// alike (user data, keys, KEKs, settings). A selector naming one module, or
// a device of one module, is one exchange as ProcessingService. Otherwise
// the request goes to every module in turn under all module locks:
// - with steps (writes and creations), all or nothing: at the first module
//   that fails the request is taken back (steps->undo) on the modules before
//   it, and on the failing one too unless the card refused it (a refusal
//   changes nothing; a lost or bad reply may follow a change) and
//   steps->undoRefusing is false; but never on a module that already held
//   the key (steps->held), and the call still fails with the first error;
// - without (deletions, settings), it goes on to every module and the first
//   failure is returned, so one module's failure leaves no other holding
//   what the call removed.
// A process killed in the middle leaves the modules it reached changed; the
// next request of the same kind over the same range or key mends them.
uint32_t ReplicatedService(CardFamily family, SessionContext* session, const uint8_t* request,
                           uint32_t requestLength, uint8_t* reply, uint32_t* replyLength,
                           uint32_t timeoutMs, uint32_t selector, const ReplicaSteps* steps);

// The undo of a creation: one request (the delete of what was made, with a
// status-only reply) sent to the module, its outcome not looked at.
ReplicaSteps UndoBySending(CardFamily family, DeviceContext* device, const uint8_t* request,
                           size_t requestLength);

// One exchange on module index `module` (whose lock the caller holds) and
// the status check of its reply: a failed exchange or a reply too short for
// the status is logged "caller->Commnunication.", a nonzero status s
// "caller->return error." and returned as SDR_CARDBASE + s.
uint32_t ExchangeWithStatus(CardFamily family, DeviceContext* device, uint32_t module,
                            const uint8_t* request, uint32_t requestLength, uint8_t* reply,
                            uint32_t* replyLength, const char* caller);

// The card status of a reply (u32 at byte 4, or u16 at byte 2); false when
// the reply is too short to hold it.
bool ReplyStatus(CardFamily family, const uint8_t* reply, uint32_t replyLength, uint32_t* status);

// A module kept between the requests of one run of a call (CBC done here
// sends one request per block): the first request takes the module's lock,
// the next ones use the same module, Release (or the end of the hold) gives
// it back. Requests that fail release it, so the next one may take another
// module. Only single-module selectors are held (SEL_ANY, a module number);
// others go through ProcessingService request by request.
class ModuleHold {
public:
    explicit ModuleHold(SessionContext* session) : session_(session) {}
    ~ModuleHold() { Release(); }
    ModuleHold(const ModuleHold&) = delete;
    ModuleHold& operator=(const ModuleHold&) = delete;

    // As ProcessingService.
    uint32_t Service(CardFamily family, const uint8_t* request, uint32_t requestLength,
                     uint8_t* reply, uint32_t* replyLength, uint32_t timeoutMs, uint32_t selector);
    // Gives the module back; SDR_OK when none was held.
    uint32_t Release();

private:
    SessionContext* session_;
    bool held_ = false;
    uint32_t index_ = 0;
    uint32_t selector_ = 0;
};

// Takes the lock(s) the selector names; *index is the module to use.
uint32_t GetServiceObject(SessionContext* session, uint32_t* index, uint32_t timeoutMs,
                          uint32_t selector);
// Releases what GetServiceObject took; in all-module mode every lock is
// released and the first failure returned.
uint32_t ReleaseServiceObject(SessionContext* session, uint32_t index, uint32_t selector);

}  // namespace ztkdm
