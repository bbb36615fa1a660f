// The binding's own whole-card backup image (long form: a 52-byte header
// that adds the SHA-1 of the backup password) over the SDF library's
// exported backup and restore steps, and the process-wide image buffer the
// natives backup and recovery fill and read.
//
// The image buffer and a backup or restore run are shared by the whole
// process: the caller holds ImageMutex() from filling the buffer to copying
// the image out of it (and wipes it afterwards).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sdf.h"

extern "C" {
// XOR of the first floor(*puiDataLength / 4) little-endian words of the data;
// 0 for fewer than 4 bytes or a null argument.
SDF_API unsigned int CalculateCheckSum(unsigned char* pucData, unsigned int* puiDataLength);
}

namespace device {

constexpr size_t kImageBufferSize = 163840;  // 0x28000
constexpr uint32_t kLongHeaderSize = 52;

// g_pbBuffer: the process-wide image buffer.
uint8_t* ImageBuffer();
// Serialises the image buffer and the backup and restore runs.
std::mutex& ImageMutex();

// Writes the long-form image of every RSA pair, SM2 pair and KEK of the card
// at the start of the image buffer; *dataLength its length. On a failure the
// buffer is wiped and *dataLength left as it was (null: SDR_LIB_INVALIDARG).
uint32_t DeviceBackup_NoIC(SGD_HANDLE session, const uint8_t* password, uint32_t passwordLength,
                           uint32_t* dataLength);
// Restores the image of dataLength bytes (at most kImageBufferSize, else
// SDR_LIB_INVALIDARG before any run) at the start of the image buffer, long
// or short form.
uint32_t DeviceRestore_NoIC(SGD_HANDLE session, const uint8_t* password, uint32_t passwordLength,
                            uint32_t dataLength);

}  // namespace device
