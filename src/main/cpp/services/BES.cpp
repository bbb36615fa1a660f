// The card block-encryption provider: the driver's key objects, the key
// commands 0x21-0x27 in short frames, the bulk cipher in bulk frames.
#include "services/BES.h"

#include <cstring>

#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "soft/EDS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace {

using bp::KeyObject;

constexpr uint32_t kKeySize = 16;
constexpr uint32_t kBlock = 16;
constexpr uint32_t kBlobExHeader = 8;  // algorithm word, stored-index word
constexpr uint32_t kBlobExMax = kBlobExHeader + kKeySize;
constexpr uint32_t kCheckValueSize = 4;
constexpr uint32_t kBlobMax = kBlobExMax + kCheckValueSize + 1;

enum : uint8_t {
    kGenerateKey = 0x21,
    kLoadKey = 0x22,
    kStoreKey = 0x23,
    kAddKey = 0x24,
    kDeleteKey = 0x25,
    kReplaceKey = 0x26,
    kLoadStoredKey = 0x27,
};

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// A key object on the stack, wiped when it goes.
struct SecretObject {
    KeyObject value{};
    SecretObject() = default;
    SecretObject(const SecretObject&) = delete;
    SecretObject& operator=(const SecretObject&) = delete;
    ~SecretObject() { ztkdm::SecureWipeObject(value); }
};

bool Control(uint32_t h, bp::DriverCode code, const void* in, uint32_t inLength, void* out,
             uint32_t outLength) {
    uint32_t returned = 0;
    return DAS_IO(h, static_cast<uint32_t>(code), const_cast<void*>(in), inLength, out, outLength,
                  &returned, nullptr) &&
           returned == outLength;
}

uint32_t CardAlgorithm(uint32_t alg) { return (alg & 0xFF) - 1; }

bool Exchange(uint32_t h, bp::CommandFrame& frame) {
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}

// Loads the object's key into a card slot: the stored key it refers to, or
// the key it holds.
bool LoadKey(uint32_t h, const KeyObject& o, uint32_t slot) {
    if (o.storedIndex != 0) {
        bp::CommandFrame frame(kLoadStoredKey, 0);
        frame.data().U32Be(CardAlgorithm(o.algorithm)).U32Be(o.storedIndex).U32Be(slot);
        return Exchange(h, frame);
    }
    if (o.keyLength != kKeySize) return Refuse(bp::kBesBadLength);
    bp::CommandFrame frame(kLoadKey, 0);
    frame.data().U32Be(slot).U32Be(CardAlgorithm(o.algorithm)).Bytes(o.key, kKeySize);
    return Exchange(h, frame);
}

// Mode and IV given by the caller; the IV is checked before anything is made.
struct ModeIv {
    uint32_t mode;
    const uint8_t* iv;
    uint32_t length;
    bool Valid() const { return length <= sizeof(KeyObject::iv) && (iv != nullptr || length == 0); }
    void ApplyTo(KeyObject& o) const {
        o.mode = mode;
        o.ivLength = length;
        std::memset(o.iv, 0, sizeof o.iv);
        if (length != 0) std::memcpy(o.iv, iv, length);
    }
};
constexpr ModeIv kNoIv{0, nullptr, 0};

// The creation of a key object: allocated (locked), read, filled and its
// key loaded by `fill`, written back, unlocked. A failure after the
// allocation frees the object; *hKey changes only on success.
template <class Fill>
bool CreateKeyObject(uint32_t h, const ModeIv* modeIv, uint32_t* hKey, Fill fill) {
    if (hKey == nullptr || (modeIv != nullptr && !modeIv->Valid()))
        return Refuse(bp::kBesBadLength);
    uint32_t id = 0;
    if (!__BES_AllocKeyObject(h, &id)) return false;
    SecretObject o;
    bool ok = __BES_GetKeyObject(h, id, &o.value);
    if (ok && modeIv != nullptr) modeIv->ApplyTo(o.value);
    ok = ok && fill(o.value) && __BES_SetKeyObject(h, id, &o.value) && __BES_UnLockKeyObject(h, id);
    if (!ok) {
        const uint32_t error = DAS_GetError();
        __BES_FreeKeyObject(h, id);
        DAS_SetError(error);
        return false;
    }
    *hKey = id;
    return true;
}

// The parts of a KeyBlobEx, read through the cursor; the key part is at
// most 16 bytes.
struct BlobEx {
    uint32_t algorithm = 0;
    uint32_t storedIndex = 0;
    ztkdm::ByteReader key;
};

bool ReadBlobEx(const uint8_t* blob, uint32_t length, BlobEx* out) {
    if (blob == nullptr) return false;
    ztkdm::ByteReader in(blob, length);
    return in.U32Le(&out->algorithm) && in.U32Le(&out->storedIndex) && in.size() <= kKeySize &&
           in.Bytes(in.size(), &out->key);
}

bool RestoreEx(uint32_t h, const uint8_t* blob, uint32_t length, const ModeIv* modeIv,
               uint32_t* hKey) {
    BlobEx parts;
    if (!ReadBlobEx(blob, length, &parts)) return Refuse(bp::kBesBadLength);
    // A key held in the object must be whole; a stored key's bytes are not used.
    if (parts.storedIndex == 0 && parts.key.size() != kKeySize) return Refuse(bp::kBesBadLength);
    return CreateKeyObject(h, modeIv, hKey, [&](KeyObject& o) {
        o.algorithm = parts.algorithm;
        o.storedIndex = parts.storedIndex;
        o.keyLength = kKeySize;
        std::memset(o.key, 0, sizeof o.key);
        if (parts.storedIndex == 0) parts.key.Copy(o.key, kKeySize);
        return LoadKey(h, o, o.slot);
    });
}

// The bulk cipher over the object's key under its lock.
bool Cipher(uint32_t h, uint32_t hKey, uint8_t op, uint8_t* data, uint32_t length) {
    if (length % kBlock != 0 || (data == nullptr && length != 0)) return Refuse(bp::kBesBadLength);
    uint32_t slot = 0;
    uint8_t reload = 0;
    if (!__BES_LockKeyObject(h, hKey, &slot, &reload)) return false;
    SecretObject o;
    bool ok = __BES_GetKeyObject(h, hKey, &o.value);
    if (ok && o.value.mode != 0 && o.value.ivLength != bp::kBulkIvSize)
        ok = Refuse(bp::kBesBadLength);
    if (ok && reload != 0) ok = LoadKey(h, o.value, slot);
    if (ok && length != 0) {
        bp::BulkFrame frame(length);
        // The frame's mode is 16 bits; a wider one is sent as 0xFFFF, still
        // chained.
        const uint16_t mode = static_cast<uint16_t>(o.value.mode > 0xFFFF ? 0xFFFF : o.value.mode);
        uint8_t next[bp::kBulkIvSize];
        for (uint32_t at = 0; ok && at < length; at += bp::kBulkChunkMax) {
            const uint32_t n = length - at < bp::kBulkChunkMax ? length - at : bp::kBulkChunkMax;
            uint8_t* chunk = data + at;
            if (op == bp::kBulkDecrypt) std::memcpy(next, chunk + n - kBlock, kBlock);
            ok = frame.Exchange(h, op, mode, slot, o.value.iv, chunk, n);
            if (op == bp::kBulkEncrypt) std::memcpy(next, chunk + n - kBlock, kBlock);
            if (ok && mode != 0) std::memcpy(o.value.iv, next, kBlock);
        }
        ztkdm::SecureWipeObject(next);
    }
    ok = ok && __BES_SetKeyObject(h, hKey, &o.value);
    const uint32_t error = DAS_GetError();
    const bool unlocked = __BES_UnLockKeyObject(h, hKey);
    if (!ok) DAS_SetError(error);
    return ok && unlocked;
}

// Stores, adds or replaces a key of the card's key store.
bool StoredKeyCommand(uint32_t h, uint8_t code, uint32_t index, const uint8_t* key,
                      uint32_t length) {
    if (key == nullptr || length != kKeySize) return Refuse(bp::kBesBadLength);
    bp::CommandFrame frame(code, 0);
    frame.data().U32Be(index).Bytes(key, kKeySize);
    return Exchange(h, frame);
}

// The check value of a key: the first 4 bytes of its encryption of a zero
// block (which advances a chained object's IV).
bool CheckValue(uint32_t h, uint32_t hKey, uint8_t out[kCheckValueSize]) {
    uint8_t block[kBlock] = {};
    const bool ok = BES_Encrypt(h, hKey, block, kBlock);
    std::memcpy(out, block, kCheckValueSize);
    ztkdm::SecureWipeObject(block);
    return ok;
}

bool Restore(uint32_t h, const uint8_t* blob, uint32_t length, const ModeIv* modeIv,
             uint32_t* hKey) {
    if (blob == nullptr || length > kBlobMax || length < kCheckValueSize + 1 + kBlobExHeader)
        return Refuse(bp::kBesBadLength);
    if (modeIv != nullptr && !modeIv->Valid()) return Refuse(bp::kBesBadLength);
    uint8_t plain[kBlobMax];
    uint32_t n = sizeof plain;
    bool ok = CRCDecode(blob, length, plain, &n);
    uint32_t id = 0;
    if (!ok) {
        DAS_SetError(bp::kBesCheckMismatch);
    } else {
        ok = RestoreEx(h, plain, n - kCheckValueSize, modeIv, &id);
    }
    const uint8_t* stored = plain + n - kCheckValueSize;
    static constexpr uint8_t kUnchecked[kCheckValueSize] = {};
    if (ok && std::memcmp(stored, kUnchecked, kCheckValueSize) != 0) {
        uint8_t value[kCheckValueSize];
        ok = CheckValue(h, id, value);
        if (ok && std::memcmp(value, stored, kCheckValueSize) != 0) {
            DAS_SetError(bp::kBesCheckMismatch);
            ok = false;
        }
        if (!ok) {
            const uint32_t error = DAS_GetError();
            __BES_FreeKeyObject(h, id);
            DAS_SetError(error);
        }
        ztkdm::SecureWipeObject(value);
    }
    ztkdm::SecureWipeObject(plain);
    if (ok) *hKey = id;
    return ok;
}

}  // namespace

bool __BES_AllocKeyObject(uint32_t h, uint32_t* id) {
    return Control(h, bp::DriverCode::AllocKeyObject, nullptr, 0, id, sizeof *id);
}

bool __BES_FreeKeyObject(uint32_t h, uint32_t id) {
    return Control(h, bp::DriverCode::FreeKeyObject, &id, sizeof id, nullptr, 0);
}

bool __BES_GetKeyObject(uint32_t h, uint32_t id, KeyObject* object) {
    return Control(h, bp::DriverCode::GetKeyObject, &id, sizeof id, object, sizeof *object);
}

bool __BES_SetKeyObject(uint32_t h, uint32_t id, const KeyObject* object) {
    uint8_t in[sizeof id + sizeof *object];
    std::memcpy(in, &id, sizeof id);
    std::memcpy(in + sizeof id, object, sizeof *object);
    const bool ok = Control(h, bp::DriverCode::SetKeyObject, in, sizeof in, nullptr, 0);
    ztkdm::SecureWipeObject(in);
    return ok;
}

bool __BES_LockKeyObject(uint32_t h, uint32_t id, uint32_t* slot, uint8_t* reload) {
    uint8_t out[5] = {};
    if (!Control(h, bp::DriverCode::LockKeyObject, &id, sizeof id, out, sizeof out)) return false;
    std::memcpy(slot, out, sizeof *slot);
    *reload = out[4];
    return true;
}

bool __BES_UnLockKeyObject(uint32_t h, uint32_t id) {
    return Control(h, bp::DriverCode::UnLockKeyObject, &id, sizeof id, nullptr, 0);
}

extern "C" {

bool BES_Open(int type, int index, uint32_t* h) { return DAS_Open(type, index, h); }

bool BES_Close(uint32_t h) { return DAS_Close(h); }

bool BES_SetKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {
    return StoredKeyCommand(h, kStoreKey, index, key, length);
}

bool BES_AddKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {
    return StoredKeyCommand(h, kAddKey, index, key, length);
}

bool BES_DelKey(uint32_t h, uint32_t index) {
    bp::CommandFrame frame(kDeleteKey, 0);
    frame.data().U32Be(index);
    return Exchange(h, frame);
}

bool BES_UpdateKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {
    return StoredKeyCommand(h, kReplaceKey, index, key, length);
}

bool BES_GetKey(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey) {
    return BES_GetKeyIV(h, index, alg, 0, nullptr, 0, hKey);
}

bool BES_GetKeyIV(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode, const uint8_t* iv,
                  uint32_t ivLength, uint32_t* hKey) {
    const ModeIv modeIv{mode, iv, ivLength};
    return CreateKeyObject(h, &modeIv, hKey, [&](KeyObject& o) {
        o.storedIndex = index;
        o.algorithm = alg;
        o.keyLength = kKeySize;
        std::memset(o.key, 0, sizeof o.key);
        return LoadKey(h, o, o.slot);
    });
}

bool BES_GenKey(uint32_t h, uint32_t alg, uint32_t* hKey) {
    return BES_GenKeyIV(h, alg, kNoIv.mode, kNoIv.iv, kNoIv.length, hKey);
}

bool BES_GenKeyIV(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                  uint32_t* hKey) {
    const ModeIv modeIv{mode, iv, ivLength};
    return CreateKeyObject(h, &modeIv, hKey, [&](KeyObject& o) {
        o.storedIndex = 0;
        o.algorithm = alg;
        o.keyLength = kKeySize;
        bp::CommandFrame frame(kGenerateKey, kKeySize);
        frame.data().U32Be(o.slot).U32Be(CardAlgorithm(alg));
        ztkdm::ByteReader reply;
        return frame.Exchange(h, &reply) && reply.Copy(o.key, kKeySize);
    });
}

bool BES_DuplicateKey(uint32_t h, uint32_t hKey, uint32_t* hNew) {
    return CreateKeyObject(h, nullptr, hNew, [&](KeyObject& o) {
        SecretObject source;
        if (!__BES_GetKeyObject(h, hKey, &source.value)) return false;
        // The new object keeps the driver's bytes: its two flags and its slot.
        const uint8_t exportable = o.exportable, driverFlag = o.driverFlag;
        const uint32_t slot = o.slot;
        o = source.value;
        o.exportable = exportable;
        o.driverFlag = driverFlag;
        o.slot = slot;
        return LoadKey(h, o, o.slot);
    });
}

bool BES_DestroyKey(uint32_t h, uint32_t hKey) { return __BES_FreeKeyObject(h, hKey); }

bool BES_BackupKeyEx(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return Refuse(bp::kBesBadLength);
    SecretObject o;
    if (!__BES_GetKeyObject(h, hKey, &o.value)) return false;
    if (o.value.exportable != 1) return Refuse(bp::kBesNotExportable);
    if (o.value.keyLength > kKeySize) return Refuse(bp::kBesBadLength);
    const uint32_t need = kBlobExHeader + o.value.keyLength;
    if (out == nullptr) {
        *length = need;
        return true;
    }
    if (*length < need) {
        *length = need;
        return Refuse(bp::kBesBufferTooSmall);
    }
    ztkdm::ByteWriter blob(out, need);
    blob.U32Le(o.value.algorithm).U32Le(o.value.storedIndex).Bytes(o.value.key, o.value.keyLength);
    *length = need;
    return true;
}

bool BES_BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return Refuse(bp::kBesBadLength);
    uint32_t exLength = 0;
    if (!BES_BackupKeyEx(h, hKey, nullptr, &exLength)) return false;
    const uint32_t need = exLength + kCheckValueSize + 1;
    if (out == nullptr) {
        *length = need;
        return true;
    }
    if (*length < need) {
        *length = need;
        return Refuse(bp::kBesBufferTooSmall);
    }
    uint32_t n = *length;
    if (!BES_BackupKeyEx(h, hKey, out, &n) || !CheckValue(h, hKey, out + exLength)) return false;
    uint32_t capacity = need;
    CRCEncode(out, need - 1, out, &capacity);
    *length = need;
    return true;
}

bool BES_RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return Restore(h, blob, length, nullptr, hKey);
}

bool BES_RestoreKeyIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                      const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {
    const ModeIv modeIv{mode, iv, ivLength};
    return Restore(h, blob, length, &modeIv, hKey);
}

bool BES_RestoreKeyEx(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return RestoreEx(h, blob, length, nullptr, hKey);
}

bool BES_RestoreKeyExIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                        const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {
    const ModeIv modeIv{mode, iv, ivLength};
    return RestoreEx(h, blob, length, &modeIv, hKey);
}

bool BES_Encrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length) {
    return Cipher(h, hKey, bp::kBulkEncrypt, data, length);
}

bool BES_Decrypt(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length) {
    return Cipher(h, hKey, bp::kBulkDecrypt, data, length);
}

}  // extern "C"
