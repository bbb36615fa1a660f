// One running hash of the software tables (SHA-1, SM3): the shared
// cryptography's streaming context, whose block buffering, padding and
// initial values are used as they are, and the digest kept once finished;
// and the table operations both software hash units share. The algorithm is
// a descriptor over the shared code, not a copy of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_contexts.h"
#include "soft/SlotTable.h"

namespace bp {

struct RunningHash {
    union {
        ztkdm::Sha1SoftContext sha1;
        ztkdm::Sm3SoftContext sm3;
    } context;
    uint8_t digest[32];
    uint8_t finished;
};

struct HashAlgorithm {
    uint32_t digestSize;  // 20 or 32
    void (*start)(RunningHash& h);
    void (*update)(RunningHash& h, const uint8_t* data, uint32_t length);
    void (*finish)(RunningHash& h, uint8_t* digest);
};

using HashTable = SlotTable<RunningHash>;

bool HashCreate(HashTable& table, const HashAlgorithm& a, uint32_t* handle);
bool HashDuplicate(HashTable& table, uint32_t source, uint32_t* handle);
bool HashData(HashTable& table, const HashAlgorithm& a, uint32_t handle, const uint8_t* data,
              uint32_t length);
bool HashValue(HashTable& table, const HashAlgorithm& a, uint32_t handle, uint8_t* out,
               uint32_t* length);

}  // namespace bp
