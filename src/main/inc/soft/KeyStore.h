// A key store kept in the process: 1024 session keys held by handle and
// 1024 stored keys under caller-chosen indexes (entry 0 of each reserved),
// with the key blobs of KeyBlob.h (the word the store's tag word, the index
// the source index, 16 key bytes: 24 and 29 bytes).
//
// The software AES-128 store and the host key store are this store with
// their own tag word, lock and cipher. Session is the store's session-key
// entry: it begins with `sourceIndex` and `key`; `prepare` sets up what else
// it holds (key schedules). New session entries are taken under the named
// lock; freed entries are wiped. Every operation returns false on failure
// and sets no error code.
#pragma once

#include <cstdint>
#include <cstring>

#include "soft/KeyBlob.h"
#include "soft/SlotTable.h"
#include "runtime/bytes.h"
#include "runtime/os_random.h"
#include "runtime/wipe.h"

namespace bp {

constexpr uint32_t kStoreKeySize = 16;

struct StoredKey {
    uint8_t key[kStoreKeySize];
};

template <typename Session>
class KeyStore {
public:
    using Prepare = bool (*)(Session&);

    constexpr KeyStore(const char* lockName, uint32_t tag, Prepare prepare)
        : tag_(tag), prepare_(prepare), sessions_(lockName), stored_(lockName) {}

    bool Init() { return sessions_.Init() && stored_.Init(); }

    Session* Find(uint32_t handle) { return sessions_.Find(handle); }

    // A session key of 16 bytes from the operating system's random source.
    bool Generate(uint32_t* handle) {
        uint8_t key[kStoreKeySize];
        const bool ok = ztkdm::OsRandomBytes(key, sizeof key) && NewSession(key, 0, handle);
        ztkdm::SecureWipe(key, sizeof key);
        return ok;
    }

    bool Duplicate(uint32_t handle, uint32_t* newHandle) {
        if (newHandle == nullptr || sessions_.Find(handle) == nullptr) return false;
        return sessions_.Allocate(
            newHandle,
            [&](Session& s) {
                const Session* from = sessions_.Find(handle);
                if (from == nullptr) return false;
                s = *from;
                return true;
            },
            handle);
    }

    bool Destroy(uint32_t handle) { return sessions_.Free(handle); }

    bool Add(uint32_t index, const uint8_t* key, uint32_t length) {
        if (key == nullptr || length != kStoreKeySize) return false;
        return stored_.AllocateAt(index, [&](StoredKey& k) {
            std::memcpy(k.key, key, kStoreKeySize);
            return true;
        });
    }

    bool Update(uint32_t index, const uint8_t* key, uint32_t length) {
        StoredKey* k = stored_.Find(index);
        if (k == nullptr || key == nullptr || length != kStoreKeySize) return false;
        std::memcpy(k->key, key, kStoreKeySize);
        return true;
    }

    bool Delete(uint32_t index) { return stored_.Free(index); }

    // A session key holding the stored key, with the index as its source.
    bool Get(uint32_t index, uint32_t* handle) {
        const StoredKey* k = stored_.Find(index);
        if (k == nullptr) return false;
        StoredKey copy = *k;
        const bool ok = NewSession(copy.key, index, handle);
        ztkdm::SecureWipe(&copy, sizeof copy);
        return ok;
    }

    // out null: *length = 24, true; *length below 24: *length = 24, false.
    bool BackupEx(uint32_t handle, uint8_t* out, uint32_t* length) {
        if (length == nullptr) return false;
        if (const BlobRoom room = CheckBlobRoom(kKeyBlobExSize, out, length);
            room != BlobRoom::kWrite)
            return room == BlobRoom::kQuery;
        const Session* s = sessions_.Find(handle);
        if (s == nullptr || !WriteBlobEx(*s, out)) return false;
        *length = kKeyBlobExSize;
        return true;
    }

    // As BackupEx with 29 bytes; checkValue(handle, session, out4) gives the
    // check value (the cipher is the store's).
    template <typename CheckValue>
    bool Backup(uint32_t handle, uint8_t* out, uint32_t* length, CheckValue&& checkValue) {
        if (length == nullptr) return false;
        if (const BlobRoom room = CheckBlobRoom(kKeyBlobSize, out, length);
            room != BlobRoom::kWrite)
            return room == BlobRoom::kQuery;
        const Session* s = sessions_.Find(handle);
        if (s == nullptr || !WriteBlobEx(*s, out) ||
            !SealKeyBlob(out, kKeyBlobExSize,
                         [&](uint8_t* check) { return checkValue(handle, *s, check); }))
            return false;
        *length = kKeyBlobSize;
        return true;
    }

    // A blob with a nonzero index gives the session key of that stored key.
    bool RestoreEx(const uint8_t* blob, uint32_t length, uint32_t* handle) {
        KeyBlobFields fields;
        uint8_t key[kStoreKeySize];
        if (handle == nullptr || length != kKeyBlobExSize || !ReadKeyBlobEx(blob, length, &fields) ||
            fields.word != tag_ || !fields.key.Copy(key, sizeof key))
            return false;
        const bool ok = fields.index != 0 ? Get(fields.index, handle) : NewSession(key, 0, handle);
        ztkdm::SecureWipe(key, sizeof key);
        return ok;
    }

    // The length (29) is checked first, then the sum, then the blob, then the
    // check value (four zero bytes accept any key). On failure no key is left
    // behind and *handle keeps its value; *checkFailed tells a bad sum or
    // check value from the other failures.
    template <typename CheckValue>
    bool Restore(const uint8_t* blob, uint32_t length, uint32_t* handle, CheckValue&& checkValue,
                 bool* checkFailed) {
        const BlobRestore result = RestoreKeyBlob(
            blob, length, kKeyBlobSize, kKeyBlobSize, handle,
            [&](const uint8_t* ex, uint32_t exLength, uint32_t* made) {
                return RestoreEx(ex, exLength, made);
            },
            [&](uint32_t made, uint8_t* check) {
                const Session* s = sessions_.Find(made);
                return s != nullptr && checkValue(made, *s, check);
            },
            [&](uint32_t made) { sessions_.Free(made); });
        *checkFailed = result == BlobRestore::kBadSum || result == BlobRestore::kCheckFailed ||
                       result == BlobRestore::kCheckMismatch;
        return result == BlobRestore::kRestored;
    }

private:
    bool NewSession(const uint8_t* key, uint32_t sourceIndex, uint32_t* handle) {
        if (handle == nullptr) return false;
        return sessions_.Allocate(handle, [&](Session& s) {
            s.sourceIndex = sourceIndex;
            std::memcpy(s.key, key, kStoreKeySize);
            return prepare_ == nullptr || prepare_(s);
        });
    }

    bool WriteBlobEx(const Session& s, uint8_t* out) const {
        return WriteKeyBlobEx(tag_, s.sourceIndex, s.key, kStoreKeySize, out, kKeyBlobExSize);
    }

    uint32_t tag_;
    Prepare prepare_;
    SlotTable<Session> sessions_;
    SlotTable<StoredKey> stored_;
};

}  // namespace bp
