// Contexts of the software hashes. Each is owned by its caller (the hash
// functions of the API allocate them zeroed, the backup commands keep an MD5
// context on the stack); the field order is the one the library has always
// used, so a context zeroed by the caller is a valid "not started" value.
#pragma once

#include <cstdint>

namespace ztkdm {

// SM3 (GB/T 32905). count is the number of message bits absorbed, modulo
// 2^64, low word first. T holds the round constants T_j, filled at start.
struct Sm3SoftContext {
    uint32_t V[8];
    uint32_t count[2];
    uint32_t T[64];
    uint8_t buffer[64];
};

// MD5 (RFC 1321). count is in bits, low word first, like SM3's.
struct Md5SoftContext {
    uint32_t state[4];
    uint32_t count[2];
    uint8_t buffer[64];
};

// SHA-1. count is in bytes, low word first; W is the block buffer. Bytes of a
// partial block sit in W in message order and become big-endian words only
// when the block is complete.
struct Sha1SoftContext {
    uint32_t count[2];
    uint32_t H[5];
    uint32_t W[16];
};

// SHA-224 and SHA-256 share this context; only the initial H differs.
struct Sha256SoftContext {
    uint32_t count[2];
    uint32_t H[8];
    uint32_t W[16];
};

// SHA-384 and SHA-512 share this context; count is a 128-bit byte count.
struct Sha512SoftContext {
    uint64_t count[2];
    uint64_t H[8];
    uint64_t W[16];
};

static_assert(sizeof(Sm3SoftContext) == 360);
static_assert(sizeof(Md5SoftContext) == 88);
static_assert(sizeof(Sha1SoftContext) == 92);
static_assert(sizeof(Sha256SoftContext) == 104);
static_assert(sizeof(Sha512SoftContext) == 208);

}  // namespace ztkdm
