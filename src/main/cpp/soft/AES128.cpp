// The software AES-128 key store: the process's key store with tag word
// 0x02000001 under "AES128Mutex", its session keys holding their AES
// schedules, the cipher in software.
#include "soft/AES128.h"

#include "soft/AesCore.h"
#include "soft/KeyStore.h"
#include "platform/NamedLocks.h"

namespace {

constexpr uint32_t kBlock = 16;

// Both schedules are derived from key by Expand and must be made again whenever key changes.
// AES128_Encrypt uses only the first, AES128_Decrypt only the second.
struct SessionKey {
    uint32_t sourceIndex;  // the stored key it came from, 0 for none
    uint8_t key[bp::kStoreKeySize];
    aes_ctx encrypt;
    aes_ctx decrypt;
};

// Succeeds only for a 16-byte key size, the one length that aes_enc_key and aes_dec_key accept.
bool Expand(SessionKey& k) {
    return aes_enc_key(k.key, bp::kStoreKeySize, &k.encrypt) &&
           aes_dec_key(k.key, bp::kStoreKeySize, &k.decrypt);
}

bp::KeyStore<SessionKey> AES128_Store(bp::kAES128Mutex, kAes128BlobTag, Expand);

// The first four bytes of the key's encryption of a zero block.
bool CheckValue(uint32_t, const SessionKey& k, uint8_t* out) {
    uint8_t block[kBlock] = {};
    // Encrypting in place works because aes_enc_blk loads the whole input before it stores any
    // output.
    aes_enc_blk(block, block, &k.encrypt);
    std::memcpy(out, block, bp::kCheckValueSize);
    ztkdm::SecureWipe(block, sizeof block);
    return true;
}

}  // namespace

bool AES128_Init() { return AES128_Store.Init(); }
bool AES128_GenKey(uint32_t* handle) { return AES128_Store.Generate(handle); }
bool AES128_DuplicateKey(uint32_t handle, uint32_t* newHandle) {
    return AES128_Store.Duplicate(handle, newHandle);
}
bool AES128_DestroyKey(uint32_t handle) { return AES128_Store.Destroy(handle); }
bool AES128_AddKey(uint32_t index, const uint8_t* key, uint32_t length) {
    return AES128_Store.Add(index, key, length);
}
bool AES128_UpdateKey(uint32_t index, const uint8_t* key, uint32_t length) {
    return AES128_Store.Update(index, key, length);
}
bool AES128_DelKey(uint32_t index) { return AES128_Store.Delete(index); }
bool AES128_GetKey(uint32_t index, uint32_t* handle) { return AES128_Store.Get(index, handle); }
bool AES128_BackupKeyEx(uint32_t handle, uint8_t* out, uint32_t* length) {
    return AES128_Store.BackupEx(handle, out, length);
}
// Backup and Restore are both given CheckValue, so the two must go on using the same function; the
// Ex pair works without it.
bool AES128_BackupKey(uint32_t handle, uint8_t* out, uint32_t* length) {
    return AES128_Store.Backup(handle, out, length, CheckValue);
}
bool AES128_RestoreKeyEx(const uint8_t* blob, uint32_t length, uint32_t* handle) {
    return AES128_Store.RestoreEx(blob, length, handle);
}
bool AES128_RestoreKey(const uint8_t* blob, uint32_t length, uint32_t* handle) {
    // The reason for a refusal stays here: the caller sees only false, whether the check value or
    // something else failed.
    bool checkFailed = false;
    return AES128_Store.Restore(blob, length, handle, CheckValue, &checkFailed);
}

// Works in place on whole blocks. The final call adds padding, always at least one byte: 20 bytes
// become 32, and 16 also become 32. A final call with null data only reports the padded size.
bool AES128_Encrypt(uint32_t handle, bool final, uint8_t* data, uint32_t* length,
                    uint32_t capacity) {
    const SessionKey* k = AES128_Store.Find(handle);
    if (k == nullptr || length == nullptr) return false;
    const uint32_t n = *length;
    uint32_t total = n;
    if (final) {
        // Keeps the rounding below from wrapping: the largest length let through, 0xFFFFFFEF,
        // gives 0xFFFFFFF0.
        if (n > 0xFFFFFFFFu - kBlock) return false;
        total = (n / kBlock + 1) * kBlock;
        if (data == nullptr) {
            *length = total;
            return true;
        }
        // The needed size is reported along with the failure, so the caller can retry with a
        // larger buffer.
        if (capacity < total) {
            *length = total;
            return false;
        }
        uint32_t room = capacity;
        if (!PADEncode(kBlock, data, n, data, &room) || room != total) return false;
    } else {
        if (n % kBlock != 0) return false;
        // Without padding the size does not change, so *length already holds the answer to a size
        // query.
        if (data == nullptr) return true;
        if (n > capacity) return false;
    }
    // Each block is encrypted on its own with no chaining, so data may be split between calls at
    // any block boundary.
    for (uint32_t at = 0; at < total; at += kBlock) aes_enc_blk(data + at, data + at, &k->encrypt);
    *length = total;
    return true;
}

bool AES128_Decrypt(uint32_t handle, bool final, uint8_t* data, uint32_t* length) {
    const SessionKey* k = AES128_Store.Find(handle);
    if (k == nullptr || length == nullptr || *length % kBlock != 0) return false;
    const uint32_t n = *length;
    if (data == nullptr) return n == 0 && !final;
    // The data are decrypted before the padding is looked at: when PADDecode refuses, the buffer
    // has already changed while *length has not.
    for (uint32_t at = 0; at < n; at += kBlock) aes_dec_blk(data + at, data + at, &k->decrypt);
    if (!final) return true;
    uint32_t room = n;
    if (!PADDecode(kBlock, data, n, data, &room)) return false;
    *length = room;
    return true;
}
