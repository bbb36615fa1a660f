// The cost of one exported call: SDF_Encrypt of one SM4-ECB block (one card
// request) through the card stand-in, on one thread, and on several threads
// that share nothing (a session each) or share one session (a key each).
// The handle look-ups, the session and key kept alive for the call, and the
// dispatch through the card generation are all inside each call; with two
// modules, threads that share nothing run in parallel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cardsim_client.h"
#include "sdf.h"

namespace {

struct Card {
    Card() : sim("[module]\nclass = 91\n[module]\nclass = 91\n") {
        sim.useAsDeviceDir();
        sim.setTranscriptLimit(16);
        ok = SDF_OpenDevice(&device) == SDR_OK && SDF_OpenSession(device, &shared) == SDR_OK;
    }
    cardsim::Sim sim;
    SGD_HANDLE device = nullptr;
    SGD_HANDLE shared = nullptr;  // the session of the shared-session runs
    bool ok = false;
};

Card& TheCard() {
    static auto* card = new Card;  // the daemon ends with the process's standard input
    return *card;
}

unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One block per call until the run ends; `ownSession` gives each thread a
// session of its own, else every thread uses the shared one with its own key.
void EncryptCalls(benchmark::State& state, bool ownSession) {
    Card& card = TheCard();
    if (!card.ok) {
        state.SkipWithError("cannot open the stand-in");
        return;
    }
    SGD_HANDLE session = card.shared;
    if (ownSession && SDF_OpenSession(card.device, &session) != SDR_OK) {
        state.SkipWithError("SDF_OpenSession failed");
        return;
    }
    SGD_HANDLE key = nullptr;
    if (SDF_ImportKey(session, kKey, sizeof kKey, &key) != SDR_OK) {
        state.SkipWithError("SDF_ImportKey failed");
        return;
    }
    unsigned char in[16] = {}, out[16];
    for (auto _ : state) {
        unsigned length = 0;
        if (SDF_Encrypt(session, key, SGD_SM4_ECB, nullptr, in, 16, out, &length) != SDR_OK) {
            state.SkipWithError("SDF_Encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    SDF_DestroyKey(session, key);
    if (ownSession) SDF_CloseSession(session);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncryptCall_OwnSession(benchmark::State& state) { EncryptCalls(state, true); }
void BM_EncryptCall_SharedSession(benchmark::State& state) { EncryptCalls(state, false); }

BENCHMARK(BM_EncryptCall_OwnSession)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_EncryptCall_SharedSession)->Threads(2)->Threads(4)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
