// Random bytes from the operating system's cryptographically secure source.
#pragma once

#include <cstddef>

namespace ztkdm {

// Fills the buffer: getrandom on Linux (retried on interruption and short
// reads), BCryptGenRandom with the system-preferred generator on Windows.
// False when the source fails; the buffer is then wiped.
bool OsRandomBytes(void* out, size_t length);

}  // namespace ztkdm
