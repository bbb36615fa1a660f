/*
 * ztkdm: GM/T 0018 cryptographic device application interface of the PCI-E
 * card library, with the card maker's management functions.
 *
 * All structures hold big-endian numbers right-aligned in fixed fields; all
 * functions return a 32-bit code: SDR_OK, an SDR_* code, or SDR_CARDBASE plus
 * the card's own nonzero status.
 */
#ifndef ZTKDM_SDF_H
#define ZTKDM_SDF_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SDF_API
#else
#define SDF_API __attribute__((visibility("default")))
#endif

typedef void *SGD_HANDLE;

/* ---- Return codes ---------------------------------------------------- */
#define SDR_OK                 0x0
#define SDR_BASE               0x01000000
#define SDR_UNKNOWERR          (SDR_BASE + 0x00000001)
#define SDR_NOTSUPPORT         (SDR_BASE + 0x00000002)
#define SDR_COMMFAIL           (SDR_BASE + 0x00000003)
#define SDR_HARDFAIL           (SDR_BASE + 0x00000004)
#define SDR_OPENDEVICE         (SDR_BASE + 0x00000005)
#define SDR_OPENSESSION        (SDR_BASE + 0x00000006)
#define SDR_PARDENY            (SDR_BASE + 0x00000007)
#define SDR_KEYNOTEXIST        (SDR_BASE + 0x00000008)
#define SDR_ALGNOTSUPPORT      (SDR_BASE + 0x00000009)
#define SDR_ALGMODNOTSUPPORT   (SDR_BASE + 0x0000000A)
#define SDR_PKOPERR            (SDR_BASE + 0x0000000B)
#define SDR_SKOPERR            (SDR_BASE + 0x0000000C)
#define SDR_SIGNERR            (SDR_BASE + 0x0000000D)
#define SDR_VERIFYERR          (SDR_BASE + 0x0000000E)
#define SDR_SYMOPERR           (SDR_BASE + 0x0000000F)
#define SDR_STEPERR            (SDR_BASE + 0x00000010)
#define SDR_FILESIZEERR        (SDR_BASE + 0x00000011)
#define SDR_FILENOEXIST        (SDR_BASE + 0x00000012)
#define SDR_FILEOFSERR         (SDR_BASE + 0x00000013)
#define SDR_KEYTYPEERR         (SDR_BASE + 0x00000014)
#define SDR_KEYERR             (SDR_BASE + 0x00000015)

/* The library's own codes. */
#define SDR_LIB_INVALIDARG     0x01010005
#define SDR_LIB_FILEEXIST      0x01010006
#define SDR_LIB_WAITTIMEOUT    0x01010200
#define SDR_LIB_INIKEYNOTFOUND 0x01010301

/* A nonzero card status s is returned as SDR_CARDBASE + s. */
#define SDR_CARDBASE           0x01020000

/* ---- Algorithm identifiers ------------------------------------------- */
#define SGD_MODE_ECB   0x01
#define SGD_MODE_CBC   0x02
#define SGD_MODE_MAC   0x10
#define SGD_MODE_CTR   0x20   /* counter mode, done by the library around ECB */

#define SGD_SM1_ECB    0x00000101
#define SGD_SM1_CBC    0x00000102
#define SGD_SM1_MAC    0x00000110
#define SGD_SSF33_ECB  0x00000201
#define SGD_SSF33_CBC  0x00000202
#define SGD_SSF33_MAC  0x00000210
#define SGD_SM4_ECB    0x00000401
#define SGD_SM4_CBC    0x00000402
#define SGD_SM4_MAC    0x00000410
#define SGD_ALG800_ECB  0x00000801
#define SGD_ALG800_CBC  0x00000802
#define SGD_ALG800_MAC  0x00000810
#define SGD_ALG2000_ECB 0x00002001
#define SGD_ALG2000_CBC 0x00002002
#define SGD_ALG2000_MAC 0x00002010
#define SGD_ALG4000_ECB 0x00004001
#define SGD_ALG4000_CBC 0x00004002
#define SGD_ALG4000_MAC 0x00004010

#define SGD_SM3        0x00000001
#define SGD_SHA1       0x00000002
#define SGD_SHA256     0x00000004
#define SGD_SHA512     0x00000008
#define SGD_SHA384     0x00000010
#define SGD_SHA224     0x00000020
#define SGD_MD5        0x00000080

#define SGD_RSA        0x00010000
#define SGD_RSA_SIGN   0x00010100
#define SGD_RSA_ENC    0x00010200
#define SGD_SM2_SIGN   0x00020100
#define SGD_SM2_ENC    0x00020400

/* ---- Structures ------------------------------------------------------ */
typedef struct DeviceInfo_st {
    unsigned char IssuerName[40];
    unsigned char DeviceName[16];   /* not necessarily terminated */
    unsigned char DeviceSerial[16];
    unsigned int  DeviceVersion;
    unsigned int  StandardVersion;
    unsigned int  AsymAlgAbility[2]; /* [0]: 0x10000 RSA, 0x20000 SM2 */
    unsigned int  SymAlgAbility;
    unsigned int  HashAlgAbility;
    unsigned int  BufferSize;
} DEVICEINFO;

#define RSAref_MAX_BITS    2048
#define RSAref_MAX_LEN     ((RSAref_MAX_BITS + 7) / 8)
#define RSAref_MAX_PBITS   ((RSAref_MAX_BITS + 1) / 2)
#define RSAref_MAX_PLEN    ((RSAref_MAX_PBITS + 7) / 8)

typedef struct RSArefPublicKey_st {
    unsigned int  bits;
    unsigned char m[RSAref_MAX_LEN];
    unsigned char e[RSAref_MAX_LEN];
} RSArefPublicKey;

typedef struct RSArefPrivateKey_st {
    unsigned int  bits;
    unsigned char m[RSAref_MAX_LEN];
    unsigned char e[RSAref_MAX_LEN];
    unsigned char d[RSAref_MAX_LEN];
    unsigned char prime[2][RSAref_MAX_PLEN];
    unsigned char pexp[2][RSAref_MAX_PLEN];
    unsigned char coef[RSAref_MAX_PLEN];
} RSArefPrivateKey;

#define ECCref_MAX_BITS    256
#define ECCref_MAX_LEN     ((ECCref_MAX_BITS + 7) / 8)
#define ECCref_MAX_CIPHER_LEN 136

typedef struct ECCrefPublicKey_st {
    unsigned int  bits;
    unsigned char x[ECCref_MAX_LEN];
    unsigned char y[ECCref_MAX_LEN];
} ECCrefPublicKey;

typedef struct ECCrefPrivateKey_st {
    unsigned int  bits;
    unsigned char K[ECCref_MAX_LEN];  /* the private scalar D */
} ECCrefPrivateKey;

typedef struct ECCCipher_st {
    unsigned int  clength;            /* at most ECCref_MAX_CIPHER_LEN */
    unsigned char x[ECCref_MAX_LEN];
    unsigned char y[ECCref_MAX_LEN];
    unsigned char C[ECCref_MAX_CIPHER_LEN]; /* zero beyond clength */
    unsigned char M[32];
} ECCCipher;

/* Curve parameters as the card keeps them: 192 bytes of curve values
 * (big-endian numbers) and a u32, both defined by the card. */
typedef struct ECCrefCurveParam_st {
    unsigned char values[192];
    unsigned int  word;
} ECCrefCurveParam;

typedef struct ECCSignature_st {
    unsigned char r[ECCref_MAX_LEN];
    unsigned char s[ECCref_MAX_LEN];
} ECCSignature;

/* Card status words returned by ZTCSM_GetCurrentStatus(_Ex); word 0 of
 * DeviceStatus gives the work mode (4: mode 1, 8: mode 2, else 0). */
typedef struct DeviceStatus_st {
    unsigned int words[20];
} DeviceStatus;

typedef struct DeviceStatusEx_st {
    unsigned int words[32];
} DeviceStatusEx;

/* One entry of the card's user-file directory as ZTCSM_GetFileStatus copies
 * it (128 bytes, little-endian numbers): used is 1 for a file; size is fixed
 * at creation; offset is the file's start in the data area; created and
 * modified are the low 32 bits of the calendar time. */
typedef struct UserFileEntry_st {
    unsigned int used;
    unsigned char name[100];
    unsigned int nameLength;
    unsigned int size;
    unsigned int offset;
    unsigned int created;
    unsigned int modified;
    unsigned int reserved;
} UserFileEntry;

/* ---- Device and session ---------------------------------------------- */
/* Handles (device, session, key, module) are opaque values, never addresses
 * and never reused while the process lives; a closed, destroyed, forged or
 * wrong-kind handle is refused with SDR_LIB_INVALIDARG. Every function may be
 * called from several threads on one device and one session: calls on a
 * session's running hash are serialised, others run in parallel. A session
 * or device closed while another thread is inside a call on it stays usable
 * by that call until it returns; new calls are refused at once.
 * SDF_CloseSession destroys the session's keys (card slots deleted) and its
 * running hash; SDF_CloseDevice closes the device's sessions first. */
struct DeviceContext;

SDF_API unsigned int SDF_OpenDevice(SGD_HANDLE *phDeviceHandle);
SDF_API unsigned int SDF_CloseDevice(SGD_HANDLE hDeviceHandle);
SDF_API unsigned int SDF_OpenSession(SGD_HANDLE hDeviceHandle, SGD_HANDLE *phSessionHandle);
SDF_API unsigned int SDF_CloseSession(SGD_HANDLE hSessionHandle);
SDF_API unsigned int SDF_GetDeviceInfo(SGD_HANDLE hSessionHandle, DEVICEINFO *pstDeviceInfo);
/* The DEVICEINFO of every module; *puiCount is the array size in, the module count out. */
SDF_API unsigned int SDF_GetDeviceInfoEx(SGD_HANDLE hSessionHandle, DEVICEINFO *pstDeviceInfo,
                                         unsigned int *puiCount);
/* Size queries: *puiLength is the buffer size in and the needed size (text and its zero) out;
 * the text is copied only when the buffer is present and large enough. */
SDF_API unsigned int SDF_GetFirmwareVersion(SGD_HANDLE hSessionHandle, char *pcVersion,
                                            unsigned int *puiLength);
SDF_API unsigned int SDF_GetLibraryVersion(SGD_HANDLE hSessionHandle, char *pcVersion,
                                           unsigned int *puiLength);
SDF_API unsigned int ZTCSM_GetCurrentStatus(SGD_HANDLE hSessionHandle, DeviceStatus *pstStatus);

/* ---- Symmetric keys ---------------------------------------------------- */
/* A key handle names key bytes held by the library (SDF_ImportKey), a
 * key-encryption key (KEK) stored in the card at index 1..100
 * (SDF_GetSymmKeyHandle) or a card session-key slot. It belongs to the
 * session that made it: used or destroyed through any other session it is
 * refused with SDR_LIB_INVALIDARG. It lives until SDF_DestroyKey,
 * SDF_DestoryKey or SDF_DelKey (each frees it whatever the result) or until
 * its session closes, which destroys it (a card slot is deleted). */
SDF_API unsigned int SDF_ImportKey(SGD_HANDLE hSessionHandle, unsigned char *pucKey,
                                   unsigned int uiKeyLength, SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_GetSymmKeyHandle(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                          SGD_HANDLE *phKeyHandle);
/* With uiCheck 0 the card is not asked whether the KEK exists. */
SDF_API unsigned int SDF_GetSymmKeyHandle_Ex(SGD_HANDLE hSessionHandle, unsigned int uiCheck,
                                             unsigned int uiKEKIndex, SGD_HANDLE *phKeyHandle);
/* A handle of a card slot deletes the slot; any other frees memory only. */
SDF_API unsigned int SDF_DestroyKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle);
SDF_API unsigned int SDF_DestoryKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle);
/* Deletes the card key the handle names (slot or stored KEK), frees the handle. */
SDF_API unsigned int SDF_DelKey(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle);

/* Key-status arrays by key type: KEYSTATUS_KEK 100 bytes, one per KEK index
 * (nonzero: stored); type 2 up to 400 bytes; KEYSTATUS_ECC and KEYSTATUS_RSA
 * up to 100 unsigned ints, one per key-pair index. The status array must
 * hold 400 bytes; it may be null where a count is returned. */
#define KEYSTATUS_KEK 1
#define KEYSTATUS_ECC 3
#define KEYSTATUS_RSA 4
/* uiKeyType 1..4, else SDR_NOTSUPPORT. */
SDF_API unsigned int SDF_GetKeyStatus(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                      void *pKeyStatus, unsigned int *puiCount);
/* Any key type other than 1, 3 and 4 reads the type-2 array. */
SDF_API unsigned int ZTCSM_GetKeyStatus(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                        void *pKeyStatus);
SDF_API unsigned int ZTCSM_GetKeyStatus_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyType,
                                           void *pKeyStatus, unsigned int *puiCount);

SDF_API unsigned int SDF_GenerateRandom(SGD_HANDLE hSessionHandle, unsigned int uiLength,
                                        unsigned char *pucRandom);

/* KEKs at index 1..100: a random key or the caller's of 0..32 bytes, a
 * multiple of 8 (else SDR_FILESIZEERR); another index gives SDR_KEYNOTEXIST. */
SDF_API unsigned int ZTMF_GenerateKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                      unsigned int uiKeyLength);
SDF_API unsigned int ZTMF_InputKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex,
                                   unsigned char *pucKey, unsigned int uiKeyLength);
SDF_API unsigned int ZTMF_DeleteKEK(SGD_HANDLE hSessionHandle, unsigned int uiKEKIndex);

/* ---- Session keys under a key-encryption key -------------------------- */
/* A random session key of uiKeyBits (0..256, a multiple of 8, else
 * SDR_FILESIZEERR) is loaded into a card session-key slot and returned
 * wrapped: padded to whole blocks (1 to block bytes, each the padding count)
 * and encrypted under the KEK at uiKEKIndex (1..100, stored, else
 * SDR_KEYNOTEXIST). pucKey holds the key bytes rounded up to the next whole
 * block, one block more when already whole: 48 bytes always suffice. The
 * plain forms take the card's ECB identifiers (else SDR_ALGNOTSUPPORT); the
 * _Ex forms wrap and unwrap as SDF_Encrypt and SDF_Decrypt do with the IV.
 * On success *phKeyHandle names the slot (SDF_DestroyKey deletes it); on
 * failure no output is written and a key already loaded is deleted again. */
SDF_API unsigned int SDF_GenerateKeyWithKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                            unsigned int uiAlgID, unsigned int uiKEKIndex,
                                            unsigned char *pucKey, unsigned int *puiKeyLength,
                                            SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_GenerateKeyWithKEK_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                               unsigned int uiAlgID, unsigned char *pucIV,
                                               unsigned int uiKEKIndex, unsigned char *pucKey,
                                               unsigned int *puiKeyLength,
                                               SGD_HANDLE *phKeyHandle);
/* The wrapped key (at most 64 bytes, else SDR_FILESIZEERR) unwrapped, its
 * padding checked (bad padding: SDR_UNKNOWERR) and the key loaded. */
SDF_API unsigned int SDF_ImportKeyWithKEK(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                          unsigned int uiKEKIndex, unsigned char *pucKey,
                                          unsigned int uiKeyLength, SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_ImportKeyWithKEK_Ex(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             unsigned char *pucIV, unsigned int uiKEKIndex,
                                             unsigned char *pucKey, unsigned int uiKeyLength,
                                             SGD_HANDLE *phKeyHandle);

/* ---- Symmetric encryption and MAC ------------------------------------- */
/* The output buffer holds uiDataLength bytes and may be the input buffer.
 * The IV (16 bytes; 8 suffice for the 8-byte-block families 0x800 and
 * 0x4000) is required by the CBC and counter-mode identifiers (else
 * SDR_LIB_INVALIDARG) and only read: to continue a CBC stream over several
 * calls, pass the last ciphertext block as the next IV. Counter mode: the family's ECB
 * identifier with SGD_MODE_CTR added, e.g. 0x420, any length. */
SDF_API unsigned int SDF_Encrypt(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle,
                                 unsigned int uiAlgID, unsigned char *pucIV,
                                 unsigned char *pucData, unsigned int uiDataLength,
                                 unsigned char *pucEncData, unsigned int *puiEncDataLength);
SDF_API unsigned int SDF_Decrypt(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle,
                                 unsigned int uiAlgID, unsigned char *pucIV,
                                 unsigned char *pucEncData, unsigned int uiEncDataLength,
                                 unsigned char *pucData, unsigned int *puiDataLength);
/* CBC MAC without padding: the input is at least one block (else
 * SDR_LIB_INVALIDARG) and whole blocks (else SDR_NOTSUPPORT); the MAC (16
 * bytes, 8 for 0x810 and 0x4010) is also written over the IV. */
SDF_API unsigned int SDF_CalculateMAC(SGD_HANDLE hSessionHandle, SGD_HANDLE hKeyHandle,
                                      unsigned int uiAlgID, unsigned char *pucIV,
                                      unsigned char *pucData, unsigned int uiDataLength,
                                      unsigned char *pucMAC, unsigned int *puiMACLength);

/* ---- Hash functions ---------------------------------------------------- */
/* One hash runs per session: SDF_HashInit starts it (replacing a running one),
 * SDF_HashFinal ends it, and any failure of the three ends it too; without a
 * running hash SDF_HashUpdate and SDF_HashFinal return SDR_STEPERR. With SGD_SM3
 * and a public key the SM2 digest Z of the key and pucID (the default
 * "1234567812345678" when pucID is null or uiIDLength is 0; at most 8191 bytes)
 * is hashed first. pucHash must hold the digest: 32 bytes for SGD_SM3 and
 * SGD_SHA256, 20 SGD_SHA1, 28 SGD_SHA224, 48 SGD_SHA384, 64 SGD_SHA512, 16 SGD_MD5. */
SDF_API unsigned int SDF_HashInit(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                  ECCrefPublicKey *pucPublicKey, unsigned char *pucID,
                                  unsigned int uiIDLength);
SDF_API unsigned int SDF_HashUpdate(SGD_HANDLE hSessionHandle, unsigned char *pucData,
                                    unsigned int uiDataLength);
SDF_API unsigned int SDF_HashFinal(SGD_HANDLE hSessionHandle, unsigned char *pucHash,
                                   unsigned int *puiHashLength);
/* RFC 2104 HMAC with one of the hash algorithms, through the session's hash (it
 * ends any hash running in the session). pucHMAC must hold the digest. */
SDF_API unsigned int SDF_CalculateHMAC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                       unsigned char *pucKey, unsigned int uiKeyLength,
                                       unsigned char *pucData, unsigned int uiDataLength,
                                       unsigned char *pucHMAC, unsigned int *puiHMACLength);

/* ---- SM2 curve parameters and key pairs in the card --------------------- */
/* Every function needs SM2 among the card's abilities (AsymAlgAbility[0] &
 * 0x20000), else SDR_NOTSUPPORT. Curve index: 1..10 a curve slot,
 * 0x10001..0x10007 a built-in curve (choosing only), 0 the record given
 * (choosing only); another gives SDR_NOTSUPPORT before any request. Changes
 * reach every module. Key pairs live under card key numbers (2i - 1 the
 * signing and 2i the encryption pair of key index i); in work mode they are
 * written to every module. */
SDF_API unsigned int ZTCSM_InitECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                        ECCrefCurveParam *pucCurveParam);
SDF_API unsigned int ZTCSM_ImportECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                          ECCrefCurveParam *pucCurveParam);
SDF_API unsigned int ZTCSM_ExportECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                          ECCrefCurveParam *pucCurveParam);
SDF_API unsigned int ZTCSM_DestroyECCParam(SGD_HANDLE hSessionHandle, unsigned int uiIndex);
/* The bit counts of the two records must be equal, else SDR_KEYERR. */
SDF_API unsigned int ZTCSM_ImportECCKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyNumber,
                                            ECCrefPublicKey *pucPublicKey,
                                            ECCrefPrivateKey *pucPrivateKey);
SDF_API unsigned int ZTMF_InputECCKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyNumber,
                                          ECCrefPublicKey *pucPublicKey,
                                          ECCrefPrivateKey *pucPrivateKey);
SDF_API unsigned int ZTCSM_DestroyECCKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyNumber);
/* In work mode on several modules the pair is generated once and written to
 * every module, so that all hold the same pair. */
SDF_API unsigned int ZTCSM_GenerateECCKeyPair(SGD_HANDLE hSessionHandle,
                                              unsigned int uiKeyNumber);
SDF_API unsigned int ZTMF_GenerateECCKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyNumber);

/* ---- SM2 ------------------------------------------------------------- */
/* Key index i (1, 2, ...) names the card's signing pair 2i - 1 and its
 * encryption pair 2i (index 0, or one whose number does not fit 32 bits,
 * SDR_LIB_INVALIDARG with nothing sent); the _General forms take the card
 * key number itself.
 * uiAlgID of the internal encrypt and decrypt functions and of the _Ex forms
 * picks the pair: SGD_SM2_SIGN or SGD_SM2_ENC, else SDR_ALGNOTSUPPORT; the
 * external functions and the generation ignore theirs. Without SM2 in the
 * device's AsymAlgAbility[0] every function gives SDR_NOTSUPPORT. Digests are
 * the 32 bytes the caller hashed (else SDR_FILESIZEERR); plaintexts are 0 to
 * 136 bytes (else SDR_FILESIZEERR), and so is a cipher's clength. Null
 * records give SDR_LIB_INVALIDARG; outputs are written only on success. */
SDF_API unsigned int SDF_ExportSignPublicKey_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                 ECCrefPublicKey *pucPublicKey);
SDF_API unsigned int SDF_ExportEncPublicKey_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                ECCrefPublicKey *pucPublicKey);
/* A new pair on the card's working curve, returned (not stored). */
SDF_API unsigned int SDF_GenerateKeyPair_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             unsigned int uiKeyBits, ECCrefPublicKey *pucPublicKey,
                                             ECCrefPrivateKey *pucPrivateKey);
/* The cipher's C is zero beyond clength. */
SDF_API unsigned int SDF_ExternalEncrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             ECCrefPublicKey *pucPublicKey, unsigned char *pucData,
                                             unsigned int uiDataLength, ECCCipher *pucEncData);
SDF_API unsigned int SDF_InternalEncrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiAlgID, unsigned char *pucData,
                                             unsigned int uiDataLength, ECCCipher *pucEncData);
SDF_API unsigned int SDF_InternalEncrypt_ECC_General(SGD_HANDLE hSessionHandle,
                                                     unsigned int uiKeyNumber,
                                                     unsigned char *pucData,
                                                     unsigned int uiDataLength,
                                                     ECCCipher *pucEncData);
/* pucData receives clength bytes; with pucData null only the length is
 * reported in *puiDataLength. */
SDF_API unsigned int SDF_ExternalDecrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                             ECCrefPrivateKey *pucPrivateKey,
                                             ECCCipher *pucEncData, unsigned char *pucData,
                                             unsigned int *puiDataLength);
SDF_API unsigned int SDF_InternalDecrypt_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiAlgID, ECCCipher *pucEncData,
                                             unsigned char *pucData, unsigned int *puiDataLength);
SDF_API unsigned int SDF_InternalDecrypt_ECC_General(SGD_HANDLE hSessionHandle,
                                                     unsigned int uiKeyNumber,
                                                     ECCCipher *pucEncData, unsigned char *pucData,
                                                     unsigned int *puiDataLength);
/* Signatures over the caller's 32-byte digest (no hashing here). */
SDF_API unsigned int SDF_ExternalSign_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                          ECCrefPrivateKey *pucPrivateKey, unsigned char *pucData,
                                          unsigned int uiDataLength, ECCSignature *pucSignature);
/* Always the signing pair 2i - 1. */
SDF_API unsigned int SDF_InternalSign_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                          unsigned char *pucData, unsigned int uiDataLength,
                                          ECCSignature *pucSignature);
SDF_API unsigned int SDF_InternalSign_ECC_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiAlgID, unsigned char *pucData,
                                             unsigned int uiDataLength,
                                             ECCSignature *pucSignature);
SDF_API unsigned int SDF_InternalSign_ECC_General(SGD_HANDLE hSessionHandle,
                                                  unsigned int uiKeyNumber,
                                                  unsigned char *pucData,
                                                  unsigned int uiDataLength,
                                                  ECCSignature *pucSignature);
/* SDR_OK when the signature verifies, SDR_VERIFYERR when it does not; a
 * failed request returns its own code. */
SDF_API unsigned int SDF_ExternalVerify_ECC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                            ECCrefPublicKey *pucPublicKey,
                                            unsigned char *pucDataInput,
                                            unsigned int uiInputLength,
                                            ECCSignature *pucSignature);
SDF_API unsigned int SDF_InternalVerify_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                            unsigned char *pucData, unsigned int uiDataLength,
                                            ECCSignature *pucSignature);
SDF_API unsigned int SDF_InternalVerify_ECC_Ex(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                               unsigned int uiAlgID, unsigned char *pucData,
                                               unsigned int uiDataLength,
                                               ECCSignature *pucSignature);
SDF_API unsigned int SDF_InternalVerify_ECC_General(SGD_HANDLE hSessionHandle,
                                                    unsigned int uiKeyNumber,
                                                    unsigned char *pucData,
                                                    unsigned int uiDataLength,
                                                    ECCSignature *pucSignature);

/* ---- SM2 key agreement, SM2 session keys and envelopes ---------------- */
/* A null identifier, or length 0, is "1234567812345678" in the wrappers;
 * identifiers are at most 64 bytes. Session keys are at most 256 bits, whole
 * bytes (the card-made ones of IPK and the one-module EPK: whole 32-bit
 * words). The agreement handle of the sponsor's first step is consumed by
 * SDF_GenerateKeyWithECC on the same session, whatever its outcome; closing
 * the session frees an unused one. */
SDF_API unsigned int SDF_GenerateAgreementDataWithECC(SGD_HANDLE hSessionHandle,
                                                      unsigned int uiISKIndex,
                                                      unsigned int uiKeyBits,
                                                      unsigned char *pucSponsorID,
                                                      unsigned int uiSponsorIDLength,
                                                      ECCrefPublicKey *pucSponsorPublicKey,
                                                      ECCrefPublicKey *pucSponsorTmpPublicKey,
                                                      SGD_HANDLE *phAgreementHandle);
SDF_API unsigned int SDF_GenerateKeyWithECC(SGD_HANDLE hSessionHandle,
                                            unsigned char *pucResponseID,
                                            unsigned int uiResponseIDLength,
                                            ECCrefPublicKey *pucResponsePublicKey,
                                            ECCrefPublicKey *pucResponseTmpPublicKey,
                                            SGD_HANDLE hAgreementHandle, SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_GenerateAgreementDataAndKeyWithECC(
    SGD_HANDLE hSessionHandle, unsigned int uiISKIndex, unsigned int uiKeyBits,
    unsigned char *pucResponseID, unsigned int uiResponseIDLength, unsigned char *pucSponsorID,
    unsigned int uiSponsorIDLength, ECCrefPublicKey *pucSponsorPublicKey,
    ECCrefPublicKey *pucSponsorTmpPublicKey, ECCrefPublicKey *pucResponsePublicKey,
    ECCrefPublicKey *pucResponseTmpPublicKey, SGD_HANDLE *phKeyHandle);
/* One agreement on the card (role 0 sponsor, 1 responder): writes
 * ceil(uiKeyBits / 8) bytes (uiKeyBits at most 1600) to pucKey. */
SDF_API unsigned int SDIF_KeyAgreement_ECC(SGD_HANDLE hSessionHandle, unsigned int uiRole,
                                           unsigned int uiKeyIndex,
                                           ECCrefPublicKey *pucOwnTmpPublicKey,
                                           ECCrefPrivateKey *pucOwnTmpPrivateKey,
                                           ECCrefPublicKey *pucPeerPublicKey,
                                           ECCrefPublicKey *pucPeerTmpPublicKey,
                                           unsigned int uiKeyBits, unsigned int uiOwnIDLength,
                                           unsigned char *pucOwnID, unsigned int uiPeerIDLength,
                                           unsigned char *pucPeerID, unsigned char *pucKey);
SDF_API unsigned int SDF_GenerateKeyWithIPK_ECC(SGD_HANDLE hSessionHandle,
                                                unsigned int uiIPKIndex, unsigned int uiKeyBits,
                                                ECCCipher *pucKey, SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_GenerateKeyWithEPK_ECC(SGD_HANDLE hSessionHandle,
                                                unsigned int uiKeyBits, unsigned int uiAlgID,
                                                ECCrefPublicKey *pucPublicKey, ECCCipher *pucKey,
                                                SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_ImportKeyWithISK_ECC(SGD_HANDLE hSessionHandle,
                                              unsigned int uiISKIndex, ECCCipher *pucKey,
                                              SGD_HANDLE *phKeyHandle);
/* uiAlgID is not read. */
SDF_API unsigned int SDF_ExchangeDigitEnvelopeBaseOnECC(SGD_HANDLE hSessionHandle,
                                                        unsigned int uiKeyIndex,
                                                        unsigned int uiAlgID,
                                                        ECCrefPublicKey *pucPublicKey,
                                                        ECCCipher *pucEncDataIn,
                                                        ECCCipher *pucEncDataOut);
/* An SM2 encryption key pair given as a DER enveloped key: the symmetric key
 * encrypted for the signing pair of the index, the public key, and D
 * encrypted with the symmetric key (SM1 or the 0x2000 family, ECB). It is
 * stored as the encryption pair of the index. */
SDF_API unsigned int SDF_ImportEncKeyPair_ECC(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned char *pucEnvelopedKey,
                                              unsigned int uiEnvelopedKeyLength);

/* ---- RSA ------------------------------------------------------------- */
/* Key index i (1, 2, ...) names the card's signing pair 2i - 1 and its
 * encryption pair 2i (index 0, or one whose number does not fit 32 bits,
 * SDR_LIB_INVALIDARG with nothing sent); the internal operations pick it
 * by uiKeyUsage, SGD_RSA_SIGN or SGD_RSA_ENC (else SDR_LIB_INVALIDARG).
 * Keys are 1024 or 2048 bits (else SDR_NOTSUPPORT); an external
 * operation's input is exactly bits / 8 bytes, an internal one's 128 or
 * 256 bytes (else SDR_LIB_INVALIDARG). Outputs are raw RSA blocks:
 * pucDataOutput must hold 256 bytes and receives *puiOutputLength bytes, as
 * the card's reply states.
 * Without RSA in the device's AsymAlgAbility[0] the generation and the
 * exports give SDR_NOTSUPPORT. Null pointers give SDR_LIB_INVALIDARG;
 * outputs are written only on success. */
SDF_API unsigned int SDF_GenerateKeyPair_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                             RSArefPublicKey *pucPublicKey,
                                             RSArefPrivateKey *pucPrivateKey);
SDF_API unsigned int SDF_ExportSignPublicKey_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                 RSArefPublicKey *pucPublicKey);
SDF_API unsigned int SDF_ExportEncPublicKey_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                                RSArefPublicKey *pucPublicKey);
SDF_API unsigned int SDF_ExternalPublicKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                        RSArefPublicKey *pucPublicKey,
                                                        unsigned char *pucDataInput,
                                                        unsigned int uiInputLength,
                                                        unsigned char *pucDataOutput,
                                                        unsigned int *puiOutputLength);
SDF_API unsigned int SDF_ExternalPrivateKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                         RSArefPrivateKey *pucPrivateKey,
                                                         unsigned char *pucDataInput,
                                                         unsigned int uiInputLength,
                                                         unsigned char *pucDataOutput,
                                                         unsigned int *puiOutputLength);
SDF_API unsigned int SDF_InternalPublicKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                        unsigned int uiKeyIndex,
                                                        unsigned int uiKeyUsage,
                                                        unsigned char *pucDataInput,
                                                        unsigned int uiInputLength,
                                                        unsigned char *pucDataOutput,
                                                        unsigned int *puiOutputLength);
SDF_API unsigned int SDF_InternalPrivateKeyOperation_RSA(SGD_HANDLE hSessionHandle,
                                                         unsigned int uiKeyIndex,
                                                         unsigned int uiKeyUsage,
                                                         unsigned char *pucDataInput,
                                                         unsigned int uiInputLength,
                                                         unsigned char *pucDataOutput,
                                                         unsigned int *puiOutputLength);
/* Always granted to a live session: no password is checked (the cards
 * take none). */
SDF_API unsigned int SDF_GetPrivateKeyAccessRight(SGD_HANDLE hSessionHandle,
                                                  unsigned int uiKeyIndex,
                                                  unsigned char *pucPassword,
                                                  unsigned int uiPwdLength);
/* uiKeyIndex 1..100, else SDR_LIB_INVALIDARG. */
SDF_API unsigned int SDF_ReleasePrivateKeyAccessRight(SGD_HANDLE hSessionHandle,
                                                      unsigned int uiKeyIndex);
/* ---- Session keys under RSA keys, RSA digital envelopes ---------------- */
/* Session keys of 32 to 256 bits in whole 32-bit words (16-bit words on the
 * 16-bit cards) live in card slots; the wrapped key (PKCS #1 v1.5 under the
 * RSA key) and envelopes hold at most 256 bytes, big-endian. */
SDF_API unsigned int SDF_GenerateKeyWithIPK_RSA(SGD_HANDLE hSessionHandle, unsigned int uiIPKIndex,
                                                unsigned int uiKeyBits, unsigned char *pucKey,
                                                unsigned int *puiKeyLength,
                                                SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_GenerateKeyWithEPK_RSA(SGD_HANDLE hSessionHandle, unsigned int uiKeyBits,
                                                RSArefPublicKey *pucPublicKey,
                                                unsigned char *pucKey, unsigned int *puiKeyLength,
                                                SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_ImportKeyWithISK_RSA(SGD_HANDLE hSessionHandle, unsigned int uiISKIndex,
                                              unsigned char *pucKey, unsigned int uiKeyLength,
                                              SGD_HANDLE *phKeyHandle);
SDF_API unsigned int SDF_ExchangeDigitEnvelopeBaseOnRSA(
    SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex, RSArefPublicKey *pucPublicKey,
    unsigned char *pucDEInput, unsigned int uiDELength, unsigned char *pucDEOutput,
    unsigned int *puiDELength);

/* ---- Card management ------------------------------------------------ */
/* Work mode (0: module 0 primary, the others secondary; else the mode every
 * module takes and the device uses from then on), device information,
 * managers, operators, login, the IC card of key components and the card's
 * RSA key pairs. Passwords and PINs are zero-terminated texts of at most 8
 * characters (longer: SDR_FILESIZEERR, nothing sent; null: SDR_LIB_INVALIDARG).
 * The IC functions are refused on card types 50 and 53 (SDR_NOTSUPPORT).
 * Outputs are written only from replies that hold them (else SDR_COMMFAIL). */
SDF_API unsigned int ZTCSM_InitDevice(SGD_HANDLE hSessionHandle, unsigned int uiMode);
SDF_API unsigned int ZTCSM_SetDeviceInfo(SGD_HANDLE hSessionHandle, DEVICEINFO *pstDeviceInfo);
SDF_API unsigned int ZTCSM_GetCurrentStatus_Ex(SGD_HANDLE hSessionHandle,
                                               DeviceStatusEx *pstStatus);
SDF_API unsigned int ZTCSM_AddOneManager(SGD_HANDLE hSessionHandle, unsigned int uiIndex,
                                         char *pcPassword);
SDF_API unsigned int ZTCSM_DelOneManager(SGD_HANDLE hSessionHandle, unsigned int uiIndex);
SDF_API unsigned int ZTCSM_InitOperatorPassword(SGD_HANDLE hSessionHandle);
SDF_API unsigned int ZTCSM_InitLoginPassword(SGD_HANDLE hSessionHandle, char *pcPassword);
SDF_API unsigned int ZTCSM_AddOneOperator(SGD_HANDLE hSessionHandle, char *pcPassword);
/* puiUserID may be null. */
SDF_API unsigned int ZTCSM_Login(SGD_HANDLE hSessionHandle, char *pcPassword,
                                 unsigned int *puiUserID);
SDF_API unsigned int ZTCSM_Logout(SGD_HANDLE hSessionHandle, unsigned int uiUserID);
SDF_API unsigned int ZTCSM_InitIC(SGD_HANDLE hSessionHandle, char *pcPin);
SDF_API unsigned int ZTCSM_ChangeICPin(SGD_HANDLE hSessionHandle, char *pcOldPin,
                                       char *pcNewPin);
/* At most 64 bytes; *puiDataLength becomes the data's length, and the data is
 * copied when pucData is not null and *puiDataLength was large enough. */
SDF_API unsigned int ZTCSM_ReadICData(SGD_HANDLE hSessionHandle, unsigned char *pucData,
                                      unsigned int *puiDataLength);
/* A command of at most 252 bytes (else SDR_FILESIZEERR); pucReply holds 256
 * bytes. */
SDF_API unsigned int ZTCSM_IC_COS_OPT(SGD_HANDLE hSessionHandle, unsigned char *pucCommand,
                                      unsigned int uiCommandLength, unsigned char *pucReply,
                                      unsigned int *puiReplyLength);
/* RSA key pairs of 1024 or 2048 bits kept by the card at a key index. An
 * imported pair is checked first (SDR_KEYERR unless the private record starts
 * with the public one, the modulus fills its size and the two halves invert
 * each other on a random block). */
SDF_API unsigned int ZTCSM_GenerateRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned int uiKeyBits);
/* At most 8 password bytes (else SDR_FILESIZEERR). */
SDF_API unsigned int ZTCSM_SetPrivateKeyAccessPwd(SGD_HANDLE hSessionHandle,
                                                  unsigned int uiKeyIndex,
                                                  unsigned char *pucPassword,
                                                  unsigned int uiPwdLength);
SDF_API unsigned int ZTCSM_InputRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                           RSArefPublicKey *pucPublicKey,
                                           RSArefPrivateKey *pucPrivateKey);
SDF_API unsigned int ZTCSM_DestroyRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex);
SDF_API unsigned int ZTMF_GenerateRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                             unsigned int uiKeyBits);
SDF_API unsigned int ZTMF_InputRSAKeyPair(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                          RSArefPublicKey *pucPublicKey,
                                          RSArefPrivateKey *pucPrivateKey);
SDF_API unsigned int ZTMF_SetPrivateKeyAccessPwd(SGD_HANDLE hSessionHandle,
                                                 unsigned int uiKeyIndex,
                                                 unsigned char *pucPassword,
                                                 unsigned int uiPwdLength);

/* ---- User files -------------------------------------------------------- */
/* Files in the card's user-data area: at most 64, names of at most 100 bytes
 * (longer: SDR_NOTSUPPORT), compared byte for byte; each file one extent of
 * the size given at creation (0x2D000 bytes in all on card types 50, 53 and
 * 90..163, 0x3C000 on the others), placed in the first free gap and
 * zero-filled. An existing name gives SDR_LIB_FILEEXIST, a full directory or
 * no gap SDR_FILESIZEERR, a missing name SDR_FILENOEXIST, a read at or past
 * the end or a write past it SDR_FILEOFSERR (files never grow); a read
 * returns at most the rest of the file and sets *puiReadLength. A directory
 * entry whose extent lies outside the area is refused (SDR_UNKNOWERR).
 * Create, write and delete wait at most the device timeout for a lock shared
 * by every process of the machine (else SDR_LIB_WAITTIMEOUT). Deleting fills
 * the entry with 0xFF; the file's bytes stay until a new file takes them. */
SDF_API unsigned int SDF_CreateFile(SGD_HANDLE hSessionHandle, unsigned char *pucFileName,
                                    unsigned int uiNameLen, unsigned int uiFileSize);
SDF_API unsigned int SDF_ReadFile(SGD_HANDLE hSessionHandle, unsigned char *pucFileName,
                                  unsigned int uiNameLen, unsigned int uiOffset,
                                  unsigned int *puiReadLength, unsigned char *pucBuffer);
SDF_API unsigned int SDF_WriteFile(SGD_HANDLE hSessionHandle, unsigned char *pucFileName,
                                   unsigned int uiNameLen, unsigned int uiOffset,
                                   unsigned int uiWriteLength, unsigned char *pucBuffer);
SDF_API unsigned int SDF_DeleteFile(SGD_HANDLE hSessionHandle, unsigned char *pucFileName,
                                    unsigned int uiNameLen);
/* *puiCount becomes the number of files; their entries are copied, in
 * directory order, only when pstEntries is not null and *puiCount was at
 * least that number. */
SDF_API unsigned int ZTCSM_GetFileStatus(SGD_HANDLE hSessionHandle, UserFileEntry *pstEntries,
                                         unsigned int *puiCount);

/* ---- Backup and restore ---------------------------------------------- */
/* A run: an init (IC-card flow: ZTCSM_BackupInit / ZTCSM_RestoreInit, the
 * run key as key components under passwords of at most 8 characters;
 * password flow: the _NoIC inits, the card keyed by the password's MD5),
 * then items in the card's protected form (management information 256
 * bytes, RSA pair 1408, SM2 pair 96, KEK 32; the management information
 * only after a key component), then the final. Algorithms SGD_SM1_ECB,
 * SGD_SSF33_ECB, and SGD_SM4_ECB on card types 50 and 53 (else
 * SDR_ALGNOTSUPPORT). Steps out of order: SDR_STEPERR; an import whose length
 * is not the item's size: SDR_LIB_INVALIDARG; an export reply of another
 * size: SDR_COMMFAIL, nothing written. An init while a run is open ends it
 * first. ZTCSM_BackupDisable turns backup off for good (not on types 50 and
 * 53: SDR_NOTSUPPORT). */
SDF_API unsigned int ZTCSM_BackupInit(SGD_HANDLE hSessionHandle, unsigned int uiAlgID);
SDF_API unsigned int ZTCSM_BackupInit_NoIC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                           unsigned char *pucPassword, unsigned int uiPwdLength);
SDF_API unsigned int ZTCSM_BackupExportKeyComponent(SGD_HANDLE hSessionHandle,
                                                    unsigned int uiNumber, char *pcPassword);
SDF_API unsigned int ZTCSM_BackupExportManagementInfo(SGD_HANDLE hSessionHandle,
                                                      unsigned char *pucData,
                                                      unsigned int *puiDataLength);
SDF_API unsigned int ZTCSM_BackupExportRSAKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned int *puiBits, unsigned char *pucData,
                                              unsigned int *puiDataLength);
SDF_API unsigned int ZTCSM_BackupExportECCKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned int *puiBits, unsigned char *pucData,
                                              unsigned int *puiDataLength);
SDF_API unsigned int ZTCSM_BackupExportKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                           unsigned char *pucData, unsigned int *puiDataLength);
SDF_API unsigned int ZTCSM_BackupFinal(SGD_HANDLE hSessionHandle);
SDF_API unsigned int ZTCSM_RestoreInit(SGD_HANDLE hSessionHandle, unsigned int uiAlgID);
SDF_API unsigned int ZTCSM_RestoreInit_NoIC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                            unsigned char *pucPassword, unsigned int uiPwdLength);
SDF_API unsigned int ZTCSM_RestoreImportKeyComponent(SGD_HANDLE hSessionHandle,
                                                     char *pcPassword);
SDF_API unsigned int ZTCSM_RestoreImportManagementInfo(SGD_HANDLE hSessionHandle,
                                                       unsigned char *pucData,
                                                       unsigned int uiDataLength);
SDF_API unsigned int ZTCSM_RestoreImportRSAKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                               unsigned int uiBits, unsigned char *pucData,
                                               unsigned int uiDataLength);
SDF_API unsigned int ZTCSM_RestoreImportECCKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                               unsigned int uiBits, unsigned char *pucData,
                                               unsigned int uiDataLength);
SDF_API unsigned int ZTCSM_RestoreImportKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                            unsigned char *pucData, unsigned int uiDataLength);
SDF_API unsigned int ZTCSM_RestoreFinal(SGD_HANDLE hSessionHandle);
SDF_API unsigned int ZTCSM_BackupDisable(SGD_HANDLE hSessionHandle);

/* The whole-card image: one password backup run packing every RSA pair, SM2
 * pair and KEK of the card (by the device's abilities; never the management
 * information) into a little-endian image: a 32-byte header {total length,
 * "ZTKACBAK", version 1, time, 0x101, 0, 0}, then one record per key {32 +
 * item size, type 4/3/1, KEK flag, index, bits or KEK status, XOR checksum,
 * 0, 0} and the card's protected item (1408, 96, 32 bytes); at most 163232
 * bytes. With pucImage null or *puiImageLength too small only the length is
 * set (SDR_OK); the whole backup run is made for that call too.
 * ZTCSM_Restore_NoIC reads an image of the total its first word names
 * (pucImage must hold it all); a total below 32 or above 163232, a bad
 * header or record layout, a record past the total, an unknown type or an
 * item of another size, or more than 100 records of a type: SDR_UNKNOWERR
 * ("Data correctness check"); a checksum mismatch: SDR_UNKNOWERR ("Data
 * integrity check"). Records imported before a failing one stay in the card;
 * a restore across modules is not rolled back. */
SDF_API unsigned int ZTCSM_Backup_NoIC(SGD_HANDLE hSessionHandle, unsigned char *pucPassword,
                                       unsigned int uiPwdLength, unsigned char *pucImage,
                                       unsigned int *puiImageLength);
SDF_API unsigned int ZTCSM_Restore_NoIC(SGD_HANDLE hSessionHandle, unsigned char *pucPassword,
                                        unsigned int uiPwdLength, unsigned char *pucImage);

/* ---- Card modules and their locks ------------------------------------- */
/* *phModule is a module handle; ZTCSM_CloseModule closes it once (null: 0,
 * a handle that is not an open module: SDR_LIB_INVALIDARG). */
SDF_API unsigned int ZTCSM_OpenModule(void **phModule, unsigned int uiIndex, unsigned int *puiType);
SDF_API unsigned int ZTCSM_CloseModule(void *hModule);
SDF_API unsigned int CreateServiceObjects(struct DeviceContext *pDevice);
SDF_API unsigned int DeleteServiceObjects(struct DeviceContext *pDevice);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The records' sizes, checked where the compiler can (C++11 and later). */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(DEVICEINFO) == 100, "DEVICEINFO layout");
static_assert(sizeof(RSArefPublicKey) == 516, "RSArefPublicKey layout");
static_assert(sizeof(RSArefPrivateKey) == 1412, "RSArefPrivateKey layout");
static_assert(sizeof(ECCrefPublicKey) == 68, "ECCrefPublicKey layout");
static_assert(sizeof(ECCrefPrivateKey) == 36, "ECCrefPrivateKey layout");
static_assert(sizeof(ECCCipher) == 236, "ECCCipher layout");
static_assert(sizeof(ECCSignature) == 64, "ECCSignature layout");
static_assert(sizeof(ECCrefCurveParam) == 196, "ECCrefCurveParam layout");
static_assert(sizeof(UserFileEntry) == 128, "UserFileEntry layout");
#endif

#endif /* ZTKDM_SDF_H */
