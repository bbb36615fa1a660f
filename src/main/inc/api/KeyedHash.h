// The keyed start of a BP hash (BP_CreateHash and BP_CreateHashIV with a
// key, api/BPHash.h): the fixed block the hash takes first, encrypted under
// the caller's key.
#pragma once

#include <cstdint>

namespace bp {

constexpr uint32_t kNoKey = 0xFFFFFFFFu;  // hKey 0 or this: a hash started without a key

// The 64-byte block a keyed hash starts with, encrypted under the caller's key.
void HashKeyBlock(uint8_t out[64]);

// Encrypts under a BP key handle, as BP_Encrypt (context, key, hash, final,
// data, *length, capacity) does.
using KeyEncrypt = bool (*)(uint32_t context, uint32_t hKey, uint32_t hHash, bool final,
                            uint8_t* data, uint32_t* length, uint32_t capacity);

// BP_CreateHashIV with the key step's cipher given: with a key, the fixed
// block encrypted by `encrypt` (not final, capacity 64) is fed to the new
// hash first; any failure destroys the new hash and gives *hHash back its
// value on entry. withIv false calls the families' CreateHash.
bool CreateHashWith(KeyEncrypt encrypt, uint32_t context, uint32_t algorithm, uint32_t hKey,
                    bool withIv, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                    uint32_t* hHash);

}  // namespace bp
