// The 2048-bit software RSA blocks next to OpenSSL's raw RSA (no padding) on
// the same key, in one run; the ratios are printed at the end. Goal: the
// private block within 10 times OpenSSL's time. Also the private block's
// check of its result (the result to the public exponent, in constant time
// in the result, compared with the input) on its own, and its share of the
// block.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "crypto/bignum.h"
#include "crypto/rsa.h"

namespace {

// Times raw RSA-2048 blocks, ours and OpenSSL's, on one key and one input held in this fixture.
// TheFixture generates the key on first use and exports it into the records our functions take,
// while the OpenSSL benchmarks use contexts on the same key. RatioReporter stores times by
// benchmark name as runs finish; main then prints ratios and the check's share from them. The
// fixture's OpenSSL objects belong to main, which frees them after the last benchmark.
struct Fixture {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* encrypt = nullptr;
    EVP_PKEY_CTX* decrypt = nullptr;
    RSArefPrivateKey record{};
    RSArefPublicKey publicRecord{};
    uint8_t input[256] = {};
};

// Writes the number big-endian, filled with zeros on the left to exactly size bytes: an exponent
// of 65537 in 256 bytes becomes 253 zeros, then 01 00 01. A value too long for the field makes
// BN_bn2binpad fail, and the program aborts.
void PutParam(EVP_PKEY* key, const char* name, uint8_t* field, int size) {
    BIGNUM* b = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &b) != 1 || BN_bn2binpad(b, field, size) != size) {
        std::fprintf(stderr, "cannot read %s\n", name);
        std::abort();
    }
    // Wiped as well as freed, since private values pass through here too.
    BN_clear_free(b);
}

Fixture& TheFixture() {
    // Built once, on the first call. The benchmarks call this ahead of their loops, so key
    // generation is not timed.
    static Fixture f = [] {
        Fixture x;
        x.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
        if (x.key == nullptr) std::abort();
        x.record.bits = 2048;
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_N, x.record.m, 256);
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_E, x.record.e, 256);
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_D, x.record.d, 256);
        // The halves must stay matched: pexp[0] is d mod (prime[0] - 1), pexp[1] belongs to
        // prime[1], and coef is the inverse of prime[1] modulo prime[0]. Each is half the modulus,
        // 128 bytes.
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_FACTOR1, x.record.prime[0], 128);
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_FACTOR2, x.record.prime[1], 128);
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_EXPONENT1, x.record.pexp[0], 128);
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_EXPONENT2, x.record.pexp[1], 128);
        PutParam(x.key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, x.record.coef, 128);
        // Takes the leading bytes of the private record, which works only while the public record
        // has the same layout as that beginning.
        std::memcpy(&x.publicRecord, &x.record, sizeof x.publicRecord);
        for (int i = 0; i < 256; ++i) x.input[i] = static_cast<uint8_t>(i * 37 + 11);
        // A 2048-bit modulus has its top bit set, so a zero first byte is enough; raw RSA needs an
        // input smaller than the modulus.
        x.input[0] = 0;  // below the modulus
        x.encrypt = EVP_PKEY_CTX_new_from_pkey(nullptr, x.key, nullptr);
        x.decrypt = EVP_PKEY_CTX_new_from_pkey(nullptr, x.key, nullptr);
        // The padding applies to an operation already initialised, so the init calls come first.
        // Without padding, OpenSSL does the bare exponentiation on 256 bytes, as our blocks do.
        if (EVP_PKEY_encrypt_init(x.encrypt) != 1 || EVP_PKEY_decrypt_init(x.decrypt) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(x.encrypt, RSA_NO_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(x.decrypt, RSA_NO_PADDING) != 1)
            std::abort();
        // The struct has no destructor, so returning it hands over the pointers without freeing
        // anything.
        return x;
    }();
    return f;
}

void Rsa2048Private_Ztkdm(benchmark::State& state) {
    Fixture& f = TheFixture();
    uint8_t out[256];
    uint32_t outLen = 0;
    for (auto _ : state) {
        if (ztkdm::RsaPrivateBlock(out, &outLen, f.input, 256, &f.record) != 0)
            state.SkipWithError("private block failed");
        benchmark::DoNotOptimize(out);
    }
}

// What the private block adds to check its result m: m^e mod n in constant
// time in m, compared with the input.
void Rsa2048PrivateCheck_Ztkdm(benchmark::State& state) {
    Fixture& f = TheFixture();
    uint8_t out[256];
    uint32_t outLen = 0;
    // Produces the m to be checked; this and the decoding below stay outside the timed loop.
    if (ztkdm::RsaPrivateBlock(out, &outLen, f.input, 256, &f.record) != 0) std::abort();
    ztkdm::BigDigit m[ztkdm::kBigDigits], n[ztkdm::kBigDigits], e[ztkdm::kBigDigits],
        x[ztkdm::kBigDigits], check[ztkdm::kBigDigits];
    ztkdm::Big_Decode(m, ztkdm::kBigDigits, out, 256);
    ztkdm::Big_Decode(n, ztkdm::kBigDigits, f.record.m, 256);
    ztkdm::Big_Decode(e, ztkdm::kBigDigits, f.record.e, 256);
    ztkdm::Big_Decode(x, ztkdm::kBigDigits, f.input, 256);
    // The length of the modulus in digits; the exponentiation and the comparison work on this
    // many, not on the full kBigDigits.
    const size_t nDigits = ztkdm::Big_Digits(n, ztkdm::kBigDigits);
    for (auto _ : state) {
        // m is input^d mod n, so raising it to e has to give the input back, here x.
        if (!ztkdm::Big_ModExpSecretBase(check, m, e, ztkdm::kBigDigits, n, nDigits) ||
            ztkdm::Big_EqualSecret(check, x, nDigits) != 1)
            state.SkipWithError("check failed");
        benchmark::DoNotOptimize(check);
    }
}

void Rsa2048Private_OpenSsl(benchmark::State& state) {
    Fixture& f = TheFixture();
    uint8_t out[256];
    for (auto _ : state) {
        // Capacity on entry and written length on return, so it is set again for each call.
        size_t outLen = sizeof out;
        if (EVP_PKEY_decrypt(f.decrypt, out, &outLen, f.input, 256) != 1)
            state.SkipWithError("OpenSSL decrypt failed");
        benchmark::DoNotOptimize(out);
    }
}

void Rsa2048Public_Ztkdm(benchmark::State& state) {
    Fixture& f = TheFixture();
    uint8_t out[256];
    uint32_t outLen = 0;
    for (auto _ : state) {
        if (ztkdm::RsaPublicBlock(out, &outLen, f.input, 256, &f.publicRecord) != 0)
            state.SkipWithError("public block failed");
        benchmark::DoNotOptimize(out);
    }
}

void Rsa2048Public_OpenSsl(benchmark::State& state) {
    Fixture& f = TheFixture();
    uint8_t out[256];
    for (auto _ : state) {
        size_t outLen = sizeof out;
        // Encryption without padding is input^e mod n, the counterpart of RsaPublicBlock.
        if (EVP_PKEY_encrypt(f.encrypt, out, &outLen, f.input, 256) != 1)
            state.SkipWithError("OpenSSL encrypt failed");
        benchmark::DoNotOptimize(out);
    }
}

// The function names are the keys main looks up, and the unit must stay microseconds because
// RatioReporter prints its stored times as "us".
BENCHMARK(Rsa2048Private_Ztkdm)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rsa2048PrivateCheck_Ztkdm)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rsa2048Private_OpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rsa2048Public_Ztkdm)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rsa2048Public_OpenSsl)->Unit(benchmark::kMicrosecond);

// Console output as usual, and the time of every run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates and failed runs are left out. Repetitions share a name, so the last one's
        // time per iteration remains.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Lower is better here: 1500 us against 500 us gives 3.00x, within a goal of 10. A goal of 0
    // prints no verdict.
    void PrintRatio(const char* what, const std::string& ours, const std::string& theirs,
                    double goal) const {
        const auto a = times_.find(ours), b = times_.find(theirs);
        // A benchmark that was filtered out or failed has no entry, and its line is omitted.
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        const double ratio = a->second / b->second;
        std::printf("%-30s %10.1f us vs OpenSSL %8.1f us: %5.2fx OpenSSL's time", what, a->second,
                    b->second, ratio);
        if (goal > 0) std::printf(" (goal %.0fx: %s)", goal, ratio <= goal ? "met" : "NOT met");
        std::printf("\n");
    }

    // The part is timed by its own benchmark, not inside the block: 60 us next to a block of 1500
    // us prints 4.0 %.
    void PrintShare(const char* what, const std::string& part, const std::string& whole) const {
        const auto a = times_.find(part), b = times_.find(whole);
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("%-30s %10.1f us of the block's %8.1f us: %5.1f %%\n", what, a->second,
                    b->second, 100 * a->second / b->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Benchmark's own flags are already removed from argv by Initialize; whatever remains is
    // reported and ends the program before a key is generated.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintRatio("RSA-2048 private block", "Rsa2048Private_Ztkdm", "Rsa2048Private_OpenSsl",
                        10);
    reporter.PrintRatio("RSA-2048 public block", "Rsa2048Public_Ztkdm", "Rsa2048Public_OpenSsl", 0);
    reporter.PrintShare("RSA-2048 private block's check", "Rsa2048PrivateCheck_Ztkdm",
                        "Rsa2048Private_Ztkdm");
    benchmark::Shutdown();
    EVP_PKEY_CTX_free(TheFixture().encrypt);
    EVP_PKEY_CTX_free(TheFixture().decrypt);
    EVP_PKEY_free(TheFixture().key);
    return 0;
}
