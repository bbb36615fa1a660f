/* The BP API's public-key functions (C linkage; the header also compiles
 * as C): the two key pairs of a context's container, raw and padded RSA and
 * SM2 operations with them or with a key blob the caller supplies,
 * signatures of data and of hash values, certificates and trust lists,
 * free-standing key pairs, the parameter block of a key agreement, and the
 * wrapping of symmetric keys.
 *
 * The context's container picks the family: containers 0-9 RSA, anything
 * else (SM2 containers, no container) the ECC side. Checks, in this order,
 * before any card work: the context (0, 20 or more, not in use) and, for a
 * function of one family, its side: 0x28110004; a key-pair index other than
 * 0 or 1: 0x28110008; then the lengths: 0x28110002 for a null buffer with a
 * nonzero count, a null length pointer, or an input the block cannot carry.
 *
 * The padded functions use only the blocks the card's raw commands carry:
 * 128 bytes with an RSA-1024 key, and a 32-byte block encrypted into 128
 * bytes with an SM2 public key of 68 bytes. Keys that would need other
 * blocks (a 268-byte public key, a 528- or 1168-byte private key, a 100-byte
 * public key or any length of no known key) and ciphertexts or signatures
 * that are not one raw block (128 bytes) are refused with 0x28110002.
 *
 * Outputs: an in/out length holds the capacity on entry. Too small a
 * capacity fails with 0x28110001 and reports the length needed; an input
 * too long for its block leaves the length as it was. Outputs are written
 * only on success. Work buffers are wiped on every path. */
#ifndef BP_API_BPASYM_H
#define BP_API_BPASYM_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "platform/BPExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Container key pairs. GenKP, SetKP and SetPK store the new key pair's
 * handle in the context; DelKP on a context that has none (0xFFFFFFFF)
 * fails with 0x28110006 and otherwise leaves the context as it is. The
 * readers report the length with a null out. */
BP_API bool BP_GenKP(uint32_t context, uint32_t keyPair);
BP_API bool BP_SetKP(uint32_t context, uint32_t keyPair, const uint8_t* blob, uint32_t length);
BP_API bool BP_SetPK(uint32_t context, uint32_t keyPair, const uint8_t* blob, uint32_t length);
BP_API bool BP_GetKP(uint32_t context, uint32_t keyPair, uint8_t* out, uint32_t* length);
BP_API bool BP_GetPK(uint32_t context, uint32_t keyPair, uint8_t* out, uint32_t* length);
BP_API bool BP_DelKP(uint32_t context, uint32_t keyPair);
BP_API bool BP_SetCertificate(uint32_t context, uint32_t keyPair, const uint8_t* cert,
                              uint32_t length);
BP_API bool BP_GetCertificate(uint32_t context, uint32_t keyPair, uint8_t* out,
                              uint32_t* length);
/* Trust lists are the card's: the context is not looked at. */
BP_API bool BP_SetCTL(uint32_t context, uint32_t list, const uint8_t* data, uint32_t length);
BP_API bool BP_GetCTL(uint32_t context, uint32_t list, uint8_t* out, uint32_t* length);
/* A free-standing key pair of the context's family, as the card's blob. */
BP_API bool BP_GenKPEx(uint32_t context, uint8_t* out, uint32_t* length);

/* Raw operations in place on a 128-byte buffer (SM2: PK encrypts the first
 * 32 bytes into 128, SK decrypts 128 into 32 followed by 96 zero bytes). */
BP_API bool BP_SK(uint32_t context, uint32_t keyPair, uint8_t* data);
BP_API bool BP_PK(uint32_t context, uint32_t keyPair, uint8_t* data);
BP_API bool BP_ISK(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                   uint8_t* data);
BP_API bool BP_IPK(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                   uint8_t* data);

/* Padded operations. SKE/ISKE (RSA): the PKCS #1 type-1 block with the
 * SHA-1 DigestInfo prefix, whatever the input is, privately transformed.
 * PKE/IPKE: the type-2 block publicly transformed (128 bytes out, at most
 * 117 bytes in with RSA, 28 with SM2). SKD/ISKD: the type-2 block removed.
 * PKD/IPKD (RSA): the value of a type-1 block. */
BP_API bool BP_SKE(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n,
                   uint8_t* out, uint32_t* length);
BP_API bool BP_PKE(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n,
                   uint8_t* out, uint32_t* length);
BP_API bool BP_SKD(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n,
                   uint8_t* out, uint32_t* length);
BP_API bool BP_PKD(uint32_t context, uint32_t keyPair, const uint8_t* in, uint32_t n,
                   uint8_t* out, uint32_t* length);
BP_API bool BP_ISKE(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                    const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);
BP_API bool BP_IPKE(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                    const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);
BP_API bool BP_ISKD(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                    const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);
BP_API bool BP_IPKD(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                    const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);

/* Signatures. ECC side: an SM2 signature (64 bytes: room for 64 or
 * 0x28110001) of a 32-byte value. RSA side: SKE/ISKE, and a verification
 * that extracts the value and compares it; a value that differs returns
 * false and leaves the error store as it was. The hash forms take the
 * value of the hash handle, which stays open. */
BP_API bool BP_Sign(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n,
                    uint8_t* sig, uint32_t* length);
BP_API bool BP_SignEx(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                      const uint8_t* data, uint32_t n, uint8_t* sig, uint32_t* length);
BP_API bool BP_VerifyEx(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n,
                        const uint8_t* sig, uint32_t sigLength);
BP_API bool BP_Verify(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                      const uint8_t* data, uint32_t n, const uint8_t* sig, uint32_t sigLength);
BP_API bool BP_SignHash(uint32_t context, uint32_t keyPair, uint32_t hHash, uint8_t* sig,
                        uint32_t* length);
BP_API bool BP_SignHashEx(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                          uint32_t hHash, uint8_t* sig, uint32_t* length);
BP_API bool BP_VerifySignatureEx(uint32_t context, uint32_t keyPair, uint32_t hHash,
                                 const uint8_t* sig, uint32_t sigLength);
BP_API bool BP_VerifySignature(uint32_t context, const uint8_t* publicKey,
                               uint32_t publicKeyLength, uint32_t hHash, const uint8_t* sig,
                               uint32_t sigLength);

/* The parameter block of a key agreement (ECC side only), 132 + n bytes:
 * the own public key's x and y, the temporary key pair's x and y, the
 * big-endian u32 8 * n and the n data bytes. *blockLength is the block's
 * room on entry; below 132 + n the call fails with 0x28110001 and reports
 * 132 + n before any card work. The caller receives the temporary pair's
 * whole blob (its private key included) in tmp; a *tmpLength below the
 * blob's length fails with 0x28120001, the external-key service's code, and
 * reports the length. GenAPEx takes the own
 * public key as a blob of at least 68 bytes. */
BP_API bool BP_GenAP(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n,
                     uint8_t* tmp, uint32_t* tmpLength, uint8_t* block, uint32_t* blockLength);
BP_API bool BP_GenAPEx(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                       const uint8_t* data, uint32_t n, uint8_t* tmp, uint32_t* tmpLength,
                       uint8_t* block, uint32_t* blockLength);

/* Key wrapping: a symmetric key's KeyBlob (29 bytes, BP_BackupKey) is
 * encrypted with PKE/IPKE; an import decrypts with SKD/ISKD (at most 64
 * bytes, else 0x28110001 and no key) and restores the key. An SM2 key
 * cannot carry a KeyBlob (29 bytes exceed its 28). */
BP_API bool BP_ImportKey(uint32_t context, uint32_t keyPair, const uint8_t* data,
                         uint32_t length, uint32_t* hKey);
BP_API bool BP_ImportKeyIV(uint32_t context, uint32_t keyPair, const uint8_t* data,
                           uint32_t length, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                           uint32_t* hKey);
BP_API bool BP_ImportKeyEx(uint32_t context, const uint8_t* privateKey, uint32_t privateKeyLength,
                           const uint8_t* data, uint32_t length, uint32_t* hKey);
BP_API bool BP_ImportKeyExIV(uint32_t context, const uint8_t* privateKey,
                             uint32_t privateKeyLength, const uint8_t* data, uint32_t length,
                             uint32_t mode, const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
BP_API bool BP_ExportKeyEx(uint32_t context, uint32_t keyPair, uint32_t hKey, uint8_t* out,
                           uint32_t* outLength);
BP_API bool BP_ExportKey(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                         uint32_t hKey, uint8_t* out, uint32_t* outLength);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_API_BPASYM_H */
