// Compression over whole blocks, the engine under every software hash, and
// the choice between the CPU's SHA instructions and the portable code.
// Internal to the library; the tests and the benchmark force a path here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztkdm::hash {

// Each compresses `blocks` consecutive blocks of data into the state.
void Sm3Blocks(uint32_t V[8], const uint8_t* data, size_t blocks);
void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks);
void Sha1Blocks(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha256Blocks(uint32_t H[8], const uint8_t* data, size_t blocks);
void Sha512Blocks(uint64_t H[8], const uint8_t* data, size_t blocks);

// The same C++ compression functions compiled for BMI1/BMI2 (rorx, andn:
// rotations and masks without extra moves), chosen on CPUs that have them.
#if defined(__x86_64__) || defined(__i386__)
#define ZT_HASH_HAVE_X86 1
#define ZT_BMI2_TARGET __attribute__((target("bmi,bmi2")))
#define ZT_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
#else
#define ZT_HASH_HAVE_X86 0
#define ZT_BMI2_TARGET
#define ZT_AVX2_TARGET
#endif
// A compression body, inlined into each kernel so that each is compiled for
// that kernel's instruction set.
#define ZT_HASH_CORE __attribute__((always_inline)) inline

// Which code runs the compressions:
//   Portable  the C++ code for the base instruction set, everywhere;
//   Bmi2      the C++ code compiled for BMI1/BMI2;
//   Avx2      as Bmi2, with the SHA-1, SHA-256 and SHA-512 message
//             schedules of two blocks at a time in AVX2 vectors, made
//             beside the rounds of the two blocks before (SHA-512: beside
//             the first block's own rounds);
//   ShaNi     SHA-1 and SHA-256 on the SHA instructions, SHA-384/512 as
//             Avx2 where the CPU has it, the others as Bmi2 where the CPU
//             has it, else Portable;
//   Auto      the best the CPU has (the library's default).
enum class HashKernels { Auto, Portable, Bmi2, Avx2, ShaNi };

// Selects the kernels for all following compressions (tests and the
// benchmark use it). False, and the choice unchanged, when the CPU lacks
// the instructions.
bool SelectHashKernels(HashKernels kernels);

// The kernels in use, never Auto.
HashKernels ActiveHashKernels();

// What the processor offers (CPUID, read once): SHA-NI with SSSE3 and
// SSE4.1 (leaf 7 EBX bit 29, leaf 1 ECX bits 9 and 19); BMI1 and BMI2
// (leaf 7 EBX bits 3 and 8); AVX2 (leaf 7 EBX bit 5) with BMI1/BMI2 and the
// vector state enabled by the OS (OSXSAVE, XCR0 bits 1 and 2).
bool CpuHasShaNi();
bool CpuHasBmi2();
bool CpuHasAvx2();

// The individual kernels. The Bmi2 and ShaNi forms may be called only when
// the CPU has those instructions.
void Sm3BlocksPortable(uint32_t V[8], const uint8_t* data, size_t blocks);
void Sm3BlocksBmi2(uint32_t V[8], const uint8_t* data, size_t blocks);
void Md5BlocksPortable(uint32_t state[4], const uint8_t* data, size_t blocks);
void Md5BlocksBmi2(uint32_t state[4], const uint8_t* data, size_t blocks);
void Sha1BlocksPortable(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha1BlocksBmi2(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha1BlocksAvx2(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha1BlocksShaNi(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha256BlocksPortable(uint32_t H[8], const uint8_t* data, size_t blocks);
void Sha256BlocksBmi2(uint32_t H[8], const uint8_t* data, size_t blocks);
void Sha256BlocksAvx2(uint32_t H[8], const uint8_t* data, size_t blocks);
void Sha256BlocksShaNi(uint32_t H[8], const uint8_t* data, size_t blocks);
void Sha512BlocksPortable(uint64_t H[8], const uint8_t* data, size_t blocks);
void Sha512BlocksBmi2(uint64_t H[8], const uint8_t* data, size_t blocks);
void Sha512BlocksAvx2(uint64_t H[8], const uint8_t* data, size_t blocks);

}  // namespace ztkdm::hash
