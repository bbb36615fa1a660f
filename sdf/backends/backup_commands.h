// The backup and restore commands of both card families (_15: 16-bit frames,
// _1113: 32-bit frames). A run is opened by an init (IC-card flow: the run
// key travels as key components under passwords; password flow: the init
// carries the MD5 of a password), items leave or enter the card one by one in
// the card's protected form, and a final closes it. The session's
// BackupState (mode, algorithm, step, the modules that took the init) is
// kept under its stateLock: allocated zeroed by the inits, freed by the
// finals, step raised by each component. A final goes to the modules that
// took the init; an init that fails, its reply lost or cut included, sends a
// best-effort final to the modules that took it or may have.
//
// Codes: SDR_ALGNOTSUPPORT (algorithm: 0x101, 0x201, and 0x401 in _15),
// SDR_STEPERR (no run, a run of the other kind, an item before its step),
// SDR_FILESIZEERR (a component password longer than 8 characters, before the
// step test), SDR_LIB_INVALIDARG (null arguments, an import whose length is
// not the item's size, a key index above 0xFFFF or any other value wider
// than its field in the frame: nothing is sent cut), SDR_COMMFAIL (an export
// reply whose data is not the item's size: nothing written), and the request
// service's codes. A failed command leaves the state as it was (a final that
// closed some modules only keeps the others to close). Every request buffer
// that carried a password, digest or item is wiped before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/contexts.h"
#include "runtime/backup_image.h"

namespace ztkdm {

// Item sizes of the card's protected form (the key items' sizes are the
// backup image's, runtime/backup_image.h).
constexpr uint32_t kBackupManagementSize = 256;

#define ZT_BACKUP_FAMILIES(X) X(_15) X(_1113)

#define ZT_BACKUP_BACKENDS(suffix)                                                              \
    uint32_t ZTCSM_BackupInit##suffix(SessionContext* session, uint32_t algId);                 \
    uint32_t ZTCSM_BackupInit_NoIC##suffix(SessionContext* session, uint32_t algId,             \
                                           const uint8_t* password, uint32_t length);           \
    uint32_t ZTCSM_BackupExportKeyComponent##suffix(SessionContext* session, uint32_t number,   \
                                                    const char* password);                      \
    uint32_t ZTCSM_BackupExportManagementInfo##suffix(SessionContext* session, uint8_t* data,   \
                                                      uint32_t* length);                        \
    uint32_t ZTCSM_BackupExportRSAKey##suffix(SessionContext* session, uint32_t keyIndex,       \
                                              uint32_t* bits, uint8_t* data, uint32_t* length); \
    uint32_t ZTCSM_BackupExportECCKey##suffix(SessionContext* session, uint32_t keyIndex,       \
                                              uint32_t* bits, uint8_t* data, uint32_t* length); \
    uint32_t ZTCSM_BackupExportKEK##suffix(SessionContext* session, uint32_t keyIndex,          \
                                           uint8_t* data, uint32_t* length);                    \
    uint32_t ZTCSM_BackupFinal##suffix(SessionContext* session);                                \
    uint32_t ZTCSM_RestoreInit##suffix(SessionContext* session, uint32_t algId);                \
    uint32_t ZTCSM_RestoreInit_NoIC##suffix(SessionContext* session, uint32_t algId,            \
                                            const uint8_t* password, uint32_t length);          \
    uint32_t ZTCSM_RestoreImportKeyComponent##suffix(SessionContext* session,                   \
                                                     const char* password);                     \
    uint32_t ZTCSM_RestoreImportManagementInfo##suffix(SessionContext* session,                 \
                                                       const uint8_t* data, uint32_t length);   \
    uint32_t ZTCSM_RestoreImportRSAKey##suffix(SessionContext* session, uint32_t keyIndex,      \
                                               uint32_t bits, const uint8_t* data,              \
                                               uint32_t length);                                \
    uint32_t ZTCSM_RestoreImportECCKey##suffix(SessionContext* session, uint32_t keyIndex,      \
                                               uint32_t bits, const uint8_t* data,              \
                                               uint32_t length);                                \
    uint32_t ZTCSM_RestoreImportKEK##suffix(SessionContext* session, uint32_t keyIndex,         \
                                            const uint8_t* data, uint32_t length);              \
    uint32_t ZTCSM_RestoreFinal##suffix(SessionContext* session);

ZT_BACKUP_FAMILIES(ZT_BACKUP_BACKENDS)
#undef ZT_BACKUP_BACKENDS

}  // namespace ztkdm
