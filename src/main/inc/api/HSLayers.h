// The hash layers: BSHS_ (S channel: card MAC tag 0x82, keyed SHA-1 0x83,
// keyed SM3 0x87) and BPHS_ (P channel: 0x84, 0x85, and 0x86 for CreateHash),
// each over its provider table pointer. Every function fails with 0x28SS0003
// when its pointer is null (SS 08 for S, 09 for P); CreateHash and
// CreateHashIV refuse a null hash pointer (and, for the card MAC, 0x82 or
// 0x84, a null IV of a nonzero length) with EINVAL, then an algorithm of
// another channel's tag with 0x28SS0004. The keyed hashes never read the
// IV: CreateHashIV hands a null one on as none (length 0).
// The rest passes straight to the table's entry (the provider's Open refuses
// null pointers with EINVAL).
#pragma once

#include <cstdint>

#include "platform/BPExport.h"
#include "services/ProvTables.h"

extern "C" {

BP_API extern const bp::HSProvTable* pBSHSProvTable;
BP_API extern const bp::HSProvTable* pBPHSProvTable;

BP_API bool BSHS_Open(int type, int index, uint32_t* h);
BP_API bool BSHS_Close(uint32_t h);
BP_API bool BSHS_CreateHash(uint32_t h, uint32_t algorithm, uint32_t* hash);
BP_API bool BSHS_CreateHashIV(uint32_t h, uint32_t algorithm, uint32_t mode, const uint8_t* iv,
                              uint32_t ivLength, uint32_t* hash);
// Sets *newHash to 0xFFFFFFFF before it forwards (so a failure leaves that).
BP_API bool BSHS_DuplicateHash(uint32_t h, uint32_t hash, uint32_t* newHash);
BP_API bool BSHS_DestroyHash(uint32_t h, uint32_t hash);
BP_API bool BSHS_HashData(uint32_t h, uint32_t hash, const uint8_t* data, uint32_t length);
BP_API bool BSHS_GetHashValue(uint32_t h, uint32_t hash, uint8_t* out, uint32_t* length);

BP_API bool BPHS_Open(int type, int index, uint32_t* h);
BP_API bool BPHS_Close(uint32_t h);
BP_API bool BPHS_CreateHash(uint32_t h, uint32_t algorithm, uint32_t* hash);
BP_API bool BPHS_CreateHashIV(uint32_t h, uint32_t algorithm, uint32_t mode, const uint8_t* iv,
                              uint32_t ivLength, uint32_t* hash);
// Leaves *newHash alone on failure.
BP_API bool BPHS_DuplicateHash(uint32_t h, uint32_t hash, uint32_t* newHash);
BP_API bool BPHS_DestroyHash(uint32_t h, uint32_t hash);
BP_API bool BPHS_HashData(uint32_t h, uint32_t hash, const uint8_t* data, uint32_t length);
BP_API bool BPHS_GetHashValue(uint32_t h, uint32_t hash, uint8_t* out, uint32_t* length);

}  // extern "C"
