// Requests per second of the 32-bit request service against the card
// stand-in with one module, next to a bare write+read on the same kind of
// socket (the transport's floor). The log stays at its default level.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "context/contexts.h"
#include "cardsim_client.h"
#include "channel/channel.h"
#include "channel/transport.h"

namespace {

// Both benchmarks send these same 12 bytes, so their rates differ only by the path the request
// takes.
const std::vector<uint8_t> kStatusQuery = {3, 0, 0, 0, 36, 0, 0, 0, 0x0A, 0x08, 0, 0};

// Allocated once and never deleted, so both benchmarks talk to one simulator and no destructor
// runs for it at exit.
cardsim::Sim& TheSim() {
    static auto* sim = new cardsim::Sim("[module]\nclass = 121\n");
    return *sim;
}

// The session points into this same object, so a copy would still refer to the original's device;
// keep it as a local, as both benchmarks do.
struct OneModuleDevice {
    OneModuleDevice() {
        TheSim().useAsDeviceDir();
        uint32_t type = 0;
        ok = ztkdm::OpenModule(0, &device.moduleHandle[0], &type) == 0;
        device.moduleCount = 1;
        device.timeoutMs = 10000;
        // Service objects are created only once the module is open, because a failed open
        // short-circuits the call.
        ok = ok && CreateServiceObjects(&device) == 0;
        session.device = &device;
    }
    // Undoes the constructor in reverse, so the service objects go while the module handle is
    // still open.
    ~OneModuleDevice() {
        DeleteServiceObjects(&device);
        ztkdm::CloseModule(device.moduleHandle[0]);
    }
    DeviceContext device{};
    SessionContext session{};
    bool ok = false;
};

void BM_ProcessingService(benchmark::State& state) {
    OneModuleDevice d;
    if (!d.ok) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    uint8_t reply[144];
    for (auto _ : state) {
        // Goes in by pointer as the buffer's capacity, so it is set afresh for each request.
        uint32_t length = sizeof reply;
        const uint32_t rc = ztkdm::ZTCSM_ProcessingService(
            &d.session, kStatusQuery.data(), static_cast<uint32_t>(kStatusQuery.size()), reply,
            &length, d.device.timeoutMs, ztkdm::SEL_FIRST);
        if (rc != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    // Drops what this run recorded, so that the next one does not start with its transcript.
    TheSim().clearTranscript();
}

// The same module connection, one write and one read, no lock and no checks.
void BM_BareExchange(benchmark::State& state) {
    OneModuleDevice d;
    if (!d.ok) {
        state.SkipWithError("cannot open the stand-in's module");
        return;
    }
    uint8_t reply[144];
    for (auto _ : state) {
        uint32_t length = sizeof reply;
        uint32_t detail = 0;
        // An Ok result is not enough: a reply of fewer than 144 bytes also ends the run as failed.
        if (ztkdm::TransportExchange(d.device.moduleHandle[0], kStatusQuery.data(),
                                     static_cast<uint32_t>(kStatusQuery.size()), reply, &length,
                                     &detail) != ztkdm::ExchangeResult::Ok ||
            length != sizeof reply) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    TheSim().clearTranscript();
}

// Wall time is the base of the rate, since a thread waiting on the socket uses little CPU time and
// would look too fast.
BENCHMARK(BM_BareExchange)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ProcessingService)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
