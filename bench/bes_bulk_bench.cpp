// Bulk encryption of 1 MiB through the card block-encryption provider
// (BES_Encrypt on a key object, ECB and CBC) next to the bare bulk frames of
// the same data on the same node, measured in turn in each iteration,
// against the FPGA driver stand-in linked into the process. The counter
// "provider_vs_bare" is the provider's throughput over the bare frames'
// (1.0: the provider adds nothing); the goal is 0.95 or more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fpgasim.h"
#include "platform/DAS.h"
#include "services/BES.h"

namespace {

constexpr uint32_t kData = 1u << 20;
constexpr uint32_t kChunk = 0x40000;
constexpr uint32_t kAlg = 0x04000002;

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void StoreBe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The bulk frames the provider sends for the data, written here: the data
// copied into one frame buffer chunk by chunk and the result copied back
// (what any caller of the driver does to encrypt its buffer), the IV chained
// as the card chains it.
bool BareFrames(uint32_t h, uint16_t mode, uint32_t slot, uint8_t iv[16], uint8_t* data,
                std::vector<uint8_t>& frame) {
    const uint32_t ivLength = mode != 0 ? 16 : 0;
    for (uint32_t at = 0; at < kData; at += kChunk) {
        uint8_t* f = frame.data();
        f[0] = 0;
        f[1] = 0x01;
        StoreBe(f + 2, mode, 2);
        StoreBe(f + 4, ivLength + kChunk + 4, 4);
        StoreBe(f + 8, slot, 4);
        std::memcpy(f + 12, iv, ivLength);
        std::memcpy(f + 12 + ivLength, data + at, kChunk);
        uint32_t written = 0;
        if (!DAS_WR(h, f, 12 + ivLength + kChunk, &written, nullptr) || (f[0] | f[1] | f[2] | f[3]) != 0)
            return false;
        std::memcpy(data + at, f + 8, kChunk);
        if (mode != 0) std::memcpy(iv, f + 8 + kChunk - 16, 16);
    }
    return true;
}

void ProviderVersusBareFrames(benchmark::State& state, uint32_t mode) {
    uint32_t h = bp::kNoHandle, key = 0;
    uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (!DAS_Open(bp::kPChannelDevice, 0, &h) ||
        !BES_GenKeyIV(h, kAlg, mode, mode != 0 ? iv : nullptr, mode != 0 ? 16 : 0, &key)) {
        state.SkipWithError("cannot make a key on the stand-in");
        return;
    }
    uint8_t object[60];
    fpgasim_key_object(key, object);
    uint32_t slot = 0;
    std::memcpy(&slot, object + 56, 4);
    std::vector<uint8_t> data(kData, 0x5A), frame(12 + 16 + kChunk);
    double providerMs = 0, bareMs = 0;
    for (auto _ : state) {
        const double t0 = NowMs();
        if (!BES_Encrypt(h, key, data.data(), kData)) {
            state.SkipWithError("BES_Encrypt failed");
            return;
        }
        const double t1 = NowMs();
        if (!BareFrames(h, static_cast<uint16_t>(mode), slot, iv, data.data(), frame)) {
            state.SkipWithError("a bare frame failed");
            return;
        }
        const double t2 = NowMs();
        providerMs += t1 - t0;
        bareMs += t2 - t1;
        benchmark::DoNotOptimize(data.data());
        fpgasim_clear_log();
    }
    const double mib = static_cast<double>(state.iterations());
    state.counters["provider_MiB/s"] = 1e3 * mib / providerMs;
    state.counters["bare_MiB/s"] = 1e3 * mib / bareMs;
    state.counters["provider_vs_bare"] = bareMs / providerMs;
    BES_DestroyKey(h, key);
    DAS_Close(h);
}

void BM_BulkEcbVersusBareFrames(benchmark::State& state) { ProviderVersusBareFrames(state, 0); }
void BM_BulkCbcVersusBareFrames(benchmark::State& state) { ProviderVersusBareFrames(state, 1); }

BENCHMARK(BM_BulkEcbVersusBareFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BulkCbcVersusBareFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
