// Backup images of any content and length read in the Device binding's form:
// the reader stays within the bytes given (an exact-size heap copy), takes
// the password digest only from a long-form header inside them, hands out
// only records of a known type and a key index of 1..100 whose item
// (0..4096 bytes) lies inside the image after the previous one and matches
// its checksum, and stops for good at the first bad record. Whatever the
// library's stricter form reads from a short-form image, the binding's reads
// the same; and images whose items are all whole, written again by the image
// writer in their form, read back the same.
#include <cstring>
#include <vector>

#include "runtime/backup_image.h"
#include "runtime/bytes.h"
#include "runtime/padding.h"

namespace {

using ztkdm::BackupImageStatus;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Seen {
    uint32_t type, index, bits;
    std::vector<uint8_t> item;
    bool operator==(const Seen&) const = default;
};

struct Reading {
    bool end = false;   // read to the end
    bool longForm = false;
    std::vector<uint8_t> digest;
    std::vector<Seen> records;
};

Reading ReadAll(const std::vector<uint8_t>& image, ztkdm::BackupImageForm form) {
    Reading out;
    ztkdm::BackupImageReader reader(ztkdm::ByteReader(image.data(), image.size()), form);
    BackupImageStatus s = reader.Open();
    if (s != BackupImageStatus::kEnd) return out;
    Require(image.size() >= ztkdm::kBackupImageHeaderSize);
    out.longForm = reader.longForm();
    if (out.longForm) {
        Require(form.longForm && ztkdm::LoadLe32(image.data() + 28) == 1);
        const ztkdm::ByteReader digest = reader.digest();
        Require(digest.size() == ztkdm::kBackupImageDigestSize &&
                digest.data() == image.data() + ztkdm::kBackupImageHeaderSize);
        out.digest.assign(digest.data(), digest.data() + digest.size());
    }
    const uint8_t* previousEnd = image.data() + (out.longForm ? ztkdm::kBackupImageLongHeaderSize
                                                              : ztkdm::kBackupImageHeaderSize);
    ztkdm::BackupRecord r{};
    while ((s = reader.Next(&r)) == BackupImageStatus::kRecord) {
        Require(ztkdm::BackupRecordItemSize(r.type) != 0);
        Require(r.index >= 1 && r.index <= ztkdm::kBackupImageMaxKeys);
        Require(r.itemSize <= ztkdm::kBackupImageMaxLooseItem);
        if (form.exactItems) Require(r.itemSize == ztkdm::BackupRecordItemSize(r.type));
        // Each item follows its own 32-byte head, after the previous record.
        Require(r.itemSize == 0 || r.item == previousEnd + ztkdm::kBackupRecordHeadSize);
        previousEnd += ztkdm::kBackupRecordHeadSize + r.itemSize;
        Require(previousEnd <= image.data() + image.size());
        Require(ztkdm::XorChecksum32(r.item, r.itemSize) == ztkdm::LoadLe32(previousEnd -
                                                                            r.itemSize - 12));
        out.records.push_back(
            {r.type, r.index, r.bits, std::vector<uint8_t>(r.item, r.item + r.itemSize)});
    }
    // Once stopped, it stays stopped.
    Require(reader.Next(&r) ==
            (s == BackupImageStatus::kEnd ? BackupImageStatus::kEnd : BackupImageStatus::kCorrupt));
    out.end = s == BackupImageStatus::kEnd;
    return out;
}

bool operator==(const Reading& a, const Reading& b) {
    return a.end == b.end && a.longForm == b.longForm && a.digest == b.digest &&
           a.records == b.records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    const Reading binding = ReadAll(input, ztkdm::kBindingImageForm);

    // The library's form reads a subset of the short-form images.
    const Reading library = ReadAll(input, ztkdm::kLibraryImageForm);
    if (library.end && ztkdm::LoadLe32(input.data() + 28) != 1) Require(library == binding);

    if (!binding.end) return 0;
    uint32_t counts[5] = {};
    for (const Seen& s : binding.records) {
        if (s.item.size() != ztkdm::BackupRecordItemSize(s.type) ||
            ++counts[s.type] > ztkdm::kBackupImageMaxKeys)
            return 0;
    }
    std::vector<uint8_t> again(ztkdm::kBackupImageWorkSize);
    ztkdm::BackupImageWriter writer = binding.longForm
                                          ? ztkdm::BackupImageWriter(again.data(), again.size(),
                                                                     binding.digest.data())
                                          : ztkdm::BackupImageWriter(again.data(), again.size());
    for (const Seen& s : binding.records)
        Require(writer.Append(s.type, s.index, s.bits, s.item.data(),
                              static_cast<uint32_t>(s.item.size())));
    again.resize(writer.Finish(0));
    Require(ReadAll(again, ztkdm::kBindingImageForm) == binding);
    return 0;
}
