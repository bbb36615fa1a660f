// Session keys under a stored KEK through the exported API on the card
// stand-in: the wrapped key against OpenSSL over the key the stand-in holds
// (read through its back door), the import round trip, the identifiers each
// generation's plain forms take, refusals before any request, failures after
// the key was loaded (the key is deleted again, the caller's outputs stay as
// they were), the module-by-module load in work mode, and the dispatch by
// card type.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "cipher_oracle.h"
#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

constexpr uint32_t kKek = 5;
// What a failed call must leave in the caller's key-handle variable.
SGD_HANDLE const kUntouched = reinterpret_cast<SGD_HANDLE>(uintptr_t{0x5A5A5A5A});
const Bytes kKekBytes = Pattern(16, 0x3C);
const Bytes kIv = Pattern(16, 0x90);

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The session-key slots (above 100) a module holds.
std::vector<uint32_t> SessionSlots(cardsim::Sim& sim, int module = 0) {
    std::vector<uint32_t> slots;
    for (const uint32_t s : sim.slots(module))
        if (s > 100) slots.push_back(s);
    return slots;
}

void InputKek(SdfCard& card) {
    Bytes kek = kKekBytes;
    ASSERT_EQ(ZTMF_InputKEK(card.session(), kKek, kek.data(), 16), 0u) << card.Log();
    card.sim().clearTranscript();
}

// The plain (card ECB) and the _Ex (SDF_Encrypt / SDF_Decrypt) forms.
enum class Form { Plain, Ex };

uint32_t Generate(SdfCard& card, Form form, uint32_t bits, uint32_t algorithm, uint32_t kek,
                  Bytes& wrapped, unsigned& length, SGD_HANDLE& h) {
    Bytes iv = kIv;
    return form == Form::Plain
               ? SDF_GenerateKeyWithKEK(card.session(), bits, algorithm, kek, wrapped.data(),
                                        &length, &h)
               : SDF_GenerateKeyWithKEK_Ex(card.session(), bits, algorithm, iv.data(), kek,
                                           wrapped.data(), &length, &h);
}

uint32_t Import(SdfCard& card, Form form, uint32_t algorithm, uint32_t kek, Bytes wrapped,
                SGD_HANDLE& h) {
    Bytes iv = kIv;
    const auto n = static_cast<unsigned>(wrapped.size());
    return form == Form::Plain
               ? SDF_ImportKeyWithKEK(card.session(), algorithm, kek, wrapped.data(), n, &h)
               : SDF_ImportKeyWithKEK_Ex(card.session(), algorithm, iv.data(), kek,
                                         wrapped.data(), n, &h);
}

// The wrapped key is the key, padded with 1 to block bytes each holding the
// padding count, encrypted under the KEK in the identifier's mode; importing
// it loads the same key into a new slot. Identifiers outside a generation's
// plain list are refused before any request. A 0-bit key succeeds by
// design: it is wrapped as one block of padding.
TEST(KekSessionKeys, WrapAsOpenSslAndImportRoundTrip) {
    const struct {
        uint32_t type;
        Form form;
        uint32_t algorithm;
        uint32_t bits;
        uint32_t rc;
        uint32_t block;  // of the padding, when rc is 0
    } cases[] = {
        // _1113: 0x101, 0x201, 0x401, 0x801, 0x4001, 0x2001.
        {1, Form::Plain, SGD_SM4_ECB, 128, 0, 16},
        {1, Form::Plain, SGD_SM1_ECB, 256, 0, 16},
        {1, Form::Plain, SGD_SSF33_ECB, 128, 0, 16},
        {1, Form::Plain, SGD_ALG800_ECB, 128, 0, 8},
        {1, Form::Plain, SGD_ALG4000_ECB, 192, 0, 8},
        {1, Form::Plain, SGD_ALG2000_ECB, 64, 0, 16},
        {1, Form::Plain, SGD_SM4_ECB, 0, 0, 16},
        {1, Form::Plain, SGD_SM1_CBC, 128, SDR_ALGNOTSUPPORT, 0},
        {1, Form::Plain, SGD_SM4_CBC, 128, SDR_ALGNOTSUPPORT, 0},
        // _15: the same without 0x2001.
        {50, Form::Plain, SGD_SM4_ECB, 128, 0, 16},
        {50, Form::Plain, SGD_SM1_ECB, 128, 0, 16},
        {50, Form::Plain, SGD_SSF33_ECB, 256, 0, 16},
        {50, Form::Plain, SGD_ALG800_ECB, 64, 0, 8},
        {50, Form::Plain, SGD_ALG4000_ECB, 128, 0, 8},
        {50, Form::Plain, SGD_ALG2000_ECB, 128, SDR_ALGNOTSUPPORT, 0},
        // _22: 0x101 and 0x2001 only.
        {121, Form::Plain, SGD_SM1_ECB, 128, 0, 16},
        {121, Form::Plain, SGD_ALG2000_ECB, 256, 0, 16},
        {121, Form::Plain, SGD_SM4_ECB, 128, SDR_ALGNOTSUPPORT, 0},
        {121, Form::Plain, SGD_ALG800_ECB, 128, SDR_ALGNOTSUPPORT, 0},
        // _Ex: any mode SDF_Encrypt knows; 8-byte padding for the 0x800 and
        // 0x4000 families except on _22.
        {1, Form::Ex, SGD_SM1_CBC, 128, 0, 16},
        {1, Form::Ex, SGD_SM4_CBC, 256, 0, 16},
        {1, Form::Ex, SGD_SM4_ECB, 128, 0, 16},
        {50, Form::Ex, SGD_ALG800_CBC, 128, 0, 8},
        {50, Form::Ex, SGD_ALG4000_CBC, 64, 0, 8},
        {121, Form::Ex, SGD_ALG2000_CBC, 128, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) +
                     (c.form == Form::Plain ? " plain 0x" : " _Ex 0x") + [&] {
                         char hex[16];
                         std::snprintf(hex, sizeof hex, "%x", c.algorithm);
                         return std::string(hex);
                     }() + ", " + std::to_string(c.bits) + " bits");
        SdfCard card(ProfileOfType(c.type));
        ASSERT_TRUE(card.ok());
        InputKek(card);
        cardsim::Sim& sim = card.sim();

        Bytes wrapped(64, 0xEE);
        unsigned length = 0;
        SGD_HANDLE h = kUntouched;
        ASSERT_EQ(Generate(card, c.form, c.bits, c.algorithm, kKek, wrapped, length, h), c.rc)
            << card.Log();
        if (c.rc != 0) {
            EXPECT_EQ(h, kUntouched);
            EXPECT_TRUE(card.Sent().empty());
            SGD_HANDLE imported = kUntouched;
            EXPECT_EQ(Import(card, c.form, c.algorithm, kKek, Bytes(32), imported), c.rc);
            EXPECT_EQ(imported, kUntouched);
            EXPECT_TRUE(card.Sent().empty());
            continue;
        }

        // The key the card holds in the new slot, and what wrapping it gives.
        const std::vector<uint32_t> slots = SessionSlots(sim);
        ASSERT_EQ(slots.size(), 1u);
        const Bytes stored = sim.slotKey(0, slots[0]).value();
        const size_t keyBytes = c.bits / 8;
        EXPECT_EQ(Bytes(stored.begin() + keyBytes, stored.end()), Bytes(32 - keyBytes, 0));
        Bytes plain(stored.begin(), stored.begin() + keyBytes);
        const size_t pad = c.block - keyBytes % c.block;
        plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
        const Mode mode = (c.algorithm & 0xFF) == SGD_MODE_CBC ? Mode::Cbc : Mode::Ecb;
        const uint32_t family = c.algorithm & ~0xFFu;
        ASSERT_EQ(length, plain.size());
        wrapped.resize(length);
        EXPECT_EQ(wrapped, OracleEncrypt(family, mode, kKekBytes, kIv, plain));
        if (keyBytes != 0) {
            EXPECT_NE(Bytes(stored.begin(), stored.begin() + keyBytes), Bytes(keyBytes, 0));
        }

        SGD_HANDLE imported = kUntouched;
        ASSERT_EQ(Import(card, c.form, c.algorithm, kKek, wrapped, imported), 0u) << card.Log();
        const std::vector<uint32_t> both = SessionSlots(sim);
        ASSERT_EQ(both.size(), 2u);
        const uint32_t second = both[0] == slots[0] ? both[1] : both[0];
        EXPECT_EQ(sim.slotKey(0, second).value(), stored);

        // Each handle names its own slot: destroying them empties the card.
        EXPECT_EQ(SDF_DestroyKey(card.session(), h), 0u);
        EXPECT_EQ(SessionSlots(sim), std::vector<uint32_t>{second});
        EXPECT_EQ(SDF_DestroyKey(card.session(), imported), 0u);
        EXPECT_TRUE(SessionSlots(sim).empty());
    }
}

// The generate requests, in order: random, put with slot 0, KEK status,
// the wrap (SM4 ECB 0x414), the number of random words asked for.
TEST(KekSessionKeys, GenerateSendsRandomPutStatusWrap) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    InputKek(card);
    Bytes wrapped(64);
    unsigned length = 0;
    SGD_HANDLE h = kUntouched;
    ASSERT_EQ(Generate(card, Form::Plain, 128, SGD_SM4_ECB, kKek, wrapped, length, h), 0u);
    const std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(CommandsOf(sent), (std::vector<uint32_t>{0x102, 0x20E, 0x226, 0x414}));
    EXPECT_EQ(ParameterOf(sent[0]), 4u);   // 16 bytes in u32 words
    EXPECT_EQ(ParameterOf(sent[1]), 0u);   // the card chooses the slot
    EXPECT_EQ(ParameterOf(sent[2]), 3u);   // KEK status class
    EXPECT_EQ(ParameterOf(sent[3]), kKek); // wrapped under the stored KEK
    EXPECT_EQ(Word32(sent[3], 0) * 4, 32u + 32u);  // 32 bytes of data at 32
    EXPECT_EQ(SDF_DestroyKey(card.session(), h), 0u);
}

// Wrapped keys that do not unwrap to a padded key of at most 32 bytes fail
// after the card decrypted them, and nothing is loaded.
TEST(KekSessionKeys, ImportRefusesBadPadding) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    InputKek(card);
    const Bytes key = Pattern(16, 0x11);
    const struct {
        const char* what;
        Bytes plain;
    } cases[] = {
        {"padding ends in 0x00", key + Bytes(16, 0x00)},
        {"padding byte above the block", key + Bytes(16, 0x11)},
        {"padding bytes differ", key + Bytes(14, 0x10) + Bytes{0x03, 0x10}},
        {"a 33-byte key in 48 bytes", Pattern(33, 1) + Bytes(15, 0x0F)},
        {"64 bytes unwrapped: a 48-byte key", Pattern(48, 1) + Bytes(16, 0x10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes wrapped = OracleEncrypt(0x400, Mode::Ecb, kKekBytes, {}, c.plain);
        SGD_HANDLE h = kUntouched;
        EXPECT_EQ(Import(card, Form::Plain, SGD_SM4_ECB, kKek, wrapped, h), SDR_UNKNOWERR);
        EXPECT_EQ(h, kUntouched);
        EXPECT_EQ(CommandsOf(card.Sent()), (std::vector<uint32_t>{0x226, 0x415}));
        EXPECT_TRUE(SessionSlots(card.sim()).empty());
    }
    EXPECT_NE(card.Log().find("SDF_ImportKeyWithKEK_1113->Symmetric decryption data unpad error"),
              std::string::npos);
}

// Failures once the key is loaded delete it again; before the load nothing
// is left behind. In every case the caller's handle, wrapped key and length
// are as they were.
TEST(KekSessionKeys, FailuresLeaveNoKeyAndTheOutputsUntouched) {
    const Bytes wrappedKey =
        OracleEncrypt(0x400, Mode::Ecb, kKekBytes, {}, Pattern(16, 2) + Bytes(16, 0x10));
    const struct {
        const char* what;
        bool generate;
        Form form;
        uint32_t kek;
        uint32_t faultCommand;  // refused by the card with status 0x44 (0: none)
        uint32_t rc;
        std::vector<uint32_t> commands;
    } cases[] = {
        {"absent KEK", true, Form::Plain, 9, 0, SDR_KEYNOTEXIST, {0x102, 0x20E, 0x226, 0x20F}},
        {"absent KEK, _Ex", true, Form::Ex, 9, 0, SDR_KEYNOTEXIST, {0x102, 0x20E, 0x226, 0x20F}},
        {"wrap refused", true, Form::Plain, kKek, 0x414, SDR_CARDBASE + 0x44,
         {0x102, 0x20E, 0x226, 0x414, 0x20F}},
        {"CBC wrap refused, _Ex", true, Form::Ex, kKek, 0x414, SDR_CARDBASE + 0x44,
         {0x102, 0x20E, 0x226, 0x414, 0x20F}},
        {"random refused", true, Form::Plain, kKek, 0x102, SDR_CARDBASE + 0x44, {0x102}},
        {"load refused", true, Form::Plain, kKek, 0x20E, SDR_CARDBASE + 0x44, {0x102, 0x20E}},
        {"KEK status refused", true, Form::Plain, kKek, 0x226, SDR_CARDBASE + 0x44,
         {0x102, 0x20E, 0x226, 0x20F}},
        {"import, absent KEK", false, Form::Plain, 9, 0, SDR_KEYNOTEXIST, {0x226}},
        {"import, unwrap refused", false, Form::Plain, kKek, 0x415, SDR_CARDBASE + 0x44,
         {0x226, 0x415}},
        {"import, load refused", false, Form::Ex, kKek, 0x20E, SDR_CARDBASE + 0x44,
         {0x226, 0x415, 0x20E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SdfCard card(ProfileOfType(1));
        ASSERT_TRUE(card.ok());
        InputKek(card);
        if (c.faultCommand != 0) card.sim().injectStatus(0, c.faultCommand, 0x44);
        SGD_HANDLE h = kUntouched;
        if (c.generate) {
            Bytes wrapped(64, 0xEE);
            unsigned length = 777;
            const uint32_t algorithm = c.form == Form::Ex ? SGD_SM4_CBC : SGD_SM4_ECB;
            EXPECT_EQ(Generate(card, c.form, 128, algorithm, c.kek, wrapped, length, h), c.rc);
            EXPECT_EQ(wrapped, Bytes(64, 0xEE));
            EXPECT_EQ(length, 777u);
        } else {
            EXPECT_EQ(Import(card, c.form, SGD_SM4_ECB, c.kek, wrappedKey, h), c.rc);
        }
        EXPECT_EQ(h, kUntouched);
        const std::vector<Bytes> sent = card.Sent();
        EXPECT_EQ(CommandsOf(sent), c.commands);
        // The delete names the slot that was loaded, which is gone.
        if (c.commands.back() == 0x20F) {
            EXPECT_EQ(ParameterOf(sent.back()), 101u);
        }
        EXPECT_TRUE(SessionSlots(card.sim()).empty());
    }
}

// With the card choosing the slot, a load whose reply names a slot the card
// never hands out (the KEK in use, the last KEK index, one beyond 65535) is
// a bad reply, on one module and on the first of two in work mode, in both
// frame families: the call fails, nothing is deleted, and every KEK is still
// there (a handle naming KEK 5 would encrypt under it, and its destroy would
// delete it).
TEST(KekSessionKeys, ALoadReplyNamingNoCardSlotFailsAndDeletesNothing) {
    const Bytes wrappedKey =
        OracleEncrypt(0x400, Mode::Ecb, kKekBytes, {}, Pattern(16, 2) + Bytes(16, 0x10));
    const std::string workMode32 = "[module]\nclass=1\nstatus=4\n";
    const std::string workMode16 = "[module]\nclass=50\nstatus=4\n";
    const struct {
        const char* what;
        std::string profile;
        int modules;
        bool generate;
        uint32_t named;  // the slot the first module's reply names
    } cases[] = {
        {"32-bit, one module, generate", ProfileOfType(1), 1, true, kKek},
        {"32-bit, one module, import", ProfileOfType(1), 1, false, kKek},
        {"16-bit, one module, generate", ProfileOfType(50), 1, true, kKek},
        {"16-bit, one module, import", ProfileOfType(50), 1, false, kKek},
        {"32-bit, two modules, generate", workMode32 + workMode32, 2, true, kKek},
        {"32-bit, two modules, import", workMode32 + workMode32, 2, false, kKek},
        {"16-bit, two modules, generate", workMode16 + workMode16, 2, true, kKek},
        {"16-bit, two modules, import", workMode16 + workMode16, 2, false, kKek},
        {"32-bit, one module, KEK 100", ProfileOfType(1), 1, true, 100},
        {"32-bit, two modules, KEK 100", workMode32 + workMode32, 2, false, 100},
        {"32-bit, one module, slot 65536", ProfileOfType(1), 1, true, 65536},
        {"32-bit, two modules, slot 65536", workMode32 + workMode32, 2, true, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SdfCard card(c.profile);
        ASSERT_TRUE(card.ok());
        InputKek(card);
        cardsim::Sim& sim = card.sim();
        std::vector<std::map<uint32_t, Bytes>> keks(c.modules);
        for (int m = 0; m < c.modules; ++m) {
            sim.setKek(m, 100, Pattern(16, 0x77));
            for (const uint32_t k : sim.keks(m)) keks[m][k] = sim.kek(m, k).value();
        }
        sim.injectReplyWord(0, 0x20E, 2, c.named);
        SGD_HANDLE h = kUntouched;
        if (c.generate) {
            Bytes wrapped(64);
            unsigned length = 0;
            EXPECT_EQ(Generate(card, Form::Plain, 128, SGD_SM4_ECB, kKek, wrapped, length, h),
                      SDR_COMMFAIL)
                << card.Log();
        } else {
            EXPECT_EQ(Import(card, Form::Plain, SGD_SM4_ECB, kKek, wrappedKey, h), SDR_COMMFAIL)
                << card.Log();
        }
        EXPECT_EQ(h, kUntouched);
        const bool word16 = c.profile.find("class=50") != std::string::npos;
        for (int m = 0; m < c.modules; ++m) {
            std::map<uint32_t, Bytes> now;
            for (const uint32_t k : sim.keks(m)) now[k] = sim.kek(m, k).value();
            EXPECT_EQ(now, keks[m]) << m;
            for (const cardsim::Frame& f : sim.transcript(m))
                EXPECT_NE(CommandOf(f.bytes, word16), 0x20Fu) << m << " deleted "
                                                             << ParameterOf(f.bytes, word16);
        }
    }
}

TEST(KekSessionKeys, FailuresAreLoggedByBackEndAndFront) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    Bytes wrapped(64);
    unsigned length = 0;
    SGD_HANDLE h = kUntouched;
    EXPECT_EQ(Generate(card, Form::Plain, 128, SGD_SM4_ECB, 9, wrapped, length, h),
              SDR_KEYNOTEXIST);
    const std::string log = card.Log();
    for (const char* line : {"[0x01000008]SDF_GetSymmKeyHandle->SymmKey is not exist(ztsdf:",
                             "[0x01000008]SDF_GenerateKeyWithKEK_1113->SDF_GetSymmKeyHandle(ztsdf:",
                             "[0x01000008]SDF_GenerateKeyWithKEK->SDF_GenerateKeyWithKEK_1113("})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Length, index, identifier, wrapped-length and pointer errors come before
// any card request and leave the handle variable alone.
TEST(KekSessionKeys, ArgumentsAreRefusedBeforeAnyRequest) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    InputKek(card);
    SGD_HANDLE s = card.session();
    Bytes wrapped(80, 0x10);
    Bytes iv = kIv;
    unsigned length = 0;
    SGD_HANDLE h = kUntouched;
    // The four functions with everything but the argument under test fixed.
    const auto gen = [&](uint32_t bits, uint32_t algorithm, uint32_t kek) {
        return SDF_GenerateKeyWithKEK(s, bits, algorithm, kek, wrapped.data(), &length, &h);
    };
    const auto genEx = [&](uint32_t bits, uint32_t kek) {
        return SDF_GenerateKeyWithKEK_Ex(s, bits, SGD_SM4_CBC, iv.data(), kek, wrapped.data(),
                                         &length, &h);
    };
    const auto imp = [&](uint32_t algorithm, uint32_t kek, unsigned n) {
        return SDF_ImportKeyWithKEK(s, algorithm, kek, wrapped.data(), n, &h);
    };
    const auto impEx = [&](uint32_t kek, unsigned n) {
        return SDF_ImportKeyWithKEK_Ex(s, SGD_SM4_CBC, iv.data(), kek, wrapped.data(), n, &h);
    };
    const struct {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t rc;
    } cases[] = {
        {"264 bits", [&] { return gen(264, SGD_SM4_ECB, kKek); }, SDR_FILESIZEERR},
        {"100 bits", [&] { return gen(100, SGD_SM4_ECB, kKek); }, SDR_FILESIZEERR},
        {"264 bits, _Ex", [&] { return genEx(264, kKek); }, SDR_FILESIZEERR},
        {"KEK 0", [&] { return gen(128, SGD_SM4_ECB, 0); }, SDR_KEYNOTEXIST},
        {"KEK 101", [&] { return gen(128, SGD_SM4_ECB, 101); }, SDR_KEYNOTEXIST},
        {"KEK 101, _Ex", [&] { return genEx(128, 101); }, SDR_KEYNOTEXIST},
        {"import KEK 0", [&] { return imp(SGD_SM4_ECB, 0, 32); }, SDR_KEYNOTEXIST},
        {"import KEK 101, _Ex", [&] { return impEx(101, 32); }, SDR_KEYNOTEXIST},
        {"plain 0x102", [&] { return gen(128, SGD_SM1_CBC, kKek); }, SDR_ALGNOTSUPPORT},
        {"import plain 0x102", [&] { return imp(SGD_SM1_CBC, kKek, 32); }, SDR_ALGNOTSUPPORT},
        {"import 80 bytes", [&] { return imp(SGD_SM4_ECB, kKek, 80); }, SDR_FILESIZEERR},
        {"import 65 bytes, _Ex", [&] { return impEx(kKek, 65); }, SDR_FILESIZEERR},
        {"no wrapped-key buffer",
         [&] { return SDF_GenerateKeyWithKEK(s, 128, SGD_SM4_ECB, kKek, nullptr, &length, &h); },
         SDR_LIB_INVALIDARG},
        {"no length",
         [&] {
             return SDF_GenerateKeyWithKEK_Ex(s, 128, SGD_SM4_CBC, iv.data(), kKek,
                                              wrapped.data(), nullptr, &h);
         },
         SDR_LIB_INVALIDARG},
        {"no handle variable",
         [&] {
             return SDF_GenerateKeyWithKEK(s, 128, SGD_SM4_ECB, kKek, wrapped.data(), &length,
                                           nullptr);
         },
         SDR_LIB_INVALIDARG},
        {"import without key",
         [&] { return SDF_ImportKeyWithKEK(s, SGD_SM4_ECB, kKek, nullptr, 32, &h); },
         SDR_LIB_INVALIDARG},
        {"import, no handle variable",
         [&] {
             return SDF_ImportKeyWithKEK_Ex(s, SGD_SM4_CBC, iv.data(), kKek, wrapped.data(), 32,
                                            nullptr);
         },
         SDR_LIB_INVALIDARG},
        {"no session",
         [&] {
             return SDF_ImportKeyWithKEK(nullptr, SGD_SM4_ECB, kKek, wrapped.data(), 32, &h);
         },
         SDR_LIB_INVALIDARG},
        {"a key handle as session",
         [&] {
             return SDF_ImportKeyWithKEK(card.Import(kKekBytes), SGD_SM4_ECB, kKek,
                                         wrapped.data(), 32, &h);
         },
         SDR_LIB_INVALIDARG},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.what;
        EXPECT_EQ(h, kUntouched) << c.what;
        EXPECT_TRUE(card.Sent().empty()) << c.what;
    }
    EXPECT_EQ(wrapped, Bytes(80, 0x10));

    // A family the card lacks (no 0x400 in SymAlgAbility) is refused by the
    // plain forms alike.
    SdfCard noSm4(ProfileOfType(1, "sym_ability=0x6B13\n"));
    ASSERT_TRUE(noSm4.ok());
    EXPECT_EQ(SDF_GenerateKeyWithKEK(noSm4.session(), 128, SGD_SM4_ECB, kKek, wrapped.data(),
                                     &length, &h),
              SDR_ALGNOTSUPPORT);
    EXPECT_EQ(SDF_ImportKeyWithKEK(noSm4.session(), SGD_SM4_ECB, kKek, wrapped.data(), 32, &h),
              SDR_ALGNOTSUPPORT);
    EXPECT_EQ(h, kUntouched);
    EXPECT_TRUE(noSm4.Sent().empty());
}

// Work mode 1 (status word 0 = 4) on three modules: module 1 chooses the
// slot, modules 2 and 3 are loaded under it one after the other, and the
// handle carries it. Module 1 already holds slots 101..103, so the slot it
// chooses (104) is not what an empty module would choose.
class WorkModeLoad : public ::testing::Test {
protected:
    static constexpr uint32_t kSlot = 104;
    static std::string Profile() {
        std::string p;
        for (int m = 0; m < 3; ++m) p += "[module]\nclass=1\nstatus=4\n";
        return p;
    }
    void SetUp() override {
        ASSERT_TRUE(card.ok());
        InputKek(card);  // stored on every module
        for (uint32_t slot = 101; slot < kSlot; ++slot) card.sim().setSlot(0, slot, {1});
        card.sim().clearTranscript();
    }
    // The put-key requests of a module: their requested slots.
    std::vector<uint32_t> PutSlots(int module) {
        std::vector<uint32_t> slots;
        for (const cardsim::Frame& f : card.sim().transcript(module))
            if (CommandOf(f.bytes) == 0x20E) slots.push_back(ParameterOf(f.bytes));
        return slots;
    }
    std::vector<uint32_t> Deletes(int module) {
        std::vector<uint32_t> ids;
        for (const cardsim::Frame& f : card.sim().transcript(module))
            if (CommandOf(f.bytes) == 0x20F) ids.push_back(ParameterOf(f.bytes));
        return ids;
    }
    uint64_t PutSeq(int module) {
        for (const cardsim::Frame& f : card.sim().transcript(module))
            if (CommandOf(f.bytes) == 0x20E) return f.seq;
        return 0;
    }

    SdfCard card{Profile()};
};

TEST_F(WorkModeLoad, ModulesTwoAndThreeGetModuleOnesSlot) {
    cardsim::Sim& sim = card.sim();
    const Bytes wrappedKey =
        OracleEncrypt(0x400, Mode::Ecb, kKekBytes, {}, Pattern(16, 7) + Bytes(16, 0x10));
    for (const bool generate : {true, false}) {
        SCOPED_TRACE(generate ? "generate" : "import");
        SGD_HANDLE h = kUntouched;
        if (generate) {
            Bytes wrapped(64);
            unsigned length = 0;
            ASSERT_EQ(Generate(card, Form::Plain, 128, SGD_SM4_ECB, kKek, wrapped, length, h),
                      0u)
                << card.Log();
        } else {
            ASSERT_EQ(Import(card, Form::Plain, SGD_SM4_ECB, kKek, wrappedKey, h), 0u)
                << card.Log();
        }
        EXPECT_EQ(PutSlots(0), std::vector<uint32_t>{0});
        EXPECT_EQ(PutSlots(1), std::vector<uint32_t>{kSlot});
        EXPECT_EQ(PutSlots(2), std::vector<uint32_t>{kSlot});
        EXPECT_LT(PutSeq(0), PutSeq(1));
        EXPECT_LT(PutSeq(1), PutSeq(2));
        const Bytes key = sim.slotKey(0, kSlot).value();
        if (!generate) {
            EXPECT_EQ(Bytes(key.begin(), key.begin() + 16), Pattern(16, 7));
        }
        for (int m = 1; m < 3; ++m) {
            EXPECT_EQ(SessionSlots(sim, m), std::vector<uint32_t>{kSlot}) << m;
            EXPECT_EQ(sim.slotKey(m, kSlot).value(), key) << m;
        }
        sim.clearTranscript();

        // The handle names slot 104, deleted on every module.
        EXPECT_EQ(SDF_DestroyKey(card.session(), h), 0u);
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(Deletes(m), std::vector<uint32_t>{kSlot}) << m;
            EXPECT_FALSE(sim.slotKey(m, kSlot).has_value()) << m;
        }
        sim.clearTranscript();
    }
}

// A load that fails on module 3 unloads modules 1 and 2 again, and module 3
// too (best effort: it may have loaded the key before its answer failed): no
// module keeps a key the caller has no handle of.
TEST_F(WorkModeLoad, AFailureOnModuleThreeUnloadsTheOthers) {
    card.sim().injectStatus(2, 0x20E, 0x55);
    Bytes wrapped(64, 0xEE);
    unsigned length = 0;
    SGD_HANDLE h = kUntouched;
    EXPECT_EQ(Generate(card, Form::Plain, 128, SGD_SM4_ECB, kKek, wrapped, length, h),
              SDR_CARDBASE + 0x55);
    EXPECT_EQ(h, kUntouched);
    EXPECT_EQ(PutSlots(2), std::vector<uint32_t>{kSlot});
    EXPECT_EQ(Deletes(0), std::vector<uint32_t>{kSlot});
    EXPECT_EQ(Deletes(1), std::vector<uint32_t>{kSlot});
    EXPECT_EQ(Deletes(2), std::vector<uint32_t>{kSlot});
    for (int m = 0; m < 3; ++m) EXPECT_FALSE(card.sim().slotKey(m, kSlot).has_value()) << m;
    EXPECT_NE(card.Log().find("SDF_GenerateKeyWithKEK_1113->PutKey->ZTCSM_ProcessingService("),
              std::string::npos);
}

// Types 50 and 53 take the _15 back-ends, 120, 121 and 123 the _22 ones,
// every other type the _1113 ones: each front names its back-end when it
// fails.
TEST(KekSessionKeys, FrontsDispatchByCardType) {
    const struct {
        const char* module;
        const char* suffix;
    } cases[] = {
        {"class=1\n", "_1113"},
        {"class=1\nname=KV13-01\n", "_1113"},
        {"class=50\n", "_15"},
        {"class=50\nname=KV16-XD\n", "_15"},
        {"class=91\n", "_1113"},
        {"class=91\nname=KV26-XD\n", "_1113"},
        {"class=121\n", "_22"},
        {"class=121\nname=KV22-XPD\n", "_22"},
        {"class=121\nname=KV22-XD\n", "_22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        SdfCard card(std::string("[module]\n") + c.module);
        ASSERT_TRUE(card.ok());
        SGD_HANDLE s = card.session();
        Bytes buffer(64);
        Bytes iv = kIv;
        unsigned length = 0;
        SGD_HANDLE h = kUntouched;
        // KEK index 0 fails in every back-end before any request.
        EXPECT_EQ(SDF_GenerateKeyWithKEK(s, 128, SGD_SM1_ECB, 0, buffer.data(), &length, &h),
                  SDR_KEYNOTEXIST);
        EXPECT_EQ(SDF_GenerateKeyWithKEK_Ex(s, 128, SGD_SM1_ECB, iv.data(), 0, buffer.data(),
                                            &length, &h),
                  SDR_KEYNOTEXIST);
        EXPECT_EQ(SDF_ImportKeyWithKEK(s, SGD_SM1_ECB, 0, buffer.data(), 32, &h),
                  SDR_KEYNOTEXIST);
        EXPECT_EQ(SDF_ImportKeyWithKEK_Ex(s, SGD_SM1_ECB, iv.data(), 0, buffer.data(), 32, &h),
                  SDR_KEYNOTEXIST);
        const std::string log = card.Log();
        for (const char* front : {"SDF_GenerateKeyWithKEK", "SDF_GenerateKeyWithKEK_Ex",
                                  "SDF_ImportKeyWithKEK", "SDF_ImportKeyWithKEK_Ex"}) {
            const std::string line = std::string(front) + "->" + front + c.suffix + "(ztsdf:";
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
        EXPECT_TRUE(card.Sent().empty());
    }
}

}  // namespace
}  // namespace ztkdm::test
