// The software SHA-1 (FIPS 180-4) and SM3 (GB/T 32905) tables, over the
// block kernels of the shared cryptography. Each unit is one descriptor and
// one table; the operations are the shared running-hash ones.
#include "soft/SoftHashes.h"

#include "platform/NamedLocks.h"
#include "soft/RunningHash.h"
#include "crypto/hash_blocks.h"

namespace {

constexpr uint32_t kSha1Initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr uint32_t kSm3Initial[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                     0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

void Sha1Blocks(uint32_t* state, const uint8_t* data, size_t count) {
    ztkdm::hash::Sha1Blocks(state, data, count);
}
void Sm3Blocks(uint32_t* state, const uint8_t* data, size_t count) {
    ztkdm::hash::Sm3Blocks(state, data, count);
}

constexpr bp::HashAlgorithm kSha1 = {kSha1Initial, 5, 20, Sha1Blocks};
constexpr bp::HashAlgorithm kSm3 = {kSm3Initial, 8, 32, Sm3Blocks};

bp::HashTable SHA1_All(bp::kSHA1Mutex);
bp::HashTable SM3_All(bp::kSM3Mutex);

}  // namespace

#define ZT_SOFT_HASH(prefix, init, table, algorithm)                                               \
    bool init() { return table.Init(); }                                                           \
    bool prefix##CreateHash(uint32_t* handle) { return bp::HashCreate(table, algorithm, handle); } \
    bool prefix##DuplicateHash(uint32_t source, uint32_t* handle) {                                \
        return bp::HashDuplicate(table, source, handle);                                           \
    }                                                                                              \
    bool prefix##DestroyHash(uint32_t handle) { return table.Free(handle); }                       \
    bool prefix##HashData(uint32_t handle, const uint8_t* data, uint32_t length) {                 \
        return bp::HashData(table, algorithm, handle, data, length);                               \
    }                                                                                              \
    bool prefix##GetHashValue(uint32_t handle, uint8_t* out, uint32_t* length) {                   \
        return bp::HashValue(table, algorithm, handle, out, length);                               \
    }

ZT_SOFT_HASH(SHA1_, SHA1_Init_, SHA1_All, kSha1)
ZT_SOFT_HASH(SM3_, SM3_Init, SM3_All, kSm3)

#undef ZT_SOFT_HASH
