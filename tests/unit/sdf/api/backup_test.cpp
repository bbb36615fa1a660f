// The backup and restore steps: every request of both families written out
// here (the stand-in answering status 0), the codes of steps out of order
// against the stand-in's run, a round trip of RSA, SM2 and KEK items from one
// stand-in into another (OpenSSL's raw RSA as the oracle of the restored
// pair), a wrong password, and an export reply of the wrong size.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame_words.h"
#include "rsa_card.h"
#include "rsa_openssl.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// In the init request these go out as algorithm word 0 for SM1, 1 for SSF33 and 2 for SM4. The
// choice also moves the data of an import: in 32-bit frames it starts at byte 48 under SM1 and at
// byte 32 under SSF33.
constexpr uint32_t kSm1 = SGD_SM1_ECB, kSsf33 = SGD_SSF33_ECB, kSm4 = SGD_SM4_ECB;

// Computes the expected digest with OpenSSL directly, so the password inits are checked against an
// independent MD5. The length pointer may be null because MD5 output is fixed at 16 bytes.
Bytes Md5Of(const std::string& s) {
    Bytes d(16);
    EVP_Digest(s.data(), s.size(), d.data(), nullptr, EVP_md5(), nullptr);
    return d;
}

// Zero-fills a password shorter than 8 bytes, and would silently cut a longer one, so pass at most
// 8.
Bytes Field8(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.resize(8, 0);
    return b;
}

// Zero-fills a request header up to the offset where the item data starts. As resize also
// shortens, n must not be less than the header's own size. The IC-card test uses it to widen a
// 16-byte KEK to 32 as well.
Bytes Padded(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}

// One step and the exact request it must produce in each frame family. The call gets only the
// session, so the lambdas capture buffers and counters from the test body, which must outlive the
// table.
struct Golden {
    const char* name;
    std::function<uint32_t(SGD_HANDLE)> call;
    Bytes frame32;  // after a 0x101 run start
    Bytes frame16;
};

// The array also holds a terminating zero, so callers pass 9 rather than sizeof; a length of 10
// would change the digest.
unsigned char kPassword[] = "backup-pw";  // 9 bytes: the digest input has no length bound
char kComponentPassword[] = "12345678";   // exactly 8: sent

// Each row on a card of each frame family (type 121: 32-bit, 50: 16-bit),
// the stand-in answering status 0 to everything: check(card, row, word16).
template <class Row, class Check>
void OnBothFamilies(const std::vector<Row>& rows, Check check) {
    // All rows of a family share one card and session, so a run opened by one row is still open
    // for the next and the order of the rows matters.
    for (uint32_t type : {121u, 50u}) {
        const bool word16 = type == 50;
        SdfCard card(ProfileOfType(type));
        ASSERT_TRUE(card.ok());
        // Injected after the card has opened, so only the steps of the rows meet the forced
        // status. With the card agreeing to everything, a refusal can only come from the host's
        // own checks.
        card.sim().injectStatus(0, cardsim::kAnyCommand, 0, cardsim::kEveryUse);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (word16 ? " (16-bit)" : " (32-bit)"));
            check(card, row, word16);
        }
    }
}

// The rows form a sequence: an init opens the run that the following steps need, and the component
// export comes before the management export, which is refused with SDR_STEPERR right after an
// init. Moving a row can leave its step without a request to compare.
TEST(BackupRequests, EveryRequestOfBothFamiliesAsWrittenOut) {
    const Bytes md5 = Md5Of("backup-pw");
    // Each buffer has the exact size its import accepts, and a different pattern argument for each
    // item.
    const Bytes rsa = Pattern(1408, 3), ecc = Pattern(96, 5), kek = Pattern(32, 7),
                manage = Pattern(256, 9);
    // Sized for the largest item, an RSA pair of 1408 bytes, because the export calls take no
    // capacity for the buffer.
    uint8_t out[1408];
    uint32_t length = 0, bits = 0;
    // Word 0 is the request length in words of the family: the password init is 4 header words
    // plus a 16-byte digest, so 8 words of 32 bits or 12 of 16 bits. In an export, word 1 is the
    // payload words plus 4: for RSA 1408 / 4 + 4 = 356, or 1408 / 2 + 4 = 708.
    const std::vector<Golden> rows = {
        {"backup init IC", [](SGD_HANDLE h) { return ZTCSM_BackupInit(h, kSm1); },
         W32({4, 2, 0xA01, 0}), W16({4, 2, 0xA01, 0})},
        {"backup init password",
         [](SGD_HANDLE h) { return ZTCSM_BackupInit_NoIC(h, kSm1, kPassword, 9); },
         W32({8, 2, 0xA01, 0}) + md5, W16({12, 2, 0xA01, 0}) + md5},
        {"export component",
         [](SGD_HANDLE h) {
             // 0xFFFF is the largest component number that fits a 16-bit frame, so one value
             // serves both families.
             return ZTCSM_BackupExportKeyComponent(h, 0xFFFF, kComponentPassword);
         },
         W32({6, 2, 0xA02, 0xFFFF}) + Field8("12345678"),
         W16({8, 2, 0xA02, 0xFFFF}) + Field8("12345678")},
        {"export management",
         [&](SGD_HANDLE h) { return ZTCSM_BackupExportManagementInfo(h, out, &length); },
         W32({4, 68, 0xA03, 0}), W16({5, 132, 0xA03, 0, 0})},
        {"export RSA",
         [&](SGD_HANDLE h) { return ZTCSM_BackupExportRSAKey(h, 7, &bits, out, &length); },
         W32({4, 356, 0xA03, 0x10007}), W16({5, 708, 0xA03, 1, 7})},
        {"export SM2",
         [&](SGD_HANDLE h) { return ZTCSM_BackupExportECCKey(h, 2, &bits, out, &length); },
         W32({4, 28, 0xA03, 0x20002}), W16({5, 52, 0xA03, 2, 2})},
        {"export KEK", [&](SGD_HANDLE h) { return ZTCSM_BackupExportKEK(h, 5, out, &length); },
         W32({4, 12, 0xA03, 0x30005}), W16({5, 20, 0xA03, 3, 5})},
        {"backup final", [](SGD_HANDLE h) { return ZTCSM_BackupFinal(h); }, W32({3, 2, 0xA04}),
         W16({3, 2, 0xA04})},
        {"restore init IC", [](SGD_HANDLE h) { return ZTCSM_RestoreInit(h, kSm1); },
         W32({4, 2, 0xA05, 0}), W16({4, 2, 0xA05, 0})},
        {"import component",
         [](SGD_HANDLE h) { return ZTCSM_RestoreImportKeyComponent(h, kComponentPassword); },
         W32({6, 2, 0xA06, 0}) + Field8("12345678"), W16({8, 2, 0xA06, 0}) + Field8("12345678")},
        {"import management",
         [&](SGD_HANDLE h) {
             // The cast is needed because the call takes a non-const pointer. Management data has
             // item type 0, index 0 and bits 0; its 256 bytes follow a 48-byte header, so 12 + 64
             // = 76 words.
             return ZTCSM_RestoreImportManagementInfo(h, const_cast<uint8_t*>(manage.data()), 256);
         },
         Padded(W32({76, 2, 0xA07, 0, 0}), 48) + manage,
         Padded(W16({148, 2, 0xA07, 0, 0, 0}), 40) + manage},
        {"import RSA",
         [&](SGD_HANDLE h) {
             // Type 1 and index 9 share one word in 32-bit frames, 1 << 16 | 9 = 0x10009, but take
             // two words in 16-bit frames. The lengths are 12 + 352 = 364 and 20 + 704 = 724
             // words.
             return ZTCSM_RestoreImportRSAKey(h, 9, 2048, const_cast<uint8_t*>(rsa.data()), 1408);
         },
         Padded(W32({364, 2, 0xA07, 0x10009, 2048}), 48) + rsa,
         Padded(W16({724, 2, 0xA07, 1, 9, 2048}), 40) + rsa},
        {"import SM2",
         [&](SGD_HANDLE h) {
             return ZTCSM_RestoreImportECCKey(h, 4, 256, const_cast<uint8_t*>(ecc.data()), 96);
         },
         Padded(W32({36, 2, 0xA07, 0x20004, 256}), 48) + ecc,
         Padded(W16({68, 2, 0xA07, 2, 4, 256}), 40) + ecc},
        {"import KEK",
         [&](SGD_HANDLE h) {
             // A KEK import has no bits argument, so that field goes out as 0, unlike RSA and SM2.
             return ZTCSM_RestoreImportKEK(h, 6, const_cast<uint8_t*>(kek.data()), 32);
         },
         Padded(W32({20, 2, 0xA07, 0x30006, 0}), 48) + kek,
         Padded(W16({36, 2, 0xA07, 3, 6, 0}), 40) + kek},
        {"restore final", [](SGD_HANDLE h) { return ZTCSM_RestoreFinal(h); }, W32({3, 2, 0xA08}),
         W16({3, 2, 0xA08})},
        {"restore init password",
         [](SGD_HANDLE h) { return ZTCSM_RestoreInit_NoIC(h, kSm1, kPassword, 9); },
         W32({8, 2, 0xA05, 0}) + md5, W16({12, 2, 0xA05, 0}) + md5},
    };
    // The step's result is ignored, since the forced replies are not shaped like real ones. Only
    // the last request is compared, because an init may first send a final for the run the
    // previous row left open.
    OnBothFamilies(rows, [](SdfCard& card, const Golden& row, bool word16) {
        row.call(card.session());
        const auto sent = card.Sent();
        // Guards back(), which is undefined on an empty vector. A fatal assertion here leaves only
        // this lambda, so the remaining rows still run.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), word16 ? row.frame16 : row.frame32);
    });
}

// The digest agrees with OpenSSL's MD5 for another password too, and SM4 is
// code 2 on 16-bit cards only.
TEST(BackupRequests, AlgorithmCodesAndImportOffsets) {
    {
        SdfCard card(ProfileOfType(50));
        card.sim().injectStatus(0, cardsim::kAnyCommand, 0, cardsim::kEveryUse);
        unsigned char pw[] = "x";
        EXPECT_EQ(ZTCSM_BackupInit_NoIC(card.session(), kSm4, pw, 1), 0u);
        EXPECT_EQ(card.Sent().back(), W16({12, 2, 0xA01, 2}) + Md5Of("x"));
        EXPECT_EQ(ZTCSM_RestoreInit(card.session(), kSsf33), 0u);
        // The backup run opened above is still open, so the restore init sends the backup's final
        // 0xA04 before its own 0xA05.
        EXPECT_EQ(CommandsOf(card.Sent(), true), (std::vector<uint32_t>{0xA04, 0xA05}));
    }
    SdfCard card(ProfileOfType(121), 2);  // warnings in the log
    card.sim().injectStatus(0, cardsim::kAnyCommand, 0, cardsim::kEveryUse);
    // The 32-bit card has no code for SM4: the host refuses by itself, and the empty transcript
    // below proves that no request went out.
    EXPECT_EQ(ZTCSM_BackupInit(card.session(), kSm4), SDR_ALGNOTSUPPORT);
    EXPECT_TRUE(card.Sent().empty());
    // SSF33: the RSA import of 1440 bytes with the data at 32.
    const Bytes rsa = Pattern(1408, 11);
    ASSERT_EQ(ZTCSM_RestoreInit(card.session(), kSsf33), 0u);
    EXPECT_EQ(card.Sent().back(), W32({4, 2, 0xA05, 1}));
    ASSERT_EQ(
        ZTCSM_RestoreImportRSAKey(card.session(), 1, 1024, const_cast<uint8_t*>(rsa.data()), 1408),
        0u);
    // The five header words take 20 bytes and are padded to 32, so the length is 8 + 352 = 360
    // words, against 364 under SM1.
    EXPECT_EQ(card.Sent().back(), Padded(W32({360, 2, 0xA07, 0x10001, 1024}), 32) + rsa);
    // 1407 and 1409 bytes: refused, nothing sent.
    for (uint32_t n : {1407u, 1409u})
        EXPECT_EQ(
            ZTCSM_RestoreImportRSAKey(card.session(), 1, 1024, const_cast<uint8_t*>(rsa.data()), n),
            SDR_LIB_INVALIDARG);
    EXPECT_TRUE(card.Sent().empty());
    // A backup init while the restore run is open ends it first.
    ASSERT_EQ(ZTCSM_BackupInit(card.session(), kSm1), 0u);
    // The open run is closed with the final of its own kind, 0xA08, and not with the final of the
    // kind being started. The log line checked next needs the level given to the constructor.
    EXPECT_EQ(CommandsOf(card.Sent()), (std::vector<uint32_t>{0xA08, 0xA01}));
    EXPECT_NE(card.Log().find("->Uncompleted restore process."), std::string::npos);
}

// A value wider than its frame field is refused before any request, never
// sent cut: key indexes above 0xFFFF in both families (the 32-bit item word
// is type << 16 | index), and in 16-bit frames bits and component numbers
// above 0xFFFF. The widest value a field carries goes out whole.
TEST(BackupRequests, ValuesWiderThanTheirFieldAreRefusedUnsent) {
    const Bytes rsa = Pattern(1408, 3), ecc = Pattern(96, 5), kek = Pattern(32, 7);
    uint8_t out[1408];
    uint32_t length = 0, bits = 0;
    // One step whose value can outgrow its field. The last two members are zero-based word
    // positions, since the same field sits elsewhere in each family: a key index is word 4 after a
    // separate type word, or the low half of word 3.
    struct Row {
        const char* name;
        bool restore;  // the run the step belongs to
        std::function<uint32_t(SGD_HANDLE, uint32_t)> call;
        uint32_t item;          // the item type whose key index the value is; 0: another field
        size_t word16, word32;  // the field's word in the request
    };
    const std::vector<Row> rows = {
        {"export RSA", false,
         [&](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_BackupExportRSAKey(h, v, &bits, out, &length);
         },
         1, 4, 3},
        {"export SM2", false,
         [&](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_BackupExportECCKey(h, v, &bits, out, &length);
         },
         2, 4, 3},
        {"export KEK", false,
         [&](SGD_HANDLE h, uint32_t v) { return ZTCSM_BackupExportKEK(h, v, out, &length); }, 3, 4,
         3},
        {"import RSA", true,
         [&](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_RestoreImportRSAKey(h, v, 2048, const_cast<uint8_t*>(rsa.data()), 1408);
         },
         1, 4, 3},
        {"import SM2", true,
         [&](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_RestoreImportECCKey(h, v, 256, const_cast<uint8_t*>(ecc.data()), 96);
         },
         2, 4, 3},
        {"import KEK", true,
         [&](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_RestoreImportKEK(h, v, const_cast<uint8_t*>(kek.data()), 32);
         },
         3, 4, 3},
        {"import RSA, bits", true,
         [&](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_RestoreImportRSAKey(h, 1, v, const_cast<uint8_t*>(rsa.data()), 1408);
         },
         0, 5, 4},
        {"export component", false,
         [](SGD_HANDLE h, uint32_t v) {
             return ZTCSM_BackupExportKeyComponent(h, v, kComponentPassword);
         },
         0, 3, 3},
    };
    OnBothFamilies(rows, [](SdfCard& card, const Row& row, bool word16) {
        // The step needs an open run of its own kind, otherwise it would fail with SDR_STEPERR and
        // the width check would go untested.
        ASSERT_EQ(row.restore ? ZTCSM_RestoreInit_NoIC(card.session(), kSm1, kPassword, 9)
                              : ZTCSM_BackupInit_NoIC(card.session(), kSm1, kPassword, 9),
                  0u);
        // Sent() hands over what was sent since the last look, so this discards the init's
        // request; the checks below then see only the row's step.
        card.Sent();
        // Key indexes are limited to 16 bits in both families, as the item type fills the upper
        // half of the 32-bit word. Bits and component numbers have a whole word in 32-bit frames,
        // so there widest is 0xFFFFFFFF and the loop below skips every value.
        const uint32_t widest = word16 || row.item != 0 ? 0xFFFF : 0xFFFFFFFF;
        // These values would turn into plausible requests if they were cut or merged. 0x10003 cut
        // to 16 bits is index 3, and merged into an SM2 item word it gives 0x20000 | 0x10003 =
        // 0x30003, which names KEK 3.
        for (uint32_t value : {0x10000u, 0x10003u, 0x80000003u, 0xFFFFFFFFu}) {
            if (value <= widest) continue;
            EXPECT_EQ(row.call(card.session(), value), SDR_LIB_INVALIDARG) << std::hex << value;
        }
        EXPECT_TRUE(card.Sent().empty());
        // The result is not checked, as the forced status-0 reply need not be a valid export; what
        // counts is that exactly one request goes out.
        row.call(card.session(), widest);
        const auto sent = card.Sent();
        ASSERT_EQ(sent.size(), 1u);
        if (word16) {
            EXPECT_EQ(Word16(sent[0], row.word16), widest);
        } else {
            // Shift binds tighter than or, so a KEK gives 0x30000 | 0xFFFF = 0x3FFFF. For rows
            // with item 0 the expected word is the bare value.
            EXPECT_EQ(Word32(sent[0], row.word32), row.item << 16 | widest);
        }
    });
}

// Passwords bounded by their field and null-checked before anything else.
TEST(BackupRequests, ComponentPasswordsAreChecked) {
    SdfCard card(ProfileOfType(121));
    // One character more than the 8-byte field holds.
    char nine[] = "123456789";
    // No run is open here, yet the code is not SDR_STEPERR: the password is checked before the
    // step.
    EXPECT_EQ(ZTCSM_BackupExportKeyComponent(card.session(), 1, nine), SDR_FILESIZEERR);
    EXPECT_EQ(ZTCSM_RestoreImportKeyComponent(card.session(), nine), SDR_FILESIZEERR);
    EXPECT_EQ(ZTCSM_BackupExportKeyComponent(card.session(), 1, nullptr), SDR_LIB_INVALIDARG);
    EXPECT_EQ(ZTCSM_BackupInit_NoIC(card.session(), kSm1, nullptr, 4), SDR_LIB_INVALIDARG);
    EXPECT_TRUE(card.Sent().empty());
}

// The host's and the card's step rules: (run, operation) -> code.
TEST(BackupSteps, OperationsOutOfOrder) {
    uint8_t out[1408];
    uint32_t length = 0, bits = 0;
    // A card status comes back as SDR_CARDBASE plus the status, which tells a refusal by the card
    // from one by the host, SDR_STEPERR.
    const uint32_t cardStep = SDR_CARDBASE + 0x0F10;
    using Op = std::function<uint32_t(SGD_HANDLE)>;
    // Returns 0 so that the assertion on the start step also holds for cases that begin without a
    // run.
    const Op none = [](SGD_HANDLE) { return 0u; };
    const Op backupPw = [](SGD_HANDLE h) { return ZTCSM_BackupInit_NoIC(h, kSm1, kPassword, 9); };
    const Op restorePw = [](SGD_HANDLE h) { return ZTCSM_RestoreInit_NoIC(h, kSm1, kPassword, 9); };
    const Op restoreIc = [](SGD_HANDLE h) { return ZTCSM_RestoreInit(h, kSm1); };
    struct Case {
        const char* name;
        Op start;
        Op op;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"backup final without init", none, [](SGD_HANDLE h) { return ZTCSM_BackupFinal(h); },
         SDR_STEPERR},
        {"restore final in a backup run", backupPw,
         [](SGD_HANDLE h) { return ZTCSM_RestoreFinal(h); }, SDR_STEPERR},
        {"backup final in a restore run", restorePw,
         [](SGD_HANDLE h) { return ZTCSM_BackupFinal(h); }, SDR_STEPERR},
        {"export without init", none,
         [&](SGD_HANDLE h) { return ZTCSM_BackupExportKEK(h, 1, out, &length); }, SDR_STEPERR},
        {"management info at step 1", backupPw,
         [&](SGD_HANDLE h) { return ZTCSM_BackupExportManagementInfo(h, out, &length); },
         SDR_STEPERR},
        {"export in a restore run", restorePw,
         [&](SGD_HANDLE h) { return ZTCSM_BackupExportRSAKey(h, 1, &bits, out, &length); },
         SDR_STEPERR},
        {"import in a backup run", backupPw,
         [&](SGD_HANDLE h) { return ZTCSM_RestoreImportKEK(h, 1, out, 32); }, SDR_STEPERR},
        {"component import in a backup run", backupPw,
         [](SGD_HANDLE h) { return ZTCSM_RestoreImportKeyComponent(h, kComponentPassword); },
         SDR_STEPERR},
        {"component export without init", none,
         [](SGD_HANDLE h) { return ZTCSM_BackupExportKeyComponent(h, 1, kComponentPassword); },
         SDR_STEPERR},
        // The card's own rule: an IC-card restore knows no run key before a component.
        {"item before the component (card)", restoreIc,
         [&](SGD_HANDLE h) { return ZTCSM_RestoreImportKEK(h, 1, out, 32); }, cardStep},
        {"component matching none on the IC card (card)", restoreIc,
         [](SGD_HANDLE h) { return ZTCSM_RestoreImportKeyComponent(h, kComponentPassword); },
         SDR_CARDBASE + 0x0F0E},
    };
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.start(card.session()), 0u);
        // Some cases pass this buffer as import data, so it is reset to keep the input the same
        // whatever ran before.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(c.op(card.session()), c.code);
        // Leave no run open for the next case.
        ZTCSM_BackupFinal(card.session());
        // Both finals are tried because a case may leave either kind of run; the one that does not
        // match is refused with SDR_STEPERR, which is ignored here.
        ZTCSM_RestoreFinal(card.session());
    }
    // 0x802 disables later backup starts; restores stay possible.
    ASSERT_EQ(ZTCSM_BackupDisable(card.session()), 0u);
    // This must stay after the table, whose cases start backups on the same card. The code is a
    // card status, so the host did pass the init on.
    EXPECT_EQ(ZTCSM_BackupInit(card.session(), kSm1), SDR_CARDBASE + 0x0F11);
    EXPECT_EQ(ZTCSM_RestoreInit_NoIC(card.session(), kSm1, kPassword, 9), 0u);
    EXPECT_EQ(ZTCSM_RestoreFinal(card.session()), 0u);
}

// Card key numbers 1 and 2 (the signing and encryption pair of key index 1)
// hold the RSA pair, 5 the SM2 pair; KEK 7.
struct Items {
    // Carries the exported items from one card to the other. The bits travel with the data because
    // the RSA and SM2 imports need them again. Array slot k - 1 belongs to card key number k.
    uint32_t rsaBits[2] = {}, eccBits = 0;
    Bytes rsa[2], ecc, kek;
};

// Needs an open backup run and stops at the first failure, returning its code, so items may be
// partly filled then. Each item is copied out before the next export overwrites the shared buffer,
// using the length that the call reported.
uint32_t ExportAll(SGD_HANDLE h, Items& items) {
    uint8_t out[1408];
    uint32_t length = 0;
    uint32_t rc = 0;
    for (uint32_t k : {1u, 2u}) {
        rc = ZTCSM_BackupExportRSAKey(h, k, &items.rsaBits[k - 1], out, &length);
        if (rc != 0) return rc;
        items.rsa[k - 1].assign(out, out + length);
    }
    rc = ZTCSM_BackupExportECCKey(h, 5, &items.eccBits, out, &length);
    if (rc != 0) return rc;
    items.ecc.assign(out, out + length);
    rc = ZTCSM_BackupExportKEK(h, 7, out, &length);
    if (rc != 0) return rc;
    items.kek.assign(out, out + length);
    return 0;
}

// Mirrors ExportAll inside an open restore run. Once rc is nonzero the remaining imports are
// skipped, so the first error is what the caller sees. The sizes are the fixed item sizes, not
// those of the vectors.
uint32_t ImportAll(SGD_HANDLE h, Items& items) {
    uint32_t rc = 0;
    for (uint32_t k : {1u, 2u}) {
        if (rc == 0)
            rc = ZTCSM_RestoreImportRSAKey(h, k, items.rsaBits[k - 1], items.rsa[k - 1].data(),
                                           1408);
    }
    if (rc == 0) rc = ZTCSM_RestoreImportECCKey(h, 5, items.eccBits, items.ecc.data(), 96);
    if (rc == 0) rc = ZTCSM_RestoreImportKEK(h, 7, items.kek.data(), 32);
    return rc;
}

// Card a_ is given the keys and b_ starts without them, so whatever b_ holds later came from a
// restore. The OpenSSL key is kept for checking results independently of both cards.
class BackupRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on both
        // cards being open.
        ASSERT_TRUE(a_.ok() && b_.ok());
        key_ = GenerateRsa(2048);
        record_ = RecordOf(key_.get());
        // The same pair goes under key numbers 1 and 2, as ExportAll reads both and would stop at
        // a missing one.
        a_.sim().setRsaKey(0, 1, SimPair(record_));
        a_.sim().setRsaKey(0, 2, SimPair(record_));
        cardsim::EccKeyPair ecc;
        for (size_t i = 0; i < 32; ++i) ecc.d[i] = static_cast<uint8_t>(i + 1);
        a_.sim().setEccKey(0, 5, ecc);
        // Stored as 16 bytes, but a KEK item is 32 bytes long and the restored key reads back
        // zero-filled to 32.
        a_.sim().setKek(0, 7, Pattern(16, 0x41));
    }

    SdfCard a_{ProfileOfType(121)};
    SdfCard b_{ProfileOfType(121)};
    Pkey key_;
    RSArefPrivateKey record_{};
};

TEST_F(BackupRoundTrip, PasswordFlowRestoresEveryItemAndTheyWork) {
    Items items;
    ASSERT_EQ(ZTCSM_BackupInit_NoIC(a_.session(), kSm1, kPassword, 9), 0u);
    ASSERT_EQ(ExportAll(a_.session(), items), 0u);
    ASSERT_EQ(ZTCSM_BackupFinal(a_.session()), 0u);
    EXPECT_EQ(items.rsaBits[0], 2048u);
    EXPECT_EQ(items.eccBits, 256u);
    // Fatal, because the search below would prove nothing on an empty item.
    ASSERT_EQ(items.rsa[0].size(), 1408u);
    // Protected: the modulus does not appear in the item.
    const Bytes n(record_.m, record_.m + 256);
    // The first 32 bytes of the modulus are enough: a chance match is practically impossible, and
    // std::search returns the end iterator when nothing is found.
    EXPECT_EQ(std::search(items.rsa[0].begin(), items.rsa[0].end(), n.begin(), n.begin() + 32),
              items.rsa[0].end());

    // The same password must be given on the second card; nothing else but the items passes
    // between the two.
    ASSERT_EQ(ZTCSM_RestoreInit_NoIC(b_.session(), kSm1, kPassword, 9), 0u);
    ASSERT_EQ(ImportAll(b_.session(), items), 0u);
    ASSERT_EQ(ZTCSM_RestoreFinal(b_.session()), 0u);
    const auto ra = a_.sim().rsaKey(0, 1), rb = b_.sim().rsaKey(0, 1);
    // Stops before the dereferences below if either card lacks the key.
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(rb->n, ra->n);
    EXPECT_EQ(rb->d, ra->d);
    EXPECT_EQ(rb->qinv, ra->qinv);
    const auto ea = a_.sim().eccKey(0, 5), eb = b_.sim().eccKey(0, 5);
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(eb->d, ea->d);
    EXPECT_EQ(eb->x, ea->x);
    EXPECT_EQ(b_.sim().kek(0, 7), a_.sim().kek(0, 7));

    // The restored pair signs on B: its private operation undone by OpenSSL's public one.
    Bytes block = Pattern(256, 0x13);
    // A zero top byte keeps the block, read as a number, below the 2048-bit modulus. Raw RSA needs
    // that, and otherwise the public operation could not give the same block back.
    block[0] = 0;
    uint8_t out[256];
    unsigned outLength = sizeof out;
    // Key index 1 with SGD_RSA_SIGN selects the signing half of the pair, card key number 1,
    // restored above.
    ASSERT_EQ(SDF_InternalPrivateKeyOperation_RSA(b_.session(), 1, SGD_RSA_SIGN, block.data(), 256,
                                                  out, &outLength),
              0u)
        << b_.Log();
    // Without padding OpenSSL returns all 256 bytes, the leading zero included, so the whole block
    // can be compared.
    EXPECT_EQ(OpenSslRsa(key_.get(), false, RSA_NO_PADDING, Bytes(out, out + outLength)), block);
}

TEST_F(BackupRoundTrip, WrongPasswordImportsNothing) {
    Items items;
    ASSERT_EQ(ZTCSM_BackupInit_NoIC(a_.session(), kSm1, kPassword, 9), 0u);
    ASSERT_EQ(ExportAll(a_.session(), items), 0u);
    ASSERT_EQ(ZTCSM_BackupFinal(a_.session()), 0u);
    // Same length, with only the last character changed, so just the digest differs.
    unsigned char wrong[] = "backup-pX";
    // The init cannot tell that the password is wrong and succeeds; the mismatch shows when an
    // item is imported, as card status 0x0F0E.
    ASSERT_EQ(ZTCSM_RestoreInit_NoIC(b_.session(), kSm1, wrong, 9), 0u);
    EXPECT_EQ(
        ZTCSM_RestoreImportRSAKey(b_.session(), 1, items.rsaBits[0], items.rsa[0].data(), 1408),
        SDR_CARDBASE + 0x0F0E);
    EXPECT_EQ(ZTCSM_RestoreImportECCKey(b_.session(), 5, items.eccBits, items.ecc.data(), 96),
              SDR_CARDBASE + 0x0F0E);
    EXPECT_EQ(ZTCSM_RestoreImportKEK(b_.session(), 7, items.kek.data(), 32), SDR_CARDBASE + 0x0F0E);
    // The refused imports leave the run open, so the final still finds it and succeeds.
    EXPECT_EQ(ZTCSM_RestoreFinal(b_.session()), 0u);
    EXPECT_TRUE(b_.sim().rsaKeys(0).empty());
    EXPECT_TRUE(b_.sim().eccKeys(0).empty());
    EXPECT_TRUE(b_.sim().keks(0).empty());
}

// The IC-card flow: the run key leaves as a component on the module's IC
// card and comes back only with its password.
TEST_F(BackupRoundTrip, IcCardFlowRestoresWithTheComponentPassword) {
    Items items;
    ASSERT_EQ(ZTCSM_BackupInit(a_.session(), kSsf33), 0u);
    // This has to come before the management export, which the host refuses while the run is still
    // at its first step.
    ASSERT_EQ(ZTCSM_BackupExportKeyComponent(a_.session(), 1, kComponentPassword), 0u);
    uint8_t manage[256];
    uint32_t length = 0;
    ASSERT_EQ(ZTCSM_BackupExportManagementInfo(a_.session(), manage, &length), 0u);
    EXPECT_EQ(length, 256u);
    ASSERT_EQ(ExportAll(a_.session(), items), 0u);
    ASSERT_EQ(ZTCSM_BackupFinal(a_.session()), 0u);
    // Wipes the module's keys so that the checks at the end can only pass on restored ones. The
    // component is still available afterwards, since the import below succeeds.
    a_.sim().clearKeys(0);
    ASSERT_EQ(ZTCSM_RestoreInit(a_.session(), kSsf33), 0u);
    char wrong[] = "87654321";
    // A wrong component password does not end the run: the right one is accepted straight after,
    // without a new init.
    EXPECT_EQ(ZTCSM_RestoreImportKeyComponent(a_.session(), wrong), SDR_CARDBASE + 0x0F0E);
    // Items can be imported only from here on; before the component the card answers them with
    // 0x0F10.
    ASSERT_EQ(ZTCSM_RestoreImportKeyComponent(a_.session(), kComponentPassword), 0u);
    ASSERT_EQ(ZTCSM_RestoreImportManagementInfo(a_.session(), manage, 256), 0u);
    ASSERT_EQ(ImportAll(a_.session(), items), 0u);
    ASSERT_EQ(ZTCSM_RestoreFinal(a_.session()), 0u);
    // Reads key number 2, the encryption half, where the password test reads number 1.
    const auto r = a_.sim().rsaKey(0, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->n, SimPair(record_).n);
    EXPECT_EQ(a_.sim().kek(0, 7), Padded(Pattern(16, 0x41), 32));
}

// An export reply whose data is not the item's size is refused, nothing written.
TEST_F(BackupRoundTrip, ExportOfTheWrongSizeIsRefused) {
    ASSERT_EQ(ZTCSM_BackupInit_NoIC(a_.session(), kSm1, kPassword, 9), 0u);
    uint8_t out[1408];
    // Marker values, like the 0xEE fill below: a call that fails must leave the length, the bits
    // and the buffer untouched.
    uint32_t length = 99, bits = 99;
    std::memset(out, 0xEE, sizeof out);
    // One word short: a full RSA reply is 4 + 1408 / 4 = 356 words, while this one claims 4 + 351
    // = 355.
    a_.sim().injectReplyLength(0, 0xA03, 4 + 1404 / 4);
    EXPECT_EQ(ZTCSM_BackupExportRSAKey(a_.session(), 1, &bits, out, &length), SDR_COMMFAIL);
    // Cuts the KEK reply after the 16 header bytes and 20 of its 32 data bytes.
    a_.sim().injectTruncate(0, 0xA03, 16 + 20);
    EXPECT_EQ(ZTCSM_BackupExportKEK(a_.session(), 7, out, &length), SDR_COMMFAIL);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(bits, 99u);
    EXPECT_EQ(out[0], 0xEE);
    // The run is still open and the next export is whole.
    EXPECT_EQ(ZTCSM_BackupExportKEK(a_.session(), 7, out, &length), 0u);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(ZTCSM_BackupFinal(a_.session()), 0u);
}

}  // namespace
}  // namespace ztkdm::test
