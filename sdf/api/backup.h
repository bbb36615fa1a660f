// The backup and restore steps of a session's card family, for the fronts
// and for the whole-card image functions that drive a run themselves.
#pragma once

#include "backends/backup_commands.h"
#include "context/card_generation.h"

namespace ztkdm {

struct BackupBackends {
    Named<decltype(&ZTCSM_BackupInit_15)> backupInit;
    Named<decltype(&ZTCSM_BackupInit_NoIC_15)> backupInitPassword;
    Named<decltype(&ZTCSM_BackupExportKeyComponent_15)> exportComponent;
    Named<decltype(&ZTCSM_BackupExportManagementInfo_15)> exportManagement;
    Named<decltype(&ZTCSM_BackupExportRSAKey_15)> exportRsa;
    Named<decltype(&ZTCSM_BackupExportECCKey_15)> exportEcc;
    Named<decltype(&ZTCSM_BackupExportKEK_15)> exportKek;
    Named<decltype(&ZTCSM_BackupFinal_15)> backupFinal;
    Named<decltype(&ZTCSM_RestoreInit_15)> restoreInit;
    Named<decltype(&ZTCSM_RestoreInit_NoIC_15)> restoreInitPassword;
    Named<decltype(&ZTCSM_RestoreImportKeyComponent_15)> importComponent;
    Named<decltype(&ZTCSM_RestoreImportManagementInfo_15)> importManagement;
    Named<decltype(&ZTCSM_RestoreImportRSAKey_15)> importRsa;
    Named<decltype(&ZTCSM_RestoreImportECCKey_15)> importEcc;
    Named<decltype(&ZTCSM_RestoreImportKEK_15)> importKek;
    Named<decltype(&ZTCSM_RestoreFinal_15)> restoreFinal;
};

// The _15 row for card types 50 and 53, the _1113 row for the others.
const BackupBackends& BackupStepsOf(const SessionContext& session);

}  // namespace ztkdm
