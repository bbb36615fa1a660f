// Wiping and freeing of the per-session backup state; a session closed while
// a backup runs frees it here. The running hash is freed by the hash
// functions (api/hash.cpp).
#include <cstdlib>

#include "api/hash.h"
#include "context/contexts.h"
#include "runtime/wipe.h"

namespace ztkdm {

void DestroyBackupState(BackupState* backup) {
    if (backup == nullptr) return;
    SecureWipe(backup, sizeof *backup);
    std::free(backup);
}

}  // namespace ztkdm
