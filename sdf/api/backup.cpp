// The backup and restore step functions: each picks the back-end family of
// the device's card type (_15 for types 50 and 53, _1113 for the others) from
// a table and passes its arguments on; ZTCSM_BackupDisable exists only on the
// 32-bit cards.
#include "api/backup.h"

#include <iterator>

#include "api/front_dispatch.h"
#include "backends/backup_commands.h"
#include "backends/management_commands.h"
#include "context/card_generation.h"

using namespace ztkdm;

namespace {

#define ZT_BACKUP_ROW(suffix)                             \
    {ZT_NAMED(ZTCSM_BackupInit, suffix),                  \
     ZT_NAMED(ZTCSM_BackupInit_NoIC, suffix),             \
     ZT_NAMED(ZTCSM_BackupExportKeyComponent, suffix),    \
     ZT_NAMED(ZTCSM_BackupExportManagementInfo, suffix),  \
     ZT_NAMED(ZTCSM_BackupExportRSAKey, suffix),          \
     ZT_NAMED(ZTCSM_BackupExportECCKey, suffix),          \
     ZT_NAMED(ZTCSM_BackupExportKEK, suffix),             \
     ZT_NAMED(ZTCSM_BackupFinal, suffix),                 \
     ZT_NAMED(ZTCSM_RestoreInit, suffix),                 \
     ZT_NAMED(ZTCSM_RestoreInit_NoIC, suffix),            \
     ZT_NAMED(ZTCSM_RestoreImportKeyComponent, suffix),   \
     ZT_NAMED(ZTCSM_RestoreImportManagementInfo, suffix), \
     ZT_NAMED(ZTCSM_RestoreImportRSAKey, suffix),         \
     ZT_NAMED(ZTCSM_RestoreImportECCKey, suffix),         \
     ZT_NAMED(ZTCSM_RestoreImportKEK, suffix),            \
     ZT_NAMED(ZTCSM_RestoreFinal, suffix)},

// In the order of ZT_BACKUP_FAMILIES (_15, _1113).
constexpr BackupBackends kBackup[] = {ZT_BACKUP_FAMILIES(ZT_BACKUP_ROW)};
static_assert(std::size(kBackup) == 2);

#undef ZT_BACKUP_ROW

}  // namespace

const BackupBackends& ztkdm::BackupStepsOf(const SessionContext& session) {
    return kBackup[Speaks16(session) ? 0 : 1];
}

namespace {

// The back-end of the session's family, its failure logged "front->back-end".
template <typename Function, typename... Args>
uint32_t Step(const char* front, SGD_HANDLE handle, Named<Function> BackupBackends::*member,
              Args... args) {
    return TableFront(front, handle, BackupStepsOf, member, args...);
}

constexpr Named<decltype(&ZTCSM_BackupDisable_19)> kBackupDisable = {ZTCSM_BackupDisable_19,
                                                                     "ZTCSM_BackupDisable_19"};

}  // namespace

extern "C" {

SDF_API unsigned int ZTCSM_BackupInit(SGD_HANDLE hSessionHandle, unsigned int uiAlgID) {
    return Step("ZTCSM_BackupInit", hSessionHandle, &BackupBackends::backupInit, uint32_t{uiAlgID});
}

SDF_API unsigned int ZTCSM_BackupInit_NoIC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                           unsigned char* pucPassword, unsigned int uiPwdLength) {
    return Step("ZTCSM_BackupInit_NoIC", hSessionHandle, &BackupBackends::backupInitPassword,
                uint32_t{uiAlgID}, static_cast<const uint8_t*>(pucPassword), uint32_t{uiPwdLength});
}

SDF_API unsigned int ZTCSM_BackupExportKeyComponent(SGD_HANDLE hSessionHandle,
                                                    unsigned int uiNumber, char* pcPassword) {
    return Step("ZTCSM_BackupExportKeyComponent", hSessionHandle, &BackupBackends::exportComponent,
                uint32_t{uiNumber}, static_cast<const char*>(pcPassword));
}

SDF_API unsigned int ZTCSM_BackupExportManagementInfo(SGD_HANDLE hSessionHandle,
                                                      unsigned char* pucData,
                                                      unsigned int* puiDataLength) {
    return Step("ZTCSM_BackupExportManagementInfo", hSessionHandle,
                &BackupBackends::exportManagement, static_cast<uint8_t*>(pucData),
                static_cast<uint32_t*>(puiDataLength));
}

SDF_API unsigned int ZTCSM_BackupExportRSAKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned int* puiBits, unsigned char* pucData,
                                              unsigned int* puiDataLength) {
    return Step("ZTCSM_BackupExportRSAKey", hSessionHandle, &BackupBackends::exportRsa,
                uint32_t{uiKeyIndex}, static_cast<uint32_t*>(puiBits),
                static_cast<uint8_t*>(pucData), static_cast<uint32_t*>(puiDataLength));
}

SDF_API unsigned int ZTCSM_BackupExportECCKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                              unsigned int* puiBits, unsigned char* pucData,
                                              unsigned int* puiDataLength) {
    return Step("ZTCSM_BackupExportECCKey", hSessionHandle, &BackupBackends::exportEcc,
                uint32_t{uiKeyIndex}, static_cast<uint32_t*>(puiBits),
                static_cast<uint8_t*>(pucData), static_cast<uint32_t*>(puiDataLength));
}

SDF_API unsigned int ZTCSM_BackupExportKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                           unsigned char* pucData, unsigned int* puiDataLength) {
    return Step("ZTCSM_BackupExportKEK", hSessionHandle, &BackupBackends::exportKek,
                uint32_t{uiKeyIndex}, static_cast<uint8_t*>(pucData),
                static_cast<uint32_t*>(puiDataLength));
}

SDF_API unsigned int ZTCSM_BackupFinal(SGD_HANDLE hSessionHandle) {
    return Step("ZTCSM_BackupFinal", hSessionHandle, &BackupBackends::backupFinal);
}

SDF_API unsigned int ZTCSM_RestoreInit(SGD_HANDLE hSessionHandle, unsigned int uiAlgID) {
    return Step("ZTCSM_RestoreInit", hSessionHandle, &BackupBackends::restoreInit,
                uint32_t{uiAlgID});
}

SDF_API unsigned int ZTCSM_RestoreInit_NoIC(SGD_HANDLE hSessionHandle, unsigned int uiAlgID,
                                            unsigned char* pucPassword, unsigned int uiPwdLength) {
    return Step("ZTCSM_RestoreInit_NoIC", hSessionHandle, &BackupBackends::restoreInitPassword,
                uint32_t{uiAlgID}, static_cast<const uint8_t*>(pucPassword), uint32_t{uiPwdLength});
}

SDF_API unsigned int ZTCSM_RestoreImportKeyComponent(SGD_HANDLE hSessionHandle, char* pcPassword) {
    return Step("ZTCSM_RestoreImportKeyComponent", hSessionHandle, &BackupBackends::importComponent,
                static_cast<const char*>(pcPassword));
}

SDF_API unsigned int ZTCSM_RestoreImportManagementInfo(SGD_HANDLE hSessionHandle,
                                                       unsigned char* pucData,
                                                       unsigned int uiDataLength) {
    return Step("ZTCSM_RestoreImportManagementInfo", hSessionHandle,
                &BackupBackends::importManagement, static_cast<const uint8_t*>(pucData),
                uint32_t{uiDataLength});
}

SDF_API unsigned int ZTCSM_RestoreImportRSAKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                               unsigned int uiBits, unsigned char* pucData,
                                               unsigned int uiDataLength) {
    return Step("ZTCSM_RestoreImportRSAKey", hSessionHandle, &BackupBackends::importRsa,
                uint32_t{uiKeyIndex}, uint32_t{uiBits}, static_cast<const uint8_t*>(pucData),
                uint32_t{uiDataLength});
}

SDF_API unsigned int ZTCSM_RestoreImportECCKey(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                               unsigned int uiBits, unsigned char* pucData,
                                               unsigned int uiDataLength) {
    return Step("ZTCSM_RestoreImportECCKey", hSessionHandle, &BackupBackends::importEcc,
                uint32_t{uiKeyIndex}, uint32_t{uiBits}, static_cast<const uint8_t*>(pucData),
                uint32_t{uiDataLength});
}

SDF_API unsigned int ZTCSM_RestoreImportKEK(SGD_HANDLE hSessionHandle, unsigned int uiKeyIndex,
                                            unsigned char* pucData, unsigned int uiDataLength) {
    return Step("ZTCSM_RestoreImportKEK", hSessionHandle, &BackupBackends::importKek,
                uint32_t{uiKeyIndex}, static_cast<const uint8_t*>(pucData), uint32_t{uiDataLength});
}

SDF_API unsigned int ZTCSM_RestoreFinal(SGD_HANDLE hSessionHandle) {
    return Step("ZTCSM_RestoreFinal", hSessionHandle, &BackupBackends::restoreFinal);
}

SDF_API unsigned int ZTCSM_BackupDisable(SGD_HANDLE hSessionHandle) {
    static const char kName[] = "ZTCSM_BackupDisable";
    const SessionRef session = EnterFront(kName, hSessionHandle);
    if (session == nullptr) return SDR_LIB_INVALIDARG;
    if (Speaks16(*session)) return FrontFail(kName, SDR_NOTSUPPORT, "Not support");
    return CallBackend(kName, kBackupDisable, session.get());
}

}  // extern "C"
