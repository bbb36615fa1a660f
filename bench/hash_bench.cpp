// Throughput of the software hashes next to OpenSSL's EVP digests, on
// messages of 64 bytes, 1 KiB, 16 KiB and 1 MiB, in one run. Each measured
// iteration is a whole hash (start, one update, final).
//
// The machine is shared, so throughputs measured one after the other drift
// with the load. The ratio is therefore measured by "pair" benchmarks that
// alternate short batches of our hash and OpenSSL's on the thread's CPU
// clock and report the median of the per-batch ratios; the summary at the
// end prints those ratios beside the throughputs, for the kernels the
// dispatch picks and for each other kernel set the CPU has.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "crypto/hash_blocks.h"
#include "crypto/md5.h"
#include "crypto/sha.h"
#include "crypto/sm3.h"

namespace {

using namespace ztkdm;

// Times software hashes against OpenSSL through one table, kHashes, whose entries wrap differing
// init, update and final calls in a single signature working on this union, one member at a time.
// main registers benchmarks per hash, size and kernel set: Ours and OpenSsl give throughput, Pair
// gives a time ratio. Reporter files results under the benchmark names, and main rebuilds the same
// names with Name to look them up for its table. The kernel choice is state shared between
// benchmarks, so Ours and Pair put Auto back after their loops.
union AnyContext {
    Sm3SoftContext sm3;
    Md5SoftContext md5;
    Sha1SoftContext sha1;
    Sha256SoftContext sha256;
    Sha512SoftContext sha512;
};

struct Hash {
    const char* name;  // also OpenSSL's digest name
    // The length is 32 bits wide, so callers narrow their size_t; the largest size here, 1 << 20,
    // fits. The output needs room for the longest digest in the table, 64 bytes for SHA512.
    void (*run)(AnyContext*, const uint8_t*, uint32_t, uint8_t*);
};

// The lambdas capture nothing, so they convert to the plain pointer in run. They also hide the
// argument order: the SM3 and MD5 updates take the context first, the SHA ones last.
const Hash kHashes[] = {
    {"SM3",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         (void)SM3_Soft_Init(&c->sm3, nullptr, nullptr, 0);
         SM3_Soft_Update(&c->sm3, d, n);
         SM3_Soft_Final(&c->sm3, out);
     }},
    {"SHA1",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         SHA1_Soft_Init(&c->sha1);
         SHA1_Soft_Update(d, n, &c->sha1);
         SHA1_Soft_Final(out, &c->sha1);
     }},
    {"SHA224",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         // SHA-224 is SHA-256 with other starting values and a shortened result, so it shares the
         // context and the update; only init and final differ. SHA384 uses SHA512's in the same
         // way.
         SHA224_Soft_Init(&c->sha256);
         SHA256_Soft_Update(d, n, &c->sha256);
         SHA224_Soft_Final(out, &c->sha256);
     }},
    {"SHA256",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         SHA256_Soft_Init(&c->sha256);
         SHA256_Soft_Update(d, n, &c->sha256);
         SHA256_Soft_Final(out, &c->sha256);
     }},
    {"SHA384",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         SHA384_Soft_Init(&c->sha512);
         SHA512_Soft_Update(d, n, &c->sha512);
         SHA384_Soft_Final(out, &c->sha512);
     }},
    {"SHA512",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         SHA512_Soft_Init(&c->sha512);
         SHA512_Soft_Update(d, n, &c->sha512);
         SHA512_Soft_Final(out, &c->sha512);
     }},
    {"MD5",
     [](AnyContext* c, const uint8_t* d, uint32_t n, uint8_t* out) {
         MD5_Soft_Init(&c->md5);
         MD5_Soft_Update(&c->md5, d, n);
         MD5_Soft_Final(out, &c->md5);
     }},
};

// At 64 bytes the padding weighs most: it adds a second 64-byte block for MD5, SHA1, SM3 and
// SHA256, while for SHA512 64 + 1 + 16 bytes still fit one 128-byte block.
constexpr size_t kSizes[] = {64, 1024, 16384, 1 << 20};

std::vector<uint8_t> Buffer(size_t size) {
    std::vector<uint8_t> data(size);
    // A fixed pattern, so both sides hash the same message: the bytes start 7, 138, 13 (269 mod
    // 256).
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

void Ours(benchmark::State& state, const Hash* h, size_t size, hash::HashKernels kernels) {
    hash::SelectHashKernels(kernels);
    const auto data = Buffer(size);
    AnyContext ctx;
    uint8_t out[64];
    for (auto _ : state) {
        h->run(&ctx, data.data(), static_cast<uint32_t>(size), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // The selection outlives this function; left in place, it would carry over to benchmarks that
    // do not select a set themselves.
    hash::SelectHashKernels(hash::HashKernels::Auto);
    // Makes the library derive bytes_per_second, the counter Reporter::ReportRuns looks for.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void OpenSsl(benchmark::State& state, const Hash* h, size_t size) {
    const auto data = Buffer(size);
    // Fetched once, outside the loop, so the lookup by name is not charged to each hash.
    EVP_MD* md = EVP_MD_fetch(nullptr, h->name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("OpenSSL digest not available");
        return;
    }
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // Starts a new digest in the same context, so no allocation of a context is timed.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), size);
        EVP_DigestFinal_ex(ctx, out, &length);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// CPU time of the calling thread: time spent preempted by other processes does not count. 2 s and
// 500000000 ns give 2.5.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Alternating batches, ours and OpenSSL's (the order swapped every time);
// the counter "ratio" is the median of OpenSSL's time / ours per pair.
void Pair(benchmark::State& state, const Hash* h, size_t size, hash::HashKernels kernels) {
    // A skipped run reaches Reporter as an error and leaves no ratio, which main shows as "-" for
    // a forced set.
    if (!hash::SelectHashKernels(kernels)) {
        state.SkipWithError("this CPU lacks the instructions");
        return;
    }
    const auto data = Buffer(size);
    EVP_MD* md = EVP_MD_fetch(nullptr, h->name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("OpenSSL digest not available");
        return;
    }
    // Short messages need many hashes for a batch to be long against the clock's resolution: 400 *
    // 64 is 25600 bytes, while 8 * 16384 is already 131072.
    const int batch = size >= 4096 ? 8 : 400;
    AnyContext ours;
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The clock is read once before and once after the batch, so its cost is spread over all the
    // hashes in it.
    auto runOurs = [&] {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < batch; ++i) {
            h->run(&ours, data.data(), static_cast<uint32_t>(size), out);
            benchmark::DoNotOptimize(out);
        }
        return ThreadSeconds() - t0;
    };
    auto runTheirs = [&] {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < batch; ++i) {
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), size);
            EVP_DigestFinal_ex(ctx, out, &length);
            benchmark::DoNotOptimize(out);
        }
        return ThreadSeconds() - t0;
    };
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double a, b;
        // a is always our time and b OpenSSL's, whichever ran first. Swapping the order keeps a
        // steady drift, or an advantage of going second, from favouring one side.
        if (oursFirst) {
            a = runOurs();
            b = runTheirs();
        } else {
            b = runTheirs();
            a = runOurs();
        }
        oursFirst = !oursFirst;
        // Above 1 means ours is faster: 1.8 ms for OpenSSL against 2.0 ms for ours gives 0.90. A
        // batch the clock saw as taking no time is dropped rather than divided by.
        if (a > 0) ratios.push_back(b / a);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    hash::SelectHashKernels(hash::HashKernels::Auto);
    if (ratios.empty()) return;
    // Only the middle element has to be in its sorted place. With an even count this is the upper
    // of the two middle values: of 0.8, 0.9, 1.0 and 1.1 it takes index 2, 1.0.
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

// Key shared by registration and summary, so both must build it here: "pair", SHA256, 1024 and
// "-AVX2" give "pair/SHA256-AVX2/1024".
std::string Name(const char* who, const Hash& h, size_t size, const char* path = "") {
    return std::string(who) + "/" + h.name + path + "/" + std::to_string(size);
}

// Console output as usual, and each benchmark's best throughput kept for the
// summary.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Aggregate rows (mean, median, deviation) carry the same run_name as the repetitions,
            // and would overwrite or distort the kept values.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto it = run.counters.find("bytes_per_second");
            const auto ratio = run.counters.find("ratio");
            // Read before the throughput check below, because Pair sets no bytes processed and its
            // runs would be passed over there. With repetitions the last ratio stays.
            if (ratio != run.counters.end()) ratio_[run.run_name.str()] = ratio->second.value;
            if (it == run.counters.end()) continue;
            // The best repetition: the machine's other load only slows a run down.
            double& best = rate_[run.run_name.str()];
            // A new map entry starts at 0, so the first repetition is taken.
            if (it->second.value > best) best = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& name) const {
        const auto it = rate_.find(name);
        // 0 stands for "not measured": filtered out or failed. Ratio follows the same convention,
        // and main tests for it.
        return it == rate_.end() ? 0.0 : it->second;
    }

    double Ratio(const std::string& name) const {
        const auto it = ratio_.find(name);
        return it == ratio_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> rate_;
    std::map<std::string, double> ratio_;
};

using hash::HashKernels;

// The kernel sets measured beside the dispatch's choice, with their names.
struct Kernels {
    HashKernels kernels;
    const char* name;
    // Asked both at registration and when printing, so the columns match the benchmarks that were
    // registered.
    bool (*available)();
};

const Kernels kForced[] = {
    {HashKernels::Bmi2, "BMI2", hash::CpuHasBmi2},
    {HashKernels::Avx2, "AVX2", hash::CpuHasAvx2},
    {HashKernels::ShaNi, "SHA-NI", hash::CpuHasShaNi},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // By reference, since the benchmarks keep &h and run only later; a copy would be gone by then.
    for (const auto& h : kHashes) {
        for (size_t size : kSizes) {
            benchmark::RegisterBenchmark(Name("ours", h, size).c_str(), Ours, &h, size,
                                         HashKernels::Auto);
            benchmark::RegisterBenchmark(Name("ours", h, size, "-portable").c_str(), Ours, &h,
                                         size, HashKernels::Portable);
            benchmark::RegisterBenchmark(Name("openssl", h, size).c_str(), OpenSsl, &h, size);
            benchmark::RegisterBenchmark(Name("pair", h, size).c_str(), Pair, &h, size,
                                         HashKernels::Auto);
            for (const auto& k : kForced) {
                if (!k.available()) continue;
                benchmark::RegisterBenchmark(
                    Name("pair", h, size, (std::string("-") + k.name).c_str()).c_str(), Pair, &h,
                    size, k.kernels);
            }
        }
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Indexed by the numeric value of HashKernels, so the order here has to follow that enum.
    const char* kernels[] = {"auto", "portable", "BMI2", "AVX2", "SHA-NI"};
    std::printf("\nkernels: %s (SHA-NI %s); ratio = OpenSSL's time / ours, median of paired batches"
                " (goal >= 0.90, SM3 >= 1.00)\n",
                kernels[static_cast<int>(hash::ActiveHashKernels())],
                hash::CpuHasShaNi() ? "available" : "not available on this CPU");
    std::printf("%-8s %7s %10s %14s %12s %7s", "hash", "bytes", "ours MB/s", "portable MB/s",
                "OpenSSL MB/s", "ratio");
    for (const auto& k : kForced)
        if (k.available()) std::printf(" %7s", k.name);
    std::printf("\n");
    for (const auto& h : kHashes) {
        for (size_t size : kSizes) {
            const double ours = reporter.Rate(Name("ours", h, size));
            const double portable = reporter.Rate(Name("ours", h, size, "-portable"));
            const double theirs = reporter.Rate(Name("openssl", h, size));
            const double ratio = reporter.Ratio(Name("pair", h, size));
            // The pair benchmark decides whether a row appears; throughputs measured without it
            // are not printed.
            if (ratio == 0.0) continue;  // filtered out
            const double goal = std::string(h.name) == "SM3" ? 1.0 : 0.9;
            // Rates are bytes per second, shown in units of 10^6 bytes, not MiB.
            std::printf("%-8s %7zu %10.1f %14.1f %12.1f %7.2f", h.name, size, ours / 1e6,
                        portable / 1e6, theirs / 1e6, ratio);
            for (const auto& k : kForced) {
                if (!k.available()) continue;
                const double r =
                    reporter.Ratio(Name("pair", h, size, (std::string("-") + k.name).c_str()));
                // A placeholder of the same width keeps later columns under their headings.
                if (r == 0.0)
                    std::printf(" %7s", "-");
                else
                    std::printf(" %7.2f", r);
            }
            // Compares the unrounded ratio, so 0.897 prints as 0.90 and is still marked. Only the
            // dispatch's ratio is judged, not the forced sets'.
            std::printf("%s\n", ratio >= goal ? "" : "  below goal");
        }
    }
    benchmark::Shutdown();
    return 0;
}
