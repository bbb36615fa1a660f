/* The BP API's hashes (C linkage; the header also compiles as C). A BP hash
 * handle holds its family's tag in bits 24-31 and the family's own handle in
 * bits 0-23: 0x81 software SHA-1 and 0x87 software SM3 (the software tables'
 * entries), 0x82/0x83 the S-channel hash layer (card MAC, keyed SHA-1) and
 * 0x84/0x85 the P-channel one; an algorithm identifier carries the same tag
 * in its top byte. A call on a card family opens a fresh handle on the
 * channel's node (BSHS_Open(7, 0), BPHS_Open(1024, 0)) and closes it before
 * returning; the hash outlives it. The context is passed on and not checked.
 *
 * Codes: 0x28110005 a hash handle of no known tag, 0x28110007 an algorithm
 * of no known tag, 0x28110002 (before either) data null with a length, a
 * null hash, key or length pointer; the families' codes. A null IV of a
 * nonzero length is refused with 0x28110002 where it is read, before the
 * channel is opened: by BP_CreateHashIV for the card MAC (0x82, 0x84) and
 * by BP_DeriveKeyIV for a card-channel algorithm (api/BPKeys.h). The other
 * families never read it and take it as no IV: software SHA-1 and SM3 and
 * keyed SHA-1 (0x83, 0x85) make their hash as with a real one. */
#ifndef BP_API_BPHASH_H
#define BP_API_BPHASH_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "platform/BPExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new hash; hKey 0 or 0xFFFFFFFF for none. On failure *hHash keeps its value. */
BP_API bool BP_CreateHash(uint32_t context, uint32_t algorithm, uint32_t hKey, uint32_t* hHash);
/* The same with mode and IV for the card MAC (the other families ignore them). */
BP_API bool BP_CreateHashIV(uint32_t context, uint32_t algorithm, uint32_t hKey, uint32_t mode,
                            const uint8_t* iv, uint32_t ivLength, uint32_t* hHash);
BP_API bool BP_HashData(uint32_t context, uint32_t hHash, const uint8_t* data, uint32_t length);
/* out null: the value's length in *length; a capacity below it fails. */
BP_API bool BP_GetHashValue(uint32_t context, uint32_t hHash, uint8_t* out, uint32_t* length);
/* The new handle carries the source's tag. */
BP_API bool BP_DuplicateHash(uint32_t context, uint32_t hHash, uint32_t* newHash);
BP_API bool BP_DestroyHash(uint32_t context, uint32_t hHash);
/* Whether a hash of the algorithm can be made (one is made and destroyed). */
BP_API bool BP_CanHashWith(uint32_t context, uint32_t algorithm);
/* A new key of the algorithm whose 16 key bytes are the first 16 bytes of
 * the hash's value (a temporary key's KeyBlobEx restored with them). On
 * failure *hKey keeps its value. */
BP_API bool BP_DeriveKey(uint32_t context, uint32_t algorithm, uint32_t hHash, uint32_t* hKey);
BP_API bool BP_DeriveKeyIV(uint32_t context, uint32_t algorithm, uint32_t hHash, uint32_t mode,
                           const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_API_BPHASH_H */
