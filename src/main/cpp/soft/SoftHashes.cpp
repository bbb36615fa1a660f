// The software SHA-1 (FIPS 180-4) and SM3 (GB/T 32905) tables, over the
// streaming hashes of the shared cryptography. Each unit is one descriptor
// and one table; the operations are the shared running-hash ones.
#include "soft/SoftHashes.h"

#include "crypto/sha.h"
#include "crypto/sm3.h"
#include "platform/NamedLocks.h"
#include "soft/RunningHash.h"

namespace {

constexpr bp::HashAlgorithm kSha1 = {
    ztkdm::SHA1_DIGEST_LENGTH,
    [](bp::RunningHash& h) { ztkdm::SHA1_Soft_Init(&h.context.sha1); },
    [](bp::RunningHash& h, const uint8_t* data, uint32_t length) {
        ztkdm::SHA1_Soft_Update(data, length, &h.context.sha1);
    },
    [](bp::RunningHash& h, uint8_t* digest) { ztkdm::SHA1_Soft_Final(digest, &h.context.sha1); },
};
constexpr bp::HashAlgorithm kSm3 = {
    ztkdm::SM3_DIGEST_LENGTH,
    [](bp::RunningHash& h) { ztkdm::SM3_Soft_Init(&h.context.sm3, nullptr, nullptr, 0); },
    [](bp::RunningHash& h, const uint8_t* data, uint32_t length) {
        ztkdm::SM3_Soft_Update(&h.context.sm3, data, length);
    },
    [](bp::RunningHash& h, uint8_t* digest) { ztkdm::SM3_Soft_Final(&h.context.sm3, digest); },
};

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
