/*
 * Runs DES and triple DES over byte buffers, block by block without chaining, with the expanded
 * keys kept per thread. An Init call expands its key into the calling thread's ThreadSchedules and
 * raises a ready flag; a later TriDesEncrypt or DesEncrypt on the same thread sends whole blocks
 * through those schedules. The direction is fixed at Init by the order of the round keys, so the
 * same Encrypt function also decrypts. Without a successful Init on that thread it processes
 * nothing and returns 0.
 */
#include "soft/DES.h"

#include <array>
#include <cstddef>

#include "platform/ThreadOwned.h"
#include "runtime/wipe.h"

namespace {

// ---- The tables of FIPS 46-3 (bit 1 is the most significant) ---------------
// clang-format off

constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10,  2,
    60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6,
    64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1,
    59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5,
    63, 55, 47, 39, 31, 23, 15,  7};

// The final permutation is the inverse of the initial one.
constexpr std::array<uint8_t, 64> kFinalPermutation = [] {
    // Turns the table round: the initial permutation puts input bit 58 at output position 1, so
    // entry 57 here, for output bit 58, becomes 1.
    std::array<uint8_t, 64> inverse{};
    for (uint8_t i = 0; i < 64; ++i)
        inverse[kInitialPermutation[i] - 1] = static_cast<uint8_t>(i + 1);
    return inverse;
}();

// Widens 32 bits to 48: each row of six takes four bits of its own and one from the neighbour on
// either side, wrapping round between bits 32 and 1.
constexpr uint8_t kExpansion[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1};

constexpr uint8_t kPermutation[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,
     1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9,
    19, 13, 30,  6, 22, 11,  4, 25};

// Bits 8, 16 and so on to 64, the lowest bit of each key byte, do not occur here, so keys that
// differ only in those bits give the same schedule. The first 28 entries make half c, the last 28
// half d.
constexpr uint8_t kChoice1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4};

// The first 24 entries pick from half c (bits 1 to 28), the last 24 from half d (29 to 56).
constexpr uint8_t kChoice2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32};

// clang-format on

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes by row (outer bits of the 6-bit input) and column (inner bits).
constexpr uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Output bit i (from the most significant of the count) is input bit
// table[i] (from the most significant of inBits).
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, size_t count) {
    uint64_t out = 0;
    // Table entries count from the most significant bit, hence the shift by inBits - table[i]: for
    // 64 bits, entry 1 shifts by 63 and entry 64 by 0.
    for (size_t i = 0; i < count; ++i) out = out << 1 | (in >> (inBits - table[i]) & 1);
    return out;
}

// The 16 round keys of one DES key in the order one direction uses them.
struct Schedule {
    // A round key fills the low 48 bits of its word.
    uint64_t round[16];
};

// Loads the key most significant byte first, splits the 56 chosen bits into two halves, rotates
// both before every round and picks that round's 48 bits from them.
void Expand(const uint8_t* key8, bool decrypt, Schedule* schedule) {
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = key << 8 | key8[i];
    uint64_t cd = Permute(key, 64, kChoice1, 56);
    uint64_t c = cd >> 28;
    uint64_t d = cd & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        // The mask drops the bits pushed above the 28-bit half; the right shift has already
        // brought them back in at the bottom.
        c = (c << kShifts[r] | c >> (28 - kShifts[r])) & 0x0FFFFFFF;
        d = (d << kShifts[r] | d >> (28 - kShifts[r])) & 0x0FFFFFFF;
        // DES decrypts by the same rounds with the keys reversed. Storing key 0 in place 15 for
        // decryption is all the direction changes, so Crypt needs no flag.
        schedule->round[decrypt ? 15 - r : r] = Permute(c << 28 | d, 56, kChoice2, 48);
    }
    // The key can be rebuilt from these intermediate values, so they are wiped before the stack
    // space is reused.
    ztkdm::SecureWipeObject(key);
    ztkdm::SecureWipeObject(cd);
    ztkdm::SecureWipeObject(c);
    ztkdm::SecureWipeObject(d);
}

uint32_t Feistel(uint32_t r, uint64_t roundKey) {
    const uint64_t x = Permute(r, 32, kExpansion, 48) ^ roundKey;
    uint64_t s = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six bits (shift 42), box 7 the lowest six (shift 0).
        const auto six = static_cast<unsigned>(x >> (42 - 6 * box) & 0x3F);
        // The outer two bits choose the row, the inner four the column. For six = 101101 in binary
        // the row is 3 and the column 6, which in box 0 gives 1.
        s = s << 4 | kSBoxes[box][(six >> 4 & 2) | (six & 1)][six >> 1 & 0xF];
    }
    return static_cast<uint32_t>(Permute(s, 32, kPermutation, 32));
}

uint64_t Crypt(uint64_t block, const Schedule& schedule) {
    const uint64_t x = Permute(block, 64, kInitialPermutation, 64);
    uint32_t l = static_cast<uint32_t>(x >> 32);
    uint32_t r = static_cast<uint32_t>(x);
    for (uint64_t k : schedule.round) {
        const uint32_t t = r;
        r = l ^ Feistel(r, k);
        l = t;
    }
    // The halves are joined with r first, undoing the swap of the last round. Without this the
    // reversed keys would not invert the cipher.
    return Permute(static_cast<uint64_t>(r) << 32 | l, 64, kFinalPermutation.data(), 64);
}

// The calling thread's schedules: one DES key, and the three stages of
// triple DES (their directions are in the schedules' round-key order).
struct ThreadSchedules {
    Schedule single;
    Schedule stages[3];
    // Each flag is true only while its schedules are complete; single and triple DES are set up
    // independently of each other.
    bool singleReady = false;
    bool triplesReady = false;

    ~ThreadSchedules() { Wipe(); }
    // Lowering the flags matters as much as the wipe: otherwise a later call would encrypt with
    // the wiped round keys instead of returning 0.
    void Wipe() {
        ztkdm::SecureWipeObject(single);
        ztkdm::SecureWipeObject(stages);
        singleReady = false;
        triplesReady = false;
    }
};

// The calling thread's schedules; null only when they cannot be made.
ThreadSchedules* Schedules() { return ThreadOwned<ThreadSchedules>::Get(); }

// Runs each whole 8-byte block through the stages; the bytes processed.
uint32_t RunBlocks(const Schedule* stages, size_t count, uint32_t n, const uint8_t* in,
                   uint8_t* out) {
    // Only whole blocks count: for n = 20 it processes 16 bytes and leaves the last 4 of out
    // untouched.
    const uint32_t whole = n - n % 8;
    for (uint32_t offset = 0; offset < whole; offset += 8) {
        uint64_t block = 0;
        // The block is read completely before its output is written, so in and out may be the same
        // buffer.
        for (int i = 0; i < 8; ++i) block = block << 8 | in[offset + i];
        for (size_t stage = 0; stage < count; ++stage) block = Crypt(block, stages[stage]);
        // Writes from the last byte back, taking the low byte each time, which restores the byte
        // order of the load.
        for (int i = 7; i >= 0; --i, block >>= 8) out[offset + i] = static_cast<uint8_t>(block);
    }
    return whole;
}

// Triple DES over three keys: the stages in the order of the direction.
void SetUpTriple(const uint8_t* k1, const uint8_t* k2, const uint8_t* k3, uint8_t decrypt) {
    ThreadSchedules* schedules = Schedules();
    if (schedules == nullptr) return;
    // The flag falls before anything else, so a null key leaves triple DES unusable on this thread
    // instead of keeping the earlier key in use.
    schedules->triplesReady = false;
    if (k1 == nullptr) return;
    const bool d = decrypt != 0;
    // Encryption is encrypt with k1, decrypt with k2, encrypt with k3; decryption is decrypt with
    // k3, encrypt with k2, decrypt with k1. The middle stage therefore runs against the direction
    // asked for. With three equal keys the result is that of single DES.
    Expand(d ? k3 : k1, d, &schedules->stages[0]);
    Expand(k2, !d, &schedules->stages[1]);
    Expand(d ? k1 : k3, d, &schedules->stages[2]);
    schedules->triplesReady = true;
}

}  // namespace

void TriDesEncryptInit_128(const uint8_t* key16, uint8_t decrypt) {
    // Null is passed on separately, so that no offset is added to a null pointer.
    if (key16 == nullptr) return SetUpTriple(nullptr, nullptr, nullptr, decrypt);
    // The two-key form uses the first key again for the third stage.
    SetUpTriple(key16, key16 + 8, key16, decrypt);
}

void TriDesEncryptInit_192(const uint8_t* key24, uint8_t decrypt) {
    if (key24 == nullptr) return SetUpTriple(nullptr, nullptr, nullptr, decrypt);
    SetUpTriple(key24, key24 + 8, key24 + 16, decrypt);
}

// Gives the number of bytes processed, which is also 0 when n is positive but below 8.
int TriDesEncrypt(int n, const uint8_t* in, uint8_t* out) {
    ThreadSchedules* schedules = Schedules();
    if (schedules == nullptr || !schedules->triplesReady || n <= 0 || in == nullptr ||
        out == nullptr)
        return 0;
    return static_cast<int>(RunBlocks(schedules->stages, 3, static_cast<uint32_t>(n), in, out));
}

void DesEncryptInit(const uint8_t* key8, uint8_t decrypt) {
    ThreadSchedules* schedules = Schedules();
    if (schedules == nullptr) return;
    // Same order as in SetUpTriple: not ready until the new schedule is complete, and a null key
    // leaves it so.
    schedules->singleReady = false;
    if (key8 == nullptr) return;
    Expand(key8, decrypt != 0, &schedules->single);
    schedules->singleReady = true;
}

uint32_t DesEncrypt(uint32_t n, const uint8_t* in, uint8_t* out) {
    ThreadSchedules* schedules = Schedules();
    if (schedules == nullptr || !schedules->singleReady || in == nullptr || out == nullptr) return 0;
    return RunBlocks(&schedules->single, 1, n, in, out);
}

// Clears the single and the triple schedules, but only those of the calling thread; an Init must
// follow before it can encrypt again.
void DesWipeSchedule() {
    if (ThreadSchedules* schedules = Schedules()) schedules->Wipe();
}
