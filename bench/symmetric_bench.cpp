// SDF_Encrypt on 1 MiB through the card stand-in (one class-1 module), next
// to bare exchanges of the same frames on the same kind of connection: SM4-CBC
// (done in the library, one SM4-ECB request per 16-byte block) and SM4-ECB
// (requests of 8000 bytes). The difference is the library's own time per
// MiB: the CBC work, framing, copies, locks, checks and log calls (log level
// at its default).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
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

// The request SDF_Encrypt sends for n bytes of SM4-ECB (0x414): the key in
// the frame at 16, the data at 32; the reply has the output at 32.
std::vector<uint8_t> EcbRequest(uint32_t n = 16) {
    std::vector<uint8_t> r(32 + size_t{n}, 0x5A);
    const uint32_t words = (32 + n) / 4;
    const uint32_t header[4] = {words, words, 0x414, 0};
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b) r[4 * w + b] = static_cast<uint8_t>(header[w] >> (8 * b));
    for (size_t i = 0; i < 16; ++i) r[16 + i] = static_cast<uint8_t>(i + 1);
    return r;
}

// The frames SDF_Encrypt sends for 1 MiB: one per block for CBC, one per
// chunk of the class-1 generation (8000 bytes) for ECB.
constexpr uint32_t kEcbChunk = 8000;

std::vector<std::vector<uint8_t>> FramesOf1MiB(uint32_t algorithm) {
    std::vector<std::vector<uint8_t>> frames;
    if (algorithm == SGD_SM4_CBC) {
        frames.assign(kBlocks, EcbRequest(16));
    } else {
        for (uint32_t pos = 0; pos < kMiB; pos += kEcbChunk)
            frames.push_back(EcbRequest(std::min(kEcbChunk, kMiB - pos)));
    }
    return frames;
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
// (SDF_Encrypt time - bare exchange time) / bare exchange time, of
// wall-clock time (the median over the iterations, and of the totals), and
// the library's CPU time per frame. The argument is the identifier: SM4-CBC
// or SM4-ECB.
void BM_LibraryShare1MiB(benchmark::State& state) {
    const auto algorithm = static_cast<uint32_t>(state.range(0));
    state.SetLabel(algorithm == SGD_SM4_CBC ? "SM4-CBC" : "SM4-ECB");
    OpenCard card;
    void* module = nullptr;
    uint32_t type = 0;
    if (!card.ok || ztkdm::OpenModule(0, &module, &type) != SDR_OK) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    std::vector<unsigned char> in(kMiB, 0x5A), out(kMiB);
    unsigned char iv[16] = {};
    const std::vector<std::vector<uint8_t>> frames = FramesOf1MiB(algorithm);
    std::vector<uint8_t> reply(32 + kEcbChunk);
    const auto encryptOnce = [&] {
        unsigned length = 0;
        return SDF_Encrypt(card.session, card.hkey, algorithm, iv, in.data(), kMiB, out.data(),
                           &length) == SDR_OK;
    };
    const auto bareOnce = [&] {
        for (const std::vector<uint8_t>& request : frames) {
            auto replyLength = static_cast<uint32_t>(reply.size());
            uint32_t detail = 0;
            if (ztkdm::TransportExchange(module, request.data(),
                                         static_cast<uint32_t>(request.size()), reply.data(),
                                         &replyLength, &detail) != ztkdm::ExchangeResult::Ok)
                return false;
        }
        return true;
    };
    Clocks encrypt{0, 0}, bare{0, 0};
    std::vector<double> shares;
    for (auto _ : state) {
        // The order alternates, so neither side always follows the other.
        const bool encryptFirst = shares.size() % 2 == 0;
        const Clocks t0 = Now();
        const bool first = encryptFirst ? encryptOnce() : bareOnce();
        const Clocks t1 = Now();
        const bool second = encryptFirst ? bareOnce() : encryptOnce();
        const Clocks t2 = Now();
        if (!first || !second) {
            state.SkipWithError("SDF_Encrypt or a bare exchange failed");
            break;
        }
        const Clocks e0 = encryptFirst ? t0 : t1, e1 = encryptFirst ? t1 : t2;
        const Clocks b0 = encryptFirst ? t1 : t0, b1 = encryptFirst ? t2 : t1;
        encrypt.wallMs += e1.wallMs - e0.wallMs;
        encrypt.cpuMs += e1.cpuMs - e0.cpuMs;
        bare.wallMs += b1.wallMs - b0.wallMs;
        bare.cpuMs += b1.cpuMs - b0.cpuMs;
        shares.push_back(100.0 * ((e1.wallMs - e0.wallMs) / (b1.wallMs - b0.wallMs) - 1.0));
        TheSim().clearTranscript();
    }
    if (shares.empty()) {
        ztkdm::CloseModule(module);
        return;
    }
    const double n = static_cast<double>(state.iterations());
    std::sort(shares.begin(), shares.end());
    state.counters["encrypt_ms/MiB"] = encrypt.wallMs / n;
    state.counters["bare_ms/MiB"] = bare.wallMs / n;
    // The median of the iterations' shares: one iteration struck by the
    // machine's load does not move it.
    state.counters["library_share_%"] = shares[shares.size() / 2];
    state.counters["mean_share_%"] = 100.0 * (encrypt.wallMs - bare.wallMs) / bare.wallMs;
    state.counters["library_cpu_us/frame"] =
        1e3 * (encrypt.cpuMs - bare.cpuMs) / (n * static_cast<double>(frames.size()));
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
BENCHMARK(BM_LibraryShare1MiB)
    ->Arg(SGD_SM4_CBC)
    ->Arg(SGD_SM4_ECB)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(30.0)
    ->UseRealTime();
BENCHMARK(BM_CounterVersusEcb1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
