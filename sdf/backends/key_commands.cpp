#include "backends/key_commands.h"

#include <cstring>

#include "channel/channel.h"
#include "runtime/convert.h"
#include "runtime/log.h"
#include "runtime/secure_buffer.h"
#include "runtime/wipe.h"

namespace ztkdm {

const KeyCommandLayout kKeyLayout1113 = {
    CardFamily::Word32, "_1113", "ZTCSM_ProcessingService",
    48,  12, 16, 8,   // put key: key field at 16, slot at reply byte 8
    16,  8,           // store / delete key
    416, 8,  16,      // key status: count at reply byte 8, elements from 16
    16,               // random: bytes from reply byte 16
};

const KeyCommandLayout kKeyLayout15 = {
    CardFamily::Word16, "_15", "ZTCSM_ProcessingService_KV15",
    40,  6,  8, 4,    // put key: key field at 8, slot at reply byte 4
    8,   4,           // store / delete key
    408, 4,  8,       // key status: count at reply byte 4, elements from 8
    8,                // random: bytes from reply byte 8
};

namespace {

constexpr uint32_t kPutKeyFieldSize = 32;
constexpr size_t kStatusDataBytes = 400;  // of every key-status reply
constexpr uint32_t kKekEntries = 100;
constexpr uint32_t kMaxPairEntries = 100;  // key types 3 and 4

uint32_t Words(const KeyCommandLayout& layout, uint32_t bytes) {
    const uint32_t size = WordSize(layout.family);
    return (bytes + size - 1) / size;
}

bool ValidSession(const SessionContext* session) {
    return session != nullptr && session->device != nullptr;
}

// Put, store and delete reach every module in work mode, else the first.
uint32_t WriteSelector(const SessionContext* session) {
    return session->device->workMode != 0 ? SEL_ALL : SEL_FIRST;
}

uint32_t Send(const KeyCommandLayout& layout, SessionContext* session, const uint8_t* request,
              size_t requestLength, uint8_t* reply, uint32_t* replyLength, uint32_t selector) {
    return ProcessingService(layout.family, session, request,
                             static_cast<uint32_t>(requestLength), reply, replyLength,
                             session->device->timeoutMs, selector);
}

// {4, 2, command, parameter}: the store and delete requests.
uint32_t SendParameterCommand(const KeyCommandLayout& layout, SessionContext* session,
                              uint32_t command, uint32_t parameter, uint32_t selector) {
    uint8_t request[16];
    FrameWriter w(request, layout.simpleRequestBytes, layout.family);
    w.Word(Words(layout, layout.simpleRequestBytes))
        .Word(Words(layout, layout.simpleReplyBytes))
        .Word(command)
        .Word(parameter);
    uint8_t reply[8] = {};
    uint32_t replyLength = layout.simpleReplyBytes;
    return Send(layout, session, request, w.size(), reply, &replyLength, selector);
}

// One put-key exchange with the given selector; *slot is the slot the
// (last) reply names. A reply without a slot, or naming slot 0, is a bad
// reply. The key bytes never outlive the call in the request buffer.
uint32_t PutKeyExchange(const KeyCommandLayout& layout, SessionContext* session,
                        const uint8_t* key, uint32_t keyLength, uint32_t requestedSlot,
                        uint32_t selector, uint32_t* slot) {
    uint8_t request[48];
    FrameWriter w(request, layout.putRequestBytes, layout.family);
    w.Word(Words(layout, layout.putRequestBytes))
        .Word(Words(layout, layout.putReplyBytes))
        .Word(CMD_PUTKEY)
        .Word(requestedSlot)
        .At(layout.putKeyOffset)
        .Bytes(key, keyLength)
        .At(layout.putKeyOffset + kPutKeyFieldSize);
    uint8_t reply[12] = {};
    uint32_t replyLength = layout.putReplyBytes;
    uint32_t rc = Send(layout, session, request, w.size(), reply, &replyLength, selector);
    SecureWipeObject(request);
    if (rc != SDR_OK) return rc;
    return ReadPutKeySlot(layout, reply, replyLength, slot) ? SDR_OK : SDR_COMMFAIL;
}

// Work mode on several modules with the card choosing the slot: the first
// module chooses, then every other module, one at a time under its own lock,
// is asked for that same slot. A failure on a later module deletes the key
// from the modules already loaded (best effort) so no module keeps a slot
// the others lack.
uint32_t PutKeyModuleByModule(const KeyCommandLayout& layout, const char* name,
                              SessionContext* session, const uint8_t* key, uint32_t keyLength,
                              uint32_t* slot) {
    const uint32_t n = session->device->moduleCount;
    uint32_t rc = PutKeyExchange(layout, session, key, keyLength, 0, SEL_FIRST, slot);
    if (rc != SDR_OK) return rc;
    for (uint32_t m = 1; m < n; ++m) {
        uint32_t got = 0;
        rc = PutKeyExchange(layout, session, key, keyLength, *slot, m + 1, &got);
        if (rc == SDR_OK && got != *slot) {
            ZT_LOGF(kLogError, got, "%s->slot mismatch", name);
            SendParameterCommand(layout, session, CMD_DELKEY, got, m + 1);
            rc = SDR_COMMFAIL;
        }
        if (rc != SDR_OK) {
            for (uint32_t j = 0; j < m; ++j)
                SendParameterCommand(layout, session, CMD_DELKEY, *slot, j + 1);
            return rc;
        }
    }
    return SDR_OK;
}

uint32_t LogFailure(const char* name, const char* reason, uint32_t rc) {
    ZT_LOGF(kLogError, rc, "%s->%s", name, reason);
    return rc;
}

uint32_t PutKey(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                const uint8_t* key, uint32_t keyLength, KeyHandle** handle,
                uint32_t requestedSlot) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (keyLength > kPutKeyFieldSize)
        return LogFailure(name, "session key length error", SDR_KEYTYPEERR);
    if (!ValidSession(session) || handle == nullptr || (key == nullptr && keyLength != 0))
        return LogFailure(name, "Invalid argument", SDR_LIB_INVALIDARG);

    const DeviceContext* device = session->device;
    uint32_t slot = 0;
    uint32_t rc;
    if (device->workMode != 0 && device->moduleCount >= 2 && requestedSlot == 0) {
        rc = PutKeyModuleByModule(layout, name, session, key, keyLength, &slot);
    } else {
        rc = PutKeyExchange(layout, session, key, keyLength, requestedSlot,
                            WriteSelector(session), &slot);
    }
    if (rc != SDR_OK) return LogFailure(name, layout.serviceName, rc);

    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) return LogFailure(name, "calloc error", SDR_UNKNOWERR);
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
        return LogFailure(name, "Invalid argument", SDR_LIB_INVALIDARG);
    const uint32_t rc = SendParameterCommand(layout, session, CMD_STOREKEY, kekIndex,
                                             WriteSelector(session));
    if (rc != SDR_OK) return LogFailure(name, layout.serviceName, rc);
    handle->keyId = kekIndex;
    handle->onCard = 0;
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

uint32_t DelKey(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                KeyHandle* handle) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (handle == nullptr) return LogFailure(name, "Invalid argument", SDR_LIB_INVALIDARG);
    uint32_t rc = SDR_OK;
    if (handle->keyId != 0) {
        rc = ValidSession(session) ? SendParameterCommand(layout, session, CMD_DELKEY,
                                                          handle->keyId, WriteSelector(session))
                                   : SDR_LIB_INVALIDARG;
    }
    if (rc != SDR_OK) return LogFailure(name, layout.serviceName, rc);
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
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

uint32_t GetKeyStatus(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                      uint32_t keyType, void* status, size_t capacity, uint32_t* count) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (!ValidSession(session)) return LogFailure(name, "Invalid argument", SDR_LIB_INVALIDARG);

    uint8_t request[16];
    FrameWriter w(request, sizeof request, layout.family);
    w.Word(4)
        .Word(Words(layout, layout.statusReplyBytes))
        .Word(CMD_GETKEYSTATUS)
        .Word(KeyStatusClass(keyType));
    uint8_t reply[416] = {};
    uint32_t replyLength = layout.statusReplyBytes;
    const uint32_t rc = Send(layout, session, request, w.size(), reply, &replyLength, SEL_FIRST);
    if (rc != SDR_OK) return LogFailure(name, layout.serviceName, rc);

    if (!ReadKeyStatusReply(layout, keyType, reply, replyLength, status, capacity, count))
        return LogFailure(name, "key status count error", SDR_COMMFAIL);
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

uint32_t GenerateRandom(const KeyCommandLayout& layout, const char* name, SessionContext* session,
                        uint32_t length, uint8_t* out) {
    ZT_LOGF(kLogTrace, 0, "%s", name);
    if (!ValidSession(session) || length > kMaxRandomRequest || (out == nullptr && length != 0))
        return LogFailure(name, "Invalid argument", SDR_LIB_INVALIDARG);

    const uint32_t size = WordSize(layout.family);
    const uint32_t words = (length + size - 1) / size;
    const uint32_t capacity = words * size + static_cast<uint32_t>(layout.randomDataOffset);
    SecureBuffer reply(capacity + size);
    if (!reply.ok()) return LogFailure(name, "malloc resdata", SDR_UNKNOWERR);

    uint8_t request[16];
    FrameWriter w(request, sizeof request, layout.family);
    w.Word(4).Word(capacity / size).Word(CMD_GENRANDOM).Word(words);
    uint32_t replyLength = capacity;
    const uint32_t rc =
        Send(layout, session, request, w.size(), reply.data(), &replyLength, SEL_ANY);
    if (rc != SDR_OK) return LogFailure(name, layout.serviceName, rc);

    if (!ReadRandomReply(layout, reply.data(), replyLength, length, out))
        return LogFailure(name, "random length error", SDR_COMMFAIL);
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

}  // namespace

bool ReadPutKeySlot(const KeyCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                    uint32_t* slot) {
    uint32_t value = 0;
    if (!ReplyReader(reply, replyLength).Word(layout.family, layout.putSlotOffset, &value) ||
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
    const ReplyReader r(reply, replyLength);
    const bool pairs = keyType == 3 || keyType == 4;
    const uint32_t element = WordSize(layout.family);
    uint32_t entries = kKekEntries;
    size_t source = kKekEntries;
    size_t output = kKekEntries;
    if (keyType != 1) {
        if (!r.Word(layout.family, layout.statusCountOffset, &entries)) return false;
        if (pairs ? entries > kMaxPairEntries : entries > kStatusDataBytes) return false;
        source = pairs ? size_t{entries} * element : entries;
        output = pairs ? size_t{entries} * 4 : entries;
    }
    if (!r.Has(layout.statusDataOffset, source) || (status != nullptr && output > capacity))
        return false;

    if (count != nullptr) *count = entries;
    if (status == nullptr) return true;
    const uint8_t* data = r.At(layout.statusDataOffset);
    if (pairs && layout.family == CardFamily::Word16) {
        uint32_t widened[kMaxPairEntries];
        WidenU16(data, widened, entries);
        std::memcpy(status, widened, output);
    } else if (output != 0) {
        std::memcpy(status, data, output);
    }
    return true;
}

bool ReadRandomReply(const KeyCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                     uint32_t length, uint8_t* out) {
    // Every byte asked for, by the length word and by the bytes read: a
    // short reply is an error, never zeros or old bytes handed out.
    const ReplyReader r(reply, replyLength);
    uint32_t words = 0;
    const uint64_t needed = uint64_t{layout.randomDataOffset} + length;
    if (!r.Word(layout.family, 0, &words) || uint64_t{words} * WordSize(layout.family) < needed ||
        !r.Has(layout.randomDataOffset, length))
        return false;
    if (length != 0) std::memcpy(out, r.At(layout.randomDataOffset), length);
    return true;
}

uint32_t SDF_PutKey_15(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                       KeyHandle** handle, uint32_t requestedSlot) {
    return PutKey(kKeyLayout15, "SDF_PutKey_15", session, key, keyLength, handle, requestedSlot);
}

uint32_t SDF_PutKey_1113(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                         KeyHandle** handle, uint32_t requestedSlot) {
    return PutKey(kKeyLayout1113, "SDF_PutKey_1113", session, key, keyLength, handle,
                  requestedSlot);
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
