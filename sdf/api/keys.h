// The symmetric-key fronts: key handles, session keys in card slots, stored
// key-encryption keys (KEKs), key status and random bytes. Each picks the
// back-end of the session's card generation. Handles made here are not yet
// known to the handle registry: the exported functions register the ones
// they hand out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/handles.h"
#include "backends/key_commands.h"
#include "context/contexts.h"

namespace ztkdm {

constexpr uint32_t kMaxKekIndex = kKekEntries;  // KEKs are stored at 1..100
constexpr uint32_t kMaxSymKeyBytes = 32;  // longest key a handle holds
// Key-status work array: 100 KEK bytes, up to 400 bytes of class-1 status,
// or up to 100 u32 entries of RSA and ECC key pairs.
constexpr size_t kKeyStatusBytes = 400;
constexpr uint32_t kMaxKeyPairEntries = 100;

// SDF_ImportKey: key bytes held by the library (length 0..32, a multiple of 8).
uint32_t ImportKey(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                   KeyHandle** handle);
// SDF_GetSymmKeyHandle (check true) and SDF_GetSymmKeyHandle_Ex: a handle
// naming the KEK at index 1..100; with check the card's KEK status must show
// it. function is the name used in the log.
uint32_t GetSymmKeyHandle(SessionContext* session, const char* function, bool check,
                          uint32_t kekIndex, KeyHandle** handle);
// SDF_DestroyKey / SDF_DestoryKey (function names which): the card slot of
// a handle that has one is deleted with DelKey. The handle itself is freed
// by its owner (the registry, or the caller of a raw handle).
uint32_t DestroyKey(SessionContext* session, KeyHandle* key, const char* function);

// Hands a new key handle of the session to the caller (*out written on
// success only). A handle that cannot be registered, or whose session was
// closed meanwhile, is destroyed (its card slot deleted, best effort) and
// the call fails: SDR_UNKNOWERR, or SDR_LIB_INVALIDARG for a closed session.
uint32_t PublishKey(const char* function, const SessionRef& session, SGD_HANDLE sessionHandle,
                    KeyHandle* key, SGD_HANDLE* out);

// The dispatching fronts of the back-ends (SDF_DelKey, SDF_PutKey,
// SDF_StoreKey, ZTCSM_GetKeyStatus, ZTCSM_GetKeyStatus_Ex, SDF_GenerateRandom).
// DelKey deletes the card key only. capacity is the room of status
// in bytes; a card count that does not fit is refused.
uint32_t DelKey(SessionContext* session, KeyHandle* key);
uint32_t PutKey(SessionContext* session, const uint8_t* key, uint32_t keyLength, KeyHandle** handle,
                uint32_t requestedSlot);
uint32_t StoreKey(SessionContext* session, uint32_t kekIndex, KeyHandle* key);
uint32_t GetKeyStatus(SessionContext* session, uint32_t keyType, void* status, size_t capacity);
uint32_t GetKeyStatusEx(SessionContext* session, uint32_t keyType, void* status, size_t capacity,
                        uint32_t* count);
// SDF_GetKeyStatus: key type 1..4, the count, and when status is not null
// count bytes (types 1, 2) or count u32 (types 3, 4); status holds
// kKeyStatusBytes.
uint32_t GetKeyStatusChecked(SessionContext* session, uint32_t keyType, void* status,
                             uint32_t* count);
// Any number of random bytes, in chunks of 16000 (types 120, 121, 123) or
// 8000 bytes; the bytes of earlier chunks stay written when a later fails.
uint32_t GenerateRandom(SessionContext* session, uint32_t length, uint8_t* out);

// ZTMF_GenerateKEK, ZTMF_InputKEK, ZTMF_DeleteKEK (index 1..100).
uint32_t GenerateKek(SessionContext* session, uint32_t kekIndex, uint32_t keyLength);
uint32_t InputKek(SessionContext* session, uint32_t kekIndex, const uint8_t* key,
                  uint32_t keyLength);
uint32_t DeleteKek(SessionContext* session, uint32_t kekIndex);

}  // namespace ztkdm
