// One running hash of a Merkle-Damgard algorithm with 64-byte blocks and the
// big-endian 64-bit bit length in its padding (SHA-1, SM3), over the block
// kernels of the shared cryptography, and the table operations both software
// hash units share. The algorithm is a descriptor, not a copy of the code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soft/SlotTable.h"

namespace bp {

struct HashAlgorithm {
    const uint32_t* initialState;
    size_t stateWords;    // 5 or 8
    uint32_t digestSize;  // 20 or 32
    void (*blocks)(uint32_t* state, const uint8_t* data, size_t count);
};

struct RunningHash {
    uint32_t state[8];
    uint8_t block[64];
    uint8_t digest[32];
    uint64_t bytes;  // absorbed so far
    uint8_t fill;    // bytes waiting in block
    uint8_t finished;
};

using HashTable = SlotTable<RunningHash>;

bool HashCreate(HashTable& table, const HashAlgorithm& a, uint32_t* handle);
bool HashDuplicate(HashTable& table, uint32_t source, uint32_t* handle);
bool HashData(HashTable& table, const HashAlgorithm& a, uint32_t handle, const uint8_t* data,
              uint32_t length);
bool HashValue(HashTable& table, const HashAlgorithm& a, uint32_t handle, uint8_t* out,
               uint32_t* length);

}  // namespace bp
