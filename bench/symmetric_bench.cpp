// SDF_Encrypt with SM4-CBC on 1 MiB through the card stand-in (one class-1
// module: the CBC is done in the library, one SM4-ECB request per 16-byte
// block), next to the same number of bare exchanges of such a request on
// the same kind of connection. The difference is the library's own time per
// MiB: the CBC work, framing, locks, checks and log calls (log level at its
// default).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "context/contexts.h"
#include "cardsim_client.h"
#include "channel/channel.h"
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
    uint32_t type = 0;
    if (ztkdm::OpenModule(0, &module, &type) != SDR_OK) {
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
    ztkdm::CloseModule(module);
}

struct Clocks {
    double wallMs;
    double cpuMs;  // of this thread: the library's work plus its system calls
};

Clocks Now() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    return {std::chrono::duration<double, std::milli>(wall).count(),
            static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6};
}

// Both measurements in each iteration, one after the other, so that a
// change of the machine's load strikes both alike: the library's share is
// (SDF_Encrypt time - bare exchange time) / SDF_Encrypt time, of wall-clock
// time and of this thread's CPU time.
void BM_LibraryShare1MiB(benchmark::State& state) {
    OpenCard card;
    void* module = nullptr;
    uint32_t type = 0;
    if (!card.ok || ztkdm::OpenModule(0, &module, &type) != SDR_OK) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    std::vector<unsigned char> in(kMiB, 0x5A), out(kMiB);
    unsigned char iv[16] = {};
    const std::vector<uint8_t> request = EcbRequest();
    uint8_t reply[48];
    Clocks encrypt{0, 0}, bare{0, 0};
    for (auto _ : state) {
        const Clocks t0 = Now();
        unsigned length = 0;
        if (SDF_Encrypt(card.session, card.hkey, SGD_SM4_CBC, iv, in.data(), kMiB, out.data(),
                        &length) != SDR_OK) {
            state.SkipWithError("SDF_Encrypt failed");
            break;
        }
        const Clocks t1 = Now();
        for (uint32_t i = 0; i < kBlocks; ++i) {
            uint32_t replyLength = sizeof reply;
            uint32_t detail = 0;
            if (ztkdm::TransportExchange(module, request.data(),
                                         static_cast<uint32_t>(request.size()), reply, &replyLength,
                                         &detail) != ztkdm::ExchangeResult::Ok) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
        const Clocks t2 = Now();
        encrypt.wallMs += t1.wallMs - t0.wallMs;
        encrypt.cpuMs += t1.cpuMs - t0.cpuMs;
        bare.wallMs += t2.wallMs - t1.wallMs;
        bare.cpuMs += t2.cpuMs - t1.cpuMs;
        TheSim().clearTranscript();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["encrypt_ms/MiB"] = encrypt.wallMs / n;
    state.counters["bare_ms/MiB"] = bare.wallMs / n;
    state.counters["library_share_%"] = 100.0 * (encrypt.wallMs - bare.wallMs) / encrypt.wallMs;
    state.counters["library_cpu_us/block"] = 1e3 * (encrypt.cpuMs - bare.cpuMs) / (n * kBlocks);
    ztkdm::CloseModule(module);
}

// Counter mode and ECB on 1 MiB, measured in turn in each iteration so a
// change of load strikes both alike: counter mode sends its counter blocks
// as ECB chunks, so its throughput should be close to ECB's.
void BM_CounterVersusEcb1MiB(benchmark::State& state) {
    OpenCard card;
    if (!card.ok) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    std::vector<unsigned char> in(kMiB, 0x5A), out(kMiB);
    unsigned char iv[16] = {};
    double ecbMs = 0, ctrMs = 0;
    for (auto _ : state) {
        unsigned length = 0;
        const Clocks t0 = Now();
        if (SDF_Encrypt(card.session, card.hkey, SGD_SM4_ECB, nullptr, in.data(), kMiB,
                        out.data(), &length) != SDR_OK) {
            state.SkipWithError("SDF_Encrypt ECB failed");
            break;
        }
        const Clocks t1 = Now();
        if (SDF_Encrypt(card.session, card.hkey, SGD_SM4_ECB | SGD_MODE_CTR, iv, in.data(), kMiB,
                        out.data(), &length) != SDR_OK) {
            state.SkipWithError("SDF_Encrypt counter mode failed");
            break;
        }
        const Clocks t2 = Now();
        ecbMs += t1.wallMs - t0.wallMs;
        ctrMs += t2.wallMs - t1.wallMs;
        benchmark::DoNotOptimize(out.data());
        TheSim().clearTranscript();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ecb_ms/MiB"] = ecbMs / n;
    state.counters["ctr_ms/MiB"] = ctrMs / n;
    state.counters["ctr_over_ecb_throughput"] = ctrMs > 0 ? ecbMs / ctrMs : 0;
}

BENCHMARK(BM_BareExchanges1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Sm4CbcEncrypt1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_LibraryShare1MiB)->Unit(benchmark::kMillisecond)->MinTime(10.0)->UseRealTime();
BENCHMARK(BM_CounterVersusEcb1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
