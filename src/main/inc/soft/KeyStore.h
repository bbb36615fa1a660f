// A key store kept in the process: 1024 session keys held by handle and
// 1024 stored keys under caller-chosen indexes (entry 0 of each reserved),
// with the key blobs both software stores share:
//
//   KeyBlobEx (24 bytes): u32 LE tag word, u32 LE source index, 16 key bytes
//   KeyBlob (29 bytes):   the 24 bytes, the first 4 bytes of the key's
//                         encryption of a zero block, the byte sum of the 28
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

#include "soft/EDS.h"
#include "soft/SlotTable.h"
#include "runtime/bytes.h"
#include "runtime/os_random.h"
#include "runtime/wipe.h"

namespace bp {

constexpr uint32_t kStoreKeySize = 16;
constexpr uint32_t kKeyBlobExSize = 24;
constexpr uint32_t kKeyBlobSize = 29;
constexpr uint32_t kCheckValueSize = 4;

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
        bool result = false;
        if (!RoomFor(kKeyBlobExSize, out, length, &result)) return result;
        const Session* s = sessions_.Find(handle);
        if (s == nullptr) return false;
        WriteBlobEx(*s, out);
        *length = kKeyBlobExSize;
        return true;
    }

    // As BackupEx with 29 bytes; checkValue(handle, session, out4) gives the
    // check value (the cipher is the store's).
    template <typename CheckValue>
    bool Backup(uint32_t handle, uint8_t* out, uint32_t* length, CheckValue&& checkValue) {
        bool result = false;
        if (!RoomFor(kKeyBlobSize, out, length, &result)) return result;
        const Session* s = sessions_.Find(handle);
        if (s == nullptr) return false;
        WriteBlobEx(*s, out);
        if (!checkValue(handle, *s, out + kKeyBlobExSize)) return false;
        uint32_t capacity = kKeyBlobSize;
        if (!CRCEncode(out, kKeyBlobSize - 1, out, &capacity)) return false;
        *length = kKeyBlobSize;
        return true;
    }

    // A blob with a nonzero index gives the session key of that stored key.
    bool RestoreEx(const uint8_t* blob, uint32_t length, uint32_t* handle) {
        if (blob == nullptr || handle == nullptr || length != kKeyBlobExSize ||
            ztkdm::LoadLe32(blob) != tag_)
            return false;
        const uint32_t index = ztkdm::LoadLe32(blob + 4);
        if (index != 0) return Get(index, handle);
        return NewSession(blob + 8, 0, handle);
    }

    // The length (29) is checked first, then the sum, then the blob, then the
    // check value (four zero bytes accept any key). On failure no key is left
    // behind and *handle keeps its value; *checkFailed tells a bad sum or
    // check value from the other failures.
    template <typename CheckValue>
    bool Restore(const uint8_t* blob, uint32_t length, uint32_t* handle, CheckValue&& checkValue,
                 bool* checkFailed) {
        *checkFailed = false;
        if (blob == nullptr || handle == nullptr || length != kKeyBlobSize) return false;
        uint8_t body[kKeyBlobSize];
        uint32_t bodyLength = sizeof body;
        bool accepted = false;
        if (!CRCDecode(blob, length, body, &bodyLength)) {
            *checkFailed = true;
        } else if (uint32_t made = 0; RestoreEx(body, bodyLength - kCheckValueSize, &made)) {
            const uint8_t* check = body + kKeyBlobExSize;
            const uint8_t zero[kCheckValueSize] = {};
            uint8_t own[kCheckValueSize] = {};
            const Session* s = sessions_.Find(made);
            accepted = std::memcmp(check, zero, kCheckValueSize) == 0 ||
                       (s != nullptr && checkValue(made, *s, own) &&
                        std::memcmp(own, check, kCheckValueSize) == 0);
            if (accepted) {
                *handle = made;
            } else {
                *checkFailed = true;
                sessions_.Free(made);
            }
        }
        ztkdm::SecureWipe(body, sizeof body);
        return accepted;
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

    void WriteBlobEx(const Session& s, uint8_t* out) const {
        ztkdm::StoreLe32(out, tag_);
        ztkdm::StoreLe32(out + 4, s.sourceIndex);
        std::memcpy(out + 8, s.key, kStoreKeySize);
    }

    // The size query of both backups: true to go on writing.
    static bool RoomFor(uint32_t size, const uint8_t* out, uint32_t* length, bool* result) {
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

    uint32_t tag_;
    Prepare prepare_;
    SlotTable<Session> sessions_;
    SlotTable<StoredKey> stored_;
};

}  // namespace bp
