#include "api/keys.h"

#include <cstring>

#include "api/front_log.h"
#include "context/card_generation.h"

namespace ztkdm {
namespace {

const KeyBackends& BackendsOf(const SessionContext* session) {
    return session->device->generation->keys;
}

// Elements of a key-status array: bytes for KEKs and class 1, u32 for key pairs.
size_t StatusElementSize(uint32_t keyType) {
    return keyType == KEYSTATUS_ECC || keyType == KEYSTATUS_RSA ? 4 : 1;
}

uint32_t MaxStatusCount(uint32_t keyType) {
    if (keyType == KEYSTATUS_KEK) return kMaxKekIndex;
    if (StatusElementSize(keyType) == 4) return kMaxKeyPairEntries;
    return static_cast<uint32_t>(kKeyStatusBytes);
}

}  // namespace

uint32_t ImportKey(SessionContext* session, const uint8_t* key, uint32_t keyLength,
                   KeyHandle** handle) {
    static const char kName[] = "SDF_ImportKey";
    ZT_FRONT_ENTRY(kName);
    if (keyLength > kMaxSymKeyBytes || keyLength % 8 != 0) {
        ZT_FRONT_FAIL(kName, SDR_KEYTYPEERR, "key length error");
        return SDR_KEYTYPEERR;
    }
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) {
        ZT_FRONT_FAIL(kName, SDR_UNKNOWERR, "Alloc mem error");
        return SDR_UNKNOWERR;
    }
    made->keyLength = keyLength;
    if (keyLength != 0) std::memcpy(made->key, key, keyLength);
    *handle = made;
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GetSymmKeyHandle(SessionContext* session, const char* function, bool check,
                          uint32_t kekIndex, KeyHandle** handle) {
    ZT_FRONT_ENTRY(function);
    if (kekIndex < 1 || kekIndex > kMaxKekIndex) {
        ZT_FRONT_FAIL(function, SDR_KEYNOTEXIST, "Invalid index of KEK");
        return SDR_KEYNOTEXIST;
    }
    if (check) {
        uint8_t status[kMaxKekIndex] = {};
        const uint32_t rc = GetKeyStatus(session, KEYSTATUS_KEK, status, sizeof status);
        if (rc != SDR_OK) {
            ZT_FRONT_FAIL(function, rc, "ZTCSM_GetKeyStatus");
            return rc;
        }
        if (status[kekIndex - 1] == 0) {
            ZT_FRONT_FAIL(function, SDR_KEYNOTEXIST, "SymmKey is not exist");
            return SDR_KEYNOTEXIST;
        }
    }
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) {
        ZT_FRONT_FAIL(function, SDR_UNKNOWERR, "calloc error");
        return SDR_UNKNOWERR;
    }
    made->keyLength = kMaxSymKeyBytes;
    made->keyId = kekIndex;
    *handle = made;
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t DestroyKey(SessionContext* session, KeyHandle* key, const char* function) {
    ZT_FRONT_ENTRY(function);
    if (key->onCard != 0) {
        const uint32_t rc = DelKey(session, key);
        if (rc != SDR_OK) {
            ZT_FRONT_FAIL(function, rc, "SDF_DelKey->return");
            return rc;
        }
    }
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t PublishKey(const char* function, const SessionRef& session, SGD_HANDLE sessionHandle,
                    KeyHandle* key, SGD_HANDLE* out) {
    KeyRef owned = AdoptKeyHandle(key);
    if (owned == nullptr) {  // no key, or memory ran out and the key is still ours
        if (key != nullptr && key->onCard != 0) DelKey(session.get(), key);
        if (key != nullptr) FreeKeyHandle(key);
        ZT_FRONT_FAIL(function, SDR_UNKNOWERR, "calloc error");
        return SDR_UNKNOWERR;
    }
    SGD_HANDLE handle = nullptr;
    uint32_t rc = SDR_OK;
    if (!PublishHandle(HandleKind::Key, owned, sessionHandle, &handle)) {
        rc = SDR_UNKNOWERR;
    } else if (FindSession(sessionHandle) != session) {
        // The session closed meanwhile and may have missed this key.
        rc = SDR_LIB_INVALIDARG;
        if (TakeSessionKey(sessionHandle, handle) == nullptr) owned = nullptr;  // closed with it
    }
    if (rc == SDR_OK) {
        *out = handle;
        return SDR_OK;
    }
    if (owned != nullptr && owned->onCard != 0) DelKey(session.get(), owned.get());
    ZT_FRONT_FAIL(function, rc, rc == SDR_UNKNOWERR ? "calloc error" : "Invalid session handle");
    return rc;
}

uint32_t DelKey(SessionContext* session, KeyHandle* key) {
    static const char kName[] = "SDF_DelKey";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    const uint32_t rc = b.delKey.call(session, key);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, b.delKey.name);
        return rc;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t PutKey(SessionContext* session, const uint8_t* key, uint32_t keyLength, KeyHandle** handle,
                uint32_t requestedSlot) {
    static const char kName[] = "SDF_PutKey";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    const uint32_t rc = b.putKey.call(session, key, keyLength, handle, requestedSlot);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, b.putKey.name);
        return rc;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t StoreKey(SessionContext* session, uint32_t kekIndex, KeyHandle* key) {
    static const char kName[] = "SDF_StoreKey";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    const uint32_t rc = b.storeKey.call(session, kekIndex, key);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, b.storeKey.name);
        return rc;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GetKeyStatus(SessionContext* session, uint32_t keyType, void* status, size_t capacity) {
    static const char kName[] = "ZTCSM_GetKeyStatus";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    const uint32_t rc = b.keyStatus.call(session, keyType, status, capacity);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, b.keyStatus.name);
        return rc;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GetKeyStatusEx(SessionContext* session, uint32_t keyType, void* status, size_t capacity,
                        uint32_t* count) {
    static const char kName[] = "ZTCSM_GetKeyStatus_Ex";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    const uint32_t rc = b.keyStatusEx.call(session, keyType, status, capacity, count);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, b.keyStatusEx.name);
        return rc;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GetKeyStatusChecked(SessionContext* session, uint32_t keyType, void* status,
                             uint32_t* count) {
    static const char kName[] = "SDF_GetKeyStatus";
    ZT_FRONT_ENTRY(kName);
    if (keyType < 1 || keyType > 4) {
        ZT_FRONT_FAIL(kName, SDR_NOTSUPPORT, "Invalid key type");
        return SDR_NOTSUPPORT;
    }
    uint8_t work[kKeyStatusBytes] = {};
    uint32_t found = 0;
    const uint32_t rc = GetKeyStatusEx(session, keyType, work, sizeof work, &found);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, "ZTCSM_GetKeyStatus_Ex");
        return rc;
    }
    // The back-end bounds the count by the work array already; a count
    // beyond the type's array is a bad card answer all the same.
    if (found > MaxStatusCount(keyType)) {
        ZT_FRONT_FAIL(kName, SDR_COMMFAIL, "Invalid key count");
        return SDR_COMMFAIL;
    }
    *count = found;
    if (status != nullptr) std::memcpy(status, work, found * StatusElementSize(keyType));
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GenerateRandom(SessionContext* session, uint32_t length, uint8_t* out) {
    static const char kName[] = "SDF_GenerateRandom";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    const uint32_t chunk = session->device->generation->randomChunk;
    uint32_t done = 0;
    // One call for a length up to a chunk (0 included), else whole chunks
    // and the remainder.
    do {
        const uint32_t piece = length - done < chunk ? length - done : chunk;
        const uint32_t rc = b.random.call(session, piece, out + done);
        if (rc != SDR_OK) {
            ZT_FRONT_FAIL(kName, rc, b.random.name);
            return rc;
        }
        done += piece;
    } while (done < length);
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // namespace ztkdm
