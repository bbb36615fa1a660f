// Operations with keys inside the card, through the library on the card
// stand-in (real SM2 and RSA there), next to as many bare exchanges of the
// same request on the same kind of connection, measured in turn in each
// iteration: the difference is the library's own time per operation
// (argument checks, conversions, framing, locks). SM2 signatures with
// SDF_InternalSign_ECC; RSA-2048 private operations with
// SDF_InternalPrivateKeyOperation_RSA (card type 91: command 0x312).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "cardsim_client.h"
#include "channel/channel.h"
#include "channel/transport.h"
#include "sdf.h"

namespace {

constexpr int kOperations = 200;

cardsim::Sim& TheSim() {
    // Key index 1: card key numbers 1 (signing) and 2 (encryption), SM2 and
    // RSA-2048 pairs made at start.
    static auto* sim = new cardsim::Sim("[module]\nclass = 91\nsm2_keys = 1 2\nrsa_keys = 1 2\n");
    return *sim;
}

// A request: little-endian header words, then data.
std::vector<uint8_t> Request(std::initializer_list<uint32_t> header,
                             const std::vector<uint8_t>& data) {
    std::vector<uint8_t> r;
    for (uint32_t w : header)
        for (size_t b = 0; b < 4; ++b) r.push_back(static_cast<uint8_t>(w >> (8 * b)));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// kOperations calls of `operation`, then as many bare exchanges of
// `request`, per iteration.
void VersusBareExchanges(benchmark::State& state, const char* label,
                         const std::function<bool(SGD_HANDLE)>& operation,
                         const std::vector<uint8_t>& request, size_t replyBytes) {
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
    std::vector<uint8_t> reply(replyBytes);
    double libraryMs = 0, bareMs = 0;
    for (auto _ : state) {
        const double t0 = NowMs();
        for (int i = 0; i < kOperations; ++i) {
            if (!operation(session)) {
                state.SkipWithError("the library call failed");
                return;
            }
        }
        const double t1 = NowMs();
        for (int i = 0; i < kOperations; ++i) {
            uint32_t length = static_cast<uint32_t>(reply.size()), detail = 0;
            if (ztkdm::TransportExchange(module, request.data(),
                                         static_cast<uint32_t>(request.size()), reply.data(),
                                         &length, &detail) != ztkdm::ExchangeResult::Ok ||
                reply[4] != 0) {
                state.SkipWithError("bare exchange failed");
                return;
            }
        }
        const double t2 = NowMs();
        libraryMs += t1 - t0;
        bareMs += t2 - t1;
        TheSim().clearTranscript();
    }
    const double n = static_cast<double>(state.iterations()) * kOperations;
    state.counters[label] = 1e3 * n / libraryMs;
    state.counters["bare_exchanges/s"] = 1e3 * n / bareMs;
    state.counters["library_share_%"] = 100.0 * (libraryMs - bareMs) / libraryMs;
    ztkdm::CloseModule(module);
    SDF_CloseSession(session);
    SDF_CloseDevice(device);
}

void BM_InternalSignVersusBareExchanges(benchmark::State& state) {
    std::vector<uint8_t> digest = Pattern(32);
    // What SDF_InternalSign_ECC sends for key index 1: {12, 20, 0x521, 1}
    // and the digest in the card's order (any 32 bytes do for the card).
    VersusBareExchanges(
        state, "signatures/s",
        [&](SGD_HANDLE session) {
            ECCSignature signature;
            const bool ok =
                SDF_InternalSign_ECC(session, 1, digest.data(), 32, &signature) == SDR_OK;
            benchmark::DoNotOptimize(signature);
            return ok;
        },
        Request({12, 20, 0x521, 1}, digest), 80);
}

void BM_Rsa2048InternalPrivateVersusBareExchanges(benchmark::State& state) {
    // Below any 2048-bit modulus: a zero top byte.
    std::vector<uint8_t> input = Pattern(256);
    input[0] = 0;
    const std::vector<uint8_t> reversed(input.rbegin(), input.rend());
    VersusBareExchanges(
        state, "operations/s",
        [&](SGD_HANDLE session) {
            unsigned char out[256];
            unsigned length = 0;
            const bool ok =
                SDF_InternalPrivateKeyOperation_RSA(session, 1, SGD_RSA_SIGN, input.data(), 256,
                                                    out, &length) == SDR_OK;
            benchmark::DoNotOptimize(out);
            return ok;
        },
        Request({68, 68, 0x312, 1}, reversed), 272);
}

BENCHMARK(BM_InternalSignVersusBareExchanges)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Rsa2048InternalPrivateVersusBareExchanges)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
