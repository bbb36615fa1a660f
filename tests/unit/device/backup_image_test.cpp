// The binding's backup image on a card stand-in: a card with RSA pairs, SM2
// pairs and KEKs at scattered indexes written to the long form (read back
// here by a reader of the test's own, the password digest computed by
// OpenSSL), its keys cleared and restored (each kind used once and checked
// with OpenSSL); a wrong password, the library's short form, an empty card,
// failures inside the backup run, and damaged images, each of which must end
// the restore run. The image buffer is filled and emptied as the natives do,
// under the image mutex.
#include "backup_image.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../sdf/api/backup_card_keys.h"
#include "cipher_oracle.h"
#include "rsa_openssl.h"

namespace ztkdm::test {
namespace {

const Bytes kPassword = {'b', 'i', 'n', 'd', 'i', 'n', 'g', '-', 'p', 'w'};
constexpr uint32_t kCorrupt = SDR_UNKNOWERR;        // 0x1000001
constexpr uint32_t kNotAnItem = SDR_LIB_INVALIDARG;  // 0x1010005, the import's
constexpr uint32_t kRestoreInit = 0xA05, kRestoreImport = 0xA07, kRestoreFinal = 0xA08;

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t XorWords(const Bytes& b, size_t from, size_t length) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= length; i += 4) x ^= Le32(b, from + i);
    return x;
}

Bytes Sha1(const Bytes& data) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr), 1);
    digest.resize(length);
    return digest;
}

// The natives' side of the image buffer: the backup's image copied out, an
// image copied in (the rest of the buffer holding a pattern, so that a read
// past dataLength does not meet zeros), the buffer wiped after each call.
struct Backup {
    uint32_t rc;
    Bytes image;
};

Backup BackupOf(SGD_HANDLE s, const Bytes& password = kPassword) {
    std::lock_guard<std::mutex> lock(device::ImageMutex());
    uint32_t length = 0xEEEEEEEE;
    const uint32_t rc = device::DeviceBackup_NoIC(s, password.data(),
                                                  static_cast<uint32_t>(password.size()), &length);
    Backup out{rc, {}};
    if (rc == SDR_OK) {
        EXPECT_LE(length, device::kImageBufferSize);
        out.image.assign(device::ImageBuffer(), device::ImageBuffer() + length);
    } else {
        EXPECT_EQ(length, 0xEEEEEEEE);
        EXPECT_EQ(std::count(device::ImageBuffer(), device::ImageBuffer() + device::kImageBufferSize,
                             0),
                  static_cast<ptrdiff_t>(device::kImageBufferSize));
    }
    std::memset(device::ImageBuffer(), 0, device::kImageBufferSize);
    return out;
}

// Restores image, of which dataLength bytes (all by default) are passed as the image.
uint32_t RestoreOf(SGD_HANDLE s, const Bytes& image, size_t dataLength = SIZE_MAX,
                   const Bytes& password = kPassword) {
    std::lock_guard<std::mutex> lock(device::ImageMutex());
    EXPECT_LE(image.size(), device::kImageBufferSize);
    std::memset(device::ImageBuffer(), 0xA5, device::kImageBufferSize);
    std::memcpy(device::ImageBuffer(), image.data(), image.size());
    const uint32_t rc = device::DeviceRestore_NoIC(
        s, password.data(), static_cast<uint32_t>(password.size()),
        static_cast<uint32_t>(dataLength == SIZE_MAX ? image.size() : dataLength));
    std::memset(device::ImageBuffer(), 0, device::kImageBufferSize);
    return rc;
}

// Offsets in the image of Keys(): the records follow the 52-byte header.
constexpr size_t kFirstRsa = 52, kSecondRsa = kFirstRsa + 32 + 1408;
constexpr size_t kKeysImageSize = 52 + 2 * (32 + 1408) + 2 * (32 + 96) + 2 * (32 + 32);

// The restore requests the card received since the last look.
struct RestoreRun {
    size_t imports;
    uint32_t first, last;
};

RestoreRun RunOf(SdfCard& card) {
    const std::vector<uint32_t> commands = CommandsOf(card.Sent());
    RestoreRun run{static_cast<size_t>(
                       std::count(commands.begin(), commands.end(), kRestoreImport)),
                   0, 0};
    if (!commands.empty()) {
        run.first = commands.front();
        run.last = commands.back();
    }
    return run;
}

void ExpectKeysBackAndWorking(SdfCard& card) {
    EXPECT_EQ(card.sim().rsaKeys(0), (std::vector<uint32_t>{3, 80}));
    EXPECT_EQ(card.sim().eccKeys(0), (std::vector<uint32_t>{1, 57}));
    EXPECT_EQ(card.sim().keks(0), (std::vector<uint32_t>{2, 99}));
    const auto r80 = card.sim().rsaKey(0, 80);
    ASSERT_TRUE(r80);
    EXPECT_EQ(r80->d, SimPair(RecordOf(Keys().rsa1024.get())).d);
    const auto e57 = card.sim().eccKey(0, 57);
    ASSERT_TRUE(e57);
    EXPECT_EQ(e57->d, sm2::SimPair(Keys().ecc57).d);

    ExpectCardKeysWork(card);
}

class DeviceImage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(card_.ok());
        Keys().PutInto(card_.sim());
    }

    SdfCard card_{ProfileOfType(1)};
};

TEST_F(DeviceImage, LongFormRestoresEveryKeyAfterTheCardWasCleared) {
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    const Backup backup = BackupOf(card_.session());
    const auto after = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(backup.rc, 0u) << card_.Log();
    const Bytes& image = backup.image;
    ASSERT_EQ(image.size(), kKeysImageSize);

    EXPECT_EQ(Le32(image, 0), kKeysImageSize);
    EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 12), "ZTKACBAK");
    EXPECT_EQ(Le32(image, 12), 1u);
    EXPECT_GE(Le32(image, 16), before);
    EXPECT_LE(Le32(image, 16), after);
    EXPECT_EQ(Le32(image, 20), 0x101u);
    EXPECT_EQ(Le32(image, 24), 0u);
    EXPECT_EQ(Le32(image, 28), 1u);
    EXPECT_EQ(Bytes(image.begin() + 32, image.begin() + 52), Sha1(kPassword));

    // RSA by index, then SM2, then KEKs.
    struct Expect {
        uint32_t type, flag, index, bits, size;
    };
    const Expect rows[] = {{4, 0, 3, 2048, 1408}, {4, 0, 80, 1024, 1408}, {3, 0, 1, 256, 96},
                           {3, 0, 57, 256, 96},   {1, 1, 2, 1, 32},       {1, 1, 99, 1, 32}};
    size_t at = 52;
    for (const Expect& row : rows) {
        SCOPED_TRACE(row.index);
        ASSERT_LE(at + 32 + row.size, image.size());
        EXPECT_EQ(Le32(image, at), 32 + row.size);
        EXPECT_EQ(Le32(image, at + 4), row.type);
        EXPECT_EQ(Le32(image, at + 8), row.flag);
        EXPECT_EQ(Le32(image, at + 12), row.index);
        EXPECT_EQ(Le32(image, at + 16), row.bits);
        EXPECT_EQ(Le32(image, at + 20), XorWords(image, at + 32, row.size));
        EXPECT_EQ(Le32(image, at + 24) | Le32(image, at + 28), 0u);
        at += 32 + row.size;
    }
    EXPECT_EQ(at, image.size());

    card_.sim().clearKeys(0);
    card_.Sent();
    ASSERT_EQ(RestoreOf(card_.session(), image), 0u) << card_.Log();
    const RestoreRun run = RunOf(card_);
    EXPECT_EQ(run.first, kRestoreInit);
    EXPECT_EQ(run.imports, 6u);
    EXPECT_EQ(run.last, kRestoreFinal);
    ExpectKeysBackAndWorking(card_);
}

TEST_F(DeviceImage, WrongPasswordImportsNothing) {
    const Backup backup = BackupOf(card_.session());
    ASSERT_EQ(backup.rc, 0u);
    card_.sim().clearKeys(0);
    card_.Sent();
    Bytes wrong = kPassword;
    wrong.back() ^= 1;
    EXPECT_EQ(RestoreOf(card_.session(), backup.image, SIZE_MAX, wrong), kCorrupt);
    const RestoreRun run = RunOf(card_);
    EXPECT_EQ(run.first, kRestoreInit);
    EXPECT_EQ(run.imports, 0u);
    EXPECT_EQ(run.last, kRestoreFinal);
    EXPECT_TRUE(card_.sim().rsaKeys(0).empty());
}

// The library's short form has no digest: it restores, and the password is
// judged by the card alone (a wrong one fails the first import there).
TEST_F(DeviceImage, ShortFormImageOfTheLibraryRestores) {
    unsigned length = 0;
    ASSERT_EQ(ZTCSM_Backup_NoIC(card_.session(), const_cast<uint8_t*>(kPassword.data()),
                                static_cast<unsigned>(kPassword.size()), nullptr, &length),
              0u);
    Bytes image(length);
    ASSERT_EQ(ZTCSM_Backup_NoIC(card_.session(), const_cast<uint8_t*>(kPassword.data()),
                                static_cast<unsigned>(kPassword.size()), image.data(), &length),
              0u);
    ASSERT_EQ(Le32(image, 28), 0u);
    card_.sim().clearKeys(0);

    Bytes wrong = kPassword;
    wrong.back() ^= 1;
    EXPECT_EQ(RestoreOf(card_.session(), image, SIZE_MAX, wrong), SDR_CARDBASE + 0x0F0E);
    EXPECT_TRUE(card_.sim().rsaKeys(0).empty());

    card_.Sent();
    ASSERT_EQ(RestoreOf(card_.session(), image), 0u) << card_.Log();
    EXPECT_EQ(RunOf(card_).imports, 6u);
    ExpectKeysBackAndWorking(card_);
}

TEST(DeviceImageEmptyCard, HeaderOnlyImageRestoresNothingAndReturnsTheFinal) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    const Backup backup = BackupOf(card.session());
    ASSERT_EQ(backup.rc, 0u) << card.Log();
    ASSERT_EQ(backup.image.size(), 52u);
    EXPECT_EQ(Le32(backup.image, 0), 52u);
    EXPECT_EQ(Le32(backup.image, 28), 1u);

    card.Sent();
    EXPECT_EQ(RestoreOf(card.session(), backup.image), 0u);
    EXPECT_EQ(RunOf(card).imports, 0u);
    // The final's own answer is the result.
    card.sim().injectStatus(0, kRestoreFinal, 0x0F10);
    EXPECT_EQ(RestoreOf(card.session(), backup.image), SDR_CARDBASE + 0x0F10);

    // An image length beyond the buffer is refused before any run.
    card.Sent();
    EXPECT_EQ(device::DeviceRestore_NoIC(card.session(), kPassword.data(),
                                         static_cast<uint32_t>(kPassword.size()),
                                         device::kImageBufferSize + 1),
              SDR_LIB_INVALIDARG);
    EXPECT_TRUE(card.Sent().empty());
}

// A failure inside the backup run returns its code and, once the init has
// succeeded, ends the run; no image is handed out.
TEST(DeviceImageBackupFailures, AFailedStepEndsTheRun) {
    struct Case {
        const char* name;
        uint32_t command, status;
        bool finalSent;
    };
    const Case cases[] = {
        {"init", 0xA01, 0x0F11, false},
        {"key status", 0x226, 0x0F06, true},
        {"export", 0xA03, 0x0F0E, true},
        {"final", 0xA04, 0x0F10, true},
    };
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    Keys().PutInto(card.sim());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.Sent();
        card.sim().injectStatus(0, c.command, c.status);
        EXPECT_EQ(BackupOf(card.session()).rc, SDR_CARDBASE + c.status);
        const std::vector<uint32_t> commands = CommandsOf(card.Sent());
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back() == 0xA04, c.finalSent);
    }
}

// Damaged images: each gives its code, imports what came before the bad
// record only, and ends the run with the restore final.
TEST_F(DeviceImage, DamagedImagesEndTheRun) {
    const Backup backup = BackupOf(card_.session());
    ASSERT_EQ(backup.rc, 0u);
    ASSERT_EQ(backup.image.size(), kKeysImageSize);
    auto itemOf = [](Bytes& m, size_t record, uint32_t size) {
        PutLe32(m, record, 32 + size);
        PutLe32(m, record + 20, XorWords(m, record + 32, size));
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        size_t dataLength;  // of the image passed; SIZE_MAX: all of it
        uint32_t rc;
        size_t imported;  // records the card received
    };
    const Case cases[] = {
        {"5000 data bytes claimed",
         [&](Bytes& m) {
             m.resize(kFirstRsa + 32 + 5000, 0x3C);
             itemOf(m, kFirstRsa, 5000);
             PutLe32(m, 0, static_cast<uint32_t>(m.size()));
         },
         SIZE_MAX, kCorrupt, 0},
        {"1407-byte RSA item", [&](Bytes& m) { itemOf(m, kFirstRsa, 1407); }, SIZE_MAX,
         kNotAnItem, 0},
        {"empty item", [&](Bytes& m) { itemOf(m, kFirstRsa, 0); }, SIZE_MAX, kNotAnItem, 0},
        {"record length 0", [](Bytes& m) { PutLe32(m, kSecondRsa, 0); }, SIZE_MAX, kCorrupt, 1},
        {"record length 31", [](Bytes& m) { PutLe32(m, kSecondRsa, 31); }, SIZE_MAX, kCorrupt, 1},
        {"record past the end", [](Bytes& m) { PutLe32(m, 0, kSecondRsa + 100); }, SIZE_MAX,
         kCorrupt, 1},
        {"31-byte image", [](Bytes&) {}, 31, kCorrupt, 0},
        {"51-byte long-form image", [](Bytes&) {}, 51, kCorrupt, 0},
        {"total below the long header", [](Bytes& m) { PutLe32(m, 0, 51); }, SIZE_MAX, kCorrupt,
         0},
        {"total beyond the image", [](Bytes&) {}, kKeysImageSize - 1, kCorrupt, 0},
        {"magic", [](Bytes& m) { m[11] ^= 1; }, SIZE_MAX, kCorrupt, 0},
        {"version 2", [](Bytes& m) { PutLe32(m, 12, 2); }, SIZE_MAX, kCorrupt, 0},
        {"algorithm 0x201", [](Bytes& m) { PutLe32(m, 20, 0x201); }, SIZE_MAX, kCorrupt, 0},
        {"unknown type", [](Bytes& m) { PutLe32(m, kSecondRsa + 4, 2); }, SIZE_MAX, kCorrupt, 1},
        {"checksum mismatch", [](Bytes& m) { m[kSecondRsa + 32 + 700] ^= 0x80; }, SIZE_MAX,
         kCorrupt, 1},
        // Key indexes no backup writes (3 and 80 in the two RSA records).
        {"key index 0x80000003", [](Bytes& m) { PutLe32(m, kFirstRsa + 12, 0x80000003); },
         SIZE_MAX, kCorrupt, 0},
        {"key index 0", [](Bytes& m) { PutLe32(m, kSecondRsa + 12, 0); }, SIZE_MAX, kCorrupt, 1},
        {"key index 101", [](Bytes& m) { PutLe32(m, kSecondRsa + 12, 101); }, SIZE_MAX, kCorrupt,
         1},
        {"key index 0x10050", [](Bytes& m) { PutLe32(m, kSecondRsa + 12, 0x10050); }, SIZE_MAX,
         kCorrupt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card_.sim().clearKeys(0);
        card_.Sent();
        Bytes damaged = backup.image;
        c.damage(damaged);
        EXPECT_EQ(RestoreOf(card_.session(), damaged, c.dataLength), c.rc) << card_.Log();
        const RestoreRun run = RunOf(card_);
        EXPECT_EQ(run.first, kRestoreInit);
        EXPECT_EQ(run.imports, c.imported);
        EXPECT_EQ(run.last, kRestoreFinal);
        EXPECT_EQ(card_.sim().rsaKeys(0).size(), c.imported);
    }
}

TEST(CalculateCheckSum, XorOfTheWholeLittleEndianWords) {
    unsigned char six[] = {1, 0, 0, 0, 2, 0};
    unsigned int length = 6;
    EXPECT_EQ(CalculateCheckSum(six, &length), 1u);
    unsigned char eight[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40};
    length = 8;
    EXPECT_EQ(CalculateCheckSum(eight, &length), 0x44332211u);
    length = 3;
    EXPECT_EQ(CalculateCheckSum(eight, &length), 0u);
    EXPECT_EQ(CalculateCheckSum(nullptr, &length), 0u);
    EXPECT_EQ(CalculateCheckSum(eight, nullptr), 0u);
}

}  // namespace
}  // namespace ztkdm::test
