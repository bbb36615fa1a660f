// The hash provider behind both hash layers: card MACs (the chained
// encryption of the padded data on a card session key, its last block the
// value), and software SHA-1 and SM3 whose digest the card finishes with a
// fixed key (the keyed finish: 32 bytes for SHA-1, 48 for SM3).
//
// A provider hash handle holds the hash's type in bits 16-23 and its slot in
// bits 0-15. The type is (algorithm tag & 0x0F) << 4 | (algorithm & 0x0F):
// its high nibble names the family (2 card MAC on the S channel, 4 on the P
// channel, 3 and 5 keyed SHA-1, 7 keyed SM3), its low nibble the card
// algorithm of the keyed finish. A card MAC's slot is an entry of the
// provider's own table of 1024 contexts (entry 0 never handed out), a keyed
// hash's an entry of the software SHA-1 or SM3 table.
//
// Codes: 0x280A0001 an output buffer too small (the length needed stored),
// 0x280A0003 a handle of no known type, 0x280A0004 an algorithm the
// provider does not serve; bad slots (free, out of range, or finished for
// data) fail without a code of their own; the block cipher's codes.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"
#include "services/ProvTables.h"

namespace bp {

enum class HashChannel : uint8_t { S, P };

// The provider's table, which both hash layers' pointers name.
extern const HSProvTable BHS_;

// The fixed values of the card MAC and the keyed finish, the same in every
// build: they make a MAC a checksum anyone can recompute, not a secret.
// Each fills 16 bytes.
void BhsMacKey(uint8_t out[16]);
void BhsMacIv(uint8_t out[16]);
void BhsFinishKey(uint8_t out[16]);

}  // namespace bp

// The card-MAC steps, on the hash's channel; slot is a provider table entry.
// Not exported.
bool _BHS_CreateHashIV(bp::HashChannel channel, uint32_t h, uint32_t mode, const uint8_t* iv,
                       uint32_t ivLength, uint32_t* slot);
bool _BHS_DuplicateHash(bp::HashChannel channel, uint32_t h, uint32_t slot, uint32_t* newSlot);
bool _BHS_DestroyHash(bp::HashChannel channel, uint32_t h, uint32_t slot);
bool _BHS_HashData(bp::HashChannel channel, uint32_t h, uint32_t slot, const uint8_t* data,
                   uint32_t length);
bool _BHS_GetHashValue(bp::HashChannel channel, uint32_t h, uint32_t slot, uint8_t* out,
                       uint32_t* length);

extern "C" {

// The one-time reset of the card-MAC table, under "BHSMutex"; false when
// the lock is not had within 1000 ms (the reset then waits for a later call).
BP_API bool BHS_Init();
// Initialises the software tables and this one (results ignored), then
// opens the device node as DAS_Open does; Close is DAS_Close.
BP_API bool BHS_Open(int type, int index, uint32_t* h);
BP_API bool BHS_Close(uint32_t h);
BP_API bool BHS_CreateHash(uint32_t h, uint32_t algorithm, uint32_t* hash);
// A card MAC with the caller's mode and IV (a null IV with a length: EINVAL);
// the keyed families ignore both, a null IV included.
BP_API bool BHS_CreateHashIV(uint32_t h, uint32_t algorithm, uint32_t mode, const uint8_t* iv,
                             uint32_t ivLength, uint32_t* hash);
BP_API bool BHS_DuplicateHash(uint32_t h, uint32_t hash, uint32_t* newHash);
BP_API bool BHS_DestroyHash(uint32_t h, uint32_t hash);
BP_API bool BHS_HashData(uint32_t h, uint32_t hash, const uint8_t* data, uint32_t length);
// out null: the value's length (16, 32 or 48), true; *length below it: the
// length, 0x280A0001, false, nothing computed or written.
BP_API bool BHS_GetHashValue(uint32_t h, uint32_t hash, uint8_t* out, uint32_t* length);

}  // extern "C"
