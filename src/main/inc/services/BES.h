// The card block-encryption provider behind both card channels: session
// keys as the driver's key objects, loaded into card key slots with short
// frames, bulk encryption and decryption with bulk frames, stored keys in
// the card's key store, key blobs (KeyBlobEx, KeyBlob; the first word the
// object's algorithm identifier, the second its stored index).
//
// Every function takes the service handle h first and returns false on
// failure: 0x280E0001 a capacity too small (the length needed stored),
// 0x280E0002 a bad key, IV, blob or data length, 0x280E0003 a checksum or
// check value that does not match, 0x280E0004 a key that is not exportable,
// 0x28000000 | status for a refused short frame; a failed driver call or
// bulk chunk leaves the error store as the system left it. A key handle is
// the driver's object identifier. A function that makes a key object
// changes *hKey only on success. The card algorithm number sent is the low
// byte of the algorithm identifier minus 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/BPExport.h"
#include "services/ProvTables.h"

namespace bp {

// The driver's 60-byte key object, in host byte order.
struct KeyObject {
    uint8_t exportable;  // set by the driver: 1 lets the key be backed up
    uint8_t driverFlag;  // the driver's; a duplicate keeps its own
    uint8_t padding[2];
    uint32_t storedIndex;  // the stored key the object refers to; 0 for a key held here
    uint32_t algorithm;    // with its tag in the top byte
    uint32_t mode;         // 0: no IV; otherwise chained with the IV
    uint32_t ivLength;     // at most 16
    uint8_t iv[16];        // the current IV, updated after each bulk call
    uint32_t keyLength;    // 16
    uint8_t key[16];       // zero for an object that refers to a stored key
    uint32_t slot;         // set by the driver: the card key slot
};
static_assert(sizeof(KeyObject) == 60 && offsetof(KeyObject, storedIndex) == 4 &&
                  offsetof(KeyObject, iv) == 20 && offsetof(KeyObject, keyLength) == 36 &&
                  offsetof(KeyObject, key) == 40 && offsetof(KeyObject, slot) == 56,
              "the driver's layout");

}  // namespace bp

// The driver's key-object calls (control codes 0x81-0x86). Alloc gives a
// new, locked object; Lock answers the card slot and the reload flag (the
// slot no longer holds the object's key). Not exported.
bool __BES_AllocKeyObject(uint32_t h, uint32_t* id);
bool __BES_FreeKeyObject(uint32_t h, uint32_t id);
bool __BES_GetKeyObject(uint32_t h, uint32_t id, bp::KeyObject* object);
bool __BES_SetKeyObject(uint32_t h, uint32_t id, const bp::KeyObject* object);
bool __BES_LockKeyObject(uint32_t h, uint32_t id, uint32_t* slot, uint8_t* reload);
bool __BES_UnLockKeyObject(uint32_t h, uint32_t id);
// The end of making a key object: a made one becomes *hKey, any other is
// freed with the failure's error kept.
bool __BES_HandOutKeyObject(uint32_t h, uint32_t id, bool made, uint32_t* hKey);

extern "C" {

// DAS_Open and DAS_Close of the node; a null h is refused with 0x280E0002.
BP_API bool BES_Open(int type, int index, uint32_t* h);
BP_API bool BES_Close(uint32_t h);
// The card's key store: 0x23 store, 0x24 add, 0x25 delete, 0x26 replace;
// a key of 16 bytes.
BP_API bool BES_SetKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BES_AddKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
BP_API bool BES_DelKey(uint32_t h, uint32_t index);
BP_API bool BES_UpdateKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
// A key object for stored key `index` (0x27), or with a key the card
// generates (0x21). The plain forms have mode 0 and no IV; an IV is at most
// 16 bytes.
BP_API bool BES_GetKey(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey);
BP_API bool BES_GetKeyIV(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode, const uint8_t* iv,
                         uint32_t ivLength, uint32_t* hKey);
BP_API bool BES_GenKey(uint32_t h, uint32_t alg, uint32_t* hKey);
BP_API bool BES_GenKeyIV(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv,
                         uint32_t ivLength, uint32_t* hKey);
// A new object with the source's key, stored index, algorithm, mode and
// IV, in its own card slot.
BP_API bool BES_DuplicateKey(uint32_t h, uint32_t hKey, uint32_t* hNew);
BP_API bool BES_DestroyKey(uint32_t h, uint32_t hKey);
// KeyBlob (13 + key length bytes; the check value advances a chained
// object's IV) and KeyBlobEx (8 + key length). A null out reports the
// length.
BP_API bool BES_BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
BP_API bool BES_BackupKeyEx(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
// A key object from a blob. A nonzero stored index loads the stored key and
// ignores the key bytes. The plain forms keep the driver's mode and IV.
BP_API bool BES_RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
BP_API bool BES_RestoreKeyIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                             const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
BP_API bool BES_RestoreKeyEx(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
BP_API bool BES_RestoreKeyExIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                               const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
// Whole blocks in place, in bulk chunks of at most 0x40000 bytes, under the
// object's lock; the object's IV is stored back on success.
BP_API bool BES_Encrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);
BP_API bool BES_Decrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);

// The card's key agreement (0xB5-0xB8) with container handle `container`
// (1..20) and key-pair index `keyIndex` (0, 1), or (0xC5-0xC8, the I forms)
// with a supplied 104-byte key pair (bit length, x, y, bit length, d).
// `keys` holds two 68-byte public-key records (at least 136 bytes), data1 at
// most 64 bytes, data2 at most 880 bytes (788 with a supplied pair). The Ex
// forms hand out the agreed value: *outLength (at most 1020) is the length
// asked for and the capacity; a null out reports the length the card
// answered. The others put the agreed key into the card slot of a new key
// object, which holds no key of its own: it cannot be reloaded, duplicated
// or backed up. `alg` is not used.
BP_API bool BES_KeyAgreementEx(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                               const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                               uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                               uint8_t* out, uint32_t* outLength);
BP_API bool BES_KeyAgreement(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                             const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                             uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                             uint32_t alg, uint32_t* hKey);
BP_API bool BES_KeyAgreementExI(uint32_t h, bool initiator, const uint8_t* keyPair,
                                uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                                const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                                uint32_t length2, uint8_t* out, uint32_t* outLength);
BP_API bool BES_KeyAgreementI(uint32_t h, bool initiator, const uint8_t* keyPair,
                              uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                              const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                              uint32_t length2, uint32_t alg, uint32_t* hKey);

}  // extern "C"

// The provider table of both card channels (the P- and S-channel layers),
// slot by slot the functions above.
extern const bp::ESProvTable BES_Prov;
