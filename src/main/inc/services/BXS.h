// The host key store: keys kept in the process (1024 session keys by
// handle, 1024 stored keys by index, tag word 0x06000001, lock "BXSMutex"),
// the card doing only the cipher: each 16-byte block goes to the card with
// its 16-byte key in one short frame (0x64 encrypt, 0x65 decrypt) on the
// service handle h. Blobs as the software AES-128 store's (KeyStore.h).
// Every function returns false on failure; the error codes are 0x28140001
// (SetKey), 0x28140003 (a length that is not whole blocks), 0x28140004 (a
// bad blob in BXS_RestoreKeyIV) and those of the exchange.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"
#include "services/ProvTables.h"

constexpr uint32_t kHostKeyBlobTag = 0x06000001;

extern "C" {

BP_API bool BXS_Init();
BP_API bool BXS_Open(int type, int index, uint32_t* h);
BP_API bool BXS_Close(uint32_t h);
BP_API bool BXS_SetKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BXS_AddKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BXS_DelKey(uint32_t h, uint32_t index);
BP_API bool BXS_UpdateKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
// alg is not examined here (the layer above checks its tag); mode and IV are ignored.
BP_API bool BXS_GetKey(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey);
BP_API bool BXS_GetKeyIV(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode, const uint8_t* iv,
                         uint32_t ivLength, uint32_t* hKey);
BP_API bool BXS_GenKey(uint32_t h, uint32_t alg, uint32_t* hKey);
BP_API bool BXS_GenKeyIV(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv,
                         uint32_t ivLength, uint32_t* hKey);
BP_API bool BXS_DuplicateKey(uint32_t h, uint32_t hKey, uint32_t* hNew);
BP_API bool BXS_DestroyKey(uint32_t h, uint32_t hKey);
BP_API bool BXS_BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
BP_API bool BXS_BackupKeyEx(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
BP_API bool BXS_RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
BP_API bool BXS_RestoreKeyIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                             const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
BP_API bool BXS_RestoreKeyEx(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
BP_API bool BXS_RestoreKeyExIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                               const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
// ECB in place, one card exchange per block; the first failed exchange
// stops the loop (the blocks before it stay transformed).
BP_API bool BXS_Encrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);
BP_API bool BXS_Decrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);

}  // extern "C"

// The provider table of the host-key-store layer, slot by slot the
// functions above; no key agreement (slots 20-23 empty).
extern const bp::ESProvTable BXS_Prov;
