// The provider's software SHA-1 and SM3: a table of 1024 running hashes per
// algorithm, a handle being the index of an entry (1..1023). Every operation
// returns false for handle 0, a handle of 1024 or more or a free entry, and
// sets no error code. Creating and duplicating take the table's named lock
// ("SHA1Mutex", "SM3Mutex"); the table is reset once, by the first
// initialisation or the first creation. Reading the value finishes the hash:
// every later read gives the same digest, and data after it is refused.
// Destroying wipes the entry (a keyed hash's state is secret).
#pragma once

#include <cstdint>

bool SHA1_Init_();
bool SHA1_CreateHash(uint32_t* handle);
bool SHA1_DuplicateHash(uint32_t source, uint32_t* handle);
bool SHA1_DestroyHash(uint32_t handle);
bool SHA1_HashData(uint32_t handle, const uint8_t* data, uint32_t length);
// out null: *length = 20, true, the hash left open; *length below 20:
// *length = 20, false, left open; else the digest, *length = 20.
bool SHA1_GetHashValue(uint32_t handle, uint8_t* out, uint32_t* length);

bool SM3_Init();
bool SM3_CreateHash(uint32_t* handle);
bool SM3_DuplicateHash(uint32_t source, uint32_t* handle);
bool SM3_DestroyHash(uint32_t handle);
bool SM3_HashData(uint32_t handle, const uint8_t* data, uint32_t length);
// As SHA1_GetHashValue with 32 bytes.
bool SM3_GetHashValue(uint32_t handle, uint8_t* out, uint32_t* length);
