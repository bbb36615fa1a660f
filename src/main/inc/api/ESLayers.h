// The encryption-service layers: BPES_ (P channel, key tag 4, service code
// 0x0D), BSES_ (S channel, key tag 3, 0x0C) and BXES_ (host key store, key
// tag 6, 0x13), each over the provider table its exported pointer names.
//
// Every entry of a layer fails with 0x28SS0003 while its pointer or the
// entry's slot is not set, and with 0x28SS0002 for a null key, IV, blob or
// data pointer with a nonzero length (outside a size query) and for a null
// handle, new-key or length pointer; otherwise it calls the slot and returns
// its result. GetKey, GetKeyIV, GenKey and GenKeyIV then refuse an algorithm
// whose top byte is not the layer's key tag (0x28SS0004). The host key store
// never reads the IV: BXES_'s IV forms hand a null one on as none (length 0)
// instead of refusing it.
//
// Encrypt(h, hKey, final, data, length, capacity): with final, the data are
// padded to (*length / 16 + 1) * 16 bytes (each padding byte its count);
// data null reports that length and succeeds; a capacity below it, or a
// *length of 0xFFFFFFF0 or more, fails with 0x28SS0001. Without final,
// *length must be whole blocks (0x28SS0002), data null succeeds, and
// *length above capacity fails with 0x28SS0001. Then the provider encrypts
// *length bytes in place.
// Decrypt(h, hKey, final, data, length): *length whole blocks (0x28SS0002),
// decrypted in place; with final the padding is removed and *length
// shortened (bad padding: 0x28SS0005, the data stay decrypted).
#pragma once

#include <cstdint>

#include "platform/BPExport.h"
#include "services/ProvTables.h"

#define BP_ES_LAYER_DECLARATIONS(prefix)                                                         \
    BP_API bool prefix##Open(int type, int index, uint32_t* h);                                  \
    BP_API bool prefix##Close(uint32_t h);                                                       \
    BP_API bool prefix##SetKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length); \
    BP_API bool prefix##AddKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length); \
    BP_API bool prefix##DelKey(uint32_t h, uint32_t index);                                      \
    BP_API bool prefix##UpdateKey(uint32_t h, uint32_t index, const uint8_t* key,                \
                                  uint32_t length);                                              \
    BP_API bool prefix##GetKey(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey);        \
    BP_API bool prefix##GetKeyIV(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode,        \
                                 const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);          \
    BP_API bool prefix##GenKey(uint32_t h, uint32_t alg, uint32_t* hKey);                        \
    BP_API bool prefix##GenKeyIV(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv,     \
                                 uint32_t ivLength, uint32_t* hKey);                             \
    BP_API bool prefix##DuplicateKey(uint32_t h, uint32_t hKey, uint32_t* hNew);                 \
    BP_API bool prefix##DestroyKey(uint32_t h, uint32_t hKey);                                   \
    BP_API bool prefix##BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);    \
    BP_API bool prefix##BackupKeyEx(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);  \
    BP_API bool prefix##RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length,             \
                                   uint32_t* hKey);                                              \
    BP_API bool prefix##RestoreKeyIV(uint32_t h, const uint8_t* blob, uint32_t length,           \
                                     uint32_t mode, const uint8_t* iv, uint32_t ivLength,        \
                                     uint32_t* hKey);                                            \
    BP_API bool prefix##RestoreKeyEx(uint32_t h, const uint8_t* blob, uint32_t length,           \
                                     uint32_t* hKey);                                            \
    BP_API bool prefix##RestoreKeyExIV(uint32_t h, const uint8_t* blob, uint32_t length,         \
                                       uint32_t mode, const uint8_t* iv, uint32_t ivLength,      \
                                       uint32_t* hKey);                                          \
    BP_API bool prefix##Encrypt(uint32_t h, uint32_t hKey, bool final, uint8_t* data,            \
                                uint32_t* length, uint32_t capacity);                            \
    BP_API bool prefix##Decrypt(uint32_t h, uint32_t hKey, bool final, uint8_t* data,            \
                                uint32_t* length);

extern "C" {

// The provider tables of the layers: BES_Prov for the two card channels,
// BXS_Prov for the host key store, set from load on.
BP_API extern const bp::ESProvTable* pBPESProvTable;
BP_API extern const bp::ESProvTable* pBSESProvTable;
BP_API extern const bp::ESProvTable* pBXESProvTable;

BP_ES_LAYER_DECLARATIONS(BPES_)
BP_ES_LAYER_DECLARATIONS(BSES_)
BP_ES_LAYER_DECLARATIONS(BXES_)

// The S channel's key agreements (slots 20-23), with the arguments of the
// provider's entries.
BP_API bool BSES_KeyAgreementEx(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                                const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                                uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                                uint8_t* out, uint32_t* outLength);
BP_API bool BSES_KeyAgreement(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                              const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                              uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                              uint32_t alg, uint32_t* hKey);
BP_API bool BSES_KeyAgreementExI(uint32_t h, bool initiator, const uint8_t* keyPair,
                                 uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                                 const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                                 uint32_t length2, uint8_t* out, uint32_t* outLength);
BP_API bool BSES_KeyAgreementI(uint32_t h, bool initiator, const uint8_t* keyPair,
                               uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                               const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                               uint32_t length2, uint32_t alg, uint32_t* hKey);

}  // extern "C"

#undef BP_ES_LAYER_DECLARATIONS
