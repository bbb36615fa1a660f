// SDF_Encrypt on 1 MiB through the card stand-in (one class-1 module), next
// to bare exchanges of the same frames on the same kind of connection: SM4-CBC
// (done in the library, one SM4-ECB request per 16-byte block), SM4-ECB
// (requests of 8000 bytes) and SM4 counter mode (its counter blocks in the
// same ECB requests). The difference is the library's own time per MiB: the
// CBC or counter work, framing, copies, checks and log calls (log level at
// its default); the library's share is taken against bare exchanges that
// take the module lock as often as the library must.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "context/contexts.h"
#include "cardsim_client.h"
#include "channel/channel.h"
#include "channel/locks.h"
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

// The module lock of the stand-in's one module, taken as the library takes
// it: the same System V lock, with no log calls around it.
class ModuleLock {
public:
    ModuleLock() {
        uint32_t error = 0;
        const char* step = nullptr;
        ok_ = ztkdm::LocksCreate(&lock_, 1, &error, &step);
    }
    ~ModuleLock() {
        if (ok_) ztkdm::LockClose(lock_);
    }
    bool ok() const { return ok_; }
    bool Take() {
        uint32_t acquired = 0, detail = 0;
        return ztkdm::LocksWait(&lock_, 1, ztkdm::LockWait::One, 0, 10000, &acquired, &detail) ==
               ztkdm::WaitResult::Acquired;
    }
    bool Release() {
        uint32_t error = 0;
        return ztkdm::LockRelease(lock_, &error);
    }

private:
    void* lock_ = nullptr;
    bool ok_ = false;
};

// Frames the library sends under one take of the module lock: one chunk
// request each in ECB and counter mode, a chunk's worth of block requests
// (8000 / 16) in software CBC.
uint32_t FramesPerLock(uint32_t algorithm) {
    return algorithm == SGD_SM4_CBC ? kEcbChunk / 16 : 1;
}

const char* LabelOf(uint32_t algorithm) {
    switch (algorithm) {
        case SGD_SM4_CBC: return "cbc";
        case SGD_SM4_ECB: return "ecb";
        default: return "ctr";
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// SDF_Encrypt of 1 MiB with each identifier, next to bare exchanges of the
// frames it sends that take the module lock as the library does (once per
// chunk): the difference is the library's own cost beyond the lock it must
// take. The identifiers given share their frames (SM4-ECB and counter
// mode send the same chunk requests). Every measurement of an iteration
// runs one after the other, in an order that rotates from iteration to
// iteration, so a change of the machine's load strikes all alike.
//
// Per identifier: the library's share, (SDF_Encrypt time - bare time) /
// bare time of wall-clock time, as the median over the iterations and of
// the totals, and its CPU time per frame; with two identifiers, the median
// of the iterations' differences of share (second minus first, in points)
// and the second's throughput over the first's.
void BM_LibraryShare1MiB(benchmark::State& state, std::vector<uint32_t> algorithms) {
    OpenCard card;
    void* module = nullptr;
    uint32_t type = 0;
    ModuleLock lock;
    if (!card.ok || !lock.ok() || ztkdm::OpenModule(0, &module, &type) != SDR_OK) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    std::vector<unsigned char> in(kMiB, 0x5A), out(kMiB);
    unsigned char iv[16] = {};
    const std::vector<std::vector<uint8_t>> frames = FramesOf1MiB(algorithms[0]);
    const uint32_t perLock = FramesPerLock(algorithms[0]);
    std::vector<uint8_t> reply(32 + kEcbChunk);
    const auto bareOnce = [&] {
        for (size_t i = 0; i < frames.size(); i += perLock) {
            if (!lock.Take()) return false;
            bool ok = true;
            for (size_t f = i; f < std::min(frames.size(), i + perLock) && ok; ++f) {
                auto replyLength = static_cast<uint32_t>(reply.size());
                uint32_t detail = 0;
                ok = ztkdm::TransportExchange(module, frames[f].data(),
                                              static_cast<uint32_t>(frames[f].size()),
                                              reply.data(), &replyLength,
                                              &detail) == ztkdm::ExchangeResult::Ok;
            }
            if (!lock.Release() || !ok) return false;
        }
        return true;
    };
    // Run 0 is the bare exchanges, run 1 + a SDF_Encrypt with algorithms[a].
    const size_t runs = algorithms.size() + 1;
    const auto runOnce = [&](size_t run) {
        if (run == 0) return bareOnce();
        unsigned length = 0;
        return SDF_Encrypt(card.session, card.hkey, algorithms[run - 1], iv, in.data(), kMiB,
                           out.data(), &length) == SDR_OK;
    };
    std::vector<Clocks> total(runs, Clocks{0, 0});
    std::vector<std::vector<double>> shares(algorithms.size());
    std::vector<double> differences;
    size_t iteration = 0;
    for (auto _ : state) {
        std::vector<Clocks> took(runs);
        for (size_t k = 0; k < runs; ++k) {
            const size_t run = (iteration + k) % runs;
            const Clocks t0 = Now();
            const bool ok = runOnce(run);
            const Clocks t1 = Now();
            if (!ok) {
                state.SkipWithError("SDF_Encrypt or a bare exchange failed");
                ztkdm::CloseModule(module);
                return;
            }
            took[run] = {t1.wallMs - t0.wallMs, t1.cpuMs - t0.cpuMs};
            total[run].wallMs += took[run].wallMs;
            total[run].cpuMs += took[run].cpuMs;
        }
        for (size_t a = 0; a < algorithms.size(); ++a)
            shares[a].push_back(100.0 * (took[a + 1].wallMs / took[0].wallMs - 1.0));
        if (algorithms.size() == 2) differences.push_back(shares[1].back() - shares[0].back());
        benchmark::DoNotOptimize(out.data());
        TheSim().clearTranscript();
        ++iteration;
    }
    ztkdm::CloseModule(module);
    const double n = static_cast<double>(state.iterations());
    const Clocks& bare = total[0];
    state.counters["bare_ms/MiB"] = bare.wallMs / n;
    for (size_t a = 0; a < algorithms.size(); ++a) {
        const std::string label = LabelOf(algorithms[a]);
        const Clocks& encrypt = total[a + 1];
        state.counters[label + "_ms/MiB"] = encrypt.wallMs / n;
        // The median of the iterations' shares: one iteration struck by the
        // machine's load does not move it.
        state.counters[label + "_share_%"] = Median(shares[a]);
        state.counters[label + "_mean_share_%"] =
            100.0 * (encrypt.wallMs - bare.wallMs) / bare.wallMs;
        state.counters[label + "_cpu_us/frame"] =
            1e3 * (encrypt.cpuMs - bare.cpuMs) / (n * static_cast<double>(frames.size()));
    }
    if (algorithms.size() == 2) {
        const std::string first = LabelOf(algorithms[0]), second = LabelOf(algorithms[1]);
        state.counters[second + "-" + first + "_points"] = Median(differences);
        state.counters[second + "_over_" + first + "_throughput"] =
            total[2].wallMs > 0 ? total[1].wallMs / total[2].wallMs : 0;
    }
}

BENCHMARK(BM_BareExchanges1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_Sm4CbcEncrypt1MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
// At least ten iterations each: the CBC run takes over a second per iteration.
BENCHMARK_CAPTURE(BM_LibraryShare1MiB, cbc, std::vector<uint32_t>{SGD_SM4_CBC})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(30.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryShare1MiB, ecb_ctr,
                  std::vector<uint32_t>{SGD_SM4_ECB, SGD_SM4_ECB | SGD_MODE_CTR})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(30.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
