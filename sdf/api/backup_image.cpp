// The whole-card backup image: ZTCSM_Backup_NoIC runs a password backup and
// packs every RSA pair, SM2 pair and KEK the card holds into one image
// (runtime/backup_image.h); ZTCSM_Restore_NoIC checks an image and feeds its
// records to a password restore. Both open and close their own run: once
// the init has succeeded, every path ends it with the final.
#include "runtime/backup_image.h"

#include <cstring>
#include <ctime>

#include "api/backup.h"
#include "api/device.h"
#include "api/front_dispatch.h"
#include "api/keys.h"
#include "runtime/bytes.h"
#include "runtime/secure_buffer.h"
#include "runtime/wipe.h"

using namespace ztkdm;

namespace {

constexpr char kBackupName[] = "ZTCSM_Backup_NoIC";
constexpr char kRestoreName[] = "ZTCSM_Restore_NoIC";
constexpr uint32_t kRsaAbility = 0x10000, kEccAbility = 0x20000;
constexpr uint32_t kSymmetricAbilityFloor = 255;

// One step of the run: the back-end of the session's family, a failure
// logged as its front would log it ("ZTCSM_BackupFinal->ZTCSM_BackupFinal_1113").
template <typename Function, typename... Args>
uint32_t RunStep(SessionContext* session, const char* step, Named<Function> BackupBackends::*member,
                 Args... args) {
    return CallBackend(step, BackupStepsOf(*session).*member, session, args...);
}

uint32_t EndBackup(SessionContext* session) {
    return RunStep(session, "ZTCSM_BackupFinal", &BackupBackends::backupFinal);
}

uint32_t EndRestore(SessionContext* session) {
    return RunStep(session, "ZTCSM_RestoreFinal", &BackupBackends::restoreFinal);
}

// The key kinds of the image, in the order a written image holds them.
struct KeyKind {
    uint32_t type;  // key-status type and record type
    const char* exportName;
    const char* importName;
};
constexpr KeyKind kRsaKind = {kBackupRecordRsa, "ZTCSM_BackupExportRSAKey",
                              "ZTCSM_RestoreImportRSAKey"};
constexpr KeyKind kEccKind = {kBackupRecordEcc, "ZTCSM_BackupExportECCKey",
                              "ZTCSM_RestoreImportECCKey"};
constexpr KeyKind kKekKind = {kBackupRecordKek, "ZTCSM_BackupExportKEK", "ZTCSM_RestoreImportKEK"};

// The kind of a record type the image reader accepted (RSA, SM2 or KEK).
const KeyKind& KindOf(uint32_t type) {
    return type == kBackupRecordRsa ? kRsaKind : type == kBackupRecordEcc ? kEccKind : kKekKind;
}

// Exports one item of the kind into item[] (its size is checked by the back-end).
uint32_t ExportItem(SessionContext* session, const KeyKind& kind, uint32_t index, uint32_t* bits,
                    uint8_t* item, uint32_t* length) {
    switch (kind.type) {
        case kBackupRecordRsa:
            return RunStep(session, kind.exportName, &BackupBackends::exportRsa, index, bits, item,
                           length);
        case kBackupRecordEcc:
            return RunStep(session, kind.exportName, &BackupBackends::exportEcc, index, bits, item,
                           length);
        default:
            return RunStep(session, kind.exportName, &BackupBackends::exportKek, index, item,
                           length);
    }
}

// Every stored key of the kind appended to the image. A failure is logged
// as the image function's and its code returned.
uint32_t PackKind(SessionContext* session, const KeyKind& kind, BackupImageWriter& image) {
    uint32_t status[kBackupImageMaxKeys] = {};
    uint32_t rc = GetKeyStatus(session, kind.type, status, sizeof status);
    if (rc != SDR_OK) return FrontFail(kBackupName, rc, "ZTCSM_GetKeyStatus");
    const auto* statusBytes = reinterpret_cast<const uint8_t*>(status);
    uint8_t item[kBackupRsaSize];
    uint32_t rcItem = SDR_OK;
    for (uint32_t index = 1; index <= kBackupImageMaxKeys && rcItem == SDR_OK; ++index) {
        const uint32_t stored =
            kind.type == kBackupRecordKek ? statusBytes[index - 1] : status[index - 1];
        if (stored == 0) continue;
        uint32_t bits = stored, length = 0;
        rcItem = ExportItem(session, kind, index, &bits, item, &length);
        if (rcItem != SDR_OK) {
            FrontFail(kBackupName, rcItem, kind.exportName);
        } else if (!image.Append(kind.type, index, bits, item, length)) {
            // The back-ends hand out whole items only; this is a broken invariant.
            rcItem = FrontFail(kBackupName, SDR_UNKNOWERR, "Data correctness check");
        }
    }
    SecureWipe(item, sizeof item);
    return rcItem;
}

uint32_t BackupImage(SessionContext* session, const uint8_t* password, uint32_t passwordLength,
                     uint8_t* out, uint32_t* outLength) {
    DEVICEINFO info{};
    uint32_t rc = GetDeviceInfo(session, &info);
    if (rc != SDR_OK) return FrontFail(kBackupName, rc, "SDF_GetDeviceInfo");
    rc = RunStep(session, "ZTCSM_BackupInit_NoIC", &BackupBackends::backupInitPassword,
                 uint32_t{SGD_SM1_ECB}, password, passwordLength);
    if (rc != SDR_OK) return FrontFail(kBackupName, rc, "ZTCSM_BackupInit_NoIC");

    SecureBuffer work(kBackupImageWorkSize);
    if (!work.ok()) {
        EndBackup(session);
        return FrontFail(kBackupName, SDR_UNKNOWERR, "malloc error");
    }
    BackupImageWriter image(work.data(), work.size());
    const KeyKind* kinds[3] = {};
    size_t count = 0;
    if (info.AsymAlgAbility[0] & kRsaAbility) kinds[count++] = &kRsaKind;
    if (info.AsymAlgAbility[0] & kEccAbility) kinds[count++] = &kEccKind;
    if (info.SymAlgAbility > kSymmetricAbilityFloor) kinds[count++] = &kKekKind;
    for (size_t i = 0; i < count; ++i) {
        rc = PackKind(session, *kinds[i], image);
        if (rc != SDR_OK) {
            EndBackup(session);
            return rc;
        }
    }
    rc = EndBackup(session);
    if (rc != SDR_OK) return FrontFail(kBackupName, rc, "ZTCSM_BackupFinal");

    const uint32_t total = image.Finish(static_cast<uint32_t>(std::time(nullptr)));
    // Too small or no buffer: the length alone (a size query).
    if (out != nullptr && *outLength >= total) std::memcpy(out, work.data(), total);
    *outLength = total;
    ZT_FRONT_RETURN(kBackupName);
    return SDR_OK;
}

// One record imported through its kind's restore step.
uint32_t ImportRecord(SessionContext* session, const BackupRecord& r) {
    const char* step = KindOf(r.type).importName;
    switch (r.type) {
        case kBackupRecordRsa:
            return RunStep(session, step, &BackupBackends::importRsa, r.index, r.bits, r.item,
                           r.itemSize);
        case kBackupRecordEcc:
            return RunStep(session, step, &BackupBackends::importEcc, r.index, r.bits, r.item,
                           r.itemSize);
        default:
            return RunStep(session, step, &BackupBackends::importKek, r.index, r.item, r.itemSize);
    }
}

uint32_t RestoreImage(SessionContext* session, const uint8_t* password, uint32_t passwordLength,
                      const uint8_t* image) {
    uint32_t rc = RunStep(session, "ZTCSM_RestoreInit_NoIC", &BackupBackends::restoreInitPassword,
                          uint32_t{SGD_SM1_ECB}, password, passwordLength);
    if (rc != SDR_OK) return FrontFail(kRestoreName, rc, "ZTCSM_RestoreInit_NoIC");

    // The caller gives no length: the image is taken to hold the total its
    // first word names, once that total is a legal one.
    const uint32_t total = LoadLe32(image);
    const size_t available = total <= kBackupImageMaxSize ? total : 0;
    BackupImageReader reader(ByteReader(image, available));
    BackupImageStatus status = reader.Open();
    BackupRecord record{};
    if (status == BackupImageStatus::kEnd) status = reader.Next(&record);
    while (status == BackupImageStatus::kRecord) {
        rc = ImportRecord(session, record);
        if (rc != SDR_OK) {
            EndRestore(session);
            return FrontFail(kRestoreName, rc, KindOf(record.type).importName);
        }
        status = reader.Next(&record);
    }
    if (status != BackupImageStatus::kEnd) {
        EndRestore(session);
        return FrontFail(kRestoreName, SDR_UNKNOWERR,
                         status == BackupImageStatus::kIntegrity ? "Data integrity check"
                                                                 : "Data correctness check");
    }
    rc = EndRestore(session);
    if (rc != SDR_OK) return FrontFail(kRestoreName, rc, "ZTCSM_RestoreFinal");
    ZT_FRONT_RETURN(kRestoreName);
    return SDR_OK;
}

}  // namespace

extern "C" {

SDF_API unsigned int ZTCSM_Backup_NoIC(SGD_HANDLE hSessionHandle, unsigned char* pucPassword,
                                       unsigned int uiPwdLength, unsigned char* pucImage,
                                       unsigned int* puiImageLength) {
    const SessionRef session = EnterFront(kBackupName, hSessionHandle);
    if (session == nullptr) return SDR_LIB_INVALIDARG;
    if (puiImageLength == nullptr)
        return FrontFail(kBackupName, SDR_LIB_INVALIDARG, "Invalid argument");
    return BackupImage(session.get(), pucPassword, uiPwdLength, pucImage, puiImageLength);
}

SDF_API unsigned int ZTCSM_Restore_NoIC(SGD_HANDLE hSessionHandle, unsigned char* pucPassword,
                                        unsigned int uiPwdLength, unsigned char* pucImage) {
    const SessionRef session = EnterFront(kRestoreName, hSessionHandle);
    if (session == nullptr) return SDR_LIB_INVALIDARG;
    if (pucImage == nullptr) return FrontFail(kRestoreName, SDR_LIB_INVALIDARG, "Invalid argument");
    return RestoreImage(session.get(), pucPassword, uiPwdLength, pucImage);
}

}  // extern "C"
