// Card commands of session keys, key-encryption keys, key status and random
// bytes, for both card families (_15: 16-bit frames, _1113: 32-bit frames).
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/contexts.h"

namespace ztkdm {

constexpr uint32_t CMD_GENRANDOM = 0x102;
constexpr uint32_t CMD_STOREKEY = 0x20D;
constexpr uint32_t CMD_PUTKEY = 0x20E;
constexpr uint32_t CMD_DELKEY = 0x20F;
constexpr uint32_t CMD_GETKEYSTATUS = 0x226;

// Loads key bytes (at most 32) into a card session-key slot (requestedSlot,
// 0: the card chooses) and makes a handle with onCard 1 and the slot the
// card returned. *handle is written only on success.
uint32_t SDF_PutKey_15(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                       KeyHandle** handle, uint32_t requestedSlot);
uint32_t SDF_PutKey_1113(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                         KeyHandle** handle, uint32_t requestedSlot);

// Stores the key of the handle's slot as the KEK at kekIndex; the handle then
// names the KEK (keyId = index, onCard 0).
uint32_t SDF_StoreKey_15(SessionContext* session, uint32_t kekIndex, KeyHandle* handle);
uint32_t SDF_StoreKey_1113(SessionContext* session, uint32_t kekIndex, KeyHandle* handle);

// Deletes the card key the handle's keyId names (nothing is sent for keyId
// 0), then wipes and frees the handle whatever the result.
uint32_t SDF_DelKey_15(SessionContext* session, KeyHandle* handle);
uint32_t SDF_DelKey_1113(SessionContext* session, KeyHandle* handle);

// The key-status array of a key type into status[capacity bytes]: type 1
// gives 100 bytes, type 2 the card's count of bytes, types 3 and 4 the card's
// count of u32 values. A count that does not fit the reply or the capacity is
// refused. The _Ex forms also give the element count (100 for type 1) and
// accept a null array.
uint32_t ZTCSM_GetKeyStatus_15(SessionContext* session, uint32_t keyType, void* status,
                               size_t capacity);
uint32_t ZTCSM_GetKeyStatus_1113(SessionContext* session, uint32_t keyType, void* status,
                                 size_t capacity);
uint32_t ZTCSM_GetKeyStatus_Ex_15(SessionContext* session, uint32_t keyType, void* status,
                                  size_t capacity, uint32_t* count);
uint32_t ZTCSM_GetKeyStatus_Ex_1113(SessionContext* session, uint32_t keyType, void* status,
                                    size_t capacity, uint32_t* count);

// n random bytes (n at most 16000) from any free module.
uint32_t SDIF_GenerateRandom_15(SessionContext* session, uint32_t length, uint8_t* out);
uint32_t SDIF_GenerateRandom_1113(SessionContext* session, uint32_t length, uint8_t* out);

}  // namespace ztkdm
