/*
 * Writes and reads a backup image: a header, optionally followed by a password digest, then a run
 * of records that each carry a length, type, index, bit count and checksum ahead of the item. The
 * writer reserves the header space on construction, appends records behind it, and fills in the
 * header in Finish, when the total is known. The reader must pass Open before Next yields records
 * one at a time. In the writer a size_ of 0 marks an unusable buffer; in the reader open_ plays
 * that part.
 */
#include "runtime/backup_image.h"

#include <cstring>

#include "runtime/bytes.h"
#include "runtime/padding.h"

namespace ztkdm {
namespace {

constexpr uint8_t kMagic[8] = {'Z', 'T', 'K', 'A', 'C', 'B', 'A', 'K'};

}  // namespace

BackupImageWriter::BackupImageWriter(uint8_t* buffer, size_t capacity)
    : buffer_(buffer), capacity_(capacity), size_(0) {
    std::memset(buffer_, 0, capacity_);
    if (capacity_ >= kBackupImageHeaderSize) size_ = kBackupImageHeaderSize;
}

BackupImageWriter::BackupImageWriter(uint8_t* buffer, size_t capacity,
                                     const uint8_t* passwordDigest)
    : buffer_(buffer), capacity_(capacity), size_(0), longForm_(true) {
    std::memset(buffer_, 0, capacity_);
    // Without room for the long header (or a digest) nothing is appended.
    if (capacity_ < kBackupImageLongHeaderSize || passwordDigest == nullptr) return;
    // The digest sits directly behind the short header, so Finish can still write that header
    // without touching it.
    std::memcpy(buffer_ + kBackupImageHeaderSize, passwordDigest, kBackupImageDigestSize);
    size_ = kBackupImageLongHeaderSize;
}

bool BackupImageWriter::Append(uint32_t type, uint32_t index, uint32_t bits, const uint8_t* item,
                               uint32_t itemSize) {
    const uint32_t size = BackupRecordItemSize(type);
    if (size == 0 || itemSize != size || item == nullptr || size_ == 0 || !BackupKeyIndex(index))
        return false;
    // The type has passed the size check above before it is used to index counts_.
    if (counts_[type] >= kBackupImageMaxKeys) return false;
    const size_t length = size_t{kBackupRecordHeadSize} + size;
    // size_ never exceeds capacity_, so the subtraction cannot wrap, whereas adding length to
    // size_ might.
    if (length > capacity_ - size_) return false;
    ByteWriter w(buffer_ + size_, length);
    w.U32Le(length)
        .U32Le(type)
        .U32Le(type == kBackupRecordKek ? 1 : 0)
        .U32Le(index)
        .U32Le(bits)
        .U32Le(XorChecksum32(item, size))
        .Zeros(8)
        .Bytes(item, size);
    if (!w.ok()) return false;
    // The size and count move only once the record is fully written, so a refused one leaves both
    // unchanged.
    size_ += static_cast<uint32_t>(length);
    ++counts_[type];
    return true;
}

// A record appended after this call is not covered by the stored total until Finish runs again.
uint32_t BackupImageWriter::Finish(uint32_t backupTime) {
    if (size_ == 0) return 0;
    ByteWriter w(buffer_, kBackupImageHeaderSize);
    w.U32Le(size_)
        .Bytes(kMagic, sizeof kMagic)
        .U32Le(kBackupImageVersion)
        .U32Le(backupTime)
        .U32Le(kBackupImageAlgorithm)
        .U32Le(0)
        .U32Le(longForm_ ? 1 : 0);
    return size_;
}

BackupImageStatus BackupImageReader::Open() {
    // Parsing works on a copy, so image_ keeps its start for the View below.
    ByteReader header = image_;
    uint8_t magic[8];
    uint32_t total = 0, version = 0, time = 0, algorithm = 0, reserved = 0, longFlag = 0;
    if (!header.U32Le(&total) || !header.Copy(magic, sizeof magic) || !header.U32Le(&version) ||
        !header.U32Le(&time) || !header.U32Le(&algorithm) || !header.U32Le(&reserved) ||
        !header.U32Le(&longFlag))
        return BackupImageStatus::kCorrupt;
    // The tests in the order the format's first reader made them.
    if (version > kBackupImageVersion || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        algorithm != kBackupImageAlgorithm)
        return BackupImageStatus::kCorrupt;
    uint32_t headerSize = kBackupImageHeaderSize;
    ByteReader digest;
    // The long flag counts only if the caller's form allows it; otherwise records are taken to
    // start right after the short header.
    if (form_.longForm && longFlag == 1) {
        if (!header.Bytes(kBackupImageDigestSize, &digest)) return BackupImageStatus::kCorrupt;
        headerSize = kBackupImageLongHeaderSize;
    }
    ByteReader whole;
    if (total < headerSize || (form_.exactItems && total > kBackupImageMaxSize) ||
        !image_.View(0, total, &whole) || !whole.Rest(headerSize, &records_))
        return BackupImageStatus::kCorrupt;
    digest_ = digest;
    open_ = true;
    // kEnd here means that the header was accepted; no record has been read yet.
    return BackupImageStatus::kEnd;
}

BackupImageStatus BackupImageReader::Next(BackupRecord* record) {
    if (!open_) return BackupImageStatus::kCorrupt;
    if (records_.empty()) return BackupImageStatus::kEnd;
    // A bad record ends the reading: nothing after it is handed out.
    open_ = false;
    uint32_t length = 0, type = 0, flag = 0, index = 0, bits = 0, checksum = 0;
    // records_ advances only after every check has passed, by taking over this copy.
    ByteReader head = records_;
    if (!head.U32Le(&length) || !head.U32Le(&type) || !head.U32Le(&flag) || !head.U32Le(&index) ||
        !head.U32Le(&bits) || !head.U32Le(&checksum) || !head.Skip(8))
        return BackupImageStatus::kCorrupt;
    const uint32_t typeSize = BackupRecordItemSize(type);
    // A length below the head would never move past the record.
    if (typeSize == 0 || !BackupKeyIndex(index) || length < kBackupRecordHeadSize)
        return BackupImageStatus::kCorrupt;
    const uint32_t size = length - kBackupRecordHeadSize;
    // Exact form demands the size belonging to the type, while loose form accepts any size up to a
    // fixed bound. The subtraction above cannot wrap, as length is at least the head size.
    if (form_.exactItems ? size != typeSize : size > kBackupImageMaxLooseItem)
        return BackupImageStatus::kCorrupt;
    ByteReader item;
    if (!head.Bytes(size, &item) || (form_.exactItems && counts_[type] >= kBackupImageMaxKeys))
        return BackupImageStatus::kCorrupt;
    // A mismatch is reported as kIntegrity once; open_ is still false, so later calls return
    // kCorrupt.
    if (XorChecksum32(item.data(), size) != checksum) return BackupImageStatus::kIntegrity;
    ++counts_[type];
    records_ = head;
    open_ = true;
    *record = BackupRecord{type, index, bits, item.data(), size};
    return BackupImageStatus::kRecord;
}

}  // namespace ztkdm
