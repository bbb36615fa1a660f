#include "backends/key_commands.h"

#include <algorithm>
#include <cstring>

#include "backends/backend_call.h"
#include "channel/channel.h"
#include "runtime/log.h"
#include "runtime/secure_buffer.h"
#include "runtime/wipe.h"

namespace ztkdm {

constexpr KeyCommandLayout kKeyLayout1113 = {
    .family = CardFamily::Word32,
    .suffix = "_1113",
    .serviceName = "ZTCSM_ProcessingService",
    .putRequestBytes = 48,
    .putReplyBytes = 12,
    .putKeyOffset = 16,
    .putSlotOffset = 8,
    .simpleRequestBytes = 16,
    .simpleReplyBytes = 8,
    .statusReplyBytes = 416,
    .statusCountOffset = 8,
    .statusDataOffset = 16,
    .randomDataOffset = 16,
};

constexpr KeyCommandLayout kKeyLayout15 = {
    .family = CardFamily::Word16,
    .suffix = "_15",
    .serviceName = "ZTCSM_ProcessingService_KV15",
    .putRequestBytes = 40,
    .putReplyBytes = 6,
    .putKeyOffset = 8,
    .putSlotOffset = 4,
    .simpleRequestBytes = 8,
    .simpleReplyBytes = 4,
    .statusReplyBytes = 408,
    .statusCountOffset = 4,
    .statusDataOffset = 8,
    .randomDataOffset = 8,
};

namespace {

constexpr uint32_t kPutKeyFieldSize = 32;
constexpr size_t kStatusDataBytes = 400;  // of every key-status reply
constexpr uint32_t kMaxPairEntries = 100;  // key types 3 and 4

// Buffers of the larger family's frames.
constexpr size_t kPutRequestMax =
    std::max(kKeyLayout1113.putRequestBytes, kKeyLayout15.putRequestBytes);
constexpr size_t kPutReplyMax =
    std::max(kKeyLayout1113.putReplyBytes, kKeyLayout15.putReplyBytes);
constexpr size_t kSimpleReplyMax =
    std::max(kKeyLayout1113.simpleReplyBytes, kKeyLayout15.simpleReplyBytes);
constexpr size_t kStatusReplyMax =
    std::max(kKeyLayout1113.statusReplyBytes, kKeyLayout15.statusReplyBytes);
// The header and one parameter word: store, delete, key status, random.
constexpr size_t kParameterRequestMax = HeaderBytes(CardFamily::Word32) + 4;

// The fields of each family's frames lie within them.
constexpr bool FieldsFit(const KeyCommandLayout& l) {
    return l.simpleRequestBytes <= kParameterRequestMax &&
           l.putKeyOffset + kPutKeyFieldSize <= l.putRequestBytes &&
           l.statusDataOffset + kStatusDataBytes <= l.statusReplyBytes;
}
static_assert(FieldsFit(kKeyLayout1113) && FieldsFit(kKeyLayout15));

// Requests every module sees go through the replicated service: with steps
// all or nothing, without (deletions) to every module.
uint32_t Send(const KeyCommandLayout& layout, SessionContext* session, const uint8_t* request,
              size_t requestLength, uint8_t* reply, uint32_t* replyLength, uint32_t selector,
              const ReplicaSteps* steps = nullptr) {
    return ReplicatedService(layout.family, session, request,
                             static_cast<uint32_t>(requestLength), reply, replyLength,
                             session->device->timeoutMs, selector, steps);
}

// {4, 2, command, parameter}: the store and delete requests; 0 when the
// parameter does not fit the family's word.
size_t BuildParameterRequest(const KeyCommandLayout& layout, uint32_t command,
                             uint32_t parameter, uint8_t (&request)[kParameterRequestMax]) {
    FrameWriter w(request, sizeof request, layout.family, command, layout.simpleReplyBytes);
    w.Word(parameter);
    return w.Finish(layout.simpleRequestBytes);
}

uint32_t SendParameterRequest(const KeyCommandLayout& layout, SessionContext* session,
                              const uint8_t* request, size_t requestLength, uint32_t selector,
                              const ReplicaSteps* steps = nullptr) {
    uint8_t reply[kSimpleReplyMax] = {};
    uint32_t replyLength = layout.simpleReplyBytes;
    return Send(layout, session, request, requestLength, reply, &replyLength, selector, steps);
}

// The best-effort delete of a slot that a reply named (it fits the word it
// was read from); its outcome is not looked at.
void DeleteSlot(const KeyCommandLayout& layout, SessionContext* session, uint32_t slot,
                uint32_t selector) {
    uint8_t request[kParameterRequestMax];
    const size_t length = BuildParameterRequest(layout, CMD_DELKEY, slot, request);
    if (length != 0) SendParameterRequest(layout, session, request, length, selector);
}

// The put-key request asking for requestedSlot (0: the card chooses); 0 when
// the slot does not fit the family's word.
size_t BuildPutKeyRequest(const KeyCommandLayout& layout, const uint8_t* key,
                          uint32_t keyLength, uint32_t requestedSlot,
                          uint8_t (&request)[kPutRequestMax]) {
    FrameWriter w(request, sizeof request, layout.family, CMD_PUTKEY, layout.putReplyBytes);
    w.Word(requestedSlot).MoveTo(layout.putKeyOffset).Bytes(key, keyLength);
    return w.Finish(layout.putRequestBytes);
}

// Whether a slot a reply names is one the card hands out when it chooses; a
// reply naming another (a KEK index, say) is a bad reply, logged.
bool ChosenSlotValid(const char* name, uint32_t slot) {
    if (CardChosenSlot(slot)) return true;
    ZT_LOGF(kLogError, slot, "%s->Invalid slot in the reply", name);
    return false;
}

// One put-key exchange of a built request asking the card to choose the
// slot, with the given selector; *slot is the slot the reply names. A reply
// without a slot, or naming one the card does not hand out, is a bad reply;
// the slot it names is left alone.
uint32_t PutKeyExchange(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                        const uint8_t* request, size_t requestLength, uint32_t selector,
                        uint32_t* slot) {
    uint8_t reply[kPutReplyMax] = {};
    uint32_t replyLength = layout.putReplyBytes;
    const uint32_t rc =
        Send(layout, session, request, requestLength, reply, &replyLength, selector);
    if (rc != SDR_OK) return rc;
    uint32_t named = 0;
    if (!ReadPutKeySlot(layout, reply, replyLength, &named) || !ChosenSlotValid(name, named))
        return SDR_COMMFAIL;
    *slot = named;
    return SDR_OK;
}

// The delete of a slot (or, where none is loaded there, of the KEK of that
// index) on module m, whose lock the caller holds; best effort where its
// outcome is not looked at.
uint32_t DeleteSlotOn(const KeyCommandLayout& layout, DeviceContext* device, uint32_t m,
                      uint32_t slot) {
    uint8_t request[kParameterRequestMax];
    const size_t length = BuildParameterRequest(layout, CMD_DELKEY, slot, request);
    if (length == 0) return SDR_LIB_INVALIDARG;
    uint8_t reply[kSimpleReplyMax] = {};
    uint32_t replyLength = layout.simpleReplyBytes;
    return ExchangeWithStatus(layout.family, device, m, request, static_cast<uint32_t>(length),
                              reply, &replyLength, "DeleteSlot");
}

// Card class of a key type: 4 (RSA) → 0, 3 (ECC) → 2, 1 (KEK) → 3, else 1.
uint32_t KeyStatusClass(uint32_t keyType) {
    switch (keyType) {
        case 4: return 0;
        case 3: return 2;
        case 1: return 3;
        default: return 1;
    }
}

// The key-status request of a key type; its length (0: it does not fit).
size_t BuildStatusRequest(const KeyCommandLayout& layout, uint32_t keyType,
                          uint8_t (&request)[kParameterRequestMax]) {
    FrameWriter w(request, sizeof request, layout.family, CMD_GETKEYSTATUS,
                  layout.statusReplyBytes);
    w.Word(KeyStatusClass(keyType));
    return w.Finish();
}

// *held: whether module m (whose lock the caller holds) has a key of the
// type at index, by its key-status array. An index the array does not
// reach counts as held: nothing is known of it, so nothing there may go.
uint32_t HeldOn(const KeyCommandLayout& layout, DeviceContext* device, uint32_t m,
                uint32_t keyType, uint32_t index, bool* held) {
    uint8_t request[kParameterRequestMax];
    const size_t length = BuildStatusRequest(layout, keyType, request);
    if (length == 0) return SDR_LIB_INVALIDARG;
    uint8_t reply[kStatusReplyMax] = {};
    uint32_t replyLength = layout.statusReplyBytes;
    const uint32_t rc =
        ExchangeWithStatus(layout.family, device, m, request, static_cast<uint32_t>(length),
                           reply, &replyLength, "ProcessingService(key status)");
    if (rc != SDR_OK) return rc;
    uint32_t entries[kMaxPairEntries] = {};  // KEK bytes, or u32 per key pair
    uint32_t count = 0;
    if (!ReadKeyStatusReply(layout, keyType, reply, replyLength, entries, sizeof entries, &count))
        return SDR_COMMFAIL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(entries);
    *held = index == 0 || index > count ||
            (keyType == KEYSTATUS_KEK ? bytes[index - 1] != 0 : entries[index - 1] != 0);
    return SDR_OK;
}

// The put of a built request module by module, all or nothing: on every
// module in work mode on several modules (selector SEL_ALL), else on the one
// module the selector names, where a requested slot must be taken back as
// well. With requestedSlot 0 the first module chooses the slot and every
// other module is asked for that slot; with a requested slot every module is
// asked for it. A reply naming another slot than asked for, or a first
// module's choice that is not a slot the card hands out, is a bad reply,
// which leaves unknown what the module did, as a lost one does; the slot it
// names may hold another key (or be a KEK's index) and is left alone.
// *slot: the slot the replies name. When a module fails, the slot asked for
// is deleted from every module the call reached, the failing one too, as it
// may have loaded the key before its answer went wrong (a KEK's slot not
// there where the module holds that KEK: the delete would find the KEK).
// *failedModule: the module that failed.
uint32_t PutKeyModuleByModule(const KeyCommandLayout& layout, const char* name,
                              SessionContext* session, uint8_t (&request)[kPutRequestMax],
                              size_t length, const uint8_t* key, uint32_t keyLength,
                              uint32_t requestedSlot, uint32_t selector, uint32_t* slot,
                              uint32_t* failedModule) {
    DeviceContext* device = session->device;
    uint32_t loadSlot = requestedSlot;  // 0 until the first module chose
    uint32_t last = 0;                  // the module whose request was sent last
    ReplicaSteps steps;
    steps.before = [&](uint32_t m) -> uint32_t {
        last = m;
        if (requestedSlot != 0 || loadSlot == 0) return SDR_OK;
        return BuildPutKeyRequest(layout, key, keyLength, loadSlot, request) == length
                   ? SDR_OK
                   : SDR_LIB_INVALIDARG;
    };
    steps.after = [&](uint32_t, const uint8_t* reply, uint32_t replyLength) -> uint32_t {
        uint32_t named = 0;
        if (!ReadPutKeySlot(layout, reply, replyLength, &named)) return SDR_COMMFAIL;
        if (loadSlot == 0) {
            // The first module's choice; one it cannot have made is not
            // taken (nor deleted anywhere).
            if (!ChosenSlotValid(name, named)) return SDR_COMMFAIL;
            loadSlot = named;
        } else if (named != loadSlot) {
            ZT_LOGF(kLogError, named, "%s->slot mismatch", name);
            return SDR_COMMFAIL;
        }
        *slot = named;
        return SDR_OK;
    };
    steps.undo = [&](uint32_t m) {
        if (loadSlot == 0) return;
        // The delete of a slot that holds no key removes the KEK of that
        // index: where the put's outcome is unknown (the failing module) it
        // goes only to a module whose KEK status shows none there (a put
        // leaves KEKs as they are).
        bool held = false;
        if (m == last && loadSlot <= kKekEntries &&
            (HeldOn(layout, device, m, KEYSTATUS_KEK, loadSlot, &held) != SDR_OK || held))
            return;
        DeleteSlotOn(layout, device, m, loadSlot);
    };
    steps.undoRefusing = true;
    steps.oneModuleToo = true;
    uint8_t reply[kPutReplyMax] = {};
    uint32_t replyLength = layout.putReplyBytes;
    const uint32_t rc =
        ReplicatedService(layout.family, session, request, static_cast<uint32_t>(length), reply,
                          &replyLength, device->timeoutMs, selector, &steps);
    if (rc != SDR_OK) *failedModule = last;
    return rc;
}

// After a delete of KEK kekIndex reached module m (whose lock the caller
// holds): where its KEK status still shows the KEK (the delete removed a key
// loaded in the slot of that index instead), the delete once more. A KEK
// still stored after that gives SDR_COMMFAIL; a failed status read or delete
// its own code.
uint32_t KekGoneOn(const KeyCommandLayout& layout, DeviceContext* device, uint32_t m,
                   uint32_t kekIndex) {
    bool held = true;
    uint32_t rc = HeldOn(layout, device, m, KEYSTATUS_KEK, kekIndex, &held);
    if (rc != SDR_OK || !held) return rc;
    rc = DeleteSlotOn(layout, device, m, kekIndex);
    if (rc == SDR_OK) rc = HeldOn(layout, device, m, KEYSTATUS_KEK, kekIndex, &held);
    if (rc == SDR_OK && held) {
        ZT_LOGF(kLogError, SDR_COMMFAIL, "ConfirmKekDeleted->KEK still stored on module %u",
                static_cast<unsigned>(m));
        rc = SDR_COMMFAIL;
    }
    return rc;
}

const KeyCommandLayout& LayoutOf(CardFamily family) {
    return family == CardFamily::Word16 ? kKeyLayout15 : kKeyLayout1113;
}

// *failedModule: the module whose put-key failed (0 on a single exchange).
uint32_t PutKey(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                const uint8_t* key, uint32_t keyLength, KeyHandle** handle,
                uint32_t requestedSlot, uint32_t* failedModule) {
    *failedModule = 0;
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (keyLength > kPutKeyFieldSize)
        return ZT_BACKEND_FAIL(name, "session key length error", SDR_KEYTYPEERR);
    if (!ValidSession(session) || handle == nullptr || (key == nullptr && keyLength != 0))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);

    uint8_t request[kPutRequestMax];
    const size_t length = BuildPutKeyRequest(layout, key, keyLength, requestedSlot, request);
    if (length == 0) {
        SecureWipeObject(request);
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    }
    const DeviceContext* device = session->device;
    const uint32_t workMode = device->workMode.load();  // one reading decides the path
    const uint32_t selector = workMode != 0 ? SEL_ALL : SEL_FIRST;
    uint32_t slot = 0;
    // A slot the card chooses on one module is only read from the reply; a
    // requested slot is taken back there as on several modules.
    const uint32_t rc =
        (workMode != 0 && device->moduleCount >= 2) || requestedSlot != 0
            ? PutKeyModuleByModule(layout, name, session, request, length, key, keyLength,
                                   requestedSlot, selector, &slot, failedModule)
            : PutKeyExchange(layout, name, session, request, length, selector, &slot);
    SecureWipeObject(request);
    if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, layout.serviceName, rc);

    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) return ZT_BACKEND_FAIL(name, "calloc error", SDR_UNKNOWERR);
    made->keyLength = keyLength;
    made->keyId = slot;
    made->onCard = 1;
    *handle = made;
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

uint32_t StoreKey(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                  uint32_t kekIndex, KeyHandle* handle) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (!ValidSession(session) || handle == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    uint8_t request[kParameterRequestMax];
    const size_t length = BuildParameterRequest(layout, CMD_STOREKEY, kekIndex, request);
    // A failed store is dealt with here, on one module as on several (after
    // a lost reply the slot may be empty, and the caller's delete of it would
    // find the new KEK): a module the store may have changed deletes the new
    // KEK again unless it held a KEK there before; a module the store did not
    // change deletes the slot loaded for it.
    uint8_t remove[kParameterRequestMax];
    const size_t removeLength = BuildParameterRequest(layout, CMD_DELKEY, kekIndex, remove);
    if (length == 0 || removeLength == 0)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    ReplicaSteps steps = KeyCreationSteps(layout.family, session->device, remove, removeLength,
                                          KEYSTATUS_KEK, kekIndex);
    steps.unchanged = steps.undo;
    steps.oneModuleToo = true;
    bool reached = false;  // the store went to a module
    steps.before = [&reached](uint32_t) {
        reached = true;
        return SDR_OK;
    };
    const uint32_t rc =
        SendParameterRequest(layout, session, request, length, WorkModeSelector(*session), &steps);
    if (rc != SDR_OK) {
        // Its failure has been dealt with on every module: no card key is
        // left for the handle to delete.
        if (reached) handle->keyId = 0;
        return ZT_BACKEND_FAIL(name, layout.serviceName, rc);
    }
    handle->keyId = kekIndex;
    handle->onCard = 0;
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

uint32_t DelKey(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                KeyHandle* handle) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (handle == nullptr) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    uint32_t rc = SDR_OK;
    bool built = true;
    if (handle->keyId != 0) {
        uint8_t request[kParameterRequestMax];
        const size_t length = BuildParameterRequest(layout, CMD_DELKEY, handle->keyId, request);
        built = length != 0;
        rc = !built || !ValidSession(session)
                 ? SDR_LIB_INVALIDARG
                 : SendParameterRequest(layout, session, request, length,
                                        WorkModeSelector(*session));
    }
    if (!built) return ZT_BACKEND_FAIL(name, "Invalid argument", rc);
    if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, layout.serviceName, rc);
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

uint32_t GetKeyStatus(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                      uint32_t keyType, void* status, size_t capacity, uint32_t* count) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (!ValidSession(session))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);

    uint8_t request[kParameterRequestMax];
    const size_t length = BuildStatusRequest(layout, keyType, request);
    if (length == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    uint8_t reply[kStatusReplyMax] = {};
    uint32_t replyLength = layout.statusReplyBytes;
    const uint32_t rc = Send(layout, session, request, length, reply, &replyLength, SEL_FIRST);
    if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, layout.serviceName, rc);

    if (!ReadKeyStatusReply(layout, keyType, reply, replyLength, status, capacity, count))
        return ZT_BACKEND_FAIL(name, "key status count error", SDR_COMMFAIL);
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

uint32_t GenerateRandom(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                        uint32_t length, uint8_t* out) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (!ValidSession(session) || length > kMaxRandomRequest || (out == nullptr && length != 0))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);

    const uint32_t size = WordSize(layout.family);
    const uint32_t words = (length + size - 1) / size;
    const uint32_t capacity = words * size + static_cast<uint32_t>(layout.randomDataOffset);
    SecureBuffer reply(capacity + size);
    if (!reply.ok()) return ZT_BACKEND_FAIL(name, "malloc resdata", SDR_UNKNOWERR);

    uint8_t request[kParameterRequestMax];
    FrameWriter w(request, sizeof request, layout.family, CMD_GENRANDOM, capacity);
    w.Word(words);
    const size_t requestLength = w.Finish();
    if (requestLength == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    uint32_t replyLength = capacity;
    const uint32_t rc =
        Send(layout, session, request, requestLength, reply.data(), &replyLength, SEL_ANY);
    if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, layout.serviceName, rc);

    if (!ReadRandomReply(layout, reply.data(), replyLength, length, out))
        return ZT_BACKEND_FAIL(name, "random length error", SDR_COMMFAIL);
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

}  // namespace

bool ReadPutKeySlot(const KeyCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                    uint32_t* slot) {
    uint32_t value = 0;
    if (!ReplyReader(layout.family, reply, replyLength).Word(layout.putSlotOffset, &value) ||
        value == 0)
        return false;
    *slot = value;
    return true;
}

bool ReadKeyStatusReply(const KeyCommandLayout& layout, uint32_t keyType, const uint8_t* reply,
                        uint32_t replyLength, void* status, size_t capacity, uint32_t* count) {
    // What the reply holds: type 1 always 100 bytes; type 2 the card's count
    // of bytes (at most the 400 data bytes); types 3 and 4 the card's count
    // of elements (at most 100), delivered as u32 values.
    const ReplyReader r(layout.family, reply, replyLength);
    const bool pairs = keyType == 3 || keyType == 4;
    const uint32_t element = WordSize(layout.family);
    uint32_t entries = kKekEntries;
    size_t source = kKekEntries;
    size_t output = kKekEntries;
    if (keyType != 1) {
        if (!r.Word(layout.statusCountOffset, &entries)) return false;
        if (pairs ? entries > kMaxPairEntries : entries > kStatusDataBytes) return false;
        source = pairs ? size_t{entries} * element : entries;
        output = pairs ? size_t{entries} * 4 : entries;
    }
    ByteReader data;
    if (!r.View(layout.statusDataOffset, source, &data) ||
        (status != nullptr && output > capacity))
        return false;

    if (count != nullptr) *count = entries;
    if (status == nullptr) return true;
    if (pairs && layout.family == CardFamily::Word16) {
        uint32_t widened[kMaxPairEntries];
        if (!r.Words(layout.statusDataOffset, widened, entries)) return false;
        std::memcpy(status, widened, output);
    } else if (!data.Copy(status, output)) {
        return false;
    }
    return true;
}

bool ReadRandomReply(const KeyCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                     uint32_t length, uint8_t* out) {
    // Every byte asked for, by the length word and by the bytes read: a
    // short reply is an error, never zeros or old bytes handed out.
    const ReplyReader r(layout.family, reply, replyLength);
    uint64_t claimed = 0;
    if (!r.ClaimedBytes(&claimed) || claimed < uint64_t{layout.randomDataOffset} + length)
        return false;
    return r.Copy(layout.randomDataOffset, out, length);
}

ReplicaSteps KeyCreationSteps(CardFamily family, DeviceContext* device, const uint8_t* remove,
                              size_t removeLength, uint32_t keyType, uint32_t index) {
    const KeyCommandLayout& layout = LayoutOf(family);
    ReplicaSteps steps = UndoBySending(family, device, remove, removeLength);
    steps.held = [&layout, device, keyType, index](uint32_t m, bool* held) {
        return HeldOn(layout, device, m, keyType, index, held);
    };
    return steps;
}

ReplicaSteps SlotCopySteps(CardFamily family, DeviceContext* device, uint32_t slot,
                           std::function<bool(const uint8_t*, uint32_t, uint32_t*)> slotOf) {
    const KeyCommandLayout& layout = LayoutOf(family);
    ReplicaSteps steps;
    steps.firstModule = 1;
    steps.after = [slot, slotOf = std::move(slotOf)](uint32_t, const uint8_t* reply,
                                                      uint32_t replyLength) -> uint32_t {
        uint32_t named = 0;
        if (!slotOf(reply, replyLength, &named)) return SDR_COMMFAIL;
        if (named == slot) return SDR_OK;
        // What the module did is unknown, as after a lost reply: the undo
        // deletes `slot` there; the slot named may hold another key and stays.
        ZT_LOG(kLogError, named, "CopySlot->slot mismatch");
        return SDR_COMMFAIL;
    };
    // `slot` is one the card chose, above the KEK indexes (the callers check
    // it), so its delete on the failing module, which may not have loaded
    // it, never reaches a KEK: no key status is read first.
    steps.undo = [&layout, device, slot](uint32_t m) { DeleteSlotOn(layout, device, m, slot); };
    steps.undoRefusing = true;
    return steps;
}

uint32_t ConfirmKekDeleted(CardFamily family, SessionContext* session, uint32_t kekIndex) {
    if (!ValidSession(session) || kekIndex == 0 || kekIndex > kKekEntries)
        return SDR_LIB_INVALIDARG;
    const KeyCommandLayout& layout = LayoutOf(family);
    DeviceContext* device = session->device;
    // The modules a delete reaches: every one in work mode, else the first.
    const uint32_t selector = WorkModeSelector(*session);
    const uint32_t modules = selector == SEL_ALL ? device->moduleCount : 1;
    uint32_t index = 0;
    uint32_t rc = GetServiceObject(session, &index, device->timeoutMs, selector);
    if (rc != SDR_OK) return rc;
    // Every module is seen to, whatever an earlier one answered.
    for (uint32_t m = 0; m < modules; ++m) {
        const uint32_t got = KekGoneOn(layout, device, m, kekIndex);
        if (rc == SDR_OK) rc = got;
    }
    const uint32_t released = ReleaseServiceObject(session, index, selector);
    return rc != SDR_OK ? rc : released;
}

uint32_t SDF_PutKey_15(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                       KeyHandle** handle, uint32_t requestedSlot) {
    uint32_t failed = 0;
    return PutKey(kKeyLayout15, "SDF_PutKey_15", session, key, keyLength, handle, requestedSlot,
                  &failed);
}

uint32_t SDF_PutKey_1113(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                         KeyHandle** handle, uint32_t requestedSlot) {
    uint32_t failed = 0;
    return PutKey(kKeyLayout1113, "SDF_PutKey_1113", session, key, keyLength, handle,
                  requestedSlot, &failed);
}

uint32_t SDF_PutNewKey_15(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                          KeyHandle** handle, uint32_t* failedModule) {
    return PutKey(kKeyLayout15, "SDF_PutKey_15", session, key, keyLength, handle, 0,
                  failedModule);
}

uint32_t SDF_PutNewKey_1113(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                            KeyHandle** handle, uint32_t* failedModule) {
    return PutKey(kKeyLayout1113, "SDF_PutKey_1113", session, key, keyLength, handle, 0,
                  failedModule);
}

uint32_t SDF_StoreKey_15(SessionContext* session, uint32_t kekIndex, KeyHandle* handle) {
    return StoreKey(kKeyLayout15, "SDF_StoreKey_15", session, kekIndex, handle);
}

uint32_t SDF_StoreKey_1113(SessionContext* session, uint32_t kekIndex, KeyHandle* handle) {
    return StoreKey(kKeyLayout1113, "SDF_StoreKey_1113", session, kekIndex, handle);
}

uint32_t SDF_DelKey_15(SessionContext* session, KeyHandle* handle) {
    return DelKey(kKeyLayout15, "SDF_DelKey_15", session, handle);
}

void SDF_DeleteSlot_1113(SessionContext* session, uint32_t slot, uint32_t selector) {
    if (ValidSession(session)) DeleteSlot(kKeyLayout1113, session, slot, selector);
}

void SDF_DeleteSlot_15(SessionContext* session, uint32_t slot, uint32_t selector) {
    if (ValidSession(session)) DeleteSlot(kKeyLayout15, session, slot, selector);
}

uint32_t SDF_DelKey_1113(SessionContext* session, KeyHandle* handle) {
    return DelKey(kKeyLayout1113, "SDF_DelKey_1113", session, handle);
}

uint32_t ZTCSM_GetKeyStatus_15(SessionContext* session, uint32_t keyType, void* status,
                               size_t capacity) {
    return GetKeyStatus(kKeyLayout15, "ZTCSM_GetKeyStatus_15", session, keyType, status,
                        capacity, nullptr);
}

uint32_t ZTCSM_GetKeyStatus_1113(SessionContext* session, uint32_t keyType, void* status,
                                 size_t capacity) {
    return GetKeyStatus(kKeyLayout1113, "ZTCSM_GetKeyStatus_1113", session, keyType, status,
                        capacity, nullptr);
}

uint32_t ZTCSM_GetKeyStatus_Ex_15(SessionContext* session, uint32_t keyType, void* status,
                                  size_t capacity, uint32_t* count) {
    return GetKeyStatus(kKeyLayout15, "ZTCSM_GetKeyStatus_Ex_15", session, keyType, status,
                        capacity, count);
}

uint32_t ZTCSM_GetKeyStatus_Ex_1113(SessionContext* session, uint32_t keyType, void* status,
                                    size_t capacity, uint32_t* count) {
    return GetKeyStatus(kKeyLayout1113, "ZTCSM_GetKeyStatus_Ex_1113", session, keyType, status,
                        capacity, count);
}

uint32_t SDIF_GenerateRandom_15(SessionContext* session, uint32_t length, uint8_t* out) {
    return GenerateRandom(kKeyLayout15, "SDIF_GenerateRandom_15", session, length, out);
}

uint32_t SDIF_GenerateRandom_1113(SessionContext* session, uint32_t length, uint8_t* out) {
    return GenerateRandom(kKeyLayout1113, "SDIF_GenerateRandom_1113", session, length, out);
}

}  // namespace ztkdm
