// The random and serial-number services of the FPGA card, over short frames
// on a service handle: random bytes in chunks of at most 1020, the card's
// serial data, its 15-byte transformation and 32-bit decoding, and a
// 512-byte user block read and written as a whole, with byte ranges on top.
// Every function but SSS_Decode24b returns false with the reason in the
// error store; SSS_Decode24b returns 0 when its exchange fails.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"

extern "C" {

BP_API bool RGS_Open(int type, int index, uint32_t* h);
BP_API bool RGS_Close(uint32_t h);
// n random bytes; 0 sends nothing. Stops at the first failing chunk.
BP_API bool RGS_GenRandom(uint32_t h, uint8_t* buffer, uint32_t n);

BP_API bool SSS_Open(int type, int index, uint32_t* h);
BP_API bool SSS_Close(uint32_t h);
BP_API uint32_t SSS_Decode24b(uint32_t h, uint32_t value);
// n bytes of the serial data the selector bytes a, b, c name, from offset;
// offset + n at most 65536, the reach of the frame's 16-bit offset (else
// 0x28060002, nothing sent).
BP_API bool SSS_GetSerial(uint32_t h, uint8_t a, uint8_t b, uint8_t c, uint8_t* buffer,
                          uint32_t offset, uint32_t n);
// The 15 bytes replaced by the card's answer.
BP_API bool SSS_SEDEncrypt(uint32_t h, uint8_t* block);
// offset + length at most 512 (else 0x28060002, nothing sent).
BP_API bool SSS_Read(uint32_t h, uint8_t* buffer, uint32_t offset, uint32_t length);
// Reads the block, puts the bytes in, writes it back, all under the named
// lock "SSSMutex" (not taken within 1000 ms: false, nothing sent, no error
// code), so concurrent writers of other ranges keep each other's bytes.
BP_API bool SSS_Write(uint32_t h, const uint8_t* data, uint32_t offset, uint32_t length);

}  // extern "C"
