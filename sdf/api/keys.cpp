/*
 * Makes key handles and carries key, key-status and random-byte requests to the back-end functions
 * of the session's card generation. Most dispatching functions are one CallFront on an entry of
 * BackendsOf(session); the others check arguments or card answers around such calls. A new handle
 * starts raw and belongs to its maker until PublishKey has registered it with its session. From
 * then on the registry shares ownership, so PublishKey must be the last step of an exported call
 * that makes a key.
 */
#include "api/keys.h"

#include <cstring>

#include "api/front_dispatch.h"
#include "context/card_generation.h"

namespace ztkdm {
namespace {

const KeyBackends& BackendsOf(const SessionContext* session) {
    return session->device->generation->keys;
}

// Elements of a key-status array: bytes for KEKs and class 1, u32 for key pairs.
size_t StatusElementSize(uint32_t keyType) {
    // Sizes the copy in GetKeyStatusChecked: 100 key-pair entries take 400 bytes, while 100 KEK
    // entries take 100.
    return keyType == KEYSTATUS_ECC || keyType == KEYSTATUS_RSA ? 4 : 1;
}

// Largest believable count for a type: 100 for KEKs, 100 for key pairs, 400 for the remaining
// one-byte class. Times the element size, none of them exceeds the 400 bytes of the work array.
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
    // Passes 0, 8, 16, 24 and 32. A length of 20 fails on the remainder 4, and 40 fails on the
    // limit, which also keeps the copy below inside made->key.
    if (keyLength > kMaxSymKeyBytes || keyLength % 8 != 0)
        return FrontFail(kName, SDR_KEYTYPEERR, "key length error");
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) return FrontFail(kName, SDR_UNKNOWERR, "Alloc mem error");
    made->keyLength = keyLength;
    // memcpy must not be given a null pointer even for 0 bytes, and key may be null when the
    // length is 0.
    if (keyLength != 0) std::memcpy(made->key, key, keyLength);
    *handle = made;
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GetSymmKeyHandle(SessionContext* session, const char* function, bool check,
                          uint32_t kekIndex, KeyHandle** handle) {
    ZT_FRONT_ENTRY(function);
    // Must come before the status lookup: with the index in 1..100, kekIndex - 1 stays within
    // status[0..99].
    if (kekIndex < 1 || kekIndex > kMaxKekIndex)
        return FrontFail(function, SDR_KEYNOTEXIST, "Invalid index of KEK");
    if (check) {
        uint8_t status[kMaxKekIndex] = {};
        const uint32_t rc = GetKeyStatus(session, KEYSTATUS_KEK, status, sizeof status);
        if (rc != SDR_OK) return FrontFail(function, rc, "ZTCSM_GetKeyStatus");
        if (status[kekIndex - 1] == 0)
            return FrontFail(function, SDR_KEYNOTEXIST, "SymmKey is not exist");
    }
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) return FrontFail(function, SDR_UNKNOWERR, "calloc error");
    // No key bytes are copied, as the handle only names the KEK through keyId; its length is set
    // to the full 32 bytes.
    made->keyLength = kMaxSymKeyBytes;
    made->keyId = kekIndex;
    *handle = made;
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t DestroyKey(SessionContext* session, KeyHandle* key, const char* function) {
    ZT_FRONT_ENTRY(function);
    // A key held only in the library has nothing to delete on the card, so this succeeds without a
    // card call.
    if (key->onCard != 0) {
        const uint32_t rc = DelKey(session, key);
        if (rc != SDR_OK) return FrontFail(function, rc, "SDF_DelKey->return");
    }
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t PublishKey(const char* function, const SessionRef& session, SGD_HANDLE sessionHandle,
                    KeyHandle* key, SGD_HANDLE* out) {
    KeyRef owned = AdoptKeyHandle(key);
    if (owned == nullptr) {  // no key, or memory ran out and the key is still ours
        // The slot goes first, because DelKey still needs the handle that FreeKeyHandle gives up.
        if (key != nullptr && key->onCard != 0) DelKey(session.get(), key);
        if (key != nullptr) FreeKeyHandle(key);
        return FrontFail(function, SDR_UNKNOWERR, "calloc error");
    }
    SGD_HANDLE handle = nullptr;
    uint32_t rc = SDR_OK;
    // The session is looked up again only after the key is registered. A close before that point
    // is seen here, so the key cannot stay behind unnoticed under a closed session.
    if (!PublishHandle(HandleKind::Key, owned, sessionHandle, &handle)) {
        rc = SDR_UNKNOWERR;
    } else if (FindSession(sessionHandle) != session) {
        // The session closed meanwhile and may have missed this key.
        rc = SDR_LIB_INVALIDARG;
        // Whoever takes the key out of the registry cleans it up. If it is already gone, dropping
        // owned keeps the DelKey below from deleting the same slot a second time.
        if (TakeSessionKey(sessionHandle, handle) == nullptr) owned = nullptr;  // closed with it
    }
    if (rc == SDR_OK) {
        *out = handle;
        return SDR_OK;
    }
    // The result of DelKey is ignored so that the caller gets the reason in rc. The key object
    // itself goes when the last reference does.
    if (owned != nullptr && owned->onCard != 0) DelKey(session.get(), owned.get());
    return FrontFail(function, rc, rc == SDR_UNKNOWERR ? "calloc error" : "Invalid session handle");
}

uint32_t DelKey(SessionContext* session, KeyHandle* key) {
    return CallFront("SDF_DelKey", BackendsOf(session).delKey, session, key);
}

uint32_t PutKey(SessionContext* session, const uint8_t* key, uint32_t keyLength, KeyHandle** handle,
                uint32_t requestedSlot) {
    return CallFront("SDF_PutKey", BackendsOf(session).putKey, session, key, keyLength, handle,
                     requestedSlot);
}

uint32_t StoreKey(SessionContext* session, uint32_t kekIndex, KeyHandle* key) {
    return CallFront("SDF_StoreKey", BackendsOf(session).storeKey, session, kekIndex, key);
}

uint32_t GetKeyStatus(SessionContext* session, uint32_t keyType, void* status, size_t capacity) {
    return CallFront("ZTCSM_GetKeyStatus", BackendsOf(session).keyStatus, session, keyType, status,
                     capacity);
}

uint32_t GetKeyStatusEx(SessionContext* session, uint32_t keyType, void* status, size_t capacity,
                        uint32_t* count) {
    return CallFront("ZTCSM_GetKeyStatus_Ex", BackendsOf(session).keyStatusEx, session, keyType,
                     status, capacity, count);
}

uint32_t GetKeyStatusChecked(SessionContext* session, uint32_t keyType, void* status,
                             uint32_t* count) {
    static const char kName[] = "SDF_GetKeyStatus";
    ZT_FRONT_ENTRY(kName);
    if (keyType < 1 || keyType > 4) return FrontFail(kName, SDR_NOTSUPPORT, "Invalid key type");
    // The answer lands in a local array first, so the caller's status and count stay untouched
    // when the card call or the count check fails.
    uint8_t work[kKeyStatusBytes] = {};
    uint32_t found = 0;
    const uint32_t rc = GetKeyStatusEx(session, keyType, work, sizeof work, &found);
    if (rc != SDR_OK) return FrontFail(kName, rc, "ZTCSM_GetKeyStatus_Ex");
    // The back-end bounds the count by the work array already; a count
    // beyond the type's array is a bad card answer all the same.
    if (found > MaxStatusCount(keyType)) return FrontFail(kName, SDR_COMMFAIL, "Invalid key count");
    *count = found;
    if (status != nullptr) std::memcpy(status, work, found * StatusElementSize(keyType));
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t GenerateRandom(SessionContext* session, uint32_t length, uint8_t* out) {
    static const char kName[] = "SDF_GenerateRandom";
    ZT_FRONT_ENTRY(kName);
    const KeyBackends& b = BackendsOf(session);
    // With a chunk of 8000, a length of 20000 is fetched as 8000, 8000 and 4000 bytes.
    const uint32_t chunk = session->device->generation->randomChunk;
    uint32_t done = 0;
    // One call for a length up to a chunk (0 included), else whole chunks
    // and the remainder.
    do {
        // Comparing length - done avoids the wrap that done + chunk could have near the top of 32
        // bits; done never exceeds length, so the difference cannot go below 0.
        const uint32_t piece = length - done < chunk ? length - done : chunk;
        const uint32_t rc = b.random.call(session, piece, out + done);
        if (rc != SDR_OK) return FrontFail(kName, rc, b.random.name);
        done += piece;
    } while (done < length);
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // namespace ztkdm
