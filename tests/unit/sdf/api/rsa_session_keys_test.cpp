// Session keys under RSA keys and RSA envelopes through the exported
// functions against the stand-in (real RSA there), with OpenSSL's RSA and
// SM4 as the oracle: every request family, the copy to every module in work
// mode and its undoing, the frames written out, and replies that lie.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "api/handles.h"
#include "cipher_oracle.h"
#include "rsa_card.h"
#include "rsa_openssl.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

constexpr uint32_t kGenerate = 0x205;
constexpr uint32_t kImport = 0x207;
// Takes a key to the other modules when it was wrapped for an outside RSA key: they do not hold
// that private key, so 0x207 could not unwrap it there.
constexpr uint32_t kPutKey = 0x20E;

// A key of OpenSSL's with its record.
struct Key {
    // Members are initialised in declaration order and record is read out of pkey, so pkey must
    // stay declared first.
    explicit Key(unsigned bits) : pkey(GenerateRsa(bits)), record(RecordOf(pkey.get())) {}
    Pkey pkey;
    RSArefPrivateKey record;
    RSArefPublicKey Public() const { return PublicOf(record); }
    // The true flag selects the private-key operation; the result is the key as OpenSSL reads it,
    // independent of what the card reports.
    Bytes Unwrap(const Bytes& wrapped) const {
        return OpenSslRsa(pkey.get(), true, RSA_PKCS1_PADDING, wrapped);
    }
    // PKCS #1 v1.5 encryption pads with random bytes, so two wraps of one key differ and the tests
    // compare unwrapped keys instead. The output is as long as the modulus: 256 bytes under a
    // 2048-bit key.
    Bytes Wrap(const Bytes& key) const {
        return OpenSslRsa(pkey.get(), false, RSA_PKCS1_PADDING, key);
    }
};

// One request family through a card type: its profile text per module.
struct FamilyCase {
    const char* name;
    // Must end in a newline, because Profile puts the status line or the next [module] header
    // straight after it.
    std::string module;
    bool envelope;  // the family re-wraps envelopes
};

// The class is not always the card type: a device name can shift it, as class 1 with KV13 gives
// type 3 and class 121 with KV22-XPD gives type 120. The firmware text carries the marker that
// moves type 91 from _19 to _11.
const FamilyCase kFamilies[] = {
    {"_11 (type 1)", "class = 1\n", true},
    {"_11 (type 91, the marker)", "class = 91\nfirmware = \"FW2.4.07 LM_KT\"\n", true},
    {"_13 (type 3)", "class = 1\nname = \"KV13\"\n", true},
    {"_15 (type 50)", "class = 50\n", false},
    {"_19 (type 91)", "class = 91\n", true},
    {"_19 (type 120)", "class = 121\nname = \"KV22-XPD\"\n", true},
};

// Repeats the same section for each module. For "class = 1\n", two modules and work mode, the text
// is "[module]\nclass = 1\nstatus = 4\n" twice.
std::string Profile(const std::string& module, int modules, bool workMode) {
    std::string text;
    for (int i = 0; i < modules; ++i)
        text += "[module]\n" + module + (workMode ? "status = 4\n" : "");
    return text;
}

// A card whose encryption pair of index 1 (card key 2) is `internal`, on
// every module.
struct Card {
    Card(const std::string& module, int modules = 1, bool workMode = false)
        : card(Profile(module, modules, workMode)) {
        // The modules share one pair because in work mode the others unwrap, with their own copy
        // of card key 2, what the first one returned.
        for (int m = 0; m < modules; ++m) card.sim().setRsaKey(m, 2, SimPair(internal.record));
        // Called for its side effect: it empties the transcript, so a test counts its own requests
        // from zero.
        card.Sent();
    }
    SGD_HANDLE s() const { return card.session(); }
    // Reads all modules before the one clear at the end; a loop over SdfCard::Sent would clear the
    // transcript between the reads.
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
    Key internal{2048};
    SdfCard card;
};

// The card encrypts under the handle as OpenSSL's SM4 under the key (or,
// where the card type has no SM4 requests, the slot holds the key).
void ExpectHandleKey(Card& t, SGD_HANDLE handle, const Bytes& key) {
    // A failed ASSERT leaves this helper but not the test that called it, which runs on with the
    // failure recorded.
    ASSERT_EQ(key.size(), 16u);
    const Bytes block = Pattern(16, 9);
    Bytes out(16);
    unsigned n = 0;
    const uint32_t rc = SDF_Encrypt(t.s(), handle, SGD_SM4_ECB, nullptr,
                                    const_cast<uint8_t*>(block.data()), 16, out.data(), &n);
    if (rc == SDR_ALGNOTSUPPORT) {
        const KeyRef k = FindSessionKey(t.s(), handle);
        ASSERT_NE(k, nullptr);
        const auto held = t.card.sim().slotKey(0, k->keyId);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(Bytes(held->begin(), held->begin() + 16), key);
        return;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(out, OracleEncrypt(0x400, Mode::Ecb, key, {}, block));
}

// The card's pair has 2048 bits and the outside key 1024, so a wrapped length of 256 or 128 bytes
// shows which of the two the card wrapped for.
TEST(RsaSessionKeys, EveryFamilyMakesImportsAndReWrapsKeysOpenSslAgreesWith) {
    for (const FamilyCase& c : kFamilies) {
        SCOPED_TRACE(c.name);
        Card t(c.module);
        const Key external(1024);
        uint8_t wrapped[256];
        unsigned length = 0;
        SGD_HANDLE h = nullptr;

        // Made by the card for its own key, then for an outside key.
        ASSERT_EQ(SDF_GenerateKeyWithIPK_RSA(t.s(), 1, 128, wrapped, &length, &h), 0u)
            << t.card.Log();
        ASSERT_EQ(length, 256u);
        // The API returns the new key in wrapped form, so the test learns its value by unwrapping
        // it with OpenSSL and then checks that the handle works with that same value.
        ExpectHandleKey(t, h, t.internal.Unwrap(Bytes(wrapped, wrapped + length)));
        EXPECT_EQ(SDF_DestroyKey(t.s(), h), 0u);
        RSArefPublicKey outside = external.Public();
        ASSERT_EQ(SDF_GenerateKeyWithEPK_RSA(t.s(), 128, &outside, wrapped, &length, &h), 0u)
            << t.card.Log();
        ASSERT_EQ(length, 128u);
        ExpectHandleKey(t, h, external.Unwrap(Bytes(wrapped, wrapped + length)));
        EXPECT_EQ(SDF_DestroyKey(t.s(), h), 0u);

        // Wrapped by OpenSSL, unwrapped into a slot by the card.
        const Bytes key = Pattern(16, 0x42);
        Bytes theirs = t.internal.Wrap(key);
        ASSERT_EQ(SDF_ImportKeyWithISK_RSA(t.s(), 1, theirs.data(),
                                           static_cast<unsigned>(theirs.size()), &h),
                  0u)
            << t.card.Log();
        ExpectHandleKey(t, h, key);
        EXPECT_EQ(SDF_DestroyKey(t.s(), h), 0u);
        // Three handles were made and destroyed by now; a slot still loaded means that one of the
        // destroys did not reach the card.
        EXPECT_TRUE(t.card.sim().slots(0).empty());

        // An envelope of 256 bytes re-wrapped for a 1024-bit key.
        uint8_t out[256];
        unsigned outLength = 0;
        // Reuses the envelope that OpenSSL made for the import, so the key inside is known and can
        // be compared after the re-wrap.
        const uint32_t rc = SDF_ExchangeDigitEnvelopeBaseOnRSA(t.s(), 1, &outside, theirs.data(),
                                                               static_cast<unsigned>(theirs.size()),
                                                               out, &outLength);
        if (!c.envelope) {
            EXPECT_EQ(rc, SDR_NOTSUPPORT);
            continue;
        }
        ASSERT_EQ(rc, 0u) << t.card.Log();
        ASSERT_EQ(outLength, 128u);
        EXPECT_EQ(external.Unwrap(Bytes(out, out + outLength)), key);
    }
}

// The requests of a 128-bit key under key index 2: 32-bit [5, 68, 0x205,
// 0x40000, 4]; 16-bit [6, 132, 0x205, 4, 0, 8].
TEST(RsaSessionKeys, GenerationRequestsByteForByte) {
    // Index 2 is card key 4, which stands in the upper half of the parameter: 4 << 16 = 0x40000.
    // The last word is the key length in words of the frame's own size: 4 of 32 bits or 8 of 16
    // bits, both 128 bits. All words are little-endian.
    const struct {
        const char* name;
        std::string module;
        Bytes frame;
    } cases[] = {
        {"32-bit (type 1)", "class = 1\n", {5, 0, 0, 0, 68, 0, 0, 0, 0x05, 0x02,
                                            0, 0, 0, 0, 4,  0, 4, 0, 0,    0}},
        {"16-bit (type 50)", "class = 50\n", {6, 0, 132, 0, 0x05, 0x02, 4, 0, 0, 0, 8, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdfCard card(Profile(c.module, 1, false));
        uint8_t wrapped[256];
        unsigned length = 0;
        SGD_HANDLE h = nullptr;
        // The status is left unchecked: nothing here loads a pair for index 2, and the request
        // sent is what the case compares.
        SDF_GenerateKeyWithIPK_RSA(card.session(), 2, 128, wrapped, &length, &h);
        const std::vector<Bytes> sent = card.Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], c.frame);
    }
}

// Work mode on three modules: module 1 makes the key, the others unwrap
// what it returned into the same slot; a failure on the third leaves no
// slot loaded anywhere and no handle.
TEST(RsaSessionKeys, WorkModeCopiesEveryKeyToOneSlotOnEveryModule) {
    Card t("class = 1\n", 3, true);
    uint8_t wrapped[256];
    unsigned length = 0;
    SGD_HANDLE h = nullptr;
    ASSERT_EQ(SDF_GenerateKeyWithIPK_RSA(t.s(), 1, 128, wrapped, &length, &h), 0u) << t.card.Log();
    // Must be read before ExpectHandleKey, whose encryption request would add to the frame counts
    // below.
    const auto sent = t.SentByModule();
    ASSERT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(CommandOf(sent[0][0]), kGenerate);
    // The first module's slot is the reference: the copies on the others must land under the same
    // number, since one handle stands for all of them.
    const std::vector<uint32_t> slots = t.card.sim().slots(0);
    ASSERT_EQ(slots.size(), 1u);
    const Bytes key = t.internal.Unwrap(Bytes(wrapped, wrapped + length));
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        if (m > 0) {
            ASSERT_EQ(sent[m].size(), 1u);
            EXPECT_EQ(CommandOf(sent[m][0]), kImport);
            // Card key 2 in the upper half, the target slot in the lower: slot 5 would give
            // 0x00020005.
            EXPECT_EQ(ParameterOf(sent[m][0]), (2u << 16) + slots[0]);
        }
        const auto held = t.card.sim().slotKey(m, slots[0]);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(Bytes(held->begin(), held->begin() + 16), key);
    }
    ExpectHandleKey(t, h, key);
    EXPECT_EQ(SDF_DestroyKey(t.s(), h), 0u);

    const struct {
        const char* name;
        uint32_t command;
    } faults[] = {{"IPK: the third module refuses the unwrap", kImport},
                  {"EPK: the third module refuses the put-key", kPutKey},
                  {"ISK: the third module refuses the unwrap", kImport + 1}};
    const Key external(2048);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // A fresh card for each fault, so that slots found loaded at the end come from this call
        // alone.
        Card c("class = 1\n", 3, true);
        // kImport + 1 is just a tag in the table: the IPK and ISK cases both fail at 0x207, and
        // the tag tells which function to call. It is turned back into the real command here.
        const uint32_t command = f.command == kImport + 1 ? kImport : f.command;
        // Modules count from 0, so 2 is the third. Failing the last copy leaves the most loaded
        // slots to undo.
        c.card.sim().injectStatus(2, command, 0x0E77);
        RSArefPublicKey outside = external.Public();
        Bytes theirs = c.internal.Wrap(Pattern(16, 1));
        SGD_HANDLE made = nullptr;
        uint32_t rc = SDR_OK;
        if (f.command == kImport)
            rc = SDF_GenerateKeyWithIPK_RSA(c.s(), 1, 128, wrapped, &length, &made);
        else if (f.command == kPutKey)
            rc = SDF_GenerateKeyWithEPK_RSA(c.s(), 128, &outside, wrapped, &length, &made);
        else
            rc = SDF_ImportKeyWithISK_RSA(c.s(), 1, theirs.data(),
                                          static_cast<unsigned>(theirs.size()), &made);
        // The card's own status reaches the caller, offset by SDR_CARDBASE.
        EXPECT_EQ(rc, SDR_CARDBASE + 0x0E77) << c.card.Log();
        EXPECT_EQ(made, nullptr);
        for (int m = 0; m < 3; ++m) EXPECT_TRUE(c.card.sim().slots(m).empty()) << m;
    }
}

// Lengths refused before any request; replies naming impossible slots or
// key lengths are failed exchanges, never handles.
TEST(RsaSessionKeys, BadLengthsAndLyingRepliesGiveNoHandle) {
    Card t("class = 1\n");
    uint8_t wrapped[256];
    unsigned length = 0;
    SGD_HANDLE h = nullptr;
    const Key external(1024);
    RSArefPublicKey outside = external.Public();
    // 8 and 48 bits are whole bytes but not whole 32-bit words (48 bits is one and a half), and
    // 288 bits is 36 bytes, past the 32-byte maximum.
    for (unsigned bits : {0u, 8u, 48u, 288u}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(SDF_GenerateKeyWithIPK_RSA(t.s(), 1, bits, wrapped, &length, &h), SDR_NOTSUPPORT);
        EXPECT_EQ(SDF_GenerateKeyWithEPK_RSA(t.s(), bits, &outside, wrapped, &length, &h),
                  SDR_NOTSUPPORT);
    }
    // One byte more than a 2048-bit modulus; together with length 0 it tries both ends of the
    // accepted range.
    Bytes big(257, 1);
    uint8_t out[256];
    EXPECT_EQ(SDF_ImportKeyWithISK_RSA(t.s(), 1, big.data(), 0, &h), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_ImportKeyWithISK_RSA(t.s(), 1, big.data(), 257, &h), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_ExchangeDigitEnvelopeBaseOnRSA(t.s(), 1, &outside, big.data(), 257, out, &length),
              SDR_LIB_INVALIDARG);
    // Covers all the refusals above at once, so it has to stay ahead of the cases below, which do
    // send requests.
    EXPECT_TRUE(t.card.Sent().empty());

    // A valid envelope, so that the altered reply word is the one thing wrong in the import cases.
    Bytes theirs = t.internal.Wrap(Pattern(16, 1));
    const struct {
        const char* name;
        // The word index counts 32-bit reply words from 0: word 2 is the key length and word 3 the
        // slot. Slot 70000 does not fit 16 bits; cut to them it would pass as slot 4464. A word 0
        // of 75 exceeds the 68 words the request allows for the reply.
        uint32_t command, word, value;
    } lies[] = {
        {"0x205 slot 0", kGenerate, 3, 0},
        {"0x205 slot 70000", kGenerate, 3, 70000},
        {"0x207 slot 0", kImport, 3, 0},
        {"0x207 slot of a KEK", kImport, 3, 50},
        {"0x207 slot 70000", kImport, 3, 70000},
        {"0x207 key of 33 bytes", kImport, 2, 33},
        {"0x205 data past the reply", kGenerate, 0, 75},
    };
    for (const auto& l : lies) {
        SCOPED_TRACE(l.name);
        t.card.sim().injectReplyWord(0, l.command, l.word, l.value);
        // Reset so that the null check below speaks for this call and not for an earlier one.
        h = nullptr;
        const uint32_t rc =
            l.command == kGenerate
                ? SDF_GenerateKeyWithIPK_RSA(t.s(), 1, 128, wrapped, &length, &h)
                : SDF_ImportKeyWithISK_RSA(t.s(), 1, theirs.data(),
                                           static_cast<unsigned>(theirs.size()), &h);
        EXPECT_EQ(rc, SDR_COMMFAIL);
        EXPECT_EQ(h, nullptr);
        // The cases share one card, so a fault left in place could spoil the next one.
        t.card.sim().clearFaults();
    }
}

// Which family the fronts choose: the marker sends types 90 and 91 to _11
// (else _19); type 93 with it has none; types 50 and 53 have no envelopes.
TEST(RsaSessionKeys, FrontsChooseTheFamilyByTypeAndMarker) {
    const struct {
        const char* name;
        std::string module;
        // 20 bytes are five 32-bit words and 12 bytes are six 16-bit words, so the length also
        // shows the frame format of the chosen family.
        uint32_t ipkLength;  // the 0x205 request's bytes; 0: refused, nothing sent
        bool envelope;
    } cases[] = {
        {"91 with the marker: _11", "class = 91\nfirmware = \"FW2.4.07 LM_KT\"\n", 20, true},
        {"91 without: _19", "class = 91\n", 20, true},
        {"93 with the marker: none",
         "class = 91\nname = \"KV19-XD\"\nfirmware = \"FW2.4.07 LM_KT\"\n", 0, false},
        {"53: _15, no envelopes", "class = 50\nname = \"KV16-XD\"\n", 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdfCard card(Profile(c.module, 1, false));
        uint8_t wrapped[256];
        unsigned length = 0;
        SGD_HANDLE h = nullptr;
        const uint32_t rc =
            SDF_GenerateKeyWithIPK_RSA(card.session(), 1, 128, wrapped, &length, &h);
        // Taken before the envelope call, so the list holds the requests of the key generation
        // alone.
        const std::vector<Bytes> sent = card.Sent();
        if (c.ipkLength == 0) {
            EXPECT_EQ(rc, SDR_NOTSUPPORT);
            EXPECT_TRUE(sent.empty());
            EXPECT_NE(card.Log().find("SDF_GenerateKeyWithIPK_RSA->not support"),
                      std::string::npos);
        } else {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent[0].size(), c.ipkLength);
        }
        RSArefPublicKey k = {};
        // Matches the 128-byte envelope below; the modulus itself stays zero.
        k.bits = 1024;
        Bytes env(128, 1);
        uint8_t out[256];
        const uint32_t envelope = SDF_ExchangeDigitEnvelopeBaseOnRSA(card.session(), 1, &k,
                                                                     env.data(), 128, out, &length);
        // The zero modulus and the filler envelope are no real RSA input, so other results are
        // left open and the check is on the refusal by card types without envelopes.
        if (!c.envelope) {
            EXPECT_EQ(envelope, SDR_NOTSUPPORT);
        }
    }
}

}  // namespace
}  // namespace ztkdm::test
