// The requests the RSA functions send, seen in the stand-in's transcript:
// byte-exact frames of every family written out here (OpenSSL's big numbers
// for the reduction constants), the argument checks and their order (nothing
// sent), and the family each card type's dispatch picks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rsa_frames.h"

namespace ztkdm::test::rsa {
namespace {

// Stands for "no length given" in the helpers below, so this one value cannot itself be passed as
// a length under test.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// The card of a table's current profile: one at a time (each card sets up
// the process's device directory and log), made again when it changes.
class Cards {
public:
    // The returned reference and its session hold only until a different profile is asked for.
    // Tables therefore keep rows of one profile together where they can, which saves making the
    // card again.
    SdfCard& operator[](const std::string& profile) {
        if (!card_ || profile != profile_) {
            // The old card has to be gone before the new one is built. Assigning straight from
            // make_unique would construct the new card first and destroy the old one afterwards,
            // so the two would overlap on the process-wide directory and log.
            card_.reset();
            card_ = std::make_unique<SdfCard>(profile);
            profile_ = profile;
        }
        return *card_;
    }

private:
    std::string profile_;
    std::unique_ptr<SdfCard> card_;
};

using Call = std::function<uint32_t(SGD_HANDLE)>;

// An external operation with a copy of the key (length: the input's size
// unless given).
template <typename Record>
uint32_t External(uint32_t (*function)(SGD_HANDLE, Record*, unsigned char*, unsigned int,
                                       unsigned char*, unsigned int*),
                  SGD_HANDLE s, const Record& key, Bytes input, uint32_t length) {
    // The functions take the key and the input through non-const pointers, so both are private
    // copies here and the shared keys stay unchanged. The output is dropped, since callers look
    // only at the return code and the frames. A length that differs from the input's size is meant
    // for calls that are refused before the input is read.
    Record k = key;
    uint8_t out[256];
    unsigned outLength = 0;
    return function(s, &k, input.data(),
                    length == kAbsent ? static_cast<unsigned>(input.size()) : length, out,
                    &outLength);
}
uint32_t ExternalPublic(SGD_HANDLE s, const RSArefPublicKey& key, Bytes input,
                        uint32_t length = kAbsent) {
    return External(SDF_ExternalPublicKeyOperation_RSA, s, key, std::move(input), length);
}
uint32_t ExternalPrivate(SGD_HANDLE s, const RSArefPrivateKey& key, Bytes input,
                         uint32_t length = kAbsent) {
    return External(SDF_ExternalPrivateKeyOperation_RSA, s, key, std::move(input), length);
}
uint32_t Internal(uint32_t (*function)(SGD_HANDLE, unsigned int, unsigned int, unsigned char*,
                                       unsigned int, unsigned char*, unsigned int*),
                  SGD_HANDLE s, uint32_t index, uint32_t usage, Bytes input) {
    // Holds the longest result, 256 bytes. As in External, only the return code leaves this
    // helper.
    uint8_t out[256];
    unsigned outLength = 0;
    return function(s, index, usage, input.data(), static_cast<unsigned>(input.size()), out,
                    &outLength);
}
uint32_t InternalPublic(SGD_HANDLE s, uint32_t index, uint32_t usage, Bytes input) {
    return Internal(SDF_InternalPublicKeyOperation_RSA, s, index, usage, std::move(input));
}
uint32_t InternalPrivate(SGD_HANDLE s, uint32_t index, uint32_t usage, Bytes input) {
    return Internal(SDF_InternalPrivateKeyOperation_RSA, s, index, usage, std::move(input));
}
uint32_t Generate(SGD_HANDLE s, uint32_t bits) {
    // The records are dropped after the call; the request frame and the return code are what the
    // tests look at.
    RSArefPublicKey pub;
    RSArefPrivateKey priv;
    return SDF_GenerateKeyPair_RSA(s, bits, &pub, &priv);
}

// A 128-bit session key the card makes and wraps for the key; its handle
// stays with the session.
uint32_t SessionKeyFor(SGD_HANDLE s, const RSArefPublicKey& key) {
    RSArefPublicKey k = key;
    uint8_t wrapped[256];
    unsigned length = 0;
    SGD_HANDLE h = nullptr;
    return SDF_GenerateKeyWithEPK_RSA(s, 128, &k, wrapped, &length, &h);
}

// Takes the 1024-bit key and replaces its exponent by the given (offset, value) bytes. Offsets
// count from the start of the 256-byte big-endian field, so 255 is the least significant byte:
// {253, 1} and {255, 1} alone would make 65537. The key no longer matches its private half, which
// does not matter where only the request is compared.
RSArefPublicKey WithExponent(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    RSArefPublicKey k = Key1024().pub;
    std::memset(k.e, 0, sizeof k.e);
    for (auto [at, value] : bytes) k.e[at] = value;
    return k;
}

const Bytes kIn128 = Pattern(128, 3);
const Bytes kIn256 = Pattern(256, 9);
// 65537 is 0x00010001, written as four bytes with the least significant first.
const Bytes kE65537 = {0x01, 0x00, 0x01, 0x00};

// Every row makes one API call and compares each frame it sends, byte for byte, with one assembled
// here from the helpers of rsa_frames.h. Return codes are not checked, because the subject is the
// request alone.
TEST(RsaRequests, FramesOfEveryFamily) {
    const Key& k1 = Key1024();
    const Key& k2 = Key2048();
    // This exponent is 2^32 + 2^16 + 1. Its top byte, e[251], lies at 4 + 256 + 251 = 511 in the
    // record, just above the last four bytes, so it no longer fits the 4-byte exponent of command
    // 0x302. The request becomes 0x301 with a 128-byte exponent.
    const RSArefPublicKey longE = WithExponent({{251, 1}, {253, 1}, {255, 1}});  // record byte 511
    // 0x80000001 uses all 32 bits and still fits the short form, so together with longE it pins
    // both sides of the limit.
    const RSArefPublicKey wideE = WithExponent({{252, 0x80}, {255, 1}});  // 4 bytes: e32
    // The 1024-bit request segments of _11 and _19 (and of the RevForm).
    const Bytes modulus = LowReversed(k1.pub.m, 256, 128);
    // The private request carries the primes, their exponents, the constants and the coefficient,
    // but neither modulus nor private exponent. Each 128-byte field gives its low 64 bytes, so the
    // segment is 4 * 64 + 136 + 64 = 456 bytes, and the whole frame 16 + 128 + 456 = 600 bytes or
    // 150 words.
    const Bytes crt = LowReversed(k1.priv.prime[0], 128, 64) +
                      LowReversed(k1.priv.prime[1], 128, 64) +
                      LowReversed(k1.priv.pexp[0], 128, 64) +
                      LowReversed(k1.priv.pexp[1], 128, 64) + ConstantPrimes(k1.priv) +
                      LowReversed(k1.priv.coef, 128, 64);
    // Least significant byte first, so where a family pads it to 256 bytes the zeros become the
    // high end and the number keeps its value.
    const Bytes inRev = Reversed(kIn128.data(), 128);
    // The Wordform always carries 256 bytes of input, also for a 1024-bit key. The words run from
    // the least significant up, so the added zeros do not change the number.
    const Bytes in16 = Padded(Words16(kIn128.data(), 128), 256);
    // A frame starts with four words: its own size in words, the room for the reply in words, the
    // command, and the key number. The first is checked by adding up: 16 + 128 + 128 + 4 + 136 =
    // 412 bytes make 103 words. The key number is 0 for an external key, 2 * index - 1 for a
    // signing key and 2 * index for an encryption key, so signing key 3 is 5 and encryption key 2
    // is 4.
    struct Case {
        uint32_t type;
        const char* what;
        Call call;
        std::vector<Bytes> frames;
    } cases[] = {
        {91, "public 1024, e = 65537", [&](SGD_HANDLE s) { return ExternalPublic(s, k1.pub, kIn128); },
         {W32({103, 36, 0x302, 0}) + inRev + modulus + kE65537 + ConstantPublic(k1.pub)}},
        {91, "public 1024, e to record byte 511", [&](SGD_HANDLE s) { return ExternalPublic(s, longE, kIn128); },
         {W32({134, 36, 0x301, 0}) + inRev + modulus + LowReversed(longE.e, 256, 128) +
          ConstantPublic(longE)}},
        {91, "public 1024, e of 4 bytes", [&](SGD_HANDLE s) { return ExternalPublic(s, wideE, kIn128); },
         {W32({103, 36, 0x302, 0}) + inRev + modulus + Bytes{0x01, 0x00, 0x00, 0x80} +
          ConstantPublic(wideE)}},
        {91, "private 1024", [&](SGD_HANDLE s) { return ExternalPrivate(s, k1.priv, kIn128); },
         {W32({150, 36, 0x305, 0}) + inRev + crt}},
        {91, "public 2048", [&](SGD_HANDLE s) { return ExternalPublic(s, k2.pub, kIn256); },
         {W32({197, 68, 0x311, 0}) + Reversed(kIn256.data(), 256) +
          PublicRecordAs<Reversed>(k2.pub)}},
        {91, "private 2048", [&](SGD_HANDLE s) { return ExternalPrivate(s, k2.priv, kIn256); },
         {W32({421, 68, 0x312, 0}) + Reversed(kIn256.data(), 256) +
          PrivateRecordAs<Reversed>(k2.priv)}},
        {91, "generate 1024", [&](SGD_HANDLE s) { return Generate(s, 1024); },
         {W32({6, 425, 0x201, 0, 1024, 1})}},
        {91, "generate 2048", [&](SGD_HANDLE s) { return Generate(s, 2048); },
         {W32({6, 357, 0x201, 0, 2048, 1})}},
        {91, "export sign 3", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_ExportSignPublicKey_RSA(s, 3, &p); },
         {W32({4, 167, 0x202, 5})}},
        {91, "export enc 3", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_ExportEncPublicKey_RSA(s, 3, &p); },
         {W32({4, 167, 0x202, 6})}},
        {91, "internal public 128, sign 3", [&](SGD_HANDLE s) { return InternalPublic(s, 3, SGD_RSA_SIGN, kIn128); },
         {W32({36, 36, 0x301, 5}) + inRev}},
        {91, "internal private 256, enc 2", [&](SGD_HANDLE s) { return InternalPrivate(s, 2, SGD_RSA_ENC, kIn256); },
         {W32({68, 68, 0x312, 4}) + Reversed(kIn256.data(), 256)}},
        {3, "_13 public 1024", [&](SGD_HANDLE s) { return ExternalPublic(s, k1.pub, kIn128); },
         {W32({197, 36, 0x323, 0}) + Padded(Groups32(kIn128.data(), 128), 256) +
          PublicRecordAs<Groups32>(k1.pub)}},
        // The public key of a session key's wrapping, after [0, 128 / 32].
        {1, "_11 session key for public 1024", [&](SGD_HANDLE s) { return SessionKeyFor(s, k1.pub); },
         {W32({168, 36, 0x205, 0, 4}) + PublicRecordAs<Reversed>(k1.pub) + ConstantPublic(k1.pub)}},
        {3, "_13 session key for public 2048", [&](SGD_HANDLE s) { return SessionKeyFor(s, k2.pub); },
         {W32({134, 68, 0x205, 0, 4}) + PublicRecordAs<Groups32>(k2.pub)}},
        {3, "_13 internal public 128", [&](SGD_HANDLE s) { return InternalPublic(s, 1, SGD_RSA_ENC, kIn128); },
         {W32({36, 36, 0x323, 2}) + Groups32(kIn128.data(), 128)}},
        {3, "_13 generate 1024", [&](SGD_HANDLE s) { return Generate(s, 1024); },
         {W32({6, 357, 0x201, 0, 1024, 1})}},
        {3, "_13 export sign 1", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_ExportSignPublicKey_RSA(s, 1, &p); },
         {W32({4, 133, 0x202, 1})}},
        {90, "_19 private 2048", [&](SGD_HANDLE s) { return ExternalPrivate(s, k2.priv, kIn256); },
         {W32({421, 68, 0x324, 0}) + Groups32(kIn256.data(), 256) +
          PrivateRecordAs<Groups32>(k2.priv)}},
        {90, "_19 private 1024", [&](SGD_HANDLE s) { return ExternalPrivate(s, k1.priv, kIn128); },
         {W32({150, 36, 0x305, 0}) + inRev + crt}},
        {90, "_19 internal public 256", [&](SGD_HANDLE s) { return InternalPublic(s, 1, SGD_RSA_SIGN, kIn256); },
         {W32({68, 68, 0x323, 1}) + Groups32(kIn256.data(), 256)}},
        {163, "_26 public 1024", [&](SGD_HANDLE s) { return ExternalPublic(s, k1.pub, kIn128); },
         {W32({197, 36, 0x311, 0}) + Padded(inRev, 256) + PublicRecordAs<Reversed>(k1.pub)}},
        {163, "_26 internal private 128", [&](SGD_HANDLE s) { return InternalPrivate(s, 2, SGD_RSA_SIGN, kIn128); },
         {W32({68, 36, 0x312, 3}) + Padded(inRev, 256)}},
        {53, "_15 public 1024", [&](SGD_HANDLE s) { return ExternalPublic(s, k1.pub, kIn128); },
         {W16({389, 68, 0x311, 0}) + in16 + PublicWordform(k1.pub)}},
        {53, "_15 private 2048", [&](SGD_HANDLE s) { return ExternalPrivate(s, k2.priv, kIn256); },
         {W16({837, 132, 0x312, 0}) + Words16(kIn256.data(), 256) + PrivateWordform(k2.priv)}},
        {53, "_15 internal public 128", [&](SGD_HANDLE s) { return InternalPublic(s, 1, SGD_RSA_SIGN, kIn128); },
         {W16({132, 68, 0x311, 1}) + in16}},
        {53, "_15 generate 1024", [&](SGD_HANDLE s) { return Generate(s, 1024); },
         {W16({6, 845, 0x201, 0, 1024, 1})}},
        {53, "_15 generate 2048", [&](SGD_HANDLE s) { return Generate(s, 2048); },
         {W16({6, 709, 0x201, 0, 2048, 1})}},
        {53, "_15 export enc 1", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_ExportEncPublicKey_RSA(s, 1, &p); },
         {W16({4, 329, 0x202, 2})}},
        // Card type 50: the RevForm first (refused here), then the Wordform.
        {50, "_15 RevForm public 1024", [&](SGD_HANDLE s) { return ExternalPublic(s, k1.pub, kIn128); },
         {W16({206, 72, 0x302, 0}) + Zeros(8) + inRev + modulus + kE65537 + ConstantPublic(k1.pub),
          W16({389, 68, 0x311, 0}) + in16 + PublicWordform(k1.pub)}},
        {50, "_15 RevForm private 1024", [&](SGD_HANDLE s) { return ExternalPrivate(s, k1.priv, kIn128); },
         {W16({300, 72, 0x305, 0}) + Zeros(8) + inRev + crt,
          W16({837, 68, 0x312, 0}) + in16 + PrivateWordform(k1.priv)}},
        {50, "_15 RevForm internal private 128", [&](SGD_HANDLE s) { return InternalPrivate(s, 1, SGD_RSA_ENC, kIn128); },
         {W16({72, 72, 0x305, 2}) + Zeros(8) + inRev, W16({132, 68, 0x312, 2}) + in16}},
        {50, "_15 2048 without RevForm", [&](SGD_HANDLE s) { return ExternalPublic(s, k2.pub, kIn256); },
         {W16({389, 132, 0x311, 0}) + Words16(kIn256.data(), 256) + PublicWordform(k2.pub)}},
    };
    // The table runs through the types in an order that changes card several times, and Cards
    // makes a new one at each change.
    Cards cards;
    for (const Case& c : cases) {
        SdfCard& card = cards[ProfileFor(c.type)];
        ASSERT_TRUE(card.ok());
        // Both RevForm commands are refused on every use, so a type 50 row shows the RevForm frame
        // and the Wordform frame that follows it. The 2048-bit row uses neither command and sends
        // a single frame.
        if (c.type == 50)
            for (uint32_t command : {0x302u, 0x305u})
                card.sim().injectStatus(0, command, 0x77, cardsim::kEveryUse);
        c.call(card.session());
        // The comparison relies on Sent() giving only the frames since it was last asked, as the
        // same card serves several rows.
        const std::vector<Bytes> sent = card.Sent();
        // The count is asserted first because the loop below indexes the expected frames by the
        // position of the sent ones.
        ASSERT_EQ(sent.size(), c.frames.size()) << c.what;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], c.frames[i]) << c.what << " " << i;
    }
    // The short exponent lands where the card reads it.
    SdfCard& card = cards[ProfileFor(91)];
    // The last row was for type 50, so this runs on a newly made card of type 91.
    ExternalPublic(card.session(), k1.pub, kIn128);
    const std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The exponent follows 16 bytes of header, 128 of input and 128 of modulus, which puts it at
    // byte 272.
    EXPECT_EQ(Bytes(sent[0].begin() + 272, sent[0].begin() + 276), kE65537);
}

// A refused RevForm is not an error for the caller: the call succeeds through the Wordform. The
// log still has to show the refusal, exactly once.
TEST(RsaRequests, RevFormRefusalIsLoggedOnceThenWordform) {
    SdfCard card(ProfileFor(50));
    ASSERT_TRUE(card.ok());
    // Without kEveryUse, unlike the tables that refuse the RevForm throughout. The operation needs
    // only one refusal to fall back.
    card.sim().injectStatus(0, 0x302, 0x66);
    EXPECT_EQ(ExternalPublic(card.session(), Key1024().pub, kIn128), SDR_OK) << card.Log();
    EXPECT_EQ(Ids(card.Sent(), true), (std::vector<FrameId>{{0x302, 412, 72}, {0x311, 778, 68}}));
    const std::string log = card.Log();
    const std::string line = "SDF_ExternalPublicKeyOperation_RSA_15->ProcessingService(RevForm)";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching on from just after the first hit shows that there is no second one.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos);
    // The second form succeeds: nothing more is logged as failed.
    EXPECT_EQ(log.find("SDF_ExternalPublicKeyOperation_RSA_15->ProcessingService(Wordform)"),
              std::string::npos);
}

// Each row breaks at least one precondition and expects a given code with nothing sent. Rows that
// break two at once show which check runs first, since the two give different codes or log lines.
TEST(RsaRequests, ChecksComeFirstAndSendNothing) {
    const Key& k1 = Key1024();
    const Key& k2 = Key2048();
    // Only the bit count is changed; the numbers are still those of the larger key. The calls are
    // refused on the bit count or the length, so the mismatch is never sent.
    RSArefPublicKey pub512 = k1.pub;
    pub512.bits = 512;
    RSArefPrivateKey priv512 = k1.priv;
    priv512.bits = 512;
    RSArefPrivateKey priv1536 = k2.priv;
    priv1536.bits = 1536;
    // 64 bytes are 512 bits and so agree with the 512-bit keys, which leaves the key size as the
    // only thing to refuse. 100 bytes agree with no key here and 200 bytes with neither size the
    // internal operations take.
    const Bytes in64 = Pattern(64, 1);
    const Bytes in100 = Pattern(100, 1);
    const Bytes in200 = Pattern(200, 1);
    // Goes at the end of the module's profile text. It makes a different profile string, so Cards
    // builds a separate card for these rows.
    const std::string noRsa = "asym_ability = 0x20000\n";
    constexpr uint32_t kBadArg = SDR_LIB_INVALIDARG, kNot = SDR_NOTSUPPORT;
    // The same call, a 512-bit key with 100 bytes, returns kBadArg on type 91, where the length is
    // checked first, and kNot on type 163, where the bits are. Likewise generating 512 bits
    // without RSA logs the missing algorithm and not the key bits, and an internal private call
    // with both a bad length and a bad usage logs the length.
    struct Case {
        uint32_t type;
        std::string extra;  // of the profile
        const char* what;
        Call call;
        uint32_t rc;
        const char* log;  // a line the log holds, or null
    } cases[] = {
        {91, "", "2048-bit key, 128 bytes", [&](SGD_HANDLE s) { return ExternalPublic(s, k2.pub, kIn128); },
         kBadArg, "SDF_ExternalPublicKeyOperation_RSA_11->Invalid inlength"},
        {91, "", "512-bit key", [&](SGD_HANDLE s) { return ExternalPublic(s, pub512, in64); },
         kNot, "SDF_ExternalPublicKeyOperation_RSA->Invalid key bits"},
        // 0x20000080 * 8 wraps to 1024: the length must still be refused.
        {91, "", "length wrapping to the bits", [&](SGD_HANDLE s) { return ExternalPublic(s, k1.pub, kIn128, 0x20000080); },
         kBadArg, nullptr},
        {91, "", "private, length wrapping", [&](SGD_HANDLE s) { return ExternalPrivate(s, k1.priv, kIn128, 0x20000080); },
         kBadArg, "SDF_ExternalPrivateKeyOperation_RSA_11->Invalid inlength"},
        {91, "", "private 512", [&](SGD_HANDLE s) { return ExternalPrivate(s, priv512, in64); },
         kNot, "SDF_ExternalPrivateKeyOperation_RSA_11->Invalid key bits"},
        {91, "", "private 1536", [&](SGD_HANDLE s) { return ExternalPrivate(s, priv1536, Pattern(192, 1)); },
         kNot, nullptr},
        {91, "", "512 bits, length first", [&](SGD_HANDLE s) { return ExternalPublic(s, pub512, in100); },
         kBadArg, nullptr},
        {163, "", "_26 512 bits, bits first", [&](SGD_HANDLE s) { return ExternalPublic(s, pub512, in100); },
         kNot, "SDF_ExternalPublicKeyOperation_RSA_26->Invalid key bits"},
        {163, "", "_26 2048-bit key, 128 bytes", [&](SGD_HANDLE s) { return ExternalPrivate(s, k2.priv, kIn128); },
         kBadArg, nullptr},
        {90, "", "_19 public 512", [&](SGD_HANDLE s) { return ExternalPublic(s, pub512, in64); },
         kBadArg, "SDF_ExternalPublicKeyOperation_RSA_19->Invalid key bits"},
        {90, "", "_19 private 512", [&](SGD_HANDLE s) { return ExternalPrivate(s, priv512, in64); }, kNot, nullptr},
        {3, "", "_13 public 512", [&](SGD_HANDLE s) { return ExternalPublic(s, pub512, in64); }, kNot, nullptr},
        {53, "", "_15 public 512", [&](SGD_HANDLE s) { return ExternalPublic(s, pub512, in64); }, kNot, nullptr},
        {53, "", "_15 2048-bit key, 128 bytes", [&](SGD_HANDLE s) { return ExternalPublic(s, k2.pub, kIn128); },
         kBadArg, "SDF_ExternalPublicKeyOperation_RSA_15->Invalid input data length"},
        {91, "", "internal 200 bytes", [&](SGD_HANDLE s) { return InternalPublic(s, 1, SGD_RSA_SIGN, in200); },
         kBadArg, "SDF_InternalPublicKeyOperation_RSA_11->Invalid in length"},
        {91, "", "internal usage 0x10300", [&](SGD_HANDLE s) { return InternalPublic(s, 1, 0x10300, kIn128); },
         kBadArg, "SDF_InternalPublicKeyOperation_RSA_11->Invalid key usage"},
        {91, "", "internal private usage 0x10300", [&](SGD_HANDLE s) { return InternalPrivate(s, 1, 0x10300, kIn256); },
         kBadArg, "SDF_InternalPrivateKeyOperation_RSA_11->Invalid key usage"},
        {91, "", "internal private 200 bytes, bad usage", [&](SGD_HANDLE s) { return InternalPrivate(s, 1, 0x10300, in200); },
         kBadArg, "SDF_InternalPrivateKeyOperation_RSA_11->Invalid in length"},
        {50, "", "_15 internal private usage 0x10300", [&](SGD_HANDLE s) { return InternalPrivate(s, 1, 0x10300, kIn128); },
         kBadArg, "SDF_InternalPrivateKeyOperation_RSA_15->Invalid key usage"},
        {91, "", "generate 512", [&](SGD_HANDLE s) { return Generate(s, 512); },
         kNot, "SDF_GenerateKeyPair_RSA_11->Invalid key bits"},
        {53, "", "_15 generate 4096", [&](SGD_HANDLE s) { return Generate(s, 4096); },
         kNot, "SDF_GenerateKeyPair_RSA_15->Invalid RSA modulus length"},
        {91, noRsa, "no RSA: generate", [&](SGD_HANDLE s) { return Generate(s, 512); },
         kNot, "SDF_GenerateKeyPair_RSA_11->algorithm not support"},
        {91, noRsa, "no RSA: export", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_ExportSignPublicKey_RSA(s, 1, &p); },
         kNot, "SDF_ExportSignPublicKey_RSA_11->altorithm not support"},
        {3, noRsa, "no RSA: _13 generate", [&](SGD_HANDLE s) { return Generate(s, 1024); },
         kNot, "SDF_GenerateKeyPair_RSA_13->altorithm not support"},
        {50, noRsa, "no RSA: _15 export", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_ExportEncPublicKey_RSA(s, 1, &p); },
         kNot, "SDF_ExportEncPublicKey_RSA_15->algorithm not support"},
        {91, "", "null key", [&](SGD_HANDLE s) {
             // One buffer serves as input and output. Its contents do not matter, because the
             // missing key is refused first.
             uint8_t out[256]; unsigned n = 0;
             return SDF_ExternalPublicKeyOperation_RSA(s, nullptr, out, 128, out, &n); },
         kBadArg, nullptr},
        {91, "", "null output length", [&](SGD_HANDLE s) {
             // The output length is the only bad argument here: index, usage and the 128 bytes are
             // all acceptable.
             uint8_t io[256];
             return SDF_InternalPrivateKeyOperation_RSA(s, 1, SGD_RSA_SIGN, io, 128, io, nullptr); },
         kBadArg, nullptr},
        {91, "", "null private record", [&](SGD_HANDLE s) { RSArefPublicKey p; return SDF_GenerateKeyPair_RSA(s, 1024, &p, nullptr); },
         kBadArg, nullptr},
        {91, "", "stale session", [&](SGD_HANDLE) { return Generate(reinterpret_cast<SGD_HANDLE>(0x7777), 1024); },
         kBadArg, nullptr},
    };
    Cards cards;
    for (const Case& c : cases) {
        // The extra text is part of the lookup, so a row with noRsa never gets the card of a plain
        // row of the same type.
        SdfCard& card = cards[ProfileFor(c.type, c.extra)];
        ASSERT_TRUE(card.ok());
        EXPECT_EQ(c.call(card.session()), c.rc) << c.what;
        // Checked after each call, so a frame is reported against the row that sent it.
        EXPECT_TRUE(card.Sent().empty()) << c.what;
        // A null log means that the row makes no statement about the log, not that nothing was
        // logged.
        if (c.log != nullptr) {
            EXPECT_NE(card.Log().find(c.log), std::string::npos) << c.what;
        }
    }
}

// Getting the right succeeds for whatever index and password are given here, even 5000 with a null
// password. Releasing it does check: the index must be from 1 to 100, and the session must not be
// null. Neither call reaches the card.
TEST(RsaRequests, AccessRight) {
    SdfCard card(ProfileFor(91));
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    uint8_t password[] = "anything";
    EXPECT_EQ(SDF_GetPrivateKeyAccessRight(s, 1, password, 8), 0u);
    EXPECT_EQ(SDF_GetPrivateKeyAccessRight(s, 5000, nullptr, 0), 0u);
    for (unsigned index : {1u, 100u}) EXPECT_EQ(SDF_ReleasePrivateKeyAccessRight(s, index), 0u);
    // The values just outside both ends of the range, and the largest unsigned one.
    for (unsigned index : {0u, 101u, 0xFFFFFFFFu})
        EXPECT_EQ(SDF_ReleasePrivateKeyAccessRight(s, index), SDR_LIB_INVALIDARG) << index;
    EXPECT_EQ(SDF_ReleasePrivateKeyAccessRight(nullptr, 1), SDR_LIB_INVALIDARG);
    EXPECT_TRUE(card.Sent().empty());
}

// Each card type's family, told by the frames: the command, the size and
// the reply capacity of a generation and of four operations.
TEST(RsaRequests, DispatchByCardType) {
    // The values index the rows of `operations` below, so the two must stay in the same order. Key
    // pairs use only F11, F13 and F15.
    enum Family { F11, F13, F15, F19, F26 };
    using Frames = std::vector<FrameId>;
    // generate 1024 of the key-pair families _11, _13, _15.
    const Frames generate[] = {{{0x201, 24, 425}}, {{0x201, 24, 357}}, {{0x201, 12, 845}}};
    // public 1024, public 2048, internal private 128, internal public 256 of
    // the operation families (the Wordform of _15).
    const Frames operations[5][4] = {
        {{{0x302, 412, 36}}, {{0x311, 788, 68}}, {{0x305, 144, 36}}, {{0x311, 272, 68}}},
        {{{0x323, 788, 36}}, {{0x323, 788, 68}}, {{0x324, 144, 36}}, {{0x323, 272, 68}}},
        {{{0x311, 778, 68}}, {{0x311, 778, 132}}, {{0x312, 264, 68}}, {{0x311, 264, 132}}},
        {{{0x302, 412, 36}}, {{0x323, 788, 68}}, {{0x305, 144, 36}}, {{0x323, 272, 68}}},
        {{{0x311, 788, 36}}, {{0x311, 788, 68}}, {{0x312, 272, 36}}, {{0x311, 272, 68}}},
    };
    // Key pairs and operations are dispatched apart, so a type can mix families: type 93 generates
    // as _11 and operates as _13, and type 163 operates as _26. The _19 operations are themselves
    // a mix, with 1024-bit frames as in _11 and 2048-bit frames as in _13.
    const struct {
        uint32_t type;
        Family keyPairs, operations;
    } rows[] = {
        {1, F11, F11},   {3, F13, F13},   {50, F15, F15},  {53, F15, F15},
        {90, F11, F19},  {91, F11, F11},  {93, F11, F13},  {120, F11, F19},
        {121, F11, F11}, {123, F11, F13}, {160, F11, F11}, {163, F11, F26},
    };
    for (const auto& row : rows) {
        // A new card for each row, since every row has its own type and the refusals set for type
        // 50 must not carry over.
        SdfCard card(ProfileFor(row.type));
        ASSERT_TRUE(card.ok()) << row.type;
        const SGD_HANDLE s = card.session();
        const bool word16 = Is16(row.type);
        // The extra frame that type 50 sends before the Wordform, in the order of the four
        // operations. The entries for 256-byte data are empty, as those have no RevForm.
        const Frames revForm[] = {{{0x302, 412, 72}}, {}, {{0x305, 144, 72}}, {}};
        if (row.type == 50)
            for (uint32_t command : {0x302u, 0x305u})
                card.sim().injectStatus(0, command, 0x77, cardsim::kEveryUse);
        Generate(s, 1024);
        // `generate` has only three entries, so the family is mapped to 0, 1 or 2 and is not used
        // as the index itself.
        EXPECT_EQ(Ids(card.Sent(), word16), generate[row.keyPairs == F11   ? 0
                                                     : row.keyPairs == F13 ? 1
                                                                           : 2])
            << row.type;
        // In the column order of `operations` and `revForm`: all three are read with the same
        // index f.
        const Call calls[4] = {
            [](SGD_HANDLE h) { return ExternalPublic(h, Key1024().pub, kIn128); },
            [](SGD_HANDLE h) { return ExternalPublic(h, Key2048().pub, kIn256); },
            [](SGD_HANDLE h) { return InternalPrivate(h, 1, SGD_RSA_SIGN, kIn128); },
            [](SGD_HANDLE h) { return InternalPublic(h, 1, SGD_RSA_SIGN, kIn256); },
        };
        for (int f = 0; f < 4; ++f) {
            calls[f](s);
            // The RevForm frame, if there is one, has to come before the family's own, so the
            // latter is appended. For the other types the list starts empty and ends up as the
            // family's single frame.
            Frames expected = row.type == 50 ? revForm[f] : Frames{};
            const Frames& main = operations[row.operations][f];
            expected.insert(expected.end(), main.begin(), main.end());
            EXPECT_EQ(Ids(card.Sent(), word16), expected) << row.type << " operation " << f;
        }
    }
}

}  // namespace
}  // namespace ztkdm::test::rsa
