// The card block-encryption provider: the driver's key objects, the key
// commands 0x21-0x27 in short frames, the bulk cipher in bulk frames.
#include "services/BES.h"

#include <cstring>

#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "soft/KeyBlob.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace {

using bp::KeyObject;

// Turns key handles into card work: a handle is the id of a key object the driver keeps, and that
// object names the card slot its key is loaded into. Calls that make a key go through
// CreateKeyObject, which hands out the new id or frees the object again. Encryption and decryption
// meet in Cipher, which locks the object, reloads its slot when told to, and writes the advanced
// IV back so that the next call goes on with the chain. Backups write an object out as a blob, and
// restores build a new object from one. Refusals made here return false with their reason in the
// DAS error store.
constexpr uint32_t kKeySize = 16;
constexpr uint32_t kBlock = 16;
using bp::kBlobHeaderSize;
using bp::kBlobTrailerSize;
using bp::kCheckValueSize;

// The key commands and what of them the traces mask: the key in the
// generation's reply and in the requests that carry one.
using bp::Secrets;
constexpr bp::Command kGenerateKey{0x21, Secrets::kReply}, kLoadKey{0x22, Secrets::kRequest},
    kStoreKey{0x23, Secrets::kRequest}, kAddKey{0x24, Secrets::kRequest},
    kDeleteKey{0x25, Secrets::kNone}, kReplaceKey{0x26, Secrets::kRequest},
    kLoadStoredKey{0x27, Secrets::kNone};

// Returns false so that a check can set its error and fail in one expression.
bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// A key object on the stack, wiped when it goes.
struct SecretObject {
    KeyObject value{};
    SecretObject() = default;
    // Only the wrapper refuses copies; the KeyObject inside can still be assigned, as
    // BES_DuplicateKey does between two wrappers that each wipe their own.
    SecretObject(const SecretObject&) = delete;
    SecretObject& operator=(const SecretObject&) = delete;
    ~SecretObject() { ztkdm::SecureWipeObject(value); }
};

// Succeeds only when the driver returns exactly outLength bytes, so a short answer fails instead
// of leaving a half-filled object; calls without output expect 0 bytes back.
bool Control(uint32_t h, bp::DriverCode code, const void* in, uint32_t inLength, void* out,
             uint32_t outLength) {
    uint32_t returned = 0;
    return DAS_IO(h, static_cast<uint32_t>(code), const_cast<void*>(in), inLength, out, outLength,
                  &returned, nullptr) &&
           returned == outLength;
}

// Only the low byte of the identifier reaches the card, counted from 0: 0x04000001 gives 1 - 1 =
// 0.
uint32_t CardAlgorithm(uint32_t alg) { return (alg & 0xFF) - 1; }

// Drops the reply, so it suits commands whose answer matters only as success or failure;
// BES_GenKeyIV, which reads its reply, calls the frame itself.
bool Exchange(uint32_t h, bp::CommandFrame& frame) {
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply);
}

// Loads the object's key into a card slot: the stored key it refers to, or
// the key it holds.
bool LoadKey(uint32_t h, const KeyObject& o, uint32_t slot) {
    // A nonzero stored index wins over any key bytes in the object. The two commands order their
    // fields differently: 0x27 takes algorithm, index, slot (12 bytes), 0x22 takes slot,
    // algorithm, key (4 + 4 + 16 = 24 bytes).
    if (o.storedIndex != 0) {
        bp::CommandFrame frame(kLoadStoredKey, 0);
        frame.data().U32Be(CardAlgorithm(o.algorithm)).U32Be(o.storedIndex).U32Be(slot);
        return Exchange(h, frame);
    }
    // An agreed key's object has index 0 and key length 0, so it stops here: there are no key
    // bytes to load again.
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
    // Guards the copy in ApplyTo, which checks nothing itself: the length must fit the object's IV
    // field, and a null pointer is accepted only with length 0.
    bool Valid() const { return length <= sizeof(KeyObject::iv) && (iv != nullptr || length == 0); }
    void ApplyTo(KeyObject& o) const {
        o.mode = mode;
        o.ivLength = length;
        // Cleared first so that an IV shorter than the field is followed by zeros, not by bytes
        // left from the driver's object.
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
    // Nothing exists yet when this fails, so it returns directly; from here on each path must end
    // in __BES_HandOutKeyObject, or the object would leak.
    if (!__BES_AllocKeyObject(h, &id)) return false;
    SecretObject o;
    bool ok = __BES_GetKeyObject(h, id, &o.value);
    if (ok && modeIv != nullptr) modeIv->ApplyTo(o.value);
    // Each step runs only if those before it succeeded, so an object whose key did not load is
    // neither written back nor unlocked, but freed below.
    ok = ok && fill(o.value) && __BES_SetKeyObject(h, id, &o.value) && __BES_UnLockKeyObject(h, id);
    return __BES_HandOutKeyObject(h, id, ok, hKey);
}

// A KeyBlobEx: the word is the algorithm, the index the stored index.
bool RestoreEx(uint32_t h, const uint8_t* blob, uint32_t length, const ModeIv* modeIv,
               uint32_t* hKey) {
    bp::KeyBlobFields parts;
    if (!bp::ReadKeyBlobEx(blob, length, &parts)) return Refuse(bp::kBesBadLength);
    // A key held in the object must be whole; a stored key's bytes are not used.
    if (parts.index == 0 && parts.key.size() != kKeySize) return Refuse(bp::kBesBadLength);
    return CreateKeyObject(h, modeIv, hKey, [&](KeyObject& o) {
        o.algorithm = parts.word;
        o.storedIndex = parts.index;
        // A stored key also gets length 16, with zeros for key bytes, so a later backup of it has
        // the same size as that of a key held in the object.
        o.keyLength = kKeySize;
        std::memset(o.key, 0, sizeof o.key);
        if (parts.index == 0) parts.key.Copy(o.key, kKeySize);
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
    // The IV length matters only to a chained mode; mode 0 passes with any length, which lets keys
    // made without an IV be used.
    if (ok && o.value.mode != 0 && o.value.ivLength != bp::kBulkIvSize)
        ok = Refuse(bp::kBesBadLength);
    // Loads into the slot the lock has just answered, not the one recorded in the object.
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
            // The next IV is the last ciphertext block of this chunk. When decrypting, that block
            // is input and must be saved before the exchange overwrites it; when encrypting, it
            // exists only afterwards.
            if (op == bp::kBulkDecrypt) std::memcpy(next, chunk + n - kBlock, kBlock);
            ok = frame.Exchange(h, op, mode, slot, o.value.iv, chunk, n);
            if (op == bp::kBulkEncrypt) std::memcpy(next, chunk + n - kBlock, kBlock);
            // Carries the chain into the next chunk, and through the write-back below into the
            // next call, so data split over several calls chains like one long message.
            if (ok && mode != 0) std::memcpy(o.value.iv, next, kBlock);
        }
        ztkdm::SecureWipeObject(next);
    }
    // After a failure the object is not written back, so the driver keeps the IV from before the
    // call, even if earlier chunks of the data were already replaced.
    ok = ok && __BES_SetKeyObject(h, hKey, &o.value);
    // The unlock runs on failure too and may set an error of its own, so the first one is saved
    // and put back.
    const uint32_t error = DAS_GetError();
    const bool unlocked = __BES_UnLockKeyObject(h, hKey);
    if (!ok) DAS_SetError(error);
    return ok && unlocked;
}

// Stores, adds or replaces a key of the card's key store.
bool StoredKeyCommand(uint32_t h, bp::Command code, uint32_t index, const uint8_t* key,
                      uint32_t length) {
    // The checks cover the key only; the index goes to the card as given, followed by the key: 4 +
    // 16 = 20 bytes.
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
    // Copied whether or not the encryption worked, so callers must look at the result before using
    // `out`.
    std::memcpy(out, block, kCheckValueSize);
    ztkdm::SecureWipeObject(block);
    return ok;
}

// A KeyBlob of 13 to 29 bytes (a KeyBlobEx of 0 to 16 key bytes).
bool Restore(uint32_t h, const uint8_t* blob, uint32_t length, const ModeIv* modeIv,
             uint32_t* hKey) {
    // Checked ahead of RestoreKeyBlob, so a bad IV is refused without the blob being looked at.
    if (modeIv != nullptr && !modeIv->Valid()) return Refuse(bp::kBesBadLength);
    switch (bp::RestoreKeyBlob(
        blob, length, kBlobHeaderSize + kBlobTrailerSize, bp::kKeyBlobSize, hKey,
        [&](const uint8_t* ex, uint32_t exLength, uint32_t* made) {
            return RestoreEx(h, ex, exLength, modeIv, made);
        },
        [&](uint32_t made, uint8_t* check) { return CheckValue(h, made, check); },
        [&](uint32_t made) {
            // Undoes a restore whose check did not hold; the free must not replace the error that
            // explains why.
            const uint32_t error = DAS_GetError();
            __BES_FreeKeyObject(h, made);
            DAS_SetError(error);
        })) {
        case bp::BlobRestore::kRestored: return true;
        case bp::BlobRestore::kBadLength: return Refuse(bp::kBesBadLength);
        // A wrong sum and a wrong check value give the caller the same error.
        case bp::BlobRestore::kBadSum:
        case bp::BlobRestore::kCheckMismatch: return Refuse(bp::kBesCheckMismatch);
        case bp::BlobRestore::kNotRestored:
        case bp::BlobRestore::kCheckFailed: break;  // the reason is in the error store
    }
    return false;
}

}  // namespace

bool __BES_AllocKeyObject(uint32_t h, uint32_t* id) {
    return Control(h, bp::DriverCode::AllocKeyObject, nullptr, 0, id, sizeof *id);
}

bool __BES_FreeKeyObject(uint32_t h, uint32_t id) {
    return Control(h, bp::DriverCode::FreeKeyObject, &id, sizeof id, nullptr, 0);
}

// The last step of each creation, here and in the key agreements. It writes through hKey
// unchecked, so callers must refuse a null one before they allocate.
bool __BES_HandOutKeyObject(uint32_t h, uint32_t id, bool made, uint32_t* hKey) {
    if (!made) {
        const uint32_t error = DAS_GetError();  // the failure's, not the free's
        __BES_FreeKeyObject(h, id);
        DAS_SetError(error);
        return false;
    }
    *hKey = id;
    return true;
}

bool __BES_GetKeyObject(uint32_t h, uint32_t id, KeyObject* object) {
    return Control(h, bp::DriverCode::GetKeyObject, &id, sizeof id, object, sizeof *object);
}

bool __BES_SetKeyObject(uint32_t h, uint32_t id, const KeyObject* object) {
    // The driver takes one buffer: the 4-byte id, then the object's bytes. It holds a copy of the
    // key, hence the wipe before returning.
    uint8_t in[sizeof id + sizeof *object];
    std::memcpy(in, &id, sizeof id);
    std::memcpy(in + sizeof id, object, sizeof *object);
    const bool ok = Control(h, bp::DriverCode::SetKeyObject, in, sizeof in, nullptr, 0);
    ztkdm::SecureWipeObject(in);
    return ok;
}

bool __BES_LockKeyObject(uint32_t h, uint32_t id, uint32_t* slot, uint8_t* reload) {
    // Bytes 0 to 3 are the slot in the host's byte order, byte 4 is the reload flag; the outputs
    // stay untouched on failure.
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

bool BES_Open(int type, int index, uint32_t* h) {
    return bp::OpenServiceNode(type, index, h, bp::kBesBadLength);
}

bool BES_Close(uint32_t h) { return DAS_Close(h); }

bool BES_SetKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {
    return StoredKeyCommand(h, kStoreKey, index, key, length);
}

bool BES_AddKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {
    return StoredKeyCommand(h, kAddKey, index, key, length);
}

// Sends only the index; key objects that refer to this stored key are not changed here.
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
        // The object keeps the index as its reference to the key, so its own key bytes stay zero.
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
        // The request names the slot, so no LoadKey follows. The 16 bytes of the reply are kept in
        // the object, which is what lets the key be reloaded, duplicated and backed up later.
        bp::CommandFrame frame(kGenerateKey, kKeySize);
        frame.data().U32Be(o.slot).U32Be(CardAlgorithm(alg));
        ztkdm::ByteReader reply;
        return frame.Exchange(h, &reply) && reply.Copy(o.key, kKeySize);
    });
}

bool BES_DuplicateKey(uint32_t h, uint32_t hKey, uint32_t* hNew) {
    // No ModeIv is passed, because mode and IV come with the source's bytes: the duplicate goes on
    // from the source's current chaining value, independently of it.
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
        // Must follow the restoring of o.slot, or the key would be loaded into the source's slot.
        // Duplicating an agreed key fails here, and the new object is freed.
        return LoadKey(h, o, o.slot);
    });
}

bool BES_DestroyKey(uint32_t h, uint32_t hKey) { return __BES_FreeKeyObject(h, hKey); }

bool BES_BackupKeyEx(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return Refuse(bp::kBesBadLength);
    SecretObject o;
    if (!__BES_GetKeyObject(h, hKey, &o.value)) return false;
    if (o.value.exportable != 1) return Refuse(bp::kBesNotExportable);
    // An agreed key is only in its card slot: there is nothing to back up.
    if (o.value.storedIndex == 0 && o.value.keyLength != kKeySize)
        return Refuse(bp::kBesNotExportable);
    // The check above lets a stored key through with any length, so the length is bounded here
    // before it sizes the blob.
    if (o.value.keyLength > kKeySize) return Refuse(bp::kBesBadLength);
    const uint32_t need = kBlobHeaderSize + o.value.keyLength;
    // A null `out` only asks for the size, which BES_BackupKey relies on for its first call.
    switch (bp::CheckBlobRoom(need, out, length)) {
        case bp::BlobRoom::kQuery: return true;
        case bp::BlobRoom::kTooSmall: return Refuse(bp::kBesBufferTooSmall);
        case bp::BlobRoom::kWrite: break;
    }
    if (!bp::WriteKeyBlobEx(o.value.algorithm, o.value.storedIndex, o.value.key,
                            o.value.keyLength, out, *length))
        return Refuse(bp::kBesBadLength);
    *length = need;
    return true;
}

bool BES_BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {
    if (length == nullptr) return Refuse(bp::kBesBadLength);
    uint32_t exLength = 0;
    // The size query also runs the exportability checks, so a key that may not leave is refused
    // before any room is checked. With 16 key bytes the sealed blob comes to 29 bytes.
    if (!BES_BackupKeyEx(h, hKey, nullptr, &exLength)) return false;
    const uint32_t need = exLength + kBlobTrailerSize;
    switch (bp::CheckBlobRoom(need, out, length)) {
        case bp::BlobRoom::kQuery: return true;
        case bp::BlobRoom::kTooSmall: return Refuse(bp::kBesBufferTooSmall);
        case bp::BlobRoom::kWrite: break;
    }
    // The inner call stores its shorter length in this copy; the caller's *length gets the full
    // size only once the trailer is in place.
    uint32_t n = *length;
    if (!BES_BackupKeyEx(h, hKey, out, &n) ||
        !bp::SealKeyBlob(out, exLength, [&](uint8_t* check) { return CheckValue(h, hKey, check); }))
        return false;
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

// Takes the blob without its trailer, so neither a sum nor a check value is compared, unlike in
// BES_RestoreKey.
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

// C++ requires these designators in the order the table's type declares its members, so a new
// entry must go in at its declared place. The four KeyAgreement functions are defined in
// BESAgreement.cpp.
const bp::ESProvTable BES_Prov = {
    .Open = BES_Open,
    .Close = BES_Close,
    .SetKey = BES_SetKey,
    .AddKey = BES_AddKey,
    .DelKey = BES_DelKey,
    .UpdateKey = BES_UpdateKey,
    .GetKey = BES_GetKey,
    .GetKeyIV = BES_GetKeyIV,
    .GenKey = BES_GenKey,
    .GenKeyIV = BES_GenKeyIV,
    .DuplicateKey = BES_DuplicateKey,
    .DestroyKey = BES_DestroyKey,
    .BackupKey = BES_BackupKey,
    .BackupKeyEx = BES_BackupKeyEx,
    .RestoreKey = BES_RestoreKey,
    .RestoreKeyIV = BES_RestoreKeyIV,
    .RestoreKeyEx = BES_RestoreKeyEx,
    .RestoreKeyExIV = BES_RestoreKeyExIV,
    .Encrypt = BES_Encrypt,
    .Decrypt = BES_Decrypt,
    .KeyAgreementEx = BES_KeyAgreementEx,
    .KeyAgreement = BES_KeyAgreement,
    .KeyAgreementExI = BES_KeyAgreementExI,
    .KeyAgreementI = BES_KeyAgreementI,
};
