// Internal SM2 signatures through SDF_InternalSign_ECC on the card stand-in
// (real SM2 there), next to as many bare exchanges of the same request on
// the same kind of connection, measured in turn in each iteration: the
// difference is the library's own time per signature (argument checks,
// conversions, framing, locks).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "cardsim_client.h"
#include "channel/channel.h"
#include "channel/transport.h"
#include "sdf.h"

namespace {

constexpr int kSignatures = 200;

cardsim::Sim& TheSim() {
    // Key index 1: card key numbers 1 (signing) and 2 (encryption).
    static auto* sim = new cardsim::Sim("[module]\nclass = 91\nsm2_keys = 1 2\n");
    return *sim;
}

// The request SDF_InternalSign_ECC sends for key index 1: {12, 20, 0x521, 1}
// and the 32-byte digest in the card's order.
std::vector<uint8_t> SignRequest() {
    std::vector<uint8_t> r(48, 0);
    const uint32_t header[4] = {12, 20, 0x521, 1};
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b) r[4 * w + b] = static_cast<uint8_t>(header[w] >> (8 * b));
    for (size_t i = 0; i < 32; ++i) r[16 + i] = static_cast<uint8_t>(i * 7 + 1);
    return r;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_InternalSignVersusBareExchanges(benchmark::State& state) {
    TheSim().useAsDeviceDir();
    TheSim().setTranscriptLimit(16);
    SGD_HANDLE device = nullptr, session = nullptr;
    void* module = nullptr;
    uint32_t type = 0;
    if (SDF_OpenDevice(&device) != SDR_OK || SDF_OpenSession(device, &session) != SDR_OK ||
        ztkdm::OpenModule(0, &module, &type) != SDR_OK) {
        state.SkipWithError("cannot open the stand-in");
        return;
    }
    unsigned char digest[32];
    for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::vector<uint8_t> request = SignRequest();
    uint8_t reply[80];
    double signMs = 0, bareMs = 0;
    for (auto _ : state) {
        const double t0 = NowMs();
        for (int i = 0; i < kSignatures; ++i) {
            ECCSignature signature;
            if (SDF_InternalSign_ECC(session, 1, digest, 32, &signature) != SDR_OK) {
                state.SkipWithError("SDF_InternalSign_ECC failed");
                return;
            }
            benchmark::DoNotOptimize(signature);
        }
        const double t1 = NowMs();
        for (int i = 0; i < kSignatures; ++i) {
            uint32_t length = sizeof reply, detail = 0;
            if (ztkdm::TransportExchange(module, request.data(),
                                         static_cast<uint32_t>(request.size()), reply, &length,
                                         &detail) != ztkdm::ExchangeResult::Ok ||
                reply[4] != 0) {
                state.SkipWithError("bare exchange failed");
                return;
            }
        }
        const double t2 = NowMs();
        signMs += t1 - t0;
        bareMs += t2 - t1;
        TheSim().clearTranscript();
    }
    const double n = static_cast<double>(state.iterations()) * kSignatures;
    state.counters["signatures/s"] = 1e3 * n / signMs;
    state.counters["bare_exchanges/s"] = 1e3 * n / bareMs;
    state.counters["library_share_%"] = 100.0 * (signMs - bareMs) / signMs;
    ztkdm::CloseModule(module);
    SDF_CloseSession(session);
    SDF_CloseDevice(device);
}

BENCHMARK(BM_InternalSignVersusBareExchanges)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
