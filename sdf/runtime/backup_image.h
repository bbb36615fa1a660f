// The whole-card backup image. The short form is a 32-byte header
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
// at most 100 records of each type, key indexes 1..100 (the key-status
// positions a backup reads). The long form (the Device binding's) sets
// the second reserved word to 1 and puts the 20-byte SHA-1 of the backup
// password at 32; its records start at 52.
//
// The reader takes the image as untrusted bytes and the form it was told:
//
//   library form  the short form only (a long image's digest is read as the
//                 start of a record); items exactly their type's size, at
//                 most 100 of a type, the total at most the largest image.
//   binding form  both forms, by the reserved word; any item of 0..4096
//                 bytes is handed on as found, for the restore step to judge.
//
// In both, a header shorter than its form's, a total below the header or
// beyond the bytes given, a header other than the writer's, a record whose
// head or item runs past the total, a record length below the head, an
// unknown type, a key index outside 1..100 (no backup writes one: passed on,
// it would reach another key) or an item the form refuses are "correctness"
// failures; a checksum that does not match is an "integrity" failure.
// Records are handed out one at a time, so the caller imports each before
// the next is checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_cursor.h"

namespace ztkdm {

constexpr uint32_t kBackupImageHeaderSize = 32;
constexpr uint32_t kBackupImageDigestSize = 20;  // SHA-1 of the backup password
constexpr uint32_t kBackupImageLongHeaderSize = kBackupImageHeaderSize + kBackupImageDigestSize;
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

// Whether a record's key index is one a backup writes (1..100).
constexpr bool BackupKeyIndex(uint32_t index) {
    return index >= 1 && index <= kBackupImageMaxKeys;
}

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
// The largest item the binding form hands on.
constexpr uint32_t kBackupImageMaxLooseItem = 4096;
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
    // The short form.
    BackupImageWriter(uint8_t* buffer, size_t capacity);
    // The long form: passwordDigest (kBackupImageDigestSize bytes) after the
    // header, the records after it.
    BackupImageWriter(uint8_t* buffer, size_t capacity, const uint8_t* passwordDigest);

    // False (the image unchanged) when the item is not the type's size, the
    // index is outside 1..100, the type has its 100 records already, or the
    // buffer is full.
    bool Append(uint32_t type, uint32_t index, uint32_t bits, const uint8_t* item,
                uint32_t itemSize);
    // Writes the header; returns the image's total length.
    uint32_t Finish(uint32_t backupTime);

private:
    uint8_t* buffer_;
    size_t capacity_;
    uint32_t size_;
    bool longForm_ = false;
    uint32_t counts_[5] = {};  // by record type (1, 3, 4)
};

enum class BackupImageStatus {
    kRecord,     // *record holds the next record
    kEnd,        // every record was read
    kCorrupt,    // the layout is wrong ("Data correctness check")
    kIntegrity,  // an item's checksum differs ("Data integrity check")
};

// How a reader takes an image (see the top of this file).
struct BackupImageForm {
    // Items exactly their type's size, at most 100 of a type, and so at most
    // kBackupImageMaxSize bytes; otherwise items of 0..4096 bytes.
    bool exactItems;
    // The second reserved word 1 marks the long form.
    bool longForm;
};
constexpr BackupImageForm kLibraryImageForm = {.exactItems = true, .longForm = false};
constexpr BackupImageForm kBindingImageForm = {.exactItems = false, .longForm = true};

class BackupImageReader {
public:
    // image: the bytes available (the total length is read from them).
    explicit BackupImageReader(ByteReader image, BackupImageForm form = kLibraryImageForm)
        : image_(image), form_(form) {}

    // Checks the header and the total length; kEnd when they are good.
    BackupImageStatus Open();
    // The next record. Only after Open answered kEnd.
    BackupImageStatus Next(BackupRecord* record);

    // After Open answered kEnd: whether the image is in the long form, and
    // its password digest (kBackupImageDigestSize bytes; empty in the short form).
    bool longForm() const { return !digest_.empty(); }
    ByteReader digest() const { return digest_; }

private:
    ByteReader image_;
    BackupImageForm form_;
    ByteReader digest_;
    ByteReader records_;  // the records of the total length, still to read
    bool open_ = false;
    uint32_t counts_[5] = {};
};

}  // namespace ztkdm
