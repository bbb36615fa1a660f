// Requests to "any free module" with more threads than modules. SDF_Encrypt
// of one SM4-ECB block with an imported key (key bytes in the request, so the
// library asks for any free module) through the card stand-in with 2 and with
// 4 modules, each thread with a session and key of its own. In one run the
// same device is driven first by one thread per module, then by 16 threads,
// for the same wall time each:
//   aggregate_ratio   calls/s of 16 threads / calls/s of one thread per module
//   slowest/fastest   the 16-thread run's least calls by one thread / most
// Each module's lock is taken for every call, so no module serves two
// requests at once whichever way the threads are scheduled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cardsim_client.h"
#include "sdf.h"

namespace {

constexpr int kManyThreads = 16;
constexpr auto kPhase = std::chrono::seconds(3);

struct Card {
    explicit Card(int modules) : sim(Profile(modules)) {
        sim.useAsDeviceDir();
        sim.setTranscriptLimit(16);
        ok = SDF_OpenDevice(&device) == SDR_OK;
    }
    static std::string Profile(int modules) {
        std::string text;
        for (int i = 0; i < modules; ++i) text += "[module]\nclass = 91\n";
        return text;
    }
    cardsim::Sim sim;
    SGD_HANDLE device = nullptr;
    bool ok = false;
};

Card& TheCard(int modules) {
    // The daemons end with the process's standard input.
    static auto* two = new Card(2);
    static auto* four = new Card(4);
    return modules == 2 ? *two : *four;
}

unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Phase {
    double callsPerSecond = 0;
    double slowestOverFastest = 0;
    bool ok = true;
};

// `threads` threads call SDF_Encrypt until the phase's time is up; the calls
// of each thread are counted apart.
Phase Drive(SGD_HANDLE device, int threads) {
    std::vector<uint64_t> calls(static_cast<size_t>(threads), 0);
    std::atomic<bool> failed{false}, stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            SGD_HANDLE session = nullptr, key = nullptr;
            if (SDF_OpenSession(device, &session) != SDR_OK ||
                SDF_ImportKey(session, kKey, sizeof kKey, &key) != SDR_OK)
                failed = true;
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            unsigned char in[16] = {}, out[16];
            uint64_t n = 0;
            while (!failed.load(std::memory_order_relaxed) &&
                   !stop.load(std::memory_order_relaxed)) {
                unsigned length = 0;
                if (SDF_Encrypt(session, key, SGD_SM4_ECB, nullptr, in, 16, out, &length) !=
                    SDR_OK) {
                    failed = true;
                    break;
                }
                ++n;
            }
            calls[static_cast<size_t>(t)] = n;
            if (key != nullptr) SDF_DestroyKey(session, key);
            if (session != nullptr) SDF_CloseSession(session);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPhase);
    stop = true;
    for (auto& th : pool) th.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Phase p;
    p.ok = !failed.load();
    uint64_t total = 0;
    for (uint64_t n : calls) total += n;
    const auto [least, most] = std::minmax_element(calls.begin(), calls.end());
    p.callsPerSecond = static_cast<double>(total) / seconds;
    p.slowestOverFastest = *most == 0 ? 0 : static_cast<double>(*least) / static_cast<double>(*most);
    return p;
}

void BM_AnyModuleManyThreads(benchmark::State& state) {
    const int modules = static_cast<int>(state.range(0));
    Card& card = TheCard(modules);
    if (!card.ok) {
        state.SkipWithError("cannot open the stand-in");
        return;
    }
    for (auto _ : state) {
        const Phase perModule = Drive(card.device, modules);
        const Phase many = Drive(card.device, kManyThreads);
        if (!perModule.ok || !many.ok) {
            state.SkipWithError("SDF_Encrypt failed");
            break;
        }
        state.SetIterationTime(2.0 * std::chrono::duration<double>(kPhase).count());
        state.counters["per_module_calls/s"] = perModule.callsPerSecond;
        state.counters["16_threads_calls/s"] = many.callsPerSecond;
        state.counters["aggregate_ratio"] = many.callsPerSecond / perModule.callsPerSecond;
        state.counters["slowest/fastest"] = many.slowestOverFastest;
        state.counters["per_module_slowest/fastest"] = perModule.slowestOverFastest;
    }
}

BENCHMARK(BM_AnyModuleManyThreads)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
