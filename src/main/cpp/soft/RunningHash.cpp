#include "soft/RunningHash.h"

#include <cstring>

#include "runtime/wipe.h"

namespace bp {
namespace {

// Padding and length, once; the digest is kept for later reads and the
// context wiped.
void Finish(RunningHash& h, const HashAlgorithm& a) {
    if (h.finished) return;
    a.finish(h, h.digest);
    ztkdm::SecureWipe(&h.context, sizeof h.context);
    h.finished = 1;
}

}  // namespace

bool HashCreate(HashTable& table, const HashAlgorithm& a, uint32_t* handle) {
    if (handle == nullptr) return false;
    return table.Allocate(handle, [&](RunningHash& h) {
        a.start(h);
        return true;
    });
}

bool HashDuplicate(HashTable& table, uint32_t source, uint32_t* handle) {
    if (handle == nullptr || table.Find(source) == nullptr) return false;
    return table.Allocate(
        handle,
        [&](RunningHash& h) {
            const RunningHash* from = table.Find(source);
            if (from == nullptr) return false;  // destroyed meanwhile
            h = *from;
            return true;
        },
        source);
}

bool HashData(HashTable& table, const HashAlgorithm& a, uint32_t handle, const uint8_t* data,
              uint32_t length) {
    RunningHash* h = table.Find(handle);
    if (h == nullptr || h->finished || (data == nullptr && length != 0)) return false;
    if (length != 0) a.update(*h, data, length);
    return true;
}

bool HashValue(HashTable& table, const HashAlgorithm& a, uint32_t handle, uint8_t* out,
               uint32_t* length) {
    RunningHash* h = table.Find(handle);
    if (h == nullptr || length == nullptr) return false;
    if (out == nullptr) {
        *length = a.digestSize;
        return true;
    }
    if (*length < a.digestSize) {
        *length = a.digestSize;
        return false;
    }
    Finish(*h, a);
    std::memcpy(out, h->digest, a.digestSize);
    *length = a.digestSize;
    return true;
}

}  // namespace bp
