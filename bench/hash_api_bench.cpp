// SDF_HashUpdate throughput on 1 MiB updates, software SM3 and SHA-256,
// next to the bare software hash (SM3_Soft_* / SHA256_Soft_*) and OpenSSL's
// EVP digest in the same run. Each measured iteration is a whole hash
// (start, one 1 MiB update, final). The device is a card stand-in whose
// firmware (FW42.5.9) and type (121) keep SM3 in software, so no request
// reaches the card while hashing.
//
// The overhead of the API over the bare hash (goal: under 5 %) is measured
// by "pair" benchmarks that alternate short batches of the two on the
// thread's CPU clock and report the median of the per-batch ratios, so the
// load of the shared machine does not drift between them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/hash.h"
#include "cardsim_client.h"
#include "crypto/sha.h"
#include "crypto/sm3.h"
#include "sdf.h"

namespace {

using namespace ztkdm;

constexpr size_t kSize = 1 << 20;

// One row per algorithm; bare computes a whole digest in a single call, the counterpart of ApiHash
// without a session.
struct Hash {
    const char* name;  // also OpenSSL's digest name
    uint32_t algId;
    void (*bare)(const uint8_t*, uint32_t, uint8_t*);
};

// The lambdas capture nothing, so they convert to plain function pointers. Each call builds its
// own context on the stack, and no state passes from one hash to the next.
const Hash kHashes[] = {
    {"SM3", SGD_SM3,
     [](const uint8_t* d, uint32_t n, uint8_t* out) {
         Sm3SoftContext c;
         (void)SM3_Soft_Init(&c, nullptr, nullptr, 0);
         SM3_Soft_Update(&c, d, n);
         SM3_Soft_Final(&c, out);
     }},
    {"SHA256", SGD_SHA256,
     [](const uint8_t* d, uint32_t n, uint8_t* out) {
         Sha256SoftContext c;
         SHA256_Soft_Init(&c);
         SHA256_Soft_Update(d, n, &c);
         SHA256_Soft_Final(out, &c);
     }},
};

// Built on the first call and shared by every variant, so all hash the same input. Byte i is (i *
// 131 + 7) mod 256: 7, 138, then 269 - 256 = 13; the pattern repeats every 256 bytes.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 131 + 7);
        return d;
    }();
    return data;
}

// One software-SM3 device and session for the whole run.
struct SoftDevice {
    SoftDevice() : sim("[module]\nclass = 121\nname = KV22-XP-01\nfirmware = FW42.5.9\n") {
        sim.useAsDeviceDir();
        // The order matters: FindSession is dereferenced only after SDF_OpenSession has succeeded.
        // A device that would run SM3 on the card also counts as not ok, because the figures would
        // then include card requests.
        ok = SDF_OpenDevice(&device) == 0 && SDF_OpenSession(device, &session) == 0 &&
             !CardRunsSm3(*FindSession(session)->device);
    }
    cardsim::Sim sim;
    SGD_HANDLE device = nullptr;
    SGD_HANDLE session = nullptr;
    bool ok = false;
};

SoftDevice& TheDevice() {
    static auto* d = new SoftDevice;  // the daemon ends with the process's standard input
    return *d;
}

// Stops at the first call that fails, so a false result may leave out unwritten. The const_cast
// only fits the pointer type SDF_HashUpdate takes; the data is shared and must stay unchanged.
bool ApiHash(SGD_HANDLE session, const Hash& h, uint8_t* out) {
    unsigned length = 0;
    return SDF_HashInit(session, h.algId, nullptr, nullptr, 0) == 0 &&
           SDF_HashUpdate(session, const_cast<uint8_t*>(Data().data()), kSize) == 0 &&
           SDF_HashFinal(session, out, &length) == 0;
}

void Api(benchmark::State& state, const Hash* h) {
    SoftDevice& d = TheDevice();
    if (!d.ok) {
        state.SkipWithError("cannot open the stand-in device");
        return;
    }
    uint8_t out[64];
    for (auto _ : state) {
        if (!ApiHash(d.session, *h, out)) {
            state.SkipWithError("hash failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // This makes the library add the bytes_per_second counter, which Reporter collects for the
    // closing table.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Bare(benchmark::State& state, const Hash* h) {
    uint8_t out[64];
    for (auto _ : state) {
        h->bare(Data().data(), kSize, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void OpenSsl(benchmark::State& state, const Hash* h) {
    // Fetched once before the loop, so the algorithm look-up is not timed; each iteration only
    // restarts the same context.
    EVP_MD* md = EVP_MD_fetch(nullptr, h->name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("OpenSSL digest not available");
        return;
    }
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, Data().data(), kSize);
        EVP_DigestFinal_ex(ctx, out, &length);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// CPU time of the calling thread, so time spent descheduled does not count. For example, 2 s and
// 500,000,000 ns give 2.5.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Alternating batches through the API and bare (the order swapped every
// time); "overhead" is the median of API time / bare time - 1 per pair.
void Pair(benchmark::State& state, const Hash* h) {
    SoftDevice& d = TheDevice();
    if (!d.ok) {
        state.SkipWithError("cannot open the stand-in device");
        return;
    }
    constexpr int kBatch = 4;
    uint8_t out[64];
    bool failed = false;
    auto api = [&] {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < kBatch; ++i) {
            // ApiHash stands left of the || so that it runs even after a failure: every batch does
            // the same work, and one failure stays recorded until the loop ends.
            failed = !ApiHash(d.session, *h, out) || failed;
            benchmark::DoNotOptimize(out);
        }
        return ThreadSeconds() - t0;
    };
    auto bare = [&] {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < kBatch; ++i) {
            h->bare(Data().data(), kSize, out);
            benchmark::DoNotOptimize(out);
        }
        return ThreadSeconds() - t0;
    };
    std::vector<double> ratios;
    bool apiFirst = true;
    for (auto _ : state) {
        double a, b;
        if (apiFirst) {
            a = api();
            b = bare();
        } else {
            b = bare();
            a = api();
        }
        // Swapping the order each iteration keeps whatever going first costs or gains, such as
        // cache state, from always falling on the same side.
        apiFirst = !apiFirst;
        // A pair whose bare batch shows no elapsed CPU time is dropped, as it would divide by
        // zero.
        if (b > 0) ratios.push_back(a / b);
    }
    if (failed) {
        state.SkipWithError("hash failed");
        return;
    }
    if (ratios.empty()) return;
    // Only the middle element has to be in place, so no full sort is needed. For an even count
    // this takes the upper middle: of 1.01, 1.02, 1.04 and 1.30 it picks index 2, 1.04, an
    // overhead of 0.04, and the outlier has no effect.
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2),
                     ratios.end());
    state.counters["overhead"] = ratios[ratios.size() / 2] - 1.0;
}

// Builds names such as "api/SM3/1MiB". Registration and the closing table both use it, so the two
// cannot drift apart.
std::string Name(const char* who, const Hash& h) { return std::string(who) + "/" + h.name + "/1MiB"; }

// Prints the usual console output and also keeps figures by benchmark name, so that main can set
// the variants side by side once all runs are over.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregate rows such as means, and runs that ended in an error, are left out, so a
            // failed pair has no overhead entry and gets no table row.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto overhead = run.counters.find("overhead");
            if (overhead != run.counters.end()) overhead_[run.run_name.str()] = overhead->second.value;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            // A new entry starts at 0, so with repetitions the best rate remains; the overhead
            // above instead keeps the last repetition's value.
            double& best = rate_[run.run_name.str()];
            if (it->second.value > best) best = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& name) const { return Find(rate_, name); }
    // A missing name returns false rather than 0, since 0 is a valid overhead; Rate has no such
    // distinction and gives 0.0.
    bool Overhead(const std::string& name, double* out) const {
        const auto it = overhead_.find(name);
        if (it == overhead_.end()) return false;
        *out = it->second;
        return true;
    }

private:
    static double Find(const std::map<std::string, double>& m, const std::string& name) {
        const auto it = m.find(name);
        return it == m.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> rate_;
    std::map<std::string, double> overhead_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Iterating by reference matters: &h must point into kHashes, which outlives the runs, and not
    // at a loop copy. No option such as MinTime is set here, as it would add a suffix to the run
    // name and the look-ups by Name would miss.
    for (const auto& h : kHashes) {
        benchmark::RegisterBenchmark(Name("api", h).c_str(), Api, &h);
        benchmark::RegisterBenchmark(Name("bare", h).c_str(), Bare, &h);
        benchmark::RegisterBenchmark(Name("openssl", h).c_str(), OpenSsl, &h);
        benchmark::RegisterBenchmark(Name("pair", h).c_str(), Pair, &h);
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSDF_HashUpdate on 1 MiB, software path; overhead = API time / bare time - 1,"
                " median of paired batches (goal < 5 %%)\n");
    std::printf("%-8s %10s %11s %13s %9s\n", "hash", "API MB/s", "bare MB/s", "OpenSSL MB/s",
                "overhead");
    for (const auto& h : kHashes) {
        double overhead = 0;
        if (!reporter.Overhead(Name("pair", h), &overhead)) continue;  // filtered out
        // Rates are in units of 1,000,000 bytes, not MiB. An overhead of 0.032 prints as 3.20%,
        // and the note is added from 0.05 upwards.
        std::printf("%-8s %10.1f %11.1f %13.1f %8.2f%%%s\n", h.name,
                    reporter.Rate(Name("api", h)) / 1e6, reporter.Rate(Name("bare", h)) / 1e6,
                    reporter.Rate(Name("openssl", h)) / 1e6, overhead * 100,
                    overhead < 0.05 ? "" : "  above goal");
    }
    benchmark::Shutdown();
    return 0;
}
