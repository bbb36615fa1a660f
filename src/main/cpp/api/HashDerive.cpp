/*
 * Turns a hash value into a key by way of a key backup. A temporary key of the wanted algorithm is
 * generated and backed up, the hash value is written over the key part of that blob, and the blob
 * is restored as the new key. The steps come in as a table of functions, so the same sequence can
 * run over another set of key calls; the exported entries differ only in passing an IV or not.
 */
#include "api/HashDerive.h"

#include "api/BPHash.h"
#include "api/BPKeys.h"
#include "api/KeyRoutes.h"
#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace bp {

bool DeriveKeyWith(const DeriveKeySteps& steps, uint32_t context, uint32_t algorithm,
                   uint32_t hHash, bool withIv, uint32_t mode, const uint8_t* iv,
                   uint32_t ivLength, uint32_t* hKey) {
    // The IV where the key's family reads it, before the temporary key is made.
    if (!PointersGiven(kApiBadLength, {Needed(hKey)}) ||
        (withIv && !KeyIvGiven(algorithm >> 24, iv, ivLength)))
        return false;
    uint32_t temp = 0;
    if (!steps.genKey(context, algorithm, &temp)) return false;
    constexpr uint32_t kBlob = 64, kKeyOffset = 8;
    uint8_t blob[kBlob] = {};
    uint32_t length = kBlob;
    uint32_t made = 0;
    bool ok = steps.backupKeyEx(context, temp, blob, &length);
    if (ok) {
        // The first 8 bytes of the backup stay as they are; the hash may fill the 56 behind them.
        uint32_t capacity = kBlob - kKeyOffset;
        ok = BP_GetHashValue(context, hHash, blob + kKeyOffset, &capacity);
    }
    if (ok) {
        // length is still the backup's, so the size of the hash does not change how much is
        // restored.
        ok = withIv ? steps.restoreKeyExIV(context, blob, length, mode, iv, ivLength, &made)
                    : steps.restoreKeyEx(context, blob, length, &made);
    }
    ztkdm::SecureWipe(blob, sizeof blob);
    // Saved because destroyKey may replace the error of the step that failed. The temporary key is
    // destroyed on success too.
    const uint32_t error = DAS_GetError();
    steps.destroyKey(context, temp);
    if (!ok) {
        DAS_SetError(error);
        return false;
    }
    *hKey = made;
    return true;
}

}  // namespace bp

namespace {

constexpr bp::DeriveKeySteps kKeySteps = {BP_GenKey, BP_BackupKeyEx, BP_RestoreKeyEx,
                                          BP_RestoreKeyExIV, BP_DestroyKey};

}  // namespace

extern "C" {

bool BP_DeriveKey(uint32_t context, uint32_t algorithm, uint32_t hHash, uint32_t* hKey) {
    return bp::DeriveKeyWith(kKeySteps, context, algorithm, hHash, false, 0, nullptr, 0, hKey);
}

bool BP_DeriveKeyIV(uint32_t context, uint32_t algorithm, uint32_t hHash, uint32_t mode,
                    const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {
    return bp::DeriveKeyWith(kKeySteps, context, algorithm, hHash, true, mode, iv, ivLength,
                             hKey);
}

}  // extern "C"
