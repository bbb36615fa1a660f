// The objects behind the SDF handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "context/card_traits.h"
#include "runtime/wipe.h"
#include "sdf.h"

constexpr uint32_t kMaxModules = 4;

// A pointer to an object owned elsewhere: the owner keeps the object alive
// for as long as the holder lives, and the holder never frees it.
template <typename T>
using Borrowed = T*;

// A session's running hash: made by SDF_HashInit, freed (wiped) by
// SDF_HashFinal, by any failure of the three hash functions, by a new
// SDF_HashInit or SDF_CalculateHMAC in the session and by SDF_CloseSession.
struct HashContext {
    uint32_t algId;
    void* state;       // zeroed at allocation: the card SM3 state or a software context
    size_t stateSize;  // the bytes behind state, wiped before they are freed
};

// A session's backup or restore run: mode 0 backup, 1 restore; the init's
// algorithm identifier; step 1 after the init, raised by each key component;
// the modules whose run the final must close (bit m: module m took the init).
struct BackupState {
    uint32_t mode;
    uint32_t algId;
    uint32_t step;
    uint32_t modules;
};

namespace ztkdm {
struct CardGeneration;
}

// The device behind a device handle: made with new by SDF_OpenDevice,
// closed by SDF_CloseDevice (which closes its sessions first); its modules
// and locks are closed and the context destroyed and its storage wiped once
// the last call using it has returned. Module handle i and lock i pair by
// index; after opening, index 0 is the primary module.
struct DeviceContext {
    uint32_t moduleCount;
    void* moduleHandle[kMaxModules];
    void* moduleMutex[kMaxModules];
    uint32_t timeoutMs;
    // 0, 1 or 2: from status word 0 at opening, then as ZTCSM_InitDevice
    // sets it. Read once per decision; one store, never half applied.
    std::atomic<uint32_t> workMode;
    DEVICEINFO primaryInfo;      // device information of module 0
    uint32_t deviceType;         // card type code
    char firmwareVersion[32];    // zero-terminated; all zero when unknown
    // The card generation, chosen from the type (and firmware) at opening:
    // frame family, sizes, back-ends and capabilities.
    const ztkdm::CardGeneration* generation;
    // What the card type (and firmware) does differently within it.
    ztkdm::CardTraits traits;
};

// A session on a device: made by SDF_OpenSession, closed by SDF_CloseSession
// or with its device. Calls that touch the session's state (running hash,
// backup state, access flags) hold stateLock; other calls run in parallel.
struct SessionContext {
    Borrowed<DeviceContext> device;  // kept alive by deviceRef, or by the caller without it
    HashContext* hash;
    BackupState* backup;
    uint8_t pkAccess[100];       // private-key access flag of key index i at i - 1
    std::mutex stateLock;
    // Keeps the device alive while the session is (null for contexts made
    // outside the handle registry, as the back-end tests do).
    std::shared_ptr<DeviceContext> deviceRef;
};

// A symmetric key of a session: made zeroed by SDF_ImportKey,
// SDF_GetSymmKeyHandle(_Ex), the put-key back-ends and every function that
// makes a session key; wiped and freed when its handle is destroyed, or
// with its session, once no call uses it any more.
struct KeyHandle {
    Borrowed<SessionContext> session;  // the session that owns the handle outlives it
    uint32_t keyLength;  // bytes; 32 for a stored KEK
    uint32_t keyId;      // 0: bytes in `key`; 1..100: stored KEK; else a card slot
    uint8_t key[32];     // the key bytes when keyId is 0, zero otherwise
    uint32_t onCard;     // 1: destroying the handle deletes the card slot
};

namespace ztkdm {

// Card type codes.
enum DeviceType : uint32_t {
    DEVTYPE_KV11 = 1,
    DEVTYPE_KV13 = 3,
    DEVTYPE_KV15 = 50,
    DEVTYPE_KV15_XD = 53,
    DEVTYPE_KV19_XPD = 90,
    DEVTYPE_KV19_XP = 91,
    DEVTYPE_KV19_XD = 93,
    DEVTYPE_KV22_XPD = 120,
    DEVTYPE_KV22_XP = 121,
    DEVTYPE_KV22_XD = 123,
    DEVTYPE_KV26_XPD = 160,
    DEVTYPE_KV26_XD = 163,
};

// A zeroed key handle of the session, or null when memory runs out. Every
// key handle is made here and released with FreeKeyHandle.
inline KeyHandle* NewKeyHandle(SessionContext* session) {
    auto* handle = static_cast<KeyHandle*>(std::calloc(1, sizeof(KeyHandle)));
    if (handle != nullptr) handle->session = session;
    return handle;
}

// Overwrites the handle with zeros and frees it (null is fine).
inline void FreeKeyHandle(KeyHandle* handle) {
    if (handle == nullptr) return;
    SecureWipe(handle, sizeof *handle);
    std::free(handle);
}

}  // namespace ztkdm
