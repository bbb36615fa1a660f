#include "soft/RunningHash.h"

#include <cstring>

#include "runtime/bytes.h"

namespace bp {
namespace {

void Reset(RunningHash& h, const HashAlgorithm& a) {
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.state, a.initialState, a.stateWords * sizeof(uint32_t));
}

void Absorb(RunningHash& h, const HashAlgorithm& a, const uint8_t* data, size_t length) {
    h.bytes += length;
    if (h.fill != 0) {
        const size_t take = length < 64u - h.fill ? length : 64u - h.fill;
        std::memcpy(h.block + h.fill, data, take);
        h.fill = static_cast<uint8_t>(h.fill + take);
        data += take;
        length -= take;
        if (h.fill < 64) return;
        a.blocks(h.state, h.block, 1);
        h.fill = 0;
    }
    if (length >= 64) {
        a.blocks(h.state, data, length / 64);
        data += length / 64 * 64;
        length %= 64;
    }
    if (length != 0) std::memcpy(h.block, data, length);
    h.fill = static_cast<uint8_t>(length);
}

// Padding and length, once; the digest is kept for later reads.
void Finish(RunningHash& h, const HashAlgorithm& a) {
    if (h.finished) return;
    const uint64_t bits = h.bytes * 8;
    uint8_t pad[72] = {0x80};
    const size_t padLength = (h.fill < 56 ? 56 : 120) - h.fill;
    uint8_t length[8];
    ztkdm::StoreBe32(length, static_cast<uint32_t>(bits >> 32));
    ztkdm::StoreBe32(length + 4, static_cast<uint32_t>(bits));
    Absorb(h, a, pad, padLength);
    Absorb(h, a, length, sizeof length);
    for (size_t i = 0; i < a.digestSize / 4; ++i) ztkdm::StoreBe32(h.digest + 4 * i, h.state[i]);
    ztkdm::SecureWipe(h.state, sizeof h.state);
    ztkdm::SecureWipe(h.block, sizeof h.block);
    h.finished = 1;
}

}  // namespace

bool HashCreate(HashTable& table, const HashAlgorithm& a, uint32_t* handle) {
    if (handle == nullptr) return false;
    return table.Allocate(handle, [&](RunningHash& h) {
        Reset(h, a);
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
    if (length != 0) Absorb(*h, a, data, length);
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
