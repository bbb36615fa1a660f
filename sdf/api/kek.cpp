// Key-encryption keys stored in the card: made by loading the key into the
// slot of the KEK index and storing it there, removed by deleting it (until
// the KEK status shows it gone).
#include "api/front_log.h"
#include "api/keys.h"
#include "backends/key_commands.h"
#include "context/card_generation.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// The checks before any card request. Index 0 is refused as well: a KEK
// loaded there would never be stored and its slot would outlive the call.
uint32_t CheckKekArguments(const char* function, uint32_t kekIndex, uint32_t keyLength) {
    if (keyLength > kMaxSymKeyBytes || keyLength % 8 != 0) {
        ZT_FRONT_FAIL(function, SDR_FILESIZEERR, "Invalid in length of session key");
        return SDR_FILESIZEERR;
    }
    if (kekIndex < 1 || kekIndex > kMaxKekIndex) {
        ZT_FRONT_FAIL(function, SDR_KEYNOTEXIST, "Invalid index of KEK");
        return SDR_KEYNOTEXIST;
    }
    return SDR_OK;
}

// Loads the key into the slot numbered kekIndex and stores it as that KEK;
// when the store fails the loaded key is deleted again (a failed load is
// taken back by the put itself, on one module as on several).
uint32_t LoadKek(SessionContext* session, const char* function, uint32_t kekIndex,
                 const uint8_t* key, uint32_t keyLength) {
    KeyHandle* loaded = nullptr;
    uint32_t rc = PutKey(session, key, keyLength, &loaded, kekIndex);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(function, rc, "SDF_PutKey");
        return rc;
    }
    rc = StoreKey(session, kekIndex, loaded);
    if (rc != SDR_OK) {
        DelKey(session, loaded);
        FreeKeyHandle(loaded);
        ZT_FRONT_FAIL(function, rc, "SDF_StoreKey");
        return rc;
    }
    FreeKeyHandle(loaded);
    return SDR_OK;
}

}  // namespace

uint32_t GenerateKek(SessionContext* session, uint32_t kekIndex, uint32_t keyLength) {
    static const char kName[] = "ZTMF_GenerateKEK";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = CheckKekArguments(kName, kekIndex, keyLength);
    if (rc != SDR_OK) return rc;
    uint8_t key[kMaxSymKeyBytes] = {};
    rc = GenerateRandom(session, keyLength, key);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, "SDF_GenerateRandom");
    } else {
        rc = LoadKek(session, kName, kekIndex, key, keyLength);
    }
    SecureWipeObject(key);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

uint32_t InputKek(SessionContext* session, uint32_t kekIndex, const uint8_t* key,
                  uint32_t keyLength) {
    static const char kName[] = "ZTMF_InputKEK";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = CheckKekArguments(kName, kekIndex, keyLength);
    if (rc != SDR_OK) return rc;
    rc = LoadKek(session, kName, kekIndex, key, keyLength);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

uint32_t DeleteKek(SessionContext* session, uint32_t kekIndex) {
    static const char kName[] = "ZTMF_DeleteKEK";
    ZT_FRONT_ENTRY(kName);
    KeyHandle* kek = nullptr;
    uint32_t rc = GetSymmKeyHandle(session, "SDF_GetSymmKeyHandle", true, kekIndex, &kek);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, "SDF_GetSymmKeyHandle");
        return rc;
    }
    rc = DelKey(session, kek);  // sends the delete for the index
    FreeKeyHandle(kek);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, "SDF_DestroyKey");
        return rc;
    }
    // A key left loaded in the slot of the index (a load whose outcome was
    // unknown, over a stored KEK) is what that delete removed instead of the
    // KEK: the KEK status of each module says whether the KEK is gone.
    rc = ConfirmKekDeleted(session->device->generation->family, session, kekIndex);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(kName, rc, "ConfirmKekDeleted");
        return rc;
    }
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // namespace ztkdm
