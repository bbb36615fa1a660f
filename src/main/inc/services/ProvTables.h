// The provider tables: the function pointers through which the encryption
// layers (BPES_, BSES_, BXES_) and the hash layers (BPHS_, BSHS_) reach their
// providers. Every entry returns false on failure with the reason in the
// thread's error store; h is the provider's service handle, a key or hash
// handle is the provider's own. The field order is the slot order: the
// tables are handed out as exported pointers, so the layout is binding.
#pragma once

#include <cstdint>

namespace bp {

// The encryption provider table: 24 entries (slots 0-23). A provider may
// leave the key-agreement entries (20-23) null.
struct ESProvTable {
    bool (*Open)(int type, int index, uint32_t* h);                                   // 0
    bool (*Close)(uint32_t h);                                                        // 1
    bool (*SetKey)(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);  // 2
    bool (*AddKey)(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);  // 3
    bool (*DelKey)(uint32_t h, uint32_t index);                                       // 4
    bool (*UpdateKey)(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);  // 5
    bool (*GetKey)(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey);            // 6
    bool (*GetKeyIV)(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode, const uint8_t* iv,
                     uint32_t ivLength, uint32_t* hKey);  // 7
    bool (*GenKey)(uint32_t h, uint32_t alg, uint32_t* hKey);  // 8
    bool (*GenKeyIV)(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                     uint32_t* hKey);                                                // 9
    bool (*DuplicateKey)(uint32_t h, uint32_t hKey, uint32_t* hNew);                 // 10
    bool (*DestroyKey)(uint32_t h, uint32_t hKey);                                   // 11
    bool (*BackupKey)(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);    // 12
    bool (*BackupKeyEx)(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);  // 13
    bool (*RestoreKey)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);  // 14
    bool (*RestoreKeyIV)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                         const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);  // 15
    bool (*RestoreKeyEx)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);  // 16
    bool (*RestoreKeyExIV)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                           const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);  // 17
    // In place, whole 16-byte blocks.
    bool (*Encrypt)(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);  // 18
    bool (*Decrypt)(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length);  // 19
    // The card's key agreement with a container's key pair (container
    // handle, key-pair index) or with a supplied 104-byte key pair: the
    // agreed value out (Ex) or the agreed key in a new key object.
    bool (*KeyAgreementEx)(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                           const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                           uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                           uint8_t* out, uint32_t* outLength);  // 20
    bool (*KeyAgreement)(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                         const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                         uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                         uint32_t alg, uint32_t* hKey);  // 21
    bool (*KeyAgreementExI)(uint32_t h, bool initiator, const uint8_t* keyPair,
                            uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                            const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                            uint32_t length2, uint8_t* out, uint32_t* outLength);  // 22
    bool (*KeyAgreementI)(uint32_t h, bool initiator, const uint8_t* keyPair,
                          uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                          const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                          uint32_t length2, uint32_t alg, uint32_t* hKey);  // 23
};
static_assert(sizeof(ESProvTable) == 24 * sizeof(void (*)()), "24 slots, no padding");

// The hash provider table: 8 entries (slots 0-7).
struct HSProvTable {
    bool (*Open)(int type, int index, uint32_t* h);                        // 0
    bool (*Close)(uint32_t h);                                             // 1
    bool (*CreateHash)(uint32_t h, uint32_t algorithm, uint32_t* hHash);  // 2
    bool (*CreateHashIV)(uint32_t h, uint32_t algorithm, uint32_t mode, const uint8_t* iv,
                         uint32_t ivLength, uint32_t* hHash);                            // 3
    bool (*DuplicateHash)(uint32_t h, uint32_t hHash, uint32_t* hNew);                   // 4
    bool (*DestroyHash)(uint32_t h, uint32_t hHash);                                     // 5
    bool (*HashData)(uint32_t h, uint32_t hHash, const uint8_t* data, uint32_t length);  // 6
    // out null: the value's length only; *length holds the capacity on entry.
    bool (*GetHashValue)(uint32_t h, uint32_t hHash, uint8_t* out, uint32_t* length);  // 7
};
static_assert(sizeof(HSProvTable) == 8 * sizeof(void (*)()), "8 slots, no padding");

}  // namespace bp
