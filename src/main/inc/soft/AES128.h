// The provider's software AES-128 key store: 1024 session keys held by
// handle (1..1023) and 1024 stored keys under caller-chosen indexes
// (1..1023), both tables reset once on first use. Session keys encrypt and
// decrypt in ECB on 16-byte blocks (the final block padded with PADEncode),
// and leave and re-enter the store as key blobs:
//
//   KeyBlobEx (24 bytes): u32 LE 0x02000001, u32 LE source index, 16 key bytes
//   KeyBlob (29 bytes):   the 24 bytes, the first 4 bytes of the key's
//                         encryption of a zero block, the byte sum of the 28
//
// Every operation returns false on failure and sets no error code. Session
// keys are allocated under "AES128Mutex"; a freed key is wiped.
#pragma once

#include <cstdint>

constexpr uint32_t kAes128BlobTag = 0x02000001;
constexpr uint32_t kAes128BlobExSize = 24;
constexpr uint32_t kAes128BlobSize = 29;

bool AES128_Init();
// A session key of 16 bytes from the operating system's random source.
bool AES128_GenKey(uint32_t* handle);
bool AES128_DuplicateKey(uint32_t handle, uint32_t* newHandle);
bool AES128_DestroyKey(uint32_t handle);

// Stored keys: 16 bytes each.
bool AES128_AddKey(uint32_t index, const uint8_t* key, uint32_t length);
bool AES128_UpdateKey(uint32_t index, const uint8_t* key, uint32_t length);
bool AES128_DelKey(uint32_t index);
// A session key holding the stored key, with the index as its source.
bool AES128_GetKey(uint32_t index, uint32_t* handle);

// out null: *length = 24 (29), true. *length below it: *length set, false.
bool AES128_BackupKeyEx(uint32_t handle, uint8_t* out, uint32_t* length);
bool AES128_BackupKey(uint32_t handle, uint8_t* out, uint32_t* length);
// A blob with a nonzero index gives the session key of that stored key.
bool AES128_RestoreKeyEx(const uint8_t* blob, uint32_t length, uint32_t* handle);
// Checks the length (29), the sum and the check value (four zero bytes
// accept any key); on failure no key is left behind and *handle keeps its value.
bool AES128_RestoreKey(const uint8_t* blob, uint32_t length, uint32_t* handle);

// In place. final: pads to (n / 16 + 1) * 16 bytes (data null: that length
// only); else n must be whole blocks within capacity.
bool AES128_Encrypt(uint32_t handle, bool final, uint8_t* data, uint32_t* length,
                    uint32_t capacity);
// In place; n whole blocks; final: the padding checked and removed.
bool AES128_Decrypt(uint32_t handle, bool final, uint8_t* data, uint32_t* length);
