// A transfer in pieces: chunk(done, k) for the n bytes in pieces of at most
// `most`, stopping at the first that fails; *moved (when given) counts the
// bytes of the pieces that succeeded.
#pragma once

#include <cstdint>

namespace bp {

template <typename Chunk>
bool InChunks(uint32_t n, uint32_t most, Chunk&& chunk, uint32_t* moved = nullptr) {
    uint32_t done = 0;
    bool ok = true;
    while (done < n) {
        const uint32_t k = n - done < most ? n - done : most;
        if (!chunk(done, k)) {
            ok = false;
            break;
        }
        done += k;
    }
    if (moved != nullptr) *moved = done;
    return ok;
}

}  // namespace bp
