/*
 * Fills a caller's buffer through a platform-specific Fill that loops until the whole length is
 * written, after the public function has settled the empty and null cases.
 */
#include "os_random.h"

#include "wipe.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#include <sys/types.h>
#endif

namespace ztkdm {
namespace {

#if defined(_WIN32)
bool Fill(unsigned char* p, size_t length) {
    while (length > 0) {
        // The count parameter is a 32-bit ULONG, so a longer length goes in pieces of at most
        // 0x10000000 bytes.
        const ULONG chunk = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        p += chunk;
        length -= chunk;
    }
    return true;
}
#else
bool Fill(unsigned char* p, size_t length) {
    while (length > 0) {
        const ssize_t n = ::getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // never for a nonzero request; do not spin on it
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
#endif

}  // namespace

bool OsRandomBytes(void* out, size_t length) {
    if (length == 0) return true;
    if (out == nullptr) return false;
    auto* p = static_cast<unsigned char*>(out);
    if (Fill(p, length)) return true;
    // Fill may have written some bytes before failing and does not report how many, so the whole
    // length is wiped.
    SecureWipe(p, length);
    return false;
}

}  // namespace ztkdm
