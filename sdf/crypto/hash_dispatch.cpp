// The run-time choice of the compression kernels.
#include <atomic>

#include "crypto/hash_blocks.h"

#if ZT_HASH_HAVE_X86
#include <cpuid.h>
#endif

namespace ztkdm::hash {
namespace {

struct CpuFeatures {
    bool shaNi = false;
    bool bmi2 = false;
    bool avx2 = false;
};

CpuFeatures Detect() {
    CpuFeatures f;
#if ZT_HASH_HAVE_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.shaNi = ssse3 && sse41 && (b & (1u << 29)) != 0;
    f.bmi2 = (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;
    const bool avx2 = (b & (1u << 5)) != 0;
    __cpuid(1, a, b, c, d);
    const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
    // Not on Windows: its compilers do not keep the stack 32-byte aligned for
    // spilled AVX values.
#if !defined(_WIN32)
    if (f.bmi2 && avx2 && osxsave && avx) {
        uint32_t xcr0 = 0, high = 0;
        __asm__ __volatile__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        f.avx2 = (xcr0 & 6) == 6;
    }
#else
    (void)avx2;
    (void)osxsave;
    (void)avx;
#endif
#endif
    return f;
}

const CpuFeatures& Cpu() {
    static const CpuFeatures features = Detect();
    return features;
}

HashKernels Resolve(HashKernels k) {
    if (k != HashKernels::Auto) return k;
    if (Cpu().shaNi) return HashKernels::ShaNi;
    if (Cpu().avx2) return HashKernels::Avx2;
    if (Cpu().bmi2) return HashKernels::Bmi2;
    return HashKernels::Portable;
}

// -1 until the first compression resolves Auto.
std::atomic<int> gActive{-1};

}  // namespace

bool CpuHasShaNi() { return Cpu().shaNi; }
bool CpuHasBmi2() { return Cpu().bmi2; }
bool CpuHasAvx2() { return Cpu().avx2; }

bool SelectHashKernels(HashKernels kernels) {
    if ((kernels == HashKernels::ShaNi && !Cpu().shaNi) ||
        (kernels == HashKernels::Avx2 && !Cpu().avx2) ||
        (kernels == HashKernels::Bmi2 && !Cpu().bmi2)) {
        return false;
    }
    gActive.store(static_cast<int>(Resolve(kernels)), std::memory_order_relaxed);
    return true;
}

HashKernels ActiveHashKernels() {
    int active = gActive.load(std::memory_order_relaxed);
    if (active < 0) {
        active = static_cast<int>(Resolve(HashKernels::Auto));
        gActive.store(active, std::memory_order_relaxed);
    }
    return static_cast<HashKernels>(active);
}

}  // namespace ztkdm::hash
