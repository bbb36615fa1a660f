// Card commands of session keys, key-encryption keys, key status and random
// bytes, for both card families (_15: 16-bit frames, _1113: 32-bit frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "context/contexts.h"
#include "backends/card_commands.h"
#include "channel/channel.h"
#include "channel/frame.h"

namespace ztkdm {

// The most random bytes one request asks for (callers cut longer requests).
constexpr uint32_t kMaxRandomRequest = 16000;

constexpr uint32_t kKekEntries = 100;      // KEKs are stored at 1..100
constexpr uint32_t kLastCardSlot = 65535;  // the card hands out slots 101..65535

// A session-key slot a reply may name where the card chose it: not 0, not a
// KEK index, at most 65535.
inline bool CardChosenSlot(uint32_t slot) { return slot > kKekEntries && slot <= kLastCardSlot; }

// Where the two families' key requests and replies differ (byte counts and
// offsets).
struct KeyCommandLayout {
    CardFamily family;
    const char* suffix;       // of the back-end names
    const char* serviceName;  // for the log
    uint32_t putRequestBytes;  // 0x20E
    uint32_t putReplyBytes;
    size_t putKeyOffset;       // the 32-byte key field
    size_t putSlotOffset;      // the slot the card used
    uint32_t simpleRequestBytes;  // 0x20D, 0x20F
    uint32_t simpleReplyBytes;
    uint32_t statusReplyBytes;  // 0x226
    size_t statusCountOffset;
    size_t statusDataOffset;
    size_t randomDataOffset;  // 0x102
};

extern const KeyCommandLayout kKeyLayout1113;
extern const KeyCommandLayout kKeyLayout15;

// Readers of the replies; each reads only within the replyLength bytes.
// The slot of a put-key reply: false when absent or 0.
bool ReadPutKeySlot(const KeyCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                    uint32_t* slot);
// The status array of a key type (rules at ZTCSM_GetKeyStatus_1113); false,
// nothing written, when the count does not fit. status may be null.
bool ReadKeyStatusReply(const KeyCommandLayout& layout, uint32_t keyType, const uint8_t* reply,
                        uint32_t replyLength, void* status, size_t capacity, uint32_t* count);
// The length random bytes of a reply; false, nothing written, unless the
// reply holds them all.
bool ReadRandomReply(const KeyCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                     uint32_t length, uint8_t* out);

// Loads key bytes (at most 32) into a card session-key slot (requestedSlot,
// 0: the card chooses) and makes a handle (NewKeyHandle) with onCard 1 and
// the slot the card returned. *handle is written only on success. Outside
// work mode (or with one module) the first module is loaded in one request;
// in work mode every module in turn, all or nothing (ReplicatedService): with
// slot 0 the first module chooses and each other module is asked for that
// slot, with a requested slot each is asked for it. A failure on a module
// deletes the key (best effort) from every module the call loaded, the
// failing one too, as it may have loaded the key (not there, for a slot of a
// KEK index, when that module holds the KEK); a requested slot is taken back
// so on one module as well. A reply without a slot, naming slot 0, naming
// another slot than the module was asked for, or (the card choosing) naming
// a slot the card does not hand out (CardChosenSlot) gives SDR_COMMFAIL and
// fails that module as a lost reply does; a slot the reply names is left
// alone.
// The request's key bytes are wiped in every outcome.
uint32_t SDF_PutKey_15(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                       KeyHandle** handle, uint32_t requestedSlot);
uint32_t SDF_PutKey_1113(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                         KeyHandle** handle, uint32_t requestedSlot);
// The same with the card's choice of slot; *failedModule is the module whose
// put-key failed (0 on success and on a single exchange), for callers whose
// log names a failure on a later module apart.
uint32_t SDF_PutNewKey_15(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                          KeyHandle** handle, uint32_t* failedModule);
uint32_t SDF_PutNewKey_1113(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                            KeyHandle** handle, uint32_t* failedModule);

// Stores the key of the handle's slot as the KEK at kekIndex; the handle then
// names the KEK (keyId = index, onCard 0). A failure of the store (on one
// module as on every module in work mode) removes the new KEK from the
// modules it may have reached where they held none there before
// (KeyCreationSteps), and the slot from the modules the store did not
// change; the handle then names no card key (keyId 0).
uint32_t SDF_StoreKey_15(SessionContext* session, uint32_t kekIndex, KeyHandle* handle);
uint32_t SDF_StoreKey_1113(SessionContext* session, uint32_t kekIndex, KeyHandle* handle);

// Deletes the card key the handle's keyId names (nothing is sent for keyId
// 0). The handle stays its owner's to free.
uint32_t SDF_DelKey_15(SessionContext* session, KeyHandle* handle);
uint32_t SDF_DelKey_1113(SessionContext* session, KeyHandle* handle);

// After a successful delete of the KEK at kekIndex (1..100), on each module
// the delete reached (every module in work mode, else the first), all their
// locks held: the KEK status is read, and where the KEK is still stored (a
// key loaded in the slot of that index, which the delete removes first, was
// there) the delete is sent once more and the status read again. SDR_OK
// only when no such module holds the KEK any more; SDR_COMMFAIL when one
// still does, a failed read or delete its code (the first failure; every
// module is seen to).
uint32_t ConfirmKekDeleted(CardFamily family, SessionContext* session, uint32_t kekIndex);

// Deletes a card slot on the modules the selector names, best effort (its
// outcome is not looked at): the undoing of a load that a later step of a
// call made useless. Slots of 32-bit frames.
void SDF_DeleteSlot_1113(SessionContext* session, uint32_t slot, uint32_t selector);
void SDF_DeleteSlot_15(SessionContext* session, uint32_t slot, uint32_t selector);

// The steps of a request that makes a key of keyType (KEYSTATUS_KEK, _ECC,
// _RSA) at index on every module in work mode (ReplicatedService, SEL_ALL):
// before the first request each module's key-status array is read once; on
// a failure the remove request (a delete with a status-only reply) is sent
// to the modules the request reached (UndoBySending), but not to one that
// held a key there before, which keeps what the request left it, the old key
// or the new (a card gives no replaced key back).
ReplicaSteps KeyCreationSteps(CardFamily family, DeviceContext* device, const uint8_t* remove,
                              size_t removeLength, uint32_t keyType, uint32_t index);

// The steps of a copy to the other modules of a key that module 0 already
// holds in `slot` (made there by an earlier request): the copy request, which
// asks for that slot, goes from module 1 on with every module lock held
// (ReplicatedService, SEL_ALL). `slot` must be one the card chose (above the
// KEK indexes), as its delete may go where the copy did not load it. slotOf
// reads the slot a copy's reply names, false for a bad reply. A module
// naming another slot fails the copy (SDR_COMMFAIL) as a bad reply does, and
// the slot it names is left alone; a failure deletes `slot` from every
// module reached, module 0 and the failing one included (best effort).
ReplicaSteps SlotCopySteps(CardFamily family, DeviceContext* device, uint32_t slot,
                           std::function<bool(const uint8_t* reply, uint32_t replyLength,
                                              uint32_t* slot)>
                               slotOf);

// The key-status array of a key type into status[capacity bytes]: type 1
// gives 100 bytes, type 2 the card's count of bytes, types 3 and 4 the card's
// count of u32 values (the 16-bit family's u16 values widened). Types 3 and 4
// count at most 100 entries and type 2 at most 400 bytes; a count beyond
// that, beyond the bytes read or beyond the capacity gives SDR_COMMFAIL and
// writes nothing. The _Ex forms also give the element count (100 for type 1)
// and accept a null array.
uint32_t ZTCSM_GetKeyStatus_15(SessionContext* session, uint32_t keyType, void* status,
                               size_t capacity);
uint32_t ZTCSM_GetKeyStatus_1113(SessionContext* session, uint32_t keyType, void* status,
                                 size_t capacity);
uint32_t ZTCSM_GetKeyStatus_Ex_15(SessionContext* session, uint32_t keyType, void* status,
                                  size_t capacity, uint32_t* count);
uint32_t ZTCSM_GetKeyStatus_Ex_1113(SessionContext* session, uint32_t keyType, void* status,
                                    size_t capacity, uint32_t* count);

// n random bytes (n at most kMaxRandomRequest, else SDR_LIB_INVALIDARG) from
// any free module. A reply that does not hold all n bytes (by its length
// word and by the bytes read) gives SDR_COMMFAIL and writes nothing; the
// reply buffer is zeroed before and wiped after use.
uint32_t SDIF_GenerateRandom_15(SessionContext* session, uint32_t length, uint8_t* out);
uint32_t SDIF_GenerateRandom_1113(SessionContext* session, uint32_t length, uint8_t* out);

}  // namespace ztkdm
