// Session keys that SM2 wraps, through the exported functions against the
// stand-in: keys made for internal and external public keys, imported from
// an SM2 cipher, envelopes re-wrapped, each checked with OpenSSL's SM2 and
// SM4; the copy to every module in work mode and its undoing when a module
// fails; the bounds on lengths and on what replies may claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "cipher_oracle.h"
#include "sdf_card.h"
#include "sm2_envelope.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

using namespace sm2;

constexpr uint32_t kRandom = 0x102;
constexpr uint32_t kPutKey = 0x20E;
constexpr uint32_t kEncrypt = 0x525;
constexpr uint32_t kGenerate = 0x550;
constexpr uint32_t kImport = 0x551;
constexpr uint32_t kExchange = 0x552;

// A work-mode device of n modules (status word 0 = 4) or one plain module,
// the pair of card key 2 (index 1) the same on every module.
std::string Profile(int modules, bool workMode) {
    std::string text;
    for (int i = 0; i < modules; ++i)
        text += std::string("[module]\nclass = 91\nfirmware = \"FW42.6.2\"\n") +
                (workMode ? "status = 4\n" : "");
    return text;
}

struct Card {
    explicit Card(int modules = 1, bool workMode = false) : card(Profile(modules, workMode)) {
        for (int m = 0; m < modules; ++m) card.sim().setEccKey(m, 2, SimPair(internal));
        card.Sent();
    }
    SGD_HANDLE s() const { return card.session(); }
    // Every module's requests since the last look, module by module.
    std::vector<std::vector<Bytes>> SentByModule() {
        std::vector<std::vector<Bytes>> all;
        for (int m = 0; m < card.sim().moduleCount(); ++m) {
            std::vector<Bytes> frames;
            for (cardsim::Frame& f : card.sim().transcript(m)) frames.push_back(std::move(f.bytes));
            all.push_back(std::move(frames));
        }
        card.sim().clearTranscript();
        return all;
    }
    SdfCard card;
    Pair internal = NewPair();  // card key 2
    Pair external = NewPair();  // the caller's
};

// The key an SM2 cipher of the API carries, decrypted by OpenSSL.
Bytes Unwrapped(const Pair& p, const ECCCipher& c) {
    return Oracle(p, Op::Decrypt, CipherToDer(c));
}

// SM4 of one block under a handle equals OpenSSL's under the key.
void ExpectSm4Key(SGD_HANDLE session, SGD_HANDLE handle, const Bytes& key) {
    ASSERT_EQ(key.size(), 16u);
    const Bytes block = Pattern(16, 9);
    Bytes out(16);
    unsigned n = 0;
    ASSERT_EQ(SDF_Encrypt(session, handle, SGD_SM4_ECB, nullptr, const_cast<uint8_t*>(block.data()),
                          16, out.data(), &n),
              0u);
    EXPECT_EQ(out, OracleEncrypt(0x400, Mode::Ecb, key, {}, block));
}

void ExpectCleanTail(const ECCCipher& c) {
    ASSERT_LE(c.clength, 136u);
    EXPECT_EQ(Bytes(c.C + c.clength, c.C + 136), Bytes(136 - c.clength, 0));
}

TEST(Sm2SessionKeys, KeysMadeForInternalAndExternalKeysAreTheOnesTheirCiphersCarry) {
    Card t;
    ECCCipher ipk, epk;
    std::memset(&ipk, 0xEE, sizeof ipk);
    SGD_HANDLE ipkKey = nullptr, epkKey = nullptr;
    ASSERT_EQ(SDF_GenerateKeyWithIPK_ECC(t.s(), 1, 128, &ipk, &ipkKey), 0u) << t.card.Log();
    ECCrefPublicKey pub = PublicRecord(t.external);
    ASSERT_EQ(SDF_GenerateKeyWithEPK_ECC(t.s(), 128, SGD_SM2_ENC, &pub, &epk, &epkKey), 0u)
        << t.card.Log();
    for (const auto& [cipher, pair, handle] :
         {std::tuple{&ipk, &t.internal, ipkKey}, std::tuple{&epk, &t.external, epkKey}}) {
        EXPECT_EQ(cipher->clength, 16u);
        ExpectCleanTail(*cipher);
        ExpectSm4Key(t.s(), handle, Unwrapped(*pair, *cipher));
    }
    // The keys live in card slots, deleted with their handles.
    EXPECT_EQ(t.card.sim().slots(0).size(), 2u);
    EXPECT_EQ(SDF_DestroyKey(t.s(), ipkKey), 0u);
    EXPECT_EQ(SDF_DestroyKey(t.s(), epkKey), 0u);
    EXPECT_TRUE(t.card.sim().slots(0).empty());
}

TEST(Sm2SessionKeys, ImportedKeyAndReWrappedEnvelopeMatchOpenSsl) {
    Card t;
    const Bytes key = Pattern(16, 0x31);
    ECCCipher in = DerToCipher(Oracle(t.internal, Op::Encrypt, key));
    SGD_HANDLE handle = nullptr;
    ASSERT_EQ(SDF_ImportKeyWithISK_ECC(t.s(), 1, &in, &handle), 0u) << t.card.Log();
    ExpectSm4Key(t.s(), handle, key);

    ECCrefPublicKey pub = PublicRecord(t.external);
    ECCCipher out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(SDF_ExchangeDigitEnvelopeBaseOnECC(t.s(), 1, 0, &pub, &in, &out), 0u);
    EXPECT_EQ(out.clength, 16u);
    ExpectCleanTail(out);
    EXPECT_EQ(Unwrapped(t.external, out), key);
    const auto sent = t.SentByModule()[0];
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(CommandOf(sent.back()), kExchange);
    EXPECT_EQ(ParameterOf(sent.back()), (1u << 17) | 16u) << "index 1 above bit 17, clength below";
}

// Lengths refused before any request: whole 32-bit words for the keys the
// card makes (256 bits at most), ciphers of at most 136 bytes.
TEST(Sm2SessionKeys, LengthsOutsideTheirBoundsAreRefusedBeforeAnyRequest) {
    Card t;
    ECCCipher c = {};
    SGD_HANDLE h = nullptr;
    ECCrefPublicKey pub = PublicRecord(t.external);
    for (unsigned bits : {257u, 260u, 288u, 8u, 40u, 136u}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(SDF_GenerateKeyWithIPK_ECC(t.s(), 1, bits, &c, &h), SDR_FILESIZEERR);
        EXPECT_EQ(SDF_GenerateKeyWithEPK_ECC(t.s(), bits, SGD_SM2_ENC, &pub, &c, &h),
                  SDR_FILESIZEERR);
    }
    ECCCipher tooLong = DerToCipher(Oracle(t.internal, Op::Encrypt, Pattern(16, 1)));
    tooLong.clength = 137;
    ECCCipher out;
    EXPECT_EQ(SDF_ImportKeyWithISK_ECC(t.s(), 1, &tooLong, &h), SDR_FILESIZEERR);
    EXPECT_EQ(SDF_ExchangeDigitEnvelopeBaseOnECC(t.s(), 1, 0, &pub, &tooLong, &out),
              SDR_FILESIZEERR);
    // An index that does not fit above bit 17 would name another key.
    EXPECT_NE(SDF_GenerateKeyWithIPK_ECC(t.s(), 0x8001, 128, &c, &h), SDR_OK);
    EXPECT_TRUE(t.SentByModule()[0].empty());
}

// Calls the function that sends `command` (the generation under the
// internal key, the import, the envelope exchange) with inputs that would
// succeed.
uint32_t CallSending(Card& t, uint32_t command, SGD_HANDLE* h) {
    ECCCipher cipher = DerToCipher(Oracle(t.internal, Op::Encrypt, Pattern(16, 1)));
    ECCCipher out = {};
    ECCrefPublicKey pub = PublicRecord(t.external);
    if (command == kGenerate) return SDF_GenerateKeyWithIPK_ECC(t.s(), 1, 128, &out, h);
    if (command == kImport) return SDF_ImportKeyWithISK_ECC(t.s(), 1, &cipher, h);
    if (command == kExchange)
        return SDF_ExchangeDigitEnvelopeBaseOnECC(t.s(), 1, 0, &pub, &cipher, &out);
    ADD_FAILURE() << "no call sends 0x" << std::hex << command;
    return SDR_OK;
}

// A reply is read only as far as it goes: a cut one is a failed exchange
// and leaves no handle.
TEST(Sm2SessionKeys, CutRepliesFailAndLeaveNoHandle) {
    const struct {
        uint32_t command;
        uint32_t keep;  // reply bytes left
    } cases[] = {{kGenerate, 12}, {kGenerate, 200}, {kImport, 12}, {kExchange, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.keep);
        Card t;
        t.card.sim().injectTruncate(0, c.command, c.keep);
        SGD_HANDLE h = nullptr;
        EXPECT_EQ(CallSending(t, c.command, &h), SDR_COMMFAIL);
        EXPECT_EQ(h, nullptr);
    }
}

// What a reply names is checked: a slot must be one the card hands out
// (101..65535), a key must fit a handle (32 bytes), a cipher its field (136).
TEST(Sm2SessionKeys, RepliesNamingImpossibleSlotsLengthsOrCiphersFail) {
    const struct {
        const char* name;
        uint32_t command;
        uint32_t word, value;
    } cases[] = {
        {"0x550 slot 0", kGenerate, 3, 0},         {"0x550 slot of a KEK", kGenerate, 3, 100},
        {"0x550 slot 65536", kGenerate, 3, 65536}, {"0x551 slot 0", kImport, 3, 0},
        {"0x551 key of 33 bytes", kImport, 2, 33}, {"0x552 clength 137", kExchange, 3, 137},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card t;
        t.card.sim().injectReplyWord(0, c.command, c.word, c.value);
        SGD_HANDLE h = nullptr;
        EXPECT_EQ(CallSending(t, c.command, &h), SDR_COMMFAIL);
        EXPECT_EQ(h, nullptr);
    }
}

// A later module that names another slot than the first one chose breaks
// the copy: nothing stays loaded anywhere, and the slot named, where another
// session's key is, keeps it.
TEST(Sm2SessionKeys, ModuleNamingAnotherSlotInTheCopyUnloadsEveryModule) {
    Card t(3, true);
    t.card.sim().setSlot(1, 4242, Pattern(16, 5));
    t.card.sim().injectReplyWord(1, kImport, 3, 4242);
    ECCCipher c;
    SGD_HANDLE h = nullptr;
    EXPECT_EQ(SDF_GenerateKeyWithIPK_ECC(t.s(), 1, 128, &c, &h), SDR_COMMFAIL);
    EXPECT_EQ(h, nullptr);
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(t.card.sim().slots(m), m == 1 ? std::vector<uint32_t>{4242}
                                                : std::vector<uint32_t>{})
            << m;
}

// Work mode on three modules: the first makes the key, the others unwrap it
// into the same slot.
TEST(Sm2SessionKeys, WorkModeCopiesTheInternalKeyToEveryModuleUnderOneSlot) {
    Card t(3, true);
    ECCCipher c;
    SGD_HANDLE h = nullptr;
    ASSERT_EQ(SDF_GenerateKeyWithIPK_ECC(t.s(), 1, 128, &c, &h), 0u) << t.card.Log();
    const auto sent = t.SentByModule();
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(CommandOf(sent[0][0]), kGenerate);
    const auto slots = t.card.sim().slots(0);
    ASSERT_EQ(slots.size(), 1u);
    const uint32_t slot = slots[0];
    const Bytes key = Unwrapped(t.internal, c);
    for (int m = 1; m < 3; ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(sent[m].size(), 1u);
        EXPECT_EQ(CommandOf(sent[m][0]), kImport);
        EXPECT_EQ(ParameterOf(sent[m][0]), (1u << 17) + slot);
    }
    for (int m = 0; m < 3; ++m) {
        const auto held = t.card.sim().slotKey(m, slot);
        ASSERT_TRUE(held.has_value()) << m;
        EXPECT_EQ(Bytes(held->begin(), held->begin() + 16), key) << m;
    }
    ExpectSm4Key(t.s(), h, key);
    EXPECT_EQ(SDF_DestroyKey(t.s(), h), 0u);
    for (int m = 0; m < 3; ++m) EXPECT_TRUE(t.card.sim().slots(m).empty()) << m;
}

TEST(Sm2SessionKeys, WorkModeExternalKeyIsPutIntoEveryModuleThenWrapped) {
    Card t(2, true);
    ECCCipher c;
    SGD_HANDLE h = nullptr;
    ECCrefPublicKey pub = PublicRecord(t.external);
    ASSERT_EQ(SDF_GenerateKeyWithEPK_ECC(t.s(), 128, SGD_SM2_ENC, &pub, &c, &h), 0u)
        << t.card.Log();
    std::vector<uint32_t> commands;
    for (const auto& frames : t.SentByModule())
        for (const Bytes& f : frames) commands.push_back(CommandOf(f));
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<uint32_t>{kRandom, kPutKey, kPutKey, kEncrypt}));
    const Bytes key = Unwrapped(t.external, c);
    const uint32_t slot = t.card.sim().slots(0).at(0);
    for (int m = 0; m < 2; ++m) {
        const auto held = t.card.sim().slotKey(m, slot);
        ASSERT_TRUE(held.has_value()) << m;
        EXPECT_EQ(Bytes(held->begin(), held->begin() + 16), key) << m;
    }
    ExpectSm4Key(t.s(), h, key);
}

// A module that fails half-way through the copy: no handle, and no slot
// stays loaded on the modules before it (nor on the failing one).
TEST(Sm2SessionKeys, CopyThatFailsOnALaterModuleUnloadsEveryModule) {
    enum class Call { Ipk, Isk, Epk };
    const struct {
        const char* name;
        Call call;
        uint32_t command;  // refused
        int module;        // -1: by every module
    } cases[] = {
        {"IPK: module 3 refuses the unwrap", Call::Ipk, kImport, 2},
        {"IPK: module 2 refuses the unwrap", Call::Ipk, kImport, 1},
        {"ISK: module 3 refuses the unwrap", Call::Isk, kImport, 2},
        {"EPK: module 3 refuses the put-key", Call::Epk, kPutKey, 2},
        {"EPK: the SM2 encryption fails", Call::Epk, kEncrypt, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card t(3, true);
        for (int m = 0; m < 3; ++m)
            if (c.module < 0 || c.module == m) t.card.sim().injectStatus(m, c.command, 0x0E55);
        ECCCipher out = {};
        SGD_HANDLE h = nullptr;
        ECCrefPublicKey pub = PublicRecord(t.external);
        ECCCipher in = DerToCipher(Oracle(t.internal, Op::Encrypt, Pattern(16, 2)));
        uint32_t rc = SDR_OK;
        switch (c.call) {
            case Call::Ipk:
                rc = SDF_GenerateKeyWithIPK_ECC(t.s(), 1, 128, &out, &h);
                break;
            case Call::Isk:
                rc = SDF_ImportKeyWithISK_ECC(t.s(), 1, &in, &h);
                break;
            case Call::Epk:
                rc = SDF_GenerateKeyWithEPK_ECC(t.s(), 128, SGD_SM2_ENC, &pub, &out, &h);
                break;
        }
        EXPECT_EQ(rc, SDR_CARDBASE + 0x0E55) << t.card.Log();
        EXPECT_EQ(h, nullptr);
        for (int m = 0; m < 3; ++m) EXPECT_TRUE(t.card.sim().slots(m).empty()) << m;
    }
}

// An SM2 encryption pair delivered as an enveloped key built here: the
// symmetric key encrypted by OpenSSL for the signing pair of index 1 (card
// key 1), D encrypted with that key by OpenSSL's stand-in cipher of the
// family. The pair must land as the encryption pair (card key 2).
Bytes Envelop(const Pair& signing, const Pair& delivered, const Bytes& key, uint32_t family,
              const Bytes& oid, size_t extraC = 0) {
    const ECCCipher c = DerToCipher(Oracle(signing, Op::Encrypt, key));
    envelope::Envelope e;
    e.oid = oid;
    e.x = Bytes(c.x, c.x + 32);
    e.y = Bytes(c.y, c.y + 32);
    e.m = Bytes(c.M, c.M + 32);
    e.c = Bytes(c.C, c.C + c.clength);
    e.c.resize(e.c.size() + extraC, 0x11);
    e.publicX = delivered.x;
    e.publicY = delivered.y;
    e.encryptedPrivateKey = OracleEncrypt(family, Mode::Ecb, key, {}, delivered.d);
    return envelope::Der(e);
}

TEST(Sm2SessionKeys, EnvelopedPairIsStoredAsTheEncryptionPairOfItsIndex) {
    const struct {
        const char* name;
        uint32_t family;
        const Bytes& oid;
    } cases[] = {{"SM1", 0x100, envelope::kSm1EcbOid},
                 {"0x2000 family", 0x2000, envelope::kAlg2000EcbOid}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdfCard card(ProfileOfType(91));
        const Pair signing = NewPair(), delivered = NewPair();
        card.sim().setEccKey(0, 1, SimPair(signing));
        card.Sent();
        Bytes der = Envelop(signing, delivered, Pattern(16, 0x5A), c.family, c.oid);
        ASSERT_EQ(SDF_ImportEncKeyPair_ECC(card.session(), 1, der.data(),
                                           static_cast<unsigned>(der.size())),
                  0u)
            << card.Log();
        const auto stored = card.sim().eccKey(0, 2);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(FromSim(*stored).d, delivered.d);
        EXPECT_EQ(FromSim(*stored).x, delivered.x);
        // The symmetric key was decrypted with the signing pair, card key 1.
        bool decryptedWithKey1 = false;
        for (const Bytes& f : card.Sent())
            decryptedWithKey1 |= CommandOf(f) == 0x526 && ParameterOf(f) == 1;
        EXPECT_TRUE(decryptedWithKey1);
        // A signature of card key 2 verifies under the envelope's public key.
        const Bytes digest = Pattern(32, 7);
        ECCSignature sig;
        ASSERT_EQ(SDF_InternalSign_ECC_General(card.session(), 2,
                                               const_cast<uint8_t*>(digest.data()), 32, &sig),
                  0u);
        EXPECT_EQ(Oracle(delivered, Op::Verify, digest, RecordToSig(sig)), Bytes{1});
    }
}

// The symmetric key's buffer holds 64 bytes: a longer encrypted key is
// refused before anything is decrypted; a malformed envelope before any
// request.
TEST(Sm2SessionKeys, EnvelopedPairWithAnOverlongKeyOrBadDerIsRefusedUnsent) {
    SdfCard card(ProfileOfType(91));
    const Pair signing = NewPair(), delivered = NewPair();
    card.sim().setEccKey(0, 1, SimPair(signing));
    card.Sent();
    Bytes longKey = Envelop(signing, delivered, Pattern(64, 1), 0x100, envelope::kSm1EcbOid, 1);
    EXPECT_EQ(SDF_ImportEncKeyPair_ECC(card.session(), 1, longKey.data(),
                                       static_cast<unsigned>(longKey.size())),
              SDR_FILESIZEERR);
    Bytes good = Envelop(signing, delivered, Pattern(16, 1), 0x100, envelope::kSm1EcbOid);
    EXPECT_EQ(SDF_ImportEncKeyPair_ECC(card.session(), 1, good.data(),
                                       static_cast<unsigned>(good.size()) - 1),
              SDR_FILESIZEERR);
    EXPECT_TRUE(card.Sent().empty());
    EXPECT_FALSE(card.sim().eccKey(0, 2).has_value());
}

}  // namespace
}  // namespace ztkdm::test
