// The whole-card backup image, short form: a 32-byte header
//
//   0  u32 total length (header and records)   4  "ZTKACBAK" (8 bytes)
//   12 u32 version (1; 0 is read too)          16 u32 backup time (low 32 bits)
//   20 u32 algorithm (0x101, SM1-ECB)          24 u32[2] reserved, zero
//
// then records of a 32-byte head and the item in the card's protected form:
//
//   0  u32 record length (32 + item size)      4  u32 type (4 RSA, 3 SM2, 1 KEK)
//   8  u32 1 for a KEK, else 0                 12 u32 key index
//   16 u32 bits (RSA, SM2) or status byte (KEK) 20 u32 XorChecksum32 of the item
//   24 u32[2] reserved
//
// All words little-endian. Items are 1408 (RSA), 96 (SM2) and 32 (KEK) bytes;
// at most 100 records of each type.
//
// The reader takes the image as untrusted bytes: a total below the header,
// above the largest legal image or beyond the bytes given, a header other
// than the writer's, a record whose head or item runs past the total, an
// unknown type, an item of another size or a 101st record of a type are
// "correctness" failures; a checksum that does not match is an "integrity"
// failure. Records are handed out one at a time, so the caller imports each
// before the next is checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_cursor.h"

namespace ztkdm {

constexpr uint32_t kBackupImageHeaderSize = 32;
constexpr uint32_t kBackupRecordHeadSize = 32;
constexpr uint32_t kBackupImageVersion = 1;
constexpr uint32_t kBackupImageAlgorithm = 0x101;
constexpr uint32_t kBackupImageMaxKeys = 100;  // per type

enum BackupRecordType : uint32_t {
    kBackupRecordKek = 1,
    kBackupRecordEcc = 3,
    kBackupRecordRsa = 4,
};

// Item sizes of the card's protected form.
constexpr uint32_t kBackupRsaSize = 1408;
constexpr uint32_t kBackupEccSize = 96;
constexpr uint32_t kBackupKekSize = 32;

// The item size of a record type; 0 for an unknown type.
constexpr uint32_t BackupRecordItemSize(uint32_t type) {
    return type == kBackupRecordRsa   ? kBackupRsaSize
           : type == kBackupRecordEcc ? kBackupEccSize
           : type == kBackupRecordKek ? kBackupKekSize
                                      : 0;
}

constexpr uint32_t kBackupImageMaxSize =
    kBackupImageHeaderSize + kBackupImageMaxKeys * (3 * kBackupRecordHeadSize + kBackupRsaSize +
                                                    kBackupEccSize + kBackupKekSize);
static_assert(kBackupImageMaxSize == 163232);
// The writer's work buffer; every legal image fits.
constexpr size_t kBackupImageWorkSize = 262144;
static_assert(kBackupImageMaxSize <= kBackupImageWorkSize);

struct BackupRecord {
    uint32_t type;
    uint32_t index;
    uint32_t bits;  // RSA and SM2: the bits value; KEK: the status byte
    const uint8_t* item;
    uint32_t itemSize;
};

// Appends records to a caller's buffer (zeroed first) after a header left
// zero until Finish.
class BackupImageWriter {
public:
    BackupImageWriter(uint8_t* buffer, size_t capacity);

    // False (the image unchanged) when the item is not the type's size, the
    // type has its 100 records already, or the buffer is full.
    bool Append(uint32_t type, uint32_t index, uint32_t bits, const uint8_t* item,
                uint32_t itemSize);
    // Writes the header; returns the image's total length.
    uint32_t Finish(uint32_t backupTime);

private:
    uint8_t* buffer_;
    size_t capacity_;
    uint32_t size_;
    uint32_t counts_[5] = {};  // by record type (1, 3, 4)
};

enum class BackupImageStatus {
    kRecord,     // *record holds the next record
    kEnd,        // every record was read
    kCorrupt,    // the layout is wrong ("Data correctness check")
    kIntegrity,  // an item's checksum differs ("Data integrity check")
};

class BackupImageReader {
public:
    // image: the bytes available (the total length is read from them).
    explicit BackupImageReader(ByteReader image) : image_(image) {}

    // Checks the total length and the header; kEnd when they are good.
    BackupImageStatus Open();
    // The next record. Only after Open answered kEnd.
    BackupImageStatus Next(BackupRecord* record);

private:
    ByteReader image_;
    ByteReader records_;  // the records of the total length, still to read
    bool open_ = false;
    uint32_t counts_[5] = {};
};

}  // namespace ztkdm
