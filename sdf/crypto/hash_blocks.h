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

// The portable forms, which every CPU runs.
void Sha1BlocksPortable(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha256BlocksPortable(uint32_t H[8], const uint8_t* data, size_t blocks);

// The SHA-NI forms; only to be called when CpuHasShaNi() is true.
void Sha1BlocksShaNi(uint32_t H[5], const uint8_t* data, size_t blocks);
void Sha256BlocksShaNi(uint32_t H[8], const uint8_t* data, size_t blocks);

// True when the processor has the SHA extensions with SSSE3 and SSE4.1
// (CPUID leaf 7 EBX bit 29, leaf 1 ECX bits 9 and 19). Read once.
bool CpuHasShaNi();

// Forces the portable code for SHA-1 and SHA-256 even where the CPU has
// SHA-NI (true), or restores the automatic choice (false). For tests and
// benchmarks; takes effect for the next block compressed.
void ForcePortableHashes(bool force);

// True when SHA-1 and SHA-256 currently run on SHA-NI.
bool UsingShaNi();

}  // namespace ztkdm::hash
