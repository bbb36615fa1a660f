// The PKCS #1 v1.5 encryption block (block type 2) around a session key:
// 00 02, a filler of random nonzero bytes, 00, the message.
#pragma once

#include <cstdint>

namespace ztkdm {

// Builds the 128-byte (1024-bit key) or 256-byte (2048-bit key) block around
// the first `length` bytes of data; the filler comes from the operating
// system's random source. data may lie inside the block. 0 on success;
// SDR_LIB_INVALIDARG for a message longer than k - 11 bytes (fewer than
// eight filler bytes) or a null pointer, SDR_UNKNOWERR when the random
// source fails; the block is not written then.
uint32_t PadPkcs1Type2_128(const uint8_t* data, uint32_t length, uint8_t* block);
uint32_t PadPkcs1Type2_256(const uint8_t* data, uint32_t length, uint8_t* block);

// The same block of k bytes (at most 256) with at least minFiller filler
// bytes: SDR_LIB_INVALIDARG when the message leaves fewer, when k is above
// 256 or for a null pointer; SDR_UNKNOWERR when the random source fails.
uint32_t PadPkcs1Type2(const uint8_t* data, uint32_t length, uint8_t* block, uint32_t k,
                       uint32_t minFiller);

}  // namespace ztkdm
