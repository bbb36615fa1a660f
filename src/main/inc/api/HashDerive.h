// A key made from a hash value: a temporary key of the algorithm is made and
// backed up as a KeyBlobEx, the hash value is written over the blob's key
// bytes, and the blob is restored as the new key (the temporary key's
// algorithm and index words, the first 16 bytes of the value as key). The
// key calls are the BP API's key functions, given as steps.
#pragma once

#include <cstdint>

namespace bp {

struct DeriveKeySteps {
    bool (*genKey)(uint32_t context, uint32_t algorithm, uint32_t* hKey);
    bool (*backupKeyEx)(uint32_t context, uint32_t hKey, uint8_t* out, uint32_t* length);
    bool (*restoreKeyEx)(uint32_t context, const uint8_t* blob, uint32_t length, uint32_t* hKey);
    bool (*restoreKeyExIV)(uint32_t context, const uint8_t* blob, uint32_t length, uint32_t mode,
                           const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
    bool (*destroyKey)(uint32_t context, uint32_t hKey);
};

// BP_DeriveKey (withIv false) and BP_DeriveKeyIV over the steps. The
// temporary key is destroyed in every case and the blob buffer (64 bytes)
// wiped; *hKey changes only on success.
bool DeriveKeyWith(const DeriveKeySteps& steps, uint32_t context, uint32_t algorithm,
                   uint32_t hHash, bool withIv, uint32_t mode, const uint8_t* iv,
                   uint32_t ivLength, uint32_t* hKey);

}  // namespace bp
