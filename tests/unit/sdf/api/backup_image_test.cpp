// The whole-card backup image: card A with RSA pairs, SM2 pairs and KEKs at
// scattered indexes packed by ZTCSM_Backup_NoIC and restored into a fresh
// card B by ZTCSM_Restore_NoIC (the image read back here by a reader of the
// test's own; every restored key used on B and checked with OpenSSL), the
// step-by-step IC-card flow giving the same card, the size query, a wrong
// password, failures inside the run, and corrupted images both through the
// reader and through the export.
#include "runtime/backup_image.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cipher_oracle.h"
#include "backup_card_keys.h"
#include "rsa_card.h"
#include "rsa_openssl.h"
#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

// Each backup in these tests runs under this password, so an image taken from one card can be
// restored into another.
unsigned char kPassword[] = "image-password";
// Counts the 14 characters and leaves out the terminating null of the array. The wrong password
// used further down has the same length, so only its content differs.
constexpr uint32_t kPasswordLength = 14;
// Damaged structure and a damaged item both come back from the export as this one code; the tests
// tell them apart by the text in the card's log.
constexpr uint32_t kCorrupt = SDR_UNKNOWERR;

// Reads four bytes, lowest first; the caller must make sure that at + 4 lies within b, as nothing
// is checked here. The top byte is cast before its shift because a byte of 0x80 or more moved up
// by 24 would not fit a signed int. Bytes 01 01 00 00 give 0x101.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The inverse of Le32, writing in place: b must already hold at + 4 bytes, since the vector is not
// grown.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The record checksum worked out independently of the library: the XOR of the item's little-endian
// words. One to three bytes left over at the end would be ignored, which costs nothing here
// because the item sizes 1408, 96 and 32 are all multiples of 4.
uint32_t XorWords(const Bytes& item) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= item.size(); i += 4) x ^= Le32(item, i);
    return x;
}

// The image read by the test, following the written-out layout.
struct Record {
    // The six words at offsets 0 to 20 of a record's 32-byte head, in stored order, which
    // RecordsOf relies on when it fills them by position. The length counts the head as well as
    // the item, so a 32-byte KEK item has length 64.
    uint32_t length, type, flag, index, bits, checksum;
    Bytes item;
};

// Walks the records from the end of the 32-byte header, each length giving the start of the next.
// Problems are reported through EXPECT, so the caller still gets the records read up to that
// point.
std::vector<Record> RecordsOf(const Bytes& image) {
    std::vector<Record> out;
    size_t at = 32;
    while (at + 32 <= image.size()) {
        Record r{Le32(image, at),
                 Le32(image, at + 4),
                 Le32(image, at + 8),
                 Le32(image, at + 12),
                 Le32(image, at + 16),
                 Le32(image, at + 20),
                 {}};
        EXPECT_GE(r.length, 32u);
        // A length below 32 would make the item range run backwards, and a length of 0 would keep
        // the loop on the same record for ever. Leaving here also keeps the copy below inside the
        // image.
        if (r.length < 32 || at + r.length > image.size()) break;
        r.item.assign(image.begin() + at + 32, image.begin() + at + r.length);
        out.push_back(r);
        at += r.length;
    }
    // Holds only if the records fill the image exactly: trailing bytes, or a break out of the
    // loop, leave the position short of the end.
    EXPECT_EQ(at, image.size());
    return out;
}

using KeyStatus = std::vector<uint32_t>;  // 100 words (KEK: 100 bytes in the first 25)

KeyStatus StatusOf(SGD_HANDLE s, uint32_t type) {
    // Starts at zero so that words the call leaves unwritten, such as those after the first 25 for
    // KEKs, compare equal between two cards.
    KeyStatus status(100, 0);
    EXPECT_EQ(ZTCSM_GetKeyStatus(s, type, status.data()), 0u) << type;
    return status;
}

// Asks for the size with a null image first, then packs into a buffer of exactly that size. The
// second length check makes sure that the size query and the real run agree.
Bytes BackupOf(SGD_HANDLE s) {
    unsigned length = 0;
    EXPECT_EQ(ZTCSM_Backup_NoIC(s, kPassword, kPasswordLength, nullptr, &length), 0u);
    Bytes image(length);
    EXPECT_EQ(ZTCSM_Backup_NoIC(s, kPassword, kPasswordLength, image.data(), &length), 0u);
    EXPECT_EQ(length, image.size());
    return image;
}

// B holds what A holds, and each restored key works on B.
void ExpectSameKeysAndTheyWork(SdfCard& a, SdfCard& b) {
    // The status arrays cover all 100 positions of each kind, so a key restored at a wrong index
    // shows up here even when the number of keys is right.
    for (uint32_t type : {KEYSTATUS_RSA, KEYSTATUS_ECC, KEYSTATUS_KEK})
        EXPECT_EQ(StatusOf(b.session(), type), StatusOf(a.session(), type)) << type;
    // These are card key numbers, as the simulator stores them; number 3 is what the SDF calls
    // address as key index 2.
    for (uint32_t k : {3u, 80u}) {
        const auto ra = a.sim().rsaKey(0, k), rb = b.sim().rsaKey(0, k);
        // ASSERT leaves only this helper, not the test that called it, so it guards the
        // dereferences below and nothing in the caller.
        ASSERT_TRUE(ra && rb) << k;
        EXPECT_EQ(rb->n, ra->n);
        EXPECT_EQ(rb->d, ra->d);
    }
    // The counts catch extra keys, which comparing the expected ones alone would miss.
    EXPECT_EQ(b.sim().rsaKeys(0).size(), 2u);
    EXPECT_EQ(b.sim().eccKeys(0).size(), 2u);
    EXPECT_EQ(b.sim().keks(0), (std::vector<uint32_t>{2, 99}));

    ExpectCardKeysWork(b);
}

// Two cards of the same type, given by the test parameter: the first gets the full key set and the
// second stays empty, so whatever it holds later must have come from a restore.
class WholeCard : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(a_.ok() && b_.ok());
        Keys().PutInto(a_.sim());
    }

    SdfCard a_{ProfileOfType(GetParam())};
    SdfCard b_{ProfileOfType(GetParam())};
};

TEST_P(WholeCard, ImageRestoresEveryKeyIntoAFreshCard) {
    // The size query: a null image, then a buffer one byte short, set only the length.
    unsigned length = 0;
    ASSERT_EQ(ZTCSM_Backup_NoIC(a_.session(), kPassword, kPasswordLength, nullptr, &length), 0u)
        << a_.Log();
    // The header, then each record as its 32-byte head plus its item: 32 + 2 * 1440 + 2 * 128 + 2
    // * 64 = 3296 bytes. An RSA item takes 1408 bytes for the 1024-bit pair as well as for the
    // 2048-bit one.
    const uint32_t expected = 32 + 2 * (32 + 1408) + 2 * (32 + 96) + 2 * (32 + 32);
    EXPECT_EQ(length, expected);
    // The 0xEE fill makes a partial write visible: a buffer of 3295 bytes must come back
    // untouched, with the call still returning 0 and the length raised to 3296.
    Bytes shortBuffer(expected - 1, 0xEE);
    length = expected - 1;
    ASSERT_EQ(
        ZTCSM_Backup_NoIC(a_.session(), kPassword, kPasswordLength, shortBuffer.data(), &length),
        0u);
    EXPECT_EQ(length, expected);
    EXPECT_EQ(shortBuffer, Bytes(expected - 1, 0xEE));

    const Bytes image = BackupOf(a_.session());
    ASSERT_EQ(image.size(), expected);
    // The first word is the total size including the header. Restore takes no length argument, so
    // this word is its only statement of where the image ends.
    EXPECT_EQ(Le32(image, 0), expected);
    EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 12), "ZTKACBAK");
    EXPECT_EQ(Le32(image, 12), 1u);
    EXPECT_EQ(Le32(image, 20), 0x101u);
    EXPECT_EQ(Bytes(image.begin() + 24, image.begin() + 32), Bytes(8, 0));
    // RSA by index, then SM2, then KEKs; never the management information.
    const std::vector<Record> records = RecordsOf(image);
    struct Expect {
        uint32_t type, flag, index, bits, size;
    };
    // Type 4 is RSA, 3 is SM2 and 1 is a KEK. The index column holds card key numbers, hence 3 for
    // the signing RSA pair, and KEK records carry flag 1 and the value 1 in the bits word.
    const Expect rows[] = {{4, 0, 3, 2048, 1408}, {4, 0, 80, 1024, 1408}, {3, 0, 1, 256, 96},
                           {3, 0, 57, 256, 96},   {1, 1, 2, 1, 32},       {1, 1, 99, 1, 32}};
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Record& r = records[i];
        EXPECT_EQ(r.type, rows[i].type);
        EXPECT_EQ(r.flag, rows[i].flag);
        EXPECT_EQ(r.index, rows[i].index);
        EXPECT_EQ(r.bits, rows[i].bits);
        EXPECT_EQ(r.item.size(), rows[i].size);
        // The stored length includes the head, for example 32 + 1408 = 1440 for an RSA record.
        EXPECT_EQ(r.length, 32 + rows[i].size);
        EXPECT_EQ(r.checksum, XorWords(r.item));
    }

    Bytes copy = image;
    ASSERT_EQ(ZTCSM_Restore_NoIC(b_.session(), kPassword, kPasswordLength, copy.data()), 0u)
        << b_.Log();
    ExpectSameKeysAndTheyWork(a_, b_);
    // Both runs were closed.
    EXPECT_EQ(ZTCSM_BackupFinal(a_.session()), SDR_STEPERR);
    EXPECT_EQ(ZTCSM_RestoreFinal(b_.session()), SDR_STEPERR);
}

// The IC-card steps, driven one by one as a caller would, give the same card.
TEST_P(WholeCard, StepByStepWithTheIcCardGivesTheSameResult) {
    char pin[] = "12345678";
    SGD_HANDLE a = a_.session();
    // The run has a fixed order: init, then the key component that goes to the IC card, then the
    // key exports, then final.
    ASSERT_EQ(ZTCSM_BackupInit(a, SGD_SM1_ECB), 0u) << a_.Log();
    ASSERT_EQ(ZTCSM_BackupExportKeyComponent(a, 1, pin), 0u);
    struct Item {
        uint32_t type, index, bits;
        Bytes data;
    };
    std::vector<Item> items;
    // Sized for the largest item, an RSA pair; the smaller SM2 and KEK items reuse the same
    // buffer.
    uint8_t out[1408];
    for (uint32_t type : {KEYSTATUS_RSA, KEYSTATUS_ECC, KEYSTATUS_KEK}) {
        const KeyStatus status = StatusOf(a, type);
        const auto* bytes = reinterpret_cast<const uint8_t*>(status.data());
        for (uint32_t i = 1; i <= 100; ++i) {
            // RSA and SM2 status has one word per key, KEK status one byte per key, so the same
            // array is read in two ways. Key number i sits at position i - 1: KEK 99 is byte 98,
            // inside word 24.
            if ((type == KEYSTATUS_KEK ? bytes[i - 1] : status[i - 1]) == 0) continue;
            uint32_t bits = 0, length = 0;
            const uint32_t rc =
                type == KEYSTATUS_RSA   ? ZTCSM_BackupExportRSAKey(a, i, &bits, out, &length)
                : type == KEYSTATUS_ECC ? ZTCSM_BackupExportECCKey(a, i, &bits, out, &length)
                                        : ZTCSM_BackupExportKEK(a, i, out, &length);
            ASSERT_EQ(rc, 0u) << type << " " << i;
            // The bytes are copied because the next export overwrites the buffer. A KEK export
            // reports no bit count, so bits stays 0 and is not passed on at import.
            items.push_back({type, i, bits, Bytes(out, out + length)});
        }
    }
    // Two RSA pairs, two SM2 pairs and two KEKs; fewer would mean that the status arrays hid a key
    // from the loop.
    ASSERT_EQ(items.size(), 6u);
    ASSERT_EQ(ZTCSM_BackupFinal(a), 0u);

    // The IC card travels with the backup.
    for (const auto& [number, component] : a_.sim().icComponents(0))
        b_.sim().setIcComponent(0, number, component);
    SGD_HANDLE b = b_.session();
    // The restore mirrors the backup: init with the same algorithm, then the component read back
    // from the IC card under the same PIN, before the first key import.
    ASSERT_EQ(ZTCSM_RestoreInit(b, SGD_SM1_ECB), 0u);
    ASSERT_EQ(ZTCSM_RestoreImportKeyComponent(b, pin), 0u) << b_.Log();
    for (Item& item : items) {
        const auto n = static_cast<unsigned>(item.data.size());
        const uint32_t rc =
            item.type == KEYSTATUS_RSA
                ? ZTCSM_RestoreImportRSAKey(b, item.index, item.bits, item.data.data(), n)
            : item.type == KEYSTATUS_ECC
                ? ZTCSM_RestoreImportECCKey(b, item.index, item.bits, item.data.data(), n)
                : ZTCSM_RestoreImportKEK(b, item.index, item.data.data(), n);
        ASSERT_EQ(rc, 0u) << item.type << " " << item.index;
    }
    ASSERT_EQ(ZTCSM_RestoreFinal(b), 0u);
    ExpectSameKeysAndTheyWork(a_, b_);
}

TEST_P(WholeCard, WrongPasswordImportsNothingAndEndsTheRun) {
    Bytes image = BackupOf(a_.session());
    // Differs from the right password in its last character only. The image itself is intact, so
    // the run gets as far as the card, which refuses the first import; that is an RSA pair because
    // RSA records come first. The error is therefore the card's own status and not kCorrupt.
    unsigned char wrong[] = "image-passwort";
    EXPECT_EQ(ZTCSM_Restore_NoIC(b_.session(), wrong, kPasswordLength, image.data()),
              SDR_CARDBASE + 0x0F0E);
    EXPECT_NE(b_.Log().find("ZTCSM_Restore_NoIC->ZTCSM_RestoreImportRSAKey"), std::string::npos);
    EXPECT_TRUE(b_.sim().rsaKeys(0).empty());
    EXPECT_TRUE(b_.sim().eccKeys(0).empty());
    EXPECT_TRUE(b_.sim().keks(0).empty());
    // Final answers with a step error when no run is open, which shows that the failed restore
    // closed its own.
    EXPECT_EQ(ZTCSM_RestoreFinal(b_.session()), SDR_STEPERR);
}

INSTANTIATE_TEST_SUITE_P(CardTypes, WholeCard, ::testing::Values(1u, 50u),
                         [](const auto& p) { return "type" + std::to_string(p.param); });

// A failure inside the run ends it and names the step; the image is not written.
TEST(WholeCardFailures, AFailedStepEndsTheRun) {
    struct Case {
        const char* name;
        uint32_t command, status;
        const char* logged;
    };
    // Each row makes one card command fail with its own status; the log must then name the step
    // that sent the command, and the caller must get that status added to SDR_CARDBASE.
    const Case cases[] = {
        {"init", 0xA01, 0x0F11, "ZTCSM_Backup_NoIC->ZTCSM_BackupInit_NoIC"},
        {"key status", 0x226, 0x0F06, "ZTCSM_Backup_NoIC->ZTCSM_GetKeyStatus"},
        {"export", 0xA03, 0x0F0E, "ZTCSM_Backup_NoIC->ZTCSM_BackupExportRSAKey"},
        {"final", 0xA04, 0x0F10, "ZTCSM_Backup_NoIC->ZTCSM_BackupFinal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each row, so that an injected status or a run left open cannot reach the
        // next one.
        SdfCard card(ProfileOfType(121));
        ASSERT_TRUE(card.ok());
        Keys().PutInto(card.sim());
        card.sim().injectStatus(0, c.command, c.status);
        // Far larger than the 3296 bytes these keys need, so a lack of room cannot be the reason
        // for the error.
        Bytes image(200000, 0xEE);
        unsigned length = static_cast<unsigned>(image.size());
        EXPECT_EQ(
            ZTCSM_Backup_NoIC(card.session(), kPassword, kPasswordLength, image.data(), &length),
            SDR_CARDBASE + c.status);
        // A successful run or a size query would set the length to 3296; after a failure it must
        // keep the caller's value.
        EXPECT_EQ(length, image.size());
        EXPECT_EQ(image[0], 0xEE);
        EXPECT_NE(card.Log().find(c.logged), std::string::npos) << card.Log();
        // No run is left open (a failed final leaves the card's run; the
        // next init ends it).
        if (c.command != 0xA04) {
            EXPECT_EQ(ZTCSM_BackupFinal(card.session()), SDR_STEPERR);
        }
    }
}

TEST(WholeCardFailures, ArgumentsAndACardWithoutAbilities) {
    // The keys are put into the simulated card all the same, so an image without records shows
    // that the profile's abilities decide what is backed up, not the absence of keys.
    SdfCard card(ProfileOfType(121, "asym_ability=0\nsym_ability=0\n"));
    ASSERT_TRUE(card.ok());
    Keys().PutInto(card.sim());
    SGD_HANDLE s = card.session();
    EXPECT_EQ(ZTCSM_Backup_NoIC(s, kPassword, kPasswordLength, nullptr, nullptr),
              SDR_LIB_INVALIDARG);
    EXPECT_EQ(ZTCSM_Restore_NoIC(s, kPassword, kPasswordLength, nullptr), SDR_LIB_INVALIDARG);
    // The address of a plain int stands in for a session handle that the library did not hand out;
    // it must be refused as an argument.
    int bogus = 0;
    unsigned length = 0;
    EXPECT_EQ(ZTCSM_Backup_NoIC(&bogus, kPassword, kPasswordLength, nullptr, &length),
              SDR_LIB_INVALIDARG);
    // Nothing the card can do is backed up: the header alone, which restores nothing.
    const Bytes image = BackupOf(s);
    ASSERT_EQ(image.size(), 32u);
    EXPECT_EQ(Le32(image, 0), 32u);
    // Emptied before the restore, since the keys from the setup would otherwise still be there and
    // the last check could not tell them from restored ones.
    card.sim().clearKeys(0);
    // A heap block of exactly 32 bytes lets ASan report a restore that looks for a record behind
    // the header.
    auto exact = std::make_unique<uint8_t[]>(32);
    std::memcpy(exact.get(), image.data(), 32);
    EXPECT_EQ(ZTCSM_Restore_NoIC(s, kPassword, kPasswordLength, exact.get()), 0u);
    EXPECT_TRUE(card.sim().keks(0).empty());
}

// Images damaged in their header or records, through the export: refused,
// with what came before a bad record imported and the run ended.
TEST(WholeCardFailures, DamagedImagesAreRefused) {
    SdfCard a(ProfileOfType(121));
    ASSERT_TRUE(a.ok());
    Keys().PutInto(a.sim());
    const Bytes image = BackupOf(a.session());
    // The first record takes bytes 32 to 1471, so the second starts at 1472. Damage placed there
    // leaves one good RSA pair to be imported first.
    const size_t second = 32 + 1440;  // the second RSA record
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* logged;
        size_t imported;  // RSA pairs in the card afterwards
    };
    // The checksum covers the item alone, so a changed type or index must be caught by its own
    // check. The largest image is 32 + 100 * (1440 + 128 + 64) = 163232 bytes, hence 163233. A
    // total of second + 100 leaves 100 bytes for a record of 1440. Indexes 0x10050 and 0x80000050
    // both have 0x50, the valid 80, in their low 16 bits, so a check made after narrowing would
    // let them through.
    const Case cases[] = {
        {"version 2", [](Bytes& m) { PutLe32(m, 12, 2); }, "Data correctness check", 0},
        {"magic", [](Bytes& m) { m[11] ^= 1; }, "Data correctness check", 0},
        {"algorithm 0x201", [](Bytes& m) { PutLe32(m, 20, 0x201); }, "Data correctness check", 0},
        {"total below the header", [](Bytes& m) { PutLe32(m, 0, 31); }, "Data correctness check",
         0},
        {"total above the largest image", [](Bytes& m) { PutLe32(m, 0, 163233); },
         "Data correctness check", 0},
        {"item changed in one byte", [&](Bytes& m) { m[second + 32 + 700] ^= 0x80; },
         "Data integrity check", 1},
        {"item size 1409", [&](Bytes& m) { PutLe32(m, second, 32 + 1409); },
         "Data correctness check", 1},
        {"unknown type", [&](Bytes& m) { PutLe32(m, second + 4, 2); }, "Data correctness check", 1},
        {"record past the total", [&](Bytes& m) { PutLe32(m, 0, second + 100); },
         "Data correctness check", 1},
        // Key indexes no backup writes (index 80 of the second record changed).
        {"key index 0", [&](Bytes& m) { PutLe32(m, second + 12, 0); }, "Data correctness check",
         1},
        {"key index 101", [&](Bytes& m) { PutLe32(m, second + 12, 101); },
         "Data correctness check", 1},
        {"key index 0x10050", [&](Bytes& m) { PutLe32(m, second + 12, 0x10050); },
         "Data correctness check", 1},
        {"key index 0x80000050", [&](Bytes& m) { PutLe32(m, second + 12, 0x80000050); },
         "Data correctness check", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdfCard b(ProfileOfType(121));
        ASSERT_TRUE(b.ok());
        // Each row damages its own copy, so the changes do not add up from row to row.
        Bytes damaged = image;
        c.damage(damaged);
        EXPECT_EQ(ZTCSM_Restore_NoIC(b.session(), kPassword, kPasswordLength, damaged.data()),
                  kCorrupt);
        EXPECT_NE(b.Log().find(std::string("ZTCSM_Restore_NoIC->") + c.logged), std::string::npos)
            << b.Log();
        EXPECT_EQ(b.sim().rsaKeys(0).size(), c.imported);
        // The KEK records come last in the image, so none can have been imported if the run
        // stopped at or before the second record.
        EXPECT_TRUE(b.sim().keks(0).empty());
        EXPECT_EQ(ZTCSM_RestoreFinal(b.session()), SDR_STEPERR);
    }
    // A total of exactly the header imports nothing and succeeds.
    SdfCard b(ProfileOfType(121));
    Bytes header(image.begin(), image.begin() + 32);
    // The header was cut from the full image and still states 3296 bytes; the total has to be
    // lowered before restore may see this short buffer.
    PutLe32(header, 0, 32);
    EXPECT_EQ(ZTCSM_Restore_NoIC(b.session(), kPassword, kPasswordLength, header.data()), 0u);
    EXPECT_TRUE(b.sim().rsaKeys(0).empty());
}

// The reader on exact-size heap copies (ASan catches any read past them):
// the status sequence of each image.
std::vector<BackupImageStatus> ReadAll(const Bytes& image) {
    // An empty image still gets one allocated byte, but the reader is told a size of 0.
    auto copy = std::make_unique<uint8_t[]>(image.size() + (image.empty() ? 1 : 0));
    if (!image.empty()) std::memcpy(copy.get(), image.data(), image.size());
    BackupImageReader reader(ByteReader(copy.get(), image.size()));
    // The first status is from Open, where kEnd means the header was accepted; the later ones are
    // from Next. An image with two good records thus gives kEnd, kRecord, kRecord, kEnd.
    std::vector<BackupImageStatus> seen{reader.Open()};
    BackupRecord record{};
    while (seen.back() == BackupImageStatus::kEnd || seen.back() == BackupImageStatus::kRecord) {
        const BackupImageStatus s = reader.Next(&record);
        seen.push_back(s);
        // The loop condition accepts kEnd because Open reports it, so the kEnd that Next gives
        // after the last record needs its own way out.
        if (s == BackupImageStatus::kEnd) break;
        if (s == BackupImageStatus::kRecord) {
            EXPECT_EQ(record.itemSize, BackupRecordItemSize(record.type));
            // The record points into the image bytes and must lie wholly inside them, so it can be
            // used only while the copy lives.
            EXPECT_GE(record.item, copy.get());
            EXPECT_LE(record.item + record.itemSize, copy.get() + image.size());
        }
    }
    return seen;
}

// An image written out here from the layout: the header, then each item's
// record with its checksum, key indexes counting 1..100 and again from 1.
Bytes ImageOf(const std::vector<std::pair<uint32_t, Bytes>>& items) {
    Bytes image(32, 0);
    std::memcpy(image.data() + 4, "ZTKACBAK", 8);
    PutLe32(image, 12, 1);
    PutLe32(image, 20, 0x101);
    uint32_t index = 0;
    for (const auto& [type, item] : items) {
        Bytes head(32, 0);
        PutLe32(head, 0, static_cast<uint32_t>(32 + item.size()));
        PutLe32(head, 4, type);
        // Only KEK records carry flag 1. The bits word at offset 16 stays 0 for all types, and the
        // reader is expected to accept that.
        PutLe32(head, 8, type == 1 ? 1 : 0);
        // 150 items get the indexes 1 to 100 and then 1 to 50, so each index is in range however
        // long the list is.
        PutLe32(head, 12, index++ % 100 + 1);
        PutLe32(head, 20, XorWords(item));
        image.insert(image.end(), head.begin(), head.end());
        image.insert(image.end(), item.begin(), item.end());
    }
    // Written last, when the size of all the records is known.
    PutLe32(image, 0, static_cast<uint32_t>(image.size()));
    return image;
}

TEST(BackupImageReader, CorruptedImagesTable) {
    using S = BackupImageStatus;
    const S E = S::kEnd, R = S::kRecord, C = S::kCorrupt, I = S::kIntegrity;
    const Bytes kek = Pattern(32, 1), ecc = Pattern(96, 2);
    // The offsets in the table follow from this image: the KEK record takes bytes 32 to 95, the
    // SM2 record starts at 96, and the total is 32 + 64 + 128 = 224.
    const Bytes good = ImageOf({{1, kek}, {3, ecc}});
    auto with = [&](std::function<void(Bytes&)> f) {
        Bytes m = good;
        f(m);
        return m;
    };
    struct Case {
        const char* name;
        Bytes image;
        std::vector<S> seen;
    };
    // The 101st record has index 1 again, which is in range, so it is the limit of 100 keys of one
    // type that has to stop the reader.
    std::vector<std::pair<uint32_t, Bytes>> many(150, {1, kek});
    // A nonzero word at offset 28 and 20 extra bytes after the header, with the total raised to
    // 244 to match. Open accepts it, but the bytes at offset 32, where the first record's length
    // belongs, now read 0x5A5A5A5A, far beyond the total.
    Bytes longForm = good;
    PutLe32(longForm, 28, 1);
    longForm.insert(longForm.begin() + 32, 20, 0x5A);
    PutLe32(longForm, 0, static_cast<uint32_t>(longForm.size()));
    // Totals of 116 and 196 cut the second record inside its head and inside its item. Length
    // 0xFFFFFFE0 plus 32 is 0 in 32 bits, so a bounds check on a wrapped sum would accept it.
    const Case cases[] = {
        {"good", good, {E, R, R, E}},
        {"empty", {}, {C}},
        {"three bytes", Bytes(3, 0), {C}},
        {"header only", Bytes(good.begin(), good.begin() + 32), {C}},
        {"header only, total 32",
         with([](Bytes& m) {
             m.resize(32);
             PutLe32(m, 0, 32);
         }),
         {E, E}},
        {"total beyond the bytes", with([](Bytes& m) { m.pop_back(); }), {C}},
        {"total too long", with([](Bytes& m) { PutLe32(m, 0, kBackupImageMaxSize + 1); }), {C}},
        {"total too short", with([](Bytes& m) { PutLe32(m, 0, 31); }), {C}},
        {"version 0 is read", with([](Bytes& m) { PutLe32(m, 12, 0); }), {E, R, R, E}},
        {"record head past the total",
         with([](Bytes& m) { PutLe32(m, 0, 32 + 64 + 20); }),
         {E, R, C}},
        {"record running past the total",
         with([](Bytes& m) { PutLe32(m, 0, 32 + 64 + 100); }),
         {E, R, C}},
        {"record length 0", with([](Bytes& m) { PutLe32(m, 32, 0); }), {E, C}},
        {"record length wraps", with([](Bytes& m) { PutLe32(m, 32, 0xFFFFFFE0); }), {E, C}},
        {"checksum", with([](Bytes& m) { m[32 + 64 + 32 + 5] ^= 1; }), {E, R, I}},
        {"key index 0", with([](Bytes& m) { PutLe32(m, 32 + 64 + 12, 0); }), {E, R, C}},
        {"key index 100 is read", with([](Bytes& m) { PutLe32(m, 32 + 64 + 12, 100); }),
         {E, R, R, E}},
        {"key index 101", with([](Bytes& m) { PutLe32(m, 32 + 64 + 12, 101); }), {E, R, C}},
        {"key index 0x10001", with([](Bytes& m) { PutLe32(m, 32 + 12, 0x10001); }), {E, C}},
        {"counts of 150", ImageOf(many),
         [&] {
             // One status from Open, then 100 records, then the refusal of the next one.
             std::vector<S> s{E};
             s.insert(s.end(), 100, R);
             s.push_back(C);
             return s;
         }()},
        {"long form", longForm, {E, C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(c.image), c.seen);
    }
}

// The writer refuses what no reader would take.
TEST(BackupImageWriter, RefusesItemsOfAnotherSizeKeyIndexesOutside1To100AndA101stKey) {
    Bytes buffer(kBackupImageWorkSize);
    BackupImageWriter w(buffer.data(), buffer.size());
    const Bytes item = Pattern(1408, 1);
    // One byte short of an RSA item; the next line uses type 2, which is no known record type.
    EXPECT_FALSE(w.Append(4, 1, 2048, item.data(), 1407));
    EXPECT_FALSE(w.Append(2, 1, 0, item.data(), 32));
    // 0x10001 has the valid index 1 in its low 16 bits, so the whole word must be checked before
    // any narrowing.
    for (uint32_t index : {0u, 101u, 0x10001u})
        EXPECT_FALSE(w.Append(1, index, 1, item.data(), 32)) << index;
    for (uint32_t i = 1; i <= 100; ++i) ASSERT_TRUE(w.Append(4, i, 2048, item.data(), 1408));
    // Index 1 is valid, so this is refused for being the 101st RSA record. The KEK after it still
    // fits, because keys are counted per type.
    EXPECT_FALSE(w.Append(4, 1, 2048, item.data(), 1408));
    EXPECT_TRUE(w.Append(1, 1, 1, item.data(), 32));
    // The refused items must leave nothing behind: the header, 100 RSA records and one KEK record
    // make 144096 bytes.
    EXPECT_EQ(w.Finish(0), 32u + 100 * 1440 + 64);
}

}  // namespace
}  // namespace ztkdm::test
