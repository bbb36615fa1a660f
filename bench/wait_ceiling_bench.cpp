// What any fair wait can reach on this machine. The workload of
// any_module_bench without the library: each "module" is a thread answering
// 64-byte requests on a socket pair (as the stand-in answers on its socket),
// each caller takes any free module, exchanges one request, releases it and
// does a little work of its own. Three waits are driven the same way:
//   machine_locks   the module lock set of the library (LocksWait, Any)
//   mutex_condvar   one process-local mutex and condition variable: the
//                   plainest blocking wait, without any cross-process cost
//   spin_yield      process-local, every waiter spinning with sched_yield
//                   (no sleeping, no order: the unfair upper bound)
//   fifo_handoff    process-local, first come first served: a release
//                   hands the module to the longest waiter and wakes it
//                   (engine cases only; the fair blocking reference)
// For each, aggregate_ratio (16 threads / one thread per module) and
// slowest/fastest of the 16-thread run, as any_module_bench reports them,
// and the mean exchange time of each run: when the exchange itself slows
// down with 16 threads, wake-ups on the machine, not the wait, set the limit.
//
// engine/<wait>: the same callers against modules that serve each request
// in a fixed time without sleeping, as a card's engine does (the caller
// holding the module spends the service time on a monotonic clock; there is
// no stand-in thread to wake), at 50 us, 200 us and 1 ms. What a user of a
// real card sees of the wait, for 16 threads:
//   ceiling_share     calls/s / (modules / service time)
//   slowest/fastest   least calls by one thread / most
//   cpu_ratio         CPU time per call / that of one thread per module
//                     (a waiter that polls instead of blocking in the kernel
//                     shows here)
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/locks.h"

namespace {

constexpr int kManyThreads = 16;
constexpr int kMaxModules = 4;
constexpr auto kPhase = std::chrono::seconds(2);
constexpr size_t kFrame = 64;

void Work(int rounds) {
    volatile uint32_t x = 0;
    for (int i = 0; i < rounds; ++i) x = x + static_cast<uint32_t>(i);
}

// Module threads answering on socket pairs, for the whole process.
struct Modules {
    int fds[kMaxModules][2] = {};
    Modules() {
        for (auto& pair : fds) {
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
            std::thread([fd = pair[1]] {
                unsigned char frame[kFrame];
                for (;;) {
                    const ssize_t n = ::read(fd, frame, sizeof frame);
                    if (n <= 0) return;
                    Work(200);
                    if (::write(fd, frame, static_cast<size_t>(n)) != n) return;
                }
            }).detach();
        }
    }
    bool Exchange(uint32_t m) {
        unsigned char frame[kFrame] = {};
        return ::write(fds[m][0], frame, kFrame) == static_cast<ssize_t>(kFrame) &&
               ::read(fds[m][0], frame, kFrame) == static_cast<ssize_t>(kFrame);
    }
};

Modules& TheModules() {
    static auto* modules = new Modules;
    return *modules;
}

// The waits: Take gives a free module of 0..count-1, Give frees it.
struct Wait {
    virtual ~Wait() = default;
    virtual bool Take(uint32_t count, uint32_t* module) = 0;
    virtual void Give(uint32_t module) = 0;
    virtual bool Ready() const { return true; }
};

struct MachineLocks : Wait {
    void* locks[kMaxModules] = {};
    bool ok = false;
    MachineLocks() {
        uint32_t error = 0;
        const char* step = nullptr;
        ok = ztkdm::LocksCreate(locks, kMaxModules, &error, &step);
    }
    ~MachineLocks() override {
        if (ok)
            for (void* lock : locks) ztkdm::LockClose(lock);
    }
    bool Ready() const override { return ok; }
    bool Take(uint32_t count, uint32_t* module) override {
        uint32_t detail = 0;
        return ztkdm::LocksWait(locks, count, ztkdm::LockWait::Any, 0, 5000, module, &detail) ==
               ztkdm::WaitResult::Acquired;
    }
    void Give(uint32_t module) override {
        uint32_t error = 0;
        ztkdm::LockRelease(locks[module], &error);
    }
};

// A free-module mask: Claim takes the lowest free module of the group.
struct FreeMask {
    std::atomic<uint32_t> mask{(1u << kMaxModules) - 1};
    bool Claim(uint32_t count, uint32_t* module) {
        uint32_t m = mask.load();
        for (;;) {
            const uint32_t group = m & ((1u << count) - 1);
            if (group == 0) return false;
            const uint32_t i = static_cast<uint32_t>(__builtin_ctz(group));
            if (mask.compare_exchange_weak(m, m & ~(1u << i))) {
                *module = i;
                return true;
            }
        }
    }
    void Free(uint32_t module) { mask.fetch_or(1u << module); }
};

struct MutexCondvar : Wait {
    std::mutex mutex;
    std::condition_variable freed;
    FreeMask free;
    bool Take(uint32_t count, uint32_t* module) override {
        std::unique_lock<std::mutex> hold(mutex);
        freed.wait(hold, [&] { return free.Claim(count, module); });
        return true;
    }
    void Give(uint32_t module) override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            free.Free(module);
        }
        freed.notify_one();
    }
};

// Process-local and first come, first served: a release hands the module
// to the longest waiter of its group and wakes that one thread (a futex of
// its own), as the kernel hands a released lock to a waiting semop. The
// plainest fair blocking wait: every hand-off costs a wake-up, which
// mutex_condvar saves by letting the releaser take the module back, unfairly.
struct FifoHandoff : Wait {
    struct Slot {
        std::atomic<int> module{-1};
        uint32_t count = 0;
    };
    std::mutex mutex;
    FreeMask free;
    std::deque<Slot*> queue;
    std::vector<std::unique_ptr<Slot>> slots;  // one per waiting thread, kept to the end

    static void Futex(std::atomic<int>* word, int op, int value) {
        ::syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, nullptr, nullptr, 0);
    }
    bool Take(uint32_t count, uint32_t* module) override {
        thread_local FifoHandoff* owner = nullptr;
        thread_local Slot* slot = nullptr;
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (queue.empty() && free.Claim(count, module)) return true;
            if (owner != this) {
                slots.push_back(std::make_unique<Slot>());
                slot = slots.back().get();
                owner = this;
            }
            slot->module.store(-1, std::memory_order_relaxed);
            slot->count = count;
            queue.push_back(slot);
        }
        while (slot->module.load(std::memory_order_acquire) < 0)
            Futex(&slot->module, FUTEX_WAIT_PRIVATE, -1);
        *module = static_cast<uint32_t>(slot->module.load(std::memory_order_relaxed));
        return true;
    }
    void Give(uint32_t module) override {
        Slot* next = nullptr;
        {
            std::lock_guard<std::mutex> hold(mutex);
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (module >= (*it)->count) continue;
                next = *it;
                queue.erase(it);
                break;
            }
            if (next == nullptr) free.Free(module);
        }
        if (next == nullptr) return;
        next->module.store(static_cast<int>(module), std::memory_order_release);
        Futex(&next->module, FUTEX_WAKE_PRIVATE, 1);
    }
};

struct SpinYield : Wait {
    FreeMask free;
    bool Take(uint32_t count, uint32_t* module) override {
        while (!free.Claim(count, module)) ::sched_yield();
        return true;
    }
    void Give(uint32_t module) override { free.Free(module); }
};

// A module of fixed service time: the exchange spins on the monotonic clock
// for that long, on the calling thread.
struct Engine {
    std::chrono::microseconds service;
    bool Exchange(uint32_t) const {
        const auto end = std::chrono::steady_clock::now() + service;
        while (std::chrono::steady_clock::now() < end) {
        }
        return true;
    }
};

struct SocketModules {
    bool Exchange(uint32_t m) const { return TheModules().Exchange(m); }
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Phase {
    double callsPerSecond = 0;
    double slowestOverFastest = 0;
    double exchangeMicros = 0;
    double cpuMicrosPerCall = 0;  // of the calling threads
    bool ok = true;
};

template <typename Card = SocketModules>
Phase Drive(Wait& wait, uint32_t modules, int threads, const Card& card = Card{}) {
    std::vector<uint64_t> calls(static_cast<size_t>(threads), 0);
    std::vector<double> exchangeSeconds(static_cast<size_t>(threads), 0);
    std::vector<double> cpuSeconds(static_cast<size_t>(threads), 0);
    std::atomic<bool> stop{false}, failed{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const double cpuStart = ThreadCpuSeconds();
            uint64_t n = 0;
            double inExchange = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                uint32_t m = 0;
                if (!wait.Take(modules, &m)) {
                    failed = true;
                    break;
                }
                const auto start = std::chrono::steady_clock::now();
                const bool exchanged = card.Exchange(m);
                inExchange +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                wait.Give(m);
                if (!exchanged) {
                    failed = true;
                    break;
                }
                Work(200);
                ++n;
            }
            calls[static_cast<size_t>(t)] = n;
            exchangeSeconds[static_cast<size_t>(t)] = inExchange;
            cpuSeconds[static_cast<size_t>(t)] = ThreadCpuSeconds() - cpuStart;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPhase);
    stop = true;
    for (auto& th : pool) th.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Phase p;
    p.ok = !failed.load();
    uint64_t total = 0;
    double exchanging = 0, cpu = 0;
    for (int t = 0; t < threads; ++t) {
        total += calls[static_cast<size_t>(t)];
        exchanging += exchangeSeconds[static_cast<size_t>(t)];
        cpu += cpuSeconds[static_cast<size_t>(t)];
    }
    const auto [least, most] = std::minmax_element(calls.begin(), calls.end());
    p.callsPerSecond = static_cast<double>(total) / seconds;
    p.slowestOverFastest =
        *most == 0 ? 0 : static_cast<double>(*least) / static_cast<double>(*most);
    p.exchangeMicros = total == 0 ? 0 : exchanging * 1e6 / static_cast<double>(total);
    p.cpuMicrosPerCall = total == 0 ? 0 : cpu * 1e6 / static_cast<double>(total);
    return p;
}

template <typename W>
void BM_WaitCeiling(benchmark::State& state) {
    const auto modules = static_cast<uint32_t>(state.range(0));
    W wait;
    if (!wait.Ready()) {
        state.SkipWithError("cannot open the module lock set");
        return;
    }
    for (auto _ : state) {
        const Phase perModule = Drive(wait, modules, static_cast<int>(modules));
        const Phase many = Drive(wait, modules, kManyThreads);
        if (!perModule.ok || !many.ok) {
            state.SkipWithError("a wait or an exchange failed");
            break;
        }
        state.SetIterationTime(2.0 * std::chrono::duration<double>(kPhase).count());
        state.counters["aggregate_ratio"] = many.callsPerSecond / perModule.callsPerSecond;
        state.counters["slowest/fastest"] = many.slowestOverFastest;
        state.counters["exchange_us_per_module"] = perModule.exchangeMicros;
        state.counters["exchange_us_16_threads"] = many.exchangeMicros;
    }
}

#define ZTKDM_WAIT_BENCH(W, name) \
    BENCHMARK(BM_WaitCeiling<W>)  \
        ->Name(name)              \
        ->Arg(2)                  \
        ->Arg(4)                  \
        ->Iterations(1)           \
        ->UseManualTime()         \
        ->Unit(benchmark::kSecond)
ZTKDM_WAIT_BENCH(MachineLocks, "machine_locks");
ZTKDM_WAIT_BENCH(MutexCondvar, "mutex_condvar");
ZTKDM_WAIT_BENCH(SpinYield, "spin_yield");

// Arguments: modules, service time in microseconds.
template <typename W>
void BM_EngineCeiling(benchmark::State& state) {
    const auto modules = static_cast<uint32_t>(state.range(0));
    const Engine engine{std::chrono::microseconds(state.range(1))};
    W wait;
    if (!wait.Ready()) {
        state.SkipWithError("cannot open the module lock set");
        return;
    }
    const double ceiling = modules / std::chrono::duration<double>(engine.service).count();
    for (auto _ : state) {
        const Phase perModule = Drive(wait, modules, static_cast<int>(modules), engine);
        const Phase many = Drive(wait, modules, kManyThreads, engine);
        if (!perModule.ok || !many.ok) {
            state.SkipWithError("a wait failed");
            break;
        }
        state.SetIterationTime(2.0 * std::chrono::duration<double>(kPhase).count());
        state.counters["ceiling_share"] = many.callsPerSecond / ceiling;
        state.counters["per_module_share"] = perModule.callsPerSecond / ceiling;
        state.counters["slowest/fastest"] = many.slowestOverFastest;
        state.counters["cpu_us/call_per_module"] = perModule.cpuMicrosPerCall;
        state.counters["cpu_us/call_16_threads"] = many.cpuMicrosPerCall;
        state.counters["cpu_ratio"] =
            perModule.cpuMicrosPerCall > 0 ? many.cpuMicrosPerCall / perModule.cpuMicrosPerCall
                                           : 0;
    }
}

#define ZTKDM_ENGINE_BENCH(W, name)                                                  \
    BENCHMARK(BM_EngineCeiling<W>)                                                   \
        ->Name(name)                                                                 \
        ->ArgsProduct({{2, 4}, {50, 200, 1000}})                                     \
        ->Iterations(1)                                                              \
        ->UseManualTime()                                                            \
        ->Unit(benchmark::kSecond)
ZTKDM_ENGINE_BENCH(MachineLocks, "engine/machine_locks");
ZTKDM_ENGINE_BENCH(MutexCondvar, "engine/mutex_condvar");
ZTKDM_ENGINE_BENCH(FifoHandoff, "engine/fifo_handoff");

}  // namespace

BENCHMARK_MAIN();
