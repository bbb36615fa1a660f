// SDF_Encrypt with SM4-CBC on 1 MiB through the card stand-in (one class-1
// module: the CBC is done in the library, one SM4-ECB request per 16-byte
// block), next to the same number of bare exchanges of such a request on
// the same kind of connection. The difference is the library's own time per
// MiB: the CBC work, framing, locks, checks and log calls (log level at its
// default).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "api/contexts.h"
#include "cardsim_client.h"
#include "channel/transport.h"
#include "sdf.h"

namespace {

constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kBlocks = kMiB / 16;

cardsim::Sim& TheSim() {
    static auto* sim = new cardsim::Sim("[module]\nclass = 1\n");
    return *sim;
}

struct OpenCard {
    OpenCard() {
        TheSim().useAsDeviceDir();
        TheSim().setTranscriptLimit(16);
        ok = SDF_OpenDevice(&device) == SDR_OK && SDF_OpenSession(device, &session) == SDR_OK &&
             SDF_ImportKey(session, key, sizeof key, &hkey) == SDR_OK;
    }
    ~OpenCard() {
        if (hkey != nullptr) SDF_DestroyKey(session, hkey);
        if (session != nullptr) SDF_CloseSession(session);
        if (device != nullptr) SDF_CloseDevice(device);
    }
    unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SGD_HANDLE device = nullptr, session = nullptr, hkey = nullptr;
    bool ok = false;
};

void BM_Sm4CbcEncrypt1MiB(benchmark::State& state) {
    OpenCard card;
    if (!card.ok) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    std::vector<unsigned char> in(kMiB, 0x5A), out(kMiB);
    unsigned char iv[16] = {};
    for (auto _ : state) {
        unsigned length = 0;
        if (SDF_Encrypt(card.session, card.hkey, SGD_SM4_CBC, iv, in.data(), kMiB, out.data(),
                        &length) != SDR_OK ||
            length != kMiB) {
            state.SkipWithError("SDF_Encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        TheSim().clearTranscript();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
    state.counters["requests/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlocks, benchmark::Counter::kIsRate);
}

// The request SDF_Encrypt sends for each block: SM4-ECB (0x414) with the key
// in the frame, 16 data bytes at 32; the reply has the block at 32.
std::vector<uint8_t> EcbRequest() {
    std::vector<uint8_t> r(48, 0);
    const uint32_t header[4] = {12, 12, 0x414, 0};
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b) r[4 * w + b] = static_cast<uint8_t>(header[w] >> (8 * b));
    for (size_t i = 0; i < 16; ++i) r[16 + i] = static_cast<uint8_t>(i + 1);
    return r;
}

void BM_BareExchanges1MiB(benchmark::State& state) {
    TheSim().useAsDeviceDir();
    void* module = nullptr;
    unsigned type = 0;
    if (ZTCSM_OpenModule(&module, 0, &type) != SDR_OK) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    const std::vector<uint8_t> request = EcbRequest();
    uint8_t reply[48];
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBlocks; ++i) {
            uint32_t length = sizeof reply;
            uint32_t detail = 0;
            if (ztkdm::TransportExchange(module, request.data(),
                                         static_cast<uint32_t>(request.size()), reply, &length,
                                         &detail) != ztkdm::ExchangeResult::Ok ||
                length != sizeof reply || reply[4] != 0) {
                state.SkipWithError("exchange failed");
                break;
            }
            benchmark::DoNotOptimize(reply);
        }
        state.PauseTiming();
        TheSim().clearTranscript();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
    state.counters["requests/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlocks, benchmark::Counter::kIsRate);
    ZTCSM_CloseModule(module);
}

BENCHMARK(BM_BareExchanges1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Sm4CbcEncrypt1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
