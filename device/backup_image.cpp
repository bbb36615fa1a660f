// The binding's whole-card backup image over the SDF library's exported
// steps. The backup writes the long form (the SHA-1 of the password after
// the header, runtime/backup_image.h); the restore reads either form in the
// binding's way: items of any length up to 4096 bytes go to the restore
// steps as found, and the steps refuse what is not an item. Once an init has
// succeeded every path ends the run with its final (its result ignored on a
// failure path). Records imported before a failing one stay in the card.
#include "backup_image.h"

#include <cstring>
#include <ctime>

#include "runtime/backup_image.h"
#include "runtime/byte_cursor.h"
#include "runtime/padding.h"
#include "runtime/wipe.h"

using ztkdm::BackupImageReader;
using ztkdm::BackupImageStatus;
using ztkdm::BackupImageWriter;
using ztkdm::BackupRecord;

namespace device {
namespace {

constexpr uint32_t kRsaAbility = 0x10000, kEccAbility = 0x20000;
constexpr uint32_t kSymmetricAbilityFloor = 255;
constexpr uint32_t kKeySlots = 100;  // key indexes 1..100 of each kind
constexpr size_t kWorkSize = 4096;   // one item, exported or to import
constexpr uint32_t kDigestSize = ztkdm::kBackupImageDigestSize;
static_assert(kWorkSize >= ztkdm::kBackupImageMaxLooseItem && kWorkSize >= ztkdm::kBackupRsaSize);
static_assert(ztkdm::kBackupImageLongHeaderSize == kLongHeaderSize);
static_assert(kLongHeaderSize + ztkdm::kBackupImageMaxSize - ztkdm::kBackupImageHeaderSize <=
              kImageBufferSize);

uint8_t g_pbBuffer[kImageBufferSize];
std::mutex g_imageMutex;

// Bytes wiped when they go out of scope, on every path.
template <size_t N>
struct WipedArea {
    uint8_t bytes[N] = {};
    WipedArea() = default;
    WipedArea(const WipedArea&) = delete;
    WipedArea& operator=(const WipedArea&) = delete;
    ~WipedArea() { ztkdm::SecureWipe(bytes, N); }
};

// The SHA-1 of the password through the session's hash.
uint32_t PasswordDigest(SGD_HANDLE session, const uint8_t* password, uint32_t passwordLength,
                        uint8_t (&digest)[kDigestSize]) {
    uint32_t rc = SDF_HashInit(session, SGD_SHA1, nullptr, nullptr, 0);
    if (rc == SDR_OK) rc = SDF_HashUpdate(session, const_cast<uint8_t*>(password), passwordLength);
    unsigned int digestLength = 0;
    if (rc == SDR_OK) rc = SDF_HashFinal(session, digest, &digestLength);
    if (rc == SDR_OK && digestLength != kDigestSize) rc = SDR_UNKNOWERR;
    return rc;
}

// Equality that takes the same time wherever the bytes differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < n; ++i) difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

// Exports the item of the kind (record type = key-status type) at index.
uint32_t ExportItem(SGD_HANDLE session, uint32_t type, uint32_t index, uint32_t* bits,
                    uint8_t* item, uint32_t* length) {
    switch (type) {
        case ztkdm::kBackupRecordRsa:
            return ZTCSM_BackupExportRSAKey(session, index, bits, item, length);
        case ztkdm::kBackupRecordEcc:
            return ZTCSM_BackupExportECCKey(session, index, bits, item, length);
        default:
            return ZTCSM_BackupExportKEK(session, index, item, length);
    }
}

// Every stored key of the kind appended to the image, by ascending index.
uint32_t PackKind(SGD_HANDLE session, uint32_t type, BackupImageWriter& image, uint8_t* work) {
    uint32_t status[kKeySlots] = {};
    uint32_t rc = ZTCSM_GetKeyStatus(session, type, status);
    if (rc != SDR_OK) return rc;
    const auto* statusBytes = reinterpret_cast<const uint8_t*>(status);
    for (uint32_t index = 1; index <= kKeySlots; ++index) {
        const uint32_t stored =
            type == ztkdm::kBackupRecordKek ? statusBytes[index - 1] : status[index - 1];
        if (stored == 0) continue;
        uint32_t bits = stored, length = 0;
        rc = ExportItem(session, type, index, &bits, work, &length);
        if (rc != SDR_OK) return rc;
        // The exports hand out whole items only; this is a broken invariant.
        if (!image.Append(type, index, bits, work, length)) return SDR_UNKNOWERR;
    }
    return SDR_OK;
}

// The digest and every record written into the image buffer; the run's
// final is the caller's.
uint32_t WriteImage(SGD_HANDLE session, const DEVICEINFO& info, const uint8_t* password,
                    uint32_t passwordLength, uint32_t* total) {
    WipedArea<kDigestSize> digest;
    uint32_t rc = PasswordDigest(session, password, passwordLength, digest.bytes);
    if (rc != SDR_OK) return rc;
    BackupImageWriter image(ImageBuffer(), kImageBufferSize, digest.bytes);
    WipedArea<kWorkSize> work;
    uint32_t types[3] = {};
    size_t count = 0;
    if (info.AsymAlgAbility[0] & kRsaAbility) types[count++] = ztkdm::kBackupRecordRsa;
    if (info.AsymAlgAbility[0] & kEccAbility) types[count++] = ztkdm::kBackupRecordEcc;
    if (info.SymAlgAbility > kSymmetricAbilityFloor) types[count++] = ztkdm::kBackupRecordKek;
    for (size_t i = 0; i < count; ++i) {
        rc = PackKind(session, types[i], image, work.bytes);
        if (rc != SDR_OK) return rc;
    }
    *total = image.Finish(static_cast<uint32_t>(std::time(nullptr)));
    return SDR_OK;
}

// One record imported from the work buffer through its kind's restore step.
uint32_t ImportRecord(SGD_HANDLE session, const BackupRecord& r, uint8_t* item) {
    switch (r.type) {
        case ztkdm::kBackupRecordRsa:
            return ZTCSM_RestoreImportRSAKey(session, r.index, r.bits, item, r.itemSize);
        case ztkdm::kBackupRecordEcc:
            return ZTCSM_RestoreImportECCKey(session, r.index, r.bits, item, r.itemSize);
        default:
            return ZTCSM_RestoreImportKEK(session, r.index, item, r.itemSize);
    }
}

// The image's header and password checked and its records imported; the
// run's final is the caller's.
uint32_t ReadImage(SGD_HANDLE session, const uint8_t* password, uint32_t passwordLength,
                   uint32_t dataLength) {
    BackupImageReader reader(ztkdm::ByteReader(ImageBuffer(), dataLength),
                             ztkdm::kBindingImageForm);
    if (reader.Open() != BackupImageStatus::kEnd) return SDR_UNKNOWERR;
    if (reader.longForm()) {
        WipedArea<kDigestSize> digest;
        const uint32_t rc = PasswordDigest(session, password, passwordLength, digest.bytes);
        if (rc != SDR_OK) return rc;
        if (!SameBytes(digest.bytes, reader.digest().data(), kDigestSize)) return SDR_UNKNOWERR;
    }
    WipedArea<kWorkSize> work;
    BackupRecord record{};
    BackupImageStatus status;
    while ((status = reader.Next(&record)) == BackupImageStatus::kRecord) {
        std::memset(work.bytes, 0, kWorkSize);
        if (record.itemSize != 0) std::memcpy(work.bytes, record.item, record.itemSize);
        const uint32_t rc = ImportRecord(session, record, work.bytes);
        if (rc != SDR_OK) return rc;
    }
    return status == BackupImageStatus::kEnd ? SDR_OK : SDR_UNKNOWERR;
}

}  // namespace

uint8_t* ImageBuffer() { return g_pbBuffer; }

std::mutex& ImageMutex() { return g_imageMutex; }

uint32_t DeviceBackup_NoIC(SGD_HANDLE session, const uint8_t* password, uint32_t passwordLength,
                           uint32_t* dataLength) {
    if (dataLength == nullptr) return SDR_LIB_INVALIDARG;
    DEVICEINFO info;
    std::memset(&info, 0, sizeof info);
    uint32_t rc = SDF_GetDeviceInfo(session, &info);
    if (rc != SDR_OK) return rc;
    rc = ZTCSM_BackupInit_NoIC(session, SGD_SM1_ECB, const_cast<uint8_t*>(password),
                               passwordLength);
    if (rc != SDR_OK) return rc;
    uint32_t total = 0;
    rc = WriteImage(session, info, password, passwordLength, &total);
    if (rc != SDR_OK) {
        ZTCSM_BackupFinal(session);
    } else {
        rc = ZTCSM_BackupFinal(session);
    }
    if (rc != SDR_OK) {
        // No part of a failed image is handed on.
        ztkdm::SecureWipe(ImageBuffer(), kImageBufferSize);
        return rc;
    }
    *dataLength = total;
    return SDR_OK;
}

uint32_t DeviceRestore_NoIC(SGD_HANDLE session, const uint8_t* password, uint32_t passwordLength,
                            uint32_t dataLength) {
    if (dataLength > kImageBufferSize) return SDR_LIB_INVALIDARG;
    uint32_t rc = ZTCSM_RestoreInit_NoIC(session, SGD_SM1_ECB, const_cast<uint8_t*>(password),
                                         passwordLength);
    if (rc != SDR_OK) return rc;
    rc = ReadImage(session, password, passwordLength, dataLength);
    if (rc != SDR_OK) {
        ZTCSM_RestoreFinal(session);
        return rc;
    }
    return ZTCSM_RestoreFinal(session);
}

}  // namespace device

extern "C" SDF_API unsigned int CalculateCheckSum(unsigned char* pucData,
                                                  unsigned int* puiDataLength) {
    if (pucData == nullptr || puiDataLength == nullptr) return 0;
    return ztkdm::XorChecksum32(pucData, *puiDataLength);
}
