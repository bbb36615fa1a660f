#include "AES128.h"

#include <cstring>

#include "AesCore.h"
#include "EDS.h"
#include "NamedLocks.h"
#include "SlotTable.h"
#include "runtime/bytes.h"
#include "runtime/os_random.h"
#include "runtime/wipe.h"

namespace {

constexpr uint32_t kKeySize = 16, kBlock = 16, kCheckSize = 4;

struct SessionKey {
    uint32_t sourceIndex;  // the stored key it came from, 0 for none
    uint8_t key[kKeySize];
    aes_ctx encrypt;
    aes_ctx decrypt;
};

struct StoredKey {
    uint8_t key[kKeySize];
};

bp::SlotTable<SessionKey> AES128_All(bp::kAES128Mutex);
bp::SlotTable<StoredKey> KEYCTX_All(bp::kAES128Mutex);

// A new session key holding key, with its schedules.
bool NewSessionKey(const uint8_t* key, uint32_t sourceIndex, uint32_t* handle) {
    if (handle == nullptr) return false;
    return AES128_All.Allocate(handle, [&](SessionKey& k) {
        k.sourceIndex = sourceIndex;
        std::memcpy(k.key, key, kKeySize);
        return aes_enc_key(k.key, kKeySize, &k.encrypt) && aes_dec_key(k.key, kKeySize, &k.decrypt);
    });
}

// The first four bytes of the key's encryption of a zero block.
void CheckValue(const SessionKey& k, uint8_t* out) {
    uint8_t block[kBlock] = {};
    aes_enc_blk(block, block, &k.encrypt);
    std::memcpy(out, block, kCheckSize);
    ztkdm::SecureWipe(block, sizeof block);
}

// The size query shared by both backups: true to go on writing.
bool RoomFor(uint32_t size, const uint8_t* out, uint32_t* length, bool* result) {
    if (length == nullptr) {
        *result = false;
        return false;
    }
    if (out == nullptr || *length < size) {
        *length = size;
        *result = out == nullptr;
        return false;
    }
    return true;
}

void WriteBlobEx(const SessionKey& k, uint8_t* out) {
    ztkdm::StoreLe32(out, kAes128BlobTag);
    ztkdm::StoreLe32(out + 4, k.sourceIndex);
    std::memcpy(out + 8, k.key, kKeySize);
}

}  // namespace

bool AES128_Init() { return AES128_All.Init() && KEYCTX_All.Init(); }

bool AES128_GenKey(uint32_t* handle) {
    uint8_t key[kKeySize];
    const bool ok = ztkdm::OsRandomBytes(key, sizeof key) && NewSessionKey(key, 0, handle);
    ztkdm::SecureWipe(key, sizeof key);
    return ok;
}

bool AES128_DuplicateKey(uint32_t handle, uint32_t* newHandle) {
    if (newHandle == nullptr || AES128_All.Find(handle) == nullptr) return false;
    return AES128_All.Allocate(
        newHandle,
        [&](SessionKey& k) {
            const SessionKey* from = AES128_All.Find(handle);
            if (from == nullptr) return false;
            k = *from;
            return true;
        },
        handle);
}

bool AES128_DestroyKey(uint32_t handle) { return AES128_All.Free(handle); }

bool AES128_AddKey(uint32_t index, const uint8_t* key, uint32_t length) {
    if (key == nullptr || length != kKeySize) return false;
    return KEYCTX_All.AllocateAt(index, [&](StoredKey& k) {
        std::memcpy(k.key, key, kKeySize);
        return true;
    });
}

bool AES128_UpdateKey(uint32_t index, const uint8_t* key, uint32_t length) {
    StoredKey* k = KEYCTX_All.Find(index);
    if (k == nullptr || key == nullptr || length != kKeySize) return false;
    std::memcpy(k->key, key, kKeySize);
    return true;
}

bool AES128_DelKey(uint32_t index) { return KEYCTX_All.Free(index); }

bool AES128_GetKey(uint32_t index, uint32_t* handle) {
    const StoredKey* k = KEYCTX_All.Find(index);
    if (k == nullptr) return false;
    StoredKey copy = *k;
    const bool ok = NewSessionKey(copy.key, index, handle);
    ztkdm::SecureWipe(&copy, sizeof copy);
    return ok;
}

bool AES128_BackupKeyEx(uint32_t handle, uint8_t* out, uint32_t* length) {
    bool result = false;
    if (!RoomFor(kAes128BlobExSize, out, length, &result)) return result;
    const SessionKey* k = AES128_All.Find(handle);
    if (k == nullptr) return false;
    WriteBlobEx(*k, out);
    *length = kAes128BlobExSize;
    return true;
}

bool AES128_BackupKey(uint32_t handle, uint8_t* out, uint32_t* length) {
    bool result = false;
    if (!RoomFor(kAes128BlobSize, out, length, &result)) return result;
    const SessionKey* k = AES128_All.Find(handle);
    if (k == nullptr) return false;
    WriteBlobEx(*k, out);
    CheckValue(*k, out + kAes128BlobExSize);
    uint32_t capacity = kAes128BlobSize;
    if (!CRCEncode(out, kAes128BlobSize - 1, out, &capacity)) return false;
    *length = kAes128BlobSize;
    return true;
}

bool AES128_RestoreKeyEx(const uint8_t* blob, uint32_t length, uint32_t* handle) {
    if (blob == nullptr || handle == nullptr || length != kAes128BlobExSize ||
        ztkdm::LoadLe32(blob) != kAes128BlobTag)
        return false;
    const uint32_t index = ztkdm::LoadLe32(blob + 4);
    if (index != 0) return AES128_GetKey(index, handle);
    return NewSessionKey(blob + 8, 0, handle);
}

bool AES128_RestoreKey(const uint8_t* blob, uint32_t length, uint32_t* handle) {
    if (blob == nullptr || handle == nullptr || length != kAes128BlobSize) return false;
    uint8_t body[kAes128BlobSize];
    uint32_t bodyLength = sizeof body;
    bool accepted = false;
    uint32_t made = 0;
    if (CRCDecode(blob, length, body, &bodyLength) &&
        AES128_RestoreKeyEx(body, bodyLength - kCheckSize, &made)) {
        const uint8_t* check = body + kAes128BlobExSize;
        const uint8_t zero[kCheckSize] = {};
        uint8_t own[kCheckSize];
        const SessionKey* k = AES128_All.Find(made);
        accepted =
            std::memcmp(check, zero, kCheckSize) == 0 ||
            (k != nullptr && (CheckValue(*k, own), std::memcmp(own, check, kCheckSize) == 0));
        if (accepted) {
            *handle = made;
        } else {
            AES128_DestroyKey(made);
        }
    }
    ztkdm::SecureWipe(body, sizeof body);
    return accepted;
}

bool AES128_Encrypt(uint32_t handle, bool final, uint8_t* data, uint32_t* length,
                    uint32_t capacity) {
    const SessionKey* k = AES128_All.Find(handle);
    if (k == nullptr || length == nullptr) return false;
    const uint32_t n = *length;
    uint32_t total = n;
    if (final) {
        if (n > 0xFFFFFFFFu - kBlock) return false;
        total = (n / kBlock + 1) * kBlock;
        if (data == nullptr) {
            *length = total;
            return true;
        }
        if (capacity < total) {
            *length = total;
            return false;
        }
        uint32_t room = capacity;
        if (!PADEncode(kBlock, data, n, data, &room) || room != total) return false;
    } else {
        if (n % kBlock != 0) return false;
        if (data == nullptr) return true;
        if (n > capacity) return false;
    }
    for (uint32_t at = 0; at < total; at += kBlock) aes_enc_blk(data + at, data + at, &k->encrypt);
    *length = total;
    return true;
}

bool AES128_Decrypt(uint32_t handle, bool final, uint8_t* data, uint32_t* length) {
    const SessionKey* k = AES128_All.Find(handle);
    if (k == nullptr || length == nullptr || *length % kBlock != 0) return false;
    const uint32_t n = *length;
    if (data == nullptr) return n == 0 && !final;
    for (uint32_t at = 0; at < n; at += kBlock) aes_dec_blk(data + at, data + at, &k->decrypt);
    if (!final) return true;
    uint32_t room = n;
    if (!PADDecode(kBlock, data, n, data, &room)) return false;
    *length = room;
    return true;
}
