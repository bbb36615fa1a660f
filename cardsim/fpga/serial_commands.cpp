// The card's random and serial-number commands (README.md, "Random and
// serial numbers"): random bytes, the serial data of three selector bytes,
// a 15-byte transformation, a 32-bit decoding and the 512-byte user block.
#include <openssl/rand.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "card.h"
#include "driver.h"
#include "fpgasim.h"

namespace fpgasim {
namespace {

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr size_t kChunkMax = 1020;

// The user block in memory shared with the processes forked after
// fpgasim_share_user_block, and the number of its reads answered there.
struct SharedUserBlock {
    uint8_t block[512];
    uint32_t reads;
};
SharedUserBlock* shared = nullptr;  // set once, under the driver's lock

uint8_t* UserBlockOf(Card& card) { return shared != nullptr ? shared->block : card.userBlock.data(); }

uint16_t Random(Card&, const Request& rq, std::vector<uint8_t>& r) {
    const uint32_t k = Be32(rq.data);
    if (k > kChunkMax) return kBadData;
    if (rq.write != 4 + std::max<size_t>(4, k)) return kWrongLength;
    r.resize(k);
    if (k != 0 && RAND_bytes(r.data(), static_cast<int>(k)) != 1) return kInternal;
    return kOk;
}

// The low 24 bits of the value XOR 0x5A5A5A.
uint16_t Decode(Card&, const Request& rq, std::vector<uint8_t>& r) {
    const uint32_t v = (Be32(rq.data) & 0xFFFFFF) ^ 0x5A5A5A;
    r = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
         static_cast<uint8_t>(v)};
    return kOk;
}

// Byte i of the serial data of selector (a, b, c) is (i + 31a + 7b + c) mod 256.
uint16_t Serial(Card&, const Request& rq, std::vector<uint8_t>& r) {
    const uint8_t* d = rq.data;
    if (d[0] != 0 || d[2] != 0 || d[4] != 0) return kBadData;
    const uint32_t offset = static_cast<uint32_t>(d[6]) << 8 | d[7];
    const uint32_t k = Be32(d + 8);
    if (k > kChunkMax) return kBadData;
    if (rq.write != 4 + std::max<size_t>(12, k)) return kWrongLength;
    r.resize(k);
    for (uint32_t i = 0; i < k; ++i)
        r[i] = static_cast<uint8_t>(offset + i + 31u * d[1] + 7u * d[3] + d[5]);
    return kOk;
}

// The 15 bytes reversed, each XOR 0xA5.
uint16_t Transform(Card&, const Request& rq, std::vector<uint8_t>& r) {
    r.resize(15);
    for (size_t i = 0; i < 15; ++i) r[i] = static_cast<uint8_t>(rq.data[14 - i] ^ 0xA5);
    return kOk;
}

uint16_t ReadUserBlock(Card& card, const Request&, std::vector<uint8_t>& r) {
    const uint8_t* block = UserBlockOf(card);
    r.assign(block, block + card.userBlock.size());
    if (shared != nullptr) __atomic_add_fetch(&shared->reads, 1, __ATOMIC_SEQ_CST);
    return kOk;
}

uint16_t WriteUserBlock(Card& card, const Request& rq, std::vector<uint8_t>&) {
    std::copy(rq.data, rq.data + card.userBlock.size(), UserBlockOf(card));
    return kOk;
}

constexpr CommandRow kRows[] = {
    {0x20, 4, kByHandler, Random},       {0x72, 4, 8, Decode},
    {0x74, 12, kByHandler, Serial},      {0x73, 15, 19, Transform},
    {0x70, 0, 516, ReadUserBlock},       {0x71, 512, 516, WriteUserBlock},
};

}  // namespace

std::span<const CommandRow> SerialCommands() { return kRows; }

}  // namespace fpgasim

extern "C" {

FPGASIM_API int fpgasim_share_user_block(void) {
    int result = 0;
    fpgasim::WithCard([&](fpgasim::Card& card) {
        if (fpgasim::shared != nullptr) return;
        void* p = ::mmap(nullptr, sizeof(fpgasim::SharedUserBlock), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            result = -1;
            return;
        }
        auto* block = static_cast<fpgasim::SharedUserBlock*>(p);
        std::memcpy(block->block, card.userBlock.data(), sizeof block->block);
        block->reads = 0;
        fpgasim::shared = block;
    });
    return result;
}

FPGASIM_API uint32_t fpgasim_user_block_reads(void) {
    uint32_t reads = 0;
    fpgasim::WithCard([&](fpgasim::Card&) {
        if (fpgasim::shared != nullptr) reads = __atomic_load_n(&fpgasim::shared->reads, __ATOMIC_SEQ_CST);
    });
    return reads;
}

}  // extern "C"
