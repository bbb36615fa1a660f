// Backup images of any content and length: the reader stays within the
// bytes given (an exact-size heap copy), hands out only records that lie
// inside the image with the item size of their type and a key index of
// 1..100, at most 100 of a type, and stops for good at the first bad record.
// The records it accepted, written again by the image writer, read back the
// same.
#include <cstring>
#include <vector>

#include "runtime/backup_image.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Seen {
    uint32_t type, index, bits;
    std::vector<uint8_t> item;
    bool operator==(const Seen&) const = default;
};

// The records of image until the reader stops; *end true when it read to the end.
std::vector<Seen> ReadAll(const std::vector<uint8_t>& image, bool* end) {
    std::vector<Seen> seen;
    ztkdm::BackupImageReader reader(ztkdm::ByteReader(image.data(), image.size()));
    ztkdm::BackupImageStatus s = reader.Open();
    *end = false;
    if (s != ztkdm::BackupImageStatus::kEnd) return seen;
    uint32_t counts[5] = {};
    ztkdm::BackupRecord r{};
    while ((s = reader.Next(&r)) == ztkdm::BackupImageStatus::kRecord) {
        Require(r.itemSize == ztkdm::BackupRecordItemSize(r.type) && r.itemSize != 0);
        Require(r.index >= 1 && r.index <= ztkdm::kBackupImageMaxKeys);
        Require(r.item >= image.data() && r.item + r.itemSize <= image.data() + image.size());
        Require(++counts[r.type] <= ztkdm::kBackupImageMaxKeys);
        seen.push_back(
            {r.type, r.index, r.bits, std::vector<uint8_t>(r.item, r.item + r.itemSize)});
    }
    // Once stopped, it stays stopped.
    Require(reader.Next(&r) == (s == ztkdm::BackupImageStatus::kEnd
                                    ? ztkdm::BackupImageStatus::kEnd
                                    : ztkdm::BackupImageStatus::kCorrupt));
    *end = s == ztkdm::BackupImageStatus::kEnd;
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    bool end = false;
    const std::vector<Seen> seen = ReadAll(input, &end);
    if (!end) return 0;
    std::vector<uint8_t> again(ztkdm::kBackupImageWorkSize);
    ztkdm::BackupImageWriter writer(again.data(), again.size());
    for (const Seen& s : seen)
        Require(writer.Append(s.type, s.index, s.bits, s.item.data(),
                              static_cast<uint32_t>(s.item.size())));
    again.resize(writer.Finish(0));
    bool endAgain = false;
    Require(ReadAll(again, &endAgain) == seen && endAgain);
    return 0;
}
