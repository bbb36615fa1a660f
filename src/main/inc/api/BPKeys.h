/* The BP API's symmetric keys (C linkage; the header also compiles as C).
 *
 * The top byte of a key handle, an algorithm identifier and a key blob's
 * first little-endian word is the key tag, which names the family:
 *   2  the software AES-128 store (soft/AES128.h), called directly
 *   3  the S channel (BSES_*), on a handle of its own from BSES_Open(7, 0)
 *   4  the P channel (BPES_*), on a handle of its own from BPES_Open(1024, 0)
 *   6  the host key store (BXES_*), on a handle of its own from BXES_Open(7, 0)
 * A BP key handle is (tag << 24) | the family's handle; the family gets the
 * low 24 bits (an algorithm identifier whole). A channel's handle is opened
 * for the call and closed after it: the key outlives it. The context is
 * not examined.
 *
 * Refusals, before anything is sent: a key handle of no known tag
 * 0x28110006, an algorithm 0x28110007, a blob 0x28110003; a blob of 3 bytes
 * or less, a null blob, handle output or length pointer 0x28110002 (null
 * pointers first). An IV form on a card channel (tags 3 and 4, which put
 * the IV into the key) refuses a null IV of a nonzero length with
 * 0x28110002 after the tag, before the node is opened; the AES-128 store
 * and the host key store read no IV and take a null one as no IV (the key
 * is made as with a real one). A new key
 * whose family handle does not fit in 24 bits is destroyed and refused with
 * 0x28110006. A function that makes a key changes *hKey only on success.
 * Otherwise the family's own code stands (the AES-128 store sets none). */
#ifndef BP_API_BPKEYS_H
#define BP_API_BPKEYS_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "platform/BPExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new key of the algorithm; the AES-128 store ignores mode and IV. */
BP_API bool BP_GenKey(uint32_t context, uint32_t alg, uint32_t* hKey);
BP_API bool BP_GenKeyIV(uint32_t context, uint32_t alg, uint32_t mode, const uint8_t* iv,
                        uint32_t ivLength, uint32_t* hKey);
/* A session key holding the family's stored key `index`. */
BP_API bool BP_GetKey(uint32_t context, uint32_t index, uint32_t alg, uint32_t* hKey);
BP_API bool BP_GetKeyIV(uint32_t context, uint32_t index, uint32_t alg, uint32_t mode,
                        const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
/* The copy has the source's tag. */
BP_API bool BP_DuplicateKey(uint32_t context, uint32_t hKey, uint32_t* hNew);
BP_API bool BP_DestroyKey(uint32_t context, uint32_t hKey);
/* The KeyBlob (29 bytes) and the KeyBlobEx (24 bytes); out null reports the
 * length, a capacity *length below it fails. */
BP_API bool BP_BackupKey(uint32_t context, uint32_t hKey, uint8_t* out, uint32_t* length);
BP_API bool BP_BackupKeyEx(uint32_t context, uint32_t hKey, uint8_t* out, uint32_t* length);
/* A key from a blob of the family its first word names; the KeyBlob forms
 * check the sum and a nonzero check value. The AES-128 store ignores mode
 * and IV. */
BP_API bool BP_RestoreKey(uint32_t context, const uint8_t* blob, uint32_t length, uint32_t* hKey);
BP_API bool BP_RestoreKeyIV(uint32_t context, const uint8_t* blob, uint32_t length,
                            uint32_t mode, const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
BP_API bool BP_RestoreKeyEx(uint32_t context, const uint8_t* blob, uint32_t length,
                            uint32_t* hKey);
BP_API bool BP_RestoreKeyExIV(uint32_t context, const uint8_t* blob, uint32_t length,
                              uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                              uint32_t* hKey);

/* In place, as the family's layer does it (final: padded to
 * (*length / 16 + 1) * 16 bytes, data null a size query; else whole blocks
 * within capacity). With hHash neither 0 nor 0xFFFFFFFF the *length bytes
 * of plaintext are hashed first, before any padding: tag 0x81 software
 * SHA-1, 0x82/0x83 the S-channel hash layer, 0x84/0x85 the P-channel one;
 * any other tag (0x87 too) is refused with 0x28110005. The data are
 * encrypted even when the hash failed; true only when both succeeded, the
 * error store holding the first failure's code. A size query (data null)
 * hashes nothing. */
BP_API bool BP_Encrypt(uint32_t context, uint32_t hKey, uint32_t hHash, bool final,
                       uint8_t* data, uint32_t* length, uint32_t capacity);
/* In place, whole blocks; final removes the padding. The *length bytes of
 * plaintext are then hashed as in BP_Encrypt, also when the decryption
 * failed; true only when both succeeded (the first failure's code). */
BP_API bool BP_Decrypt(uint32_t context, uint32_t hKey, uint32_t hHash, bool final,
                       uint8_t* data, uint32_t* length);

/* Whether a key of the algorithm can be made: one is made and destroyed. */
BP_API bool BP_CanCryptWith(uint32_t context, uint32_t alg);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_API_BPKEYS_H */
