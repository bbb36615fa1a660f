// Short frames of the BP provider (a container-name read and an SM2
// signature of a container key pair, each one 1024-byte exchange) against
// the FPGA driver stand-in linked into the process, with the stand-in's log
// below its cap of 100,000 lines (cleared every 10,000 calls) and past it
// (filled first). The stand-in keeps no line past the cap, so a call there
// should cost no more than one below it; the time per call is the figure.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "fpgasim.h"
#include "platform/DAS.h"
#include "services/ACS.h"
#include "services/RandomSerial.h"

namespace {

constexpr uint32_t kEccContainer = 10;
constexpr int kLogCap = 100000;
constexpr int64_t kClearEvery = 10000;

enum class LogState { kBelowCap, kPastCap };

struct Node {
    uint32_t h = bp::kNoHandle;
    uint32_t key = 0;
    bool Open(benchmark::State& state) {
        fpgasim_reset();
        if (!DAS_Open(bp::kSChannelDevice, 0, &h) ||
            !ACS_GenKey(h, kEccContainer + 1, 0, &key)) {
            state.SkipWithError("cannot open the stand-in's node or make a key pair");
            return false;
        }
        return true;
    }
    ~Node() {
        if (h != bp::kNoHandle) DAS_Close(h);
    }
};

// Fills the stand-in's log to its cap with one-line exchanges.
bool FillLog(uint32_t h) {
    fpgasim_clear_log();
    uint8_t byte = 0;
    for (int i = 0; i < kLogCap; ++i)
        if (!RGS_GenRandom(h, &byte, 1)) return false;
    return true;
}

template <class Call>
void ShortFrames(benchmark::State& state, LogState log, Call call) {
    Node node;
    if (!node.Open(state)) return;
    if (log == LogState::kPastCap && !FillLog(node.h)) {
        state.SkipWithError("cannot fill the log");
        return;
    }
    if (log == LogState::kBelowCap) fpgasim_clear_log();
    int64_t n = 0;
    for (auto _ : state) {
        if (!call(node)) {
            state.SkipWithError("a call failed");
            return;
        }
        if (log == LogState::kBelowCap && ++n % kClearEvery == 0) fpgasim_clear_log();
    }
    fpgasim_clear_log();
}

bool ReadName(const Node& node) {
    char name[bp::kAcsNameBuffer];
    return ACS_ContainerGetName(node.h, name, kEccContainer);
}

bool SignHash(const Node& node) {
    const uint8_t hash[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t signature[64];
    uint32_t length = 0;
    return ACS_SignHash(node.h, node.key, hash, sizeof hash, signature, &length);
}

void BM_NameReadLogBelowCap(benchmark::State& s) { ShortFrames(s, LogState::kBelowCap, ReadName); }
void BM_NameReadLogPastCap(benchmark::State& s) { ShortFrames(s, LogState::kPastCap, ReadName); }
void BM_Sm2SignLogBelowCap(benchmark::State& s) { ShortFrames(s, LogState::kBelowCap, SignHash); }
void BM_Sm2SignLogPastCap(benchmark::State& s) { ShortFrames(s, LogState::kPastCap, SignHash); }

BENCHMARK(BM_NameReadLogBelowCap)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_NameReadLogPastCap)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Sm2SignLogBelowCap)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Sm2SignLogPastCap)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
