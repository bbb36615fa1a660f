// Key routing: one row per key tag names the family's functions and, for
// the card-backed families, the node a call opens a handle on; every BP key
// function is one routine over the rows.
#include "api/BPKeys.h"

#include "api/BPHash.h"
#include "api/ESLayers.h"
#include "api/KeyRoutes.h"
#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "soft/AES128.h"

namespace {

constexpr uint32_t kLow24 = 0x00FFFFFF;

// A key family as the routing calls it: the encryption layer's functions,
// h the handle opened for the call (none for the software store).
struct KeyFamily {
    bool (*Open)(int type, int index, uint32_t* h);
    bool (*Close)(uint32_t h);
    bool (*GetKey)(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey);
    bool (*GetKeyIV)(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode, const uint8_t* iv,
                     uint32_t ivLength, uint32_t* hKey);
    bool (*GenKey)(uint32_t h, uint32_t alg, uint32_t* hKey);
    bool (*GenKeyIV)(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                     uint32_t* hKey);
    bool (*DuplicateKey)(uint32_t h, uint32_t hKey, uint32_t* hNew);
    bool (*DestroyKey)(uint32_t h, uint32_t hKey);
    bool (*BackupKey)(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
    bool (*BackupKeyEx)(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length);
    bool (*RestoreKey)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
    bool (*RestoreKeyIV)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                         const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
    bool (*RestoreKeyEx)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey);
    bool (*RestoreKeyExIV)(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,
                           const uint8_t* iv, uint32_t ivLength, uint32_t* hKey);
    bool (*Encrypt)(uint32_t h, uint32_t hKey, bool final, uint8_t* data, uint32_t* length,
                    uint32_t capacity);
    bool (*Decrypt)(uint32_t h, uint32_t hKey, bool final, uint8_t* data, uint32_t* length);
};

// The software AES-128 store seen as a family: no handle, and mode and IV
// ignored (the IV forms are the plain ones).
bool AesGetKey(uint32_t, uint32_t index, uint32_t, uint32_t* hKey) {
    return AES128_GetKey(index, hKey);
}
bool AesGetKeyIV(uint32_t, uint32_t index, uint32_t, uint32_t, const uint8_t*, uint32_t,
                 uint32_t* hKey) {
    return AES128_GetKey(index, hKey);
}
bool AesGenKey(uint32_t, uint32_t, uint32_t* hKey) { return AES128_GenKey(hKey); }
bool AesGenKeyIV(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t* hKey) {
    return AES128_GenKey(hKey);
}
bool AesDuplicateKey(uint32_t, uint32_t hKey, uint32_t* hNew) {
    return AES128_DuplicateKey(hKey, hNew);
}
bool AesDestroyKey(uint32_t, uint32_t hKey) { return AES128_DestroyKey(hKey); }
bool AesBackupKey(uint32_t, uint32_t hKey, uint8_t* out, uint32_t* length) {
    return AES128_BackupKey(hKey, out, length);
}
bool AesBackupKeyEx(uint32_t, uint32_t hKey, uint8_t* out, uint32_t* length) {
    return AES128_BackupKeyEx(hKey, out, length);
}
bool AesRestoreKey(uint32_t, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return AES128_RestoreKey(blob, length, hKey);
}
bool AesRestoreKeyIV(uint32_t, const uint8_t* blob, uint32_t length, uint32_t, const uint8_t*,
                     uint32_t, uint32_t* hKey) {
    return AES128_RestoreKey(blob, length, hKey);
}
bool AesRestoreKeyEx(uint32_t, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return AES128_RestoreKeyEx(blob, length, hKey);
}
bool AesRestoreKeyExIV(uint32_t, const uint8_t* blob, uint32_t length, uint32_t, const uint8_t*,
                       uint32_t, uint32_t* hKey) {
    return AES128_RestoreKeyEx(blob, length, hKey);
}
bool AesEncrypt(uint32_t, uint32_t hKey, bool final, uint8_t* data, uint32_t* length,
                uint32_t capacity) {
    return AES128_Encrypt(hKey, final, data, length, capacity);
}
bool AesDecrypt(uint32_t, uint32_t hKey, bool final, uint8_t* data, uint32_t* length) {
    return AES128_Decrypt(hKey, final, data, length);
}

constexpr KeyFamily kAesStore = {
    nullptr,  // no node: Open and Close are never called
    nullptr,
    AesGetKey,
    AesGetKeyIV,
    AesGenKey,
    AesGenKeyIV,
    AesDuplicateKey,
    AesDestroyKey,
    AesBackupKey,
    AesBackupKeyEx,
    AesRestoreKey,
    AesRestoreKeyIV,
    AesRestoreKeyEx,
    AesRestoreKeyExIV,
    AesEncrypt,
    AesDecrypt,
};

#define BP_KEY_FAMILY(prefix)                                                               \
    KeyFamily {                                                                             \
        prefix##Open, prefix##Close, prefix##GetKey, prefix##GetKeyIV, prefix##GenKey,      \
            prefix##GenKeyIV, prefix##DuplicateKey, prefix##DestroyKey, prefix##BackupKey,  \
            prefix##BackupKeyEx, prefix##RestoreKey, prefix##RestoreKeyIV,                  \
            prefix##RestoreKeyEx, prefix##RestoreKeyExIV, prefix##Encrypt, prefix##Decrypt  \
    }
constexpr KeyFamily kSLayer = BP_KEY_FAMILY(BSES_);
constexpr KeyFamily kPLayer = BP_KEY_FAMILY(BPES_);
constexpr KeyFamily kXLayer = BP_KEY_FAMILY(BXES_);
#undef BP_KEY_FAMILY

struct KeyRoute {
    uint8_t tag;
    const KeyFamily* family;
    int nodeType;  // the node a call opens a handle on (index 0); 0 for none
    bool readsIv;  // the family puts the IV of an IV form into the key
};
constexpr KeyRoute kRoutes[] = {
    {2, &kAesStore, 0, false},
    {3, &kSLayer, bp::kSChannelDevice, true},
    {4, &kPLayer, bp::kPChannelDevice, true},
    {6, &kXLayer, bp::kSChannelDevice, false},
};

const KeyRoute* RouteOf(uint32_t tag) {
    for (const KeyRoute& r : kRoutes)
        if (r.tag == tag) return &r;
    return nullptr;
}

// The IV an IV form passes to its family.
struct PassedIv {
    const uint8_t* iv;
    uint32_t length;
};
constexpr PassedIv kNoIv{nullptr, 0};

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

constexpr uint32_t TagOf(uint32_t value) { return value >> 24; }

// The tag of a blob: the top byte of its first word, little-endian.
constexpr uint32_t BlobTagOf(const uint8_t* blob) { return blob[3]; }

// Runs call(family, h) on the route of a tag, with a handle opened for the
// call where the family has a node; an unknown tag fails with `unknown`, a
// node that does not open with the device layer's error. The error store
// keeps the call's reason across the close.
template <class Call>
bool Route(uint32_t tag, uint32_t unknown, Call&& call) {
    const KeyRoute* r = RouteOf(tag);
    if (r == nullptr) return Refuse(unknown);
    if (r->nodeType == 0) return call(*r->family, bp::kNoHandle);
    uint32_t h = bp::kNoHandle;
    if (!r->family->Open(r->nodeType, 0, &h)) return false;
    const bool ok = call(*r->family, h);
    const uint32_t error = DAS_GetError();
    r->family->Close(h);
    DAS_SetError(error);
    return ok;
}

// A call on an existing key: routed by the handle's tag, the family given
// the low 24 bits.
template <class Call>
bool OnKey(uint32_t hKey, Call&& call) {
    return Route(TagOf(hKey), bp::kApiUnknownKeyTag,
                 [&](const KeyFamily& f, uint32_t h) { return call(f, h, hKey & kLow24); });
}

// A call that makes a key, make(family, h, &made), routed by `tag`; an IV
// form's null IV is refused where the family reads it, before the node is
// opened. The new key gets the tag in its top byte; one whose family
// handle does not fit in 24 bits would name another key once tagged, so
// it is destroyed and refused. *hKey changes only on success.
template <class Make>
bool NewKey(uint32_t tag, uint32_t unknown, uint32_t* hKey, Make&& make, PassedIv iv = kNoIv) {
    if (hKey == nullptr) return Refuse(bp::kApiBadLength);
    if (!bp::KeyIvGiven(tag, iv.iv, iv.length)) return false;
    return Route(tag, unknown, [&](const KeyFamily& f, uint32_t h) {
        uint32_t made = 0;
        if (!make(f, h, &made)) return false;
        if (made > kLow24) {
            f.DestroyKey(h, made);
            return Refuse(bp::kApiUnknownKeyTag);
        }
        *hKey = made | tag << 24;
        return true;
    });
}

// A key from a blob, routed by the tag its first word carries.
template <class Make>
bool FromBlob(const uint8_t* blob, uint32_t length, uint32_t* hKey, Make&& make,
              PassedIv iv = kNoIv) {
    constexpr uint32_t kTagBytes = 4;
    if (blob == nullptr || length < kTagBytes) return Refuse(bp::kApiBadLength);
    return NewKey(BlobTagOf(blob), bp::kApiUnknownBlobTag, hKey, make, iv);
}

// A hash handle asks for hashing unless it is 0 or 0xFFFFFFFF.
constexpr bool HashAsked(uint32_t hHash) { return hHash != 0 && hHash != 0xFFFFFFFFu; }

// Feeds plaintext to the hash: the software SHA-1 and the card hash layers
// (tags 0x81-0x85) only.
bool FeedHash(uint32_t context, uint32_t hHash, const uint8_t* data, uint32_t length) {
    const uint32_t tag = TagOf(hHash);
    if (tag < 0x81 || tag > 0x85) return Refuse(bp::kApiUnknownHashTag);
    return BP_HashData(context, hHash, data, length);
}

// The outcome of several steps that all run: true while each succeeded; the
// error store is left holding the first failure's code.
class AllSteps {
public:
    void Add(bool ok) {
        if (ok || !ok_) return;
        ok_ = false;
        error_ = DAS_GetError();
    }
    bool Result() const {
        if (!ok_) DAS_SetError(error_);
        return ok_;
    }

private:
    bool ok_ = true;
    uint32_t error_ = 0;
};

}  // namespace

bool bp::KeyIvGiven(uint32_t tag, const uint8_t* iv, uint32_t ivLength) {
    const KeyRoute* r = RouteOf(tag);
    return PointersGiven(kApiBadLength, {SizedWhereRead(r != nullptr && r->readsIv, iv, ivLength)});
}

extern "C" {

bool BP_GenKey(uint32_t, uint32_t alg, uint32_t* hKey) {
    return NewKey(TagOf(alg), bp::kApiUnknownAlgorithmTag, hKey,
                  [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
                      return f.GenKey(h, alg, made);
                  });
}

bool BP_GenKeyIV(uint32_t, uint32_t alg, uint32_t mode, const uint8_t* iv, uint32_t ivLength,
                 uint32_t* hKey) {
    return NewKey(
        TagOf(alg), bp::kApiUnknownAlgorithmTag, hKey,
        [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
            return f.GenKeyIV(h, alg, mode, iv, ivLength, made);
        },
        PassedIv{iv, ivLength});
}

bool BP_GetKey(uint32_t, uint32_t index, uint32_t alg, uint32_t* hKey) {
    return NewKey(TagOf(alg), bp::kApiUnknownAlgorithmTag, hKey,
                  [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
                      return f.GetKey(h, index, alg, made);
                  });
}

bool BP_GetKeyIV(uint32_t, uint32_t index, uint32_t alg, uint32_t mode, const uint8_t* iv,
                 uint32_t ivLength, uint32_t* hKey) {
    return NewKey(
        TagOf(alg), bp::kApiUnknownAlgorithmTag, hKey,
        [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
            return f.GetKeyIV(h, index, alg, mode, iv, ivLength, made);
        },
        PassedIv{iv, ivLength});
}

bool BP_DuplicateKey(uint32_t, uint32_t hKey, uint32_t* hNew) {
    return NewKey(TagOf(hKey), bp::kApiUnknownKeyTag, hNew,
                  [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
                      return f.DuplicateKey(h, hKey & kLow24, made);
                  });
}

bool BP_DestroyKey(uint32_t, uint32_t hKey) {
    return OnKey(hKey, [&](const KeyFamily& f, uint32_t h, uint32_t key) {
        return f.DestroyKey(h, key);
    });
}

bool BP_BackupKey(uint32_t, uint32_t hKey, uint8_t* out, uint32_t* length) {
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Needed(length)})) return false;
    return OnKey(hKey, [&](const KeyFamily& f, uint32_t h, uint32_t key) {
        return f.BackupKey(h, key, out, length);
    });
}

bool BP_BackupKeyEx(uint32_t, uint32_t hKey, uint8_t* out, uint32_t* length) {
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Needed(length)})) return false;
    return OnKey(hKey, [&](const KeyFamily& f, uint32_t h, uint32_t key) {
        return f.BackupKeyEx(h, key, out, length);
    });
}

bool BP_RestoreKey(uint32_t, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return FromBlob(blob, length, hKey, [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
        return f.RestoreKey(h, blob, length, made);
    });
}

bool BP_RestoreKeyIV(uint32_t, const uint8_t* blob, uint32_t length, uint32_t mode,
                     const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {
    return FromBlob(
        blob, length, hKey,
        [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
            return f.RestoreKeyIV(h, blob, length, mode, iv, ivLength, made);
        },
        PassedIv{iv, ivLength});
}

bool BP_RestoreKeyEx(uint32_t, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    return FromBlob(blob, length, hKey, [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
        return f.RestoreKeyEx(h, blob, length, made);
    });
}

bool BP_RestoreKeyExIV(uint32_t, const uint8_t* blob, uint32_t length, uint32_t mode,
                       const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {
    return FromBlob(
        blob, length, hKey,
        [&](const KeyFamily& f, uint32_t h, uint32_t* made) {
            return f.RestoreKeyExIV(h, blob, length, mode, iv, ivLength, made);
        },
        PassedIv{iv, ivLength});
}

bool BP_Encrypt(uint32_t context, uint32_t hKey, uint32_t hHash, bool final, uint8_t* data,
                uint32_t* length, uint32_t capacity) {
    if (length == nullptr) return Refuse(bp::kApiBadLength);
    AllSteps steps;
    if (HashAsked(hHash) && data != nullptr) steps.Add(FeedHash(context, hHash, data, *length));
    steps.Add(OnKey(hKey, [&](const KeyFamily& f, uint32_t h, uint32_t key) {
        return f.Encrypt(h, key, final, data, length, capacity);
    }));
    return steps.Result();
}

bool BP_Decrypt(uint32_t context, uint32_t hKey, uint32_t hHash, bool final, uint8_t* data,
                uint32_t* length) {
    if (length == nullptr) return Refuse(bp::kApiBadLength);
    AllSteps steps;
    steps.Add(OnKey(hKey, [&](const KeyFamily& f, uint32_t h, uint32_t key) {
        return f.Decrypt(h, key, final, data, length);
    }));
    if (HashAsked(hHash) && data != nullptr) steps.Add(FeedHash(context, hHash, data, *length));
    return steps.Result();
}

bool BP_CanCryptWith(uint32_t context, uint32_t alg) {
    uint32_t hKey = 0;
    if (!BP_GenKey(context, alg, &hKey)) return false;
    BP_DestroyKey(context, hKey);
    return true;
}

}  // extern "C"
