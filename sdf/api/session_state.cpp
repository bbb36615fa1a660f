// Wiping and freeing of the per-session running states. The states grow with
// the hash and backup functions; a session closed while one is running frees
// it here.
#include <cstdlib>

#include "api/contexts.h"
#include "runtime/wipe.h"

struct HashContext {
    uint32_t algorithm;
};

struct BackupState {
    uint32_t mode;
};

namespace ztkdm {

void DestroyHashContext(HashContext* hash) {
    if (hash == nullptr) return;
    SecureWipe(hash, sizeof *hash);
    std::free(hash);
}

void DestroyBackupState(BackupState* backup) {
    if (backup == nullptr) return;
    SecureWipe(backup, sizeof *backup);
    std::free(backup);
}

}  // namespace ztkdm
