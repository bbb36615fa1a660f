// The exported hash functions against the card stand-in and OpenSSL: digests
// on the software path and on the card (state carried between modules), the
// Z value, the card frames, HMAC, the card-or-software choice and failures
// in the middle of a hash.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/hash.h"
#include "cardsim_client.h"
#include "channel/channel.h"
#include "hash_cases.h"
#include "sdf.h"
#include "sdf_environment.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::FromHex;
using test::HashCase;
using test::kHashCases;
using test::Pattern;
using test::RandomPieces;
using test::SdfEnvironment;
using test::Text;

// These codes travel in the third little-endian 32-bit word of a request, byte offset 8, which is
// where Sent looks for them.
constexpr uint32_t kCmdInit = 0x534, kCmdUpdate = 0x535, kCmdFinal = 0x536;

// Type 120 (class 121, "KV22-XPD"), two modules, a firmware text that alone
// would not choose the card.
const std::string kCardProfile =
    "[module]\nclass = 121\nname = KV22-XPD-01\nfirmware = FW41.0.0\n"
    "[module]\nclass = 121\nname = KV22-XPD-02\nfirmware = FW41.0.0\n";
// Type 121 with firmware below FW42.6.1: software SM3.
const std::string kSoftProfile = "[module]\nclass = 121\nname = KV22-XP-01\nfirmware = FW42.5.9\n";

// Relies on SM3 staying the first entry of kHashCases. If that table were reordered, the
// card-choice test would compare against another algorithm's digest.
const HashCase& Sm3Case() { return kHashCases[0]; }

// The buffer starts at OpenSSL's largest digest size and is cut to the length that EVP_Digest
// reports, so one helper serves 16-byte MD5 and 64-byte SHA-512 alike.
Bytes OpenSslDigest(const char* name, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md, nullptr) << name;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr), 1);
    EVP_MD_free(md);
    out.resize(length);
    return out;
}

Bytes OpenSslHmac(const char* name, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    size_t length = 0;
    // An empty vector may return a null data(), and OpenSSL's MAC setup takes a null key as no key
    // given. Pointing at this byte with size 0 makes it a real key of length 0.
    const uint8_t none = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, name, nullptr, key.empty() ? &none : key.data(),
                        key.size(), data.data(), data.size(), out.data(), out.size(), &length),
              nullptr);
    out.resize(length);
    return out;
}

// A device opened with SDF_OpenDevice on a stand-in of its own, and a session.
class Device {
public:
    // If an open call fails, the expectation is recorded and the constructor still completes. A
    // handle that stays null is then skipped by the destructor.
    explicit Device(const std::string& profile, int logLevel = 2)
        : sim_(profile), env_(sim_, "", logLevel) {
        EXPECT_EQ(SDF_OpenDevice(&device_), 0u) << env_.Log();
        EXPECT_EQ(SDF_OpenSession(device_, &session_), 0u);
    }
    ~Device() {
        if (session_ != nullptr) SDF_CloseSession(session_);
        if (device_ != nullptr) SDF_CloseDevice(device_);
    }

    cardsim::Sim& sim() { return sim_; }
    SGD_HANDLE session() const { return session_; }
    // The returned pointer does not own the session, so it must not be used once the session has
    // been closed.
    SessionContext* context() const { return FindSession(session_).get(); }
    // Reads the session's internal hash pointer, because the exported functions reveal a running
    // hash only by the way the next call answers.
    bool Running() const { return context()->hash != nullptr; }
    std::string Log() const { return env_.Log(); }

    // The exported functions take non-const pointers, hence the casts here and below. A null key
    // asks for the plain digest, while a key with SGD_SM3 puts Z in front of the message.
    uint32_t Init(uint32_t alg, ECCrefPublicKey* key = nullptr, const uint8_t* id = nullptr,
                  uint32_t idLength = 0) {
        return SDF_HashInit(session_, alg, key, const_cast<uint8_t*>(id), idLength);
    }
    uint32_t Update(const uint8_t* data, size_t length) {
        return SDF_HashUpdate(session_, const_cast<uint8_t*>(data), static_cast<unsigned>(length));
    }
    uint32_t Update(const Bytes& b) { return Update(b.data(), b.size()); }
    // 64 bytes hold the longest digest in use, SHA-512. A failure returns an empty vector, which
    // equals no real digest, so callers that compare digests notice it even without asking for rc.
    Bytes Final(uint32_t* rc = nullptr) {
        uint8_t out[64];
        unsigned length = 0;
        const uint32_t r = SDF_HashFinal(session_, out, &length);
        if (rc != nullptr) *rc = r;
        if (r != 0) return {};
        return Bytes(out, out + length);
    }
    // The digest of data fed in the given pieces, or empty on a failure.
    Bytes Digest(uint32_t alg, const Bytes& data, const std::vector<size_t>& pieces,
                 ECCrefPublicKey* key = nullptr, const uint8_t* id = nullptr,
                 uint32_t idLength = 0) {
        // A failed start or piece returns at once without calling Final, so whatever state the
        // failure left in the session stays visible to the caller.
        if (Init(alg, key, id, idLength) != 0) return {};
        size_t at = 0;
        for (size_t n : pieces) {
            // An empty piece is passed as a null pointer with length 0, so the splits also check
            // that such an update is accepted and changes nothing. The pieces must not add up to
            // more than the data. For "abc" in {1, 2} the calls get offset 0 with length 1, then
            // offset 1 with length 2.
            if (Update(n == 0 ? nullptr : data.data() + at, n) != 0) return {};
            at += n;
        }
        return Final();
    }
    Bytes Hmac(uint32_t alg, const Bytes& key, const Bytes& data, uint32_t* rc = nullptr) {
        uint8_t out[64];
        unsigned length = 0;
        const uint32_t r = SDF_CalculateHMAC(
            session_, alg, const_cast<uint8_t*>(key.data()), static_cast<unsigned>(key.size()),
            const_cast<uint8_t*>(data.data()), static_cast<unsigned>(data.size()), out, &length);
        if (rc != nullptr) *rc = r;
        return r == 0 ? Bytes(out, out + length) : Bytes{};
    }

    // Requests of one command code that a module received.
    std::vector<Bytes> Sent(int module, uint32_t command) {
        std::vector<Bytes> out;
        // The size check comes first because the command word ends at byte 12, so a shorter frame
        // cannot be read for it. Matches keep the order of the transcript.
        for (const cardsim::Frame& f : sim_.transcript(module))
            if (f.bytes.size() >= 12 && LoadLe32(f.bytes.data() + 8) == command)
                out.push_back(f.bytes);
        return out;
    }
    // Sums over every module, since a request may go to whichever one is free. Zero means that SM3
    // ran in software.
    size_t CardSm3Requests() {
        size_t n = 0;
        for (int m = 0; m < sim_.moduleCount(); ++m)
            for (uint32_t c : {kCmdInit, kCmdUpdate, kCmdFinal}) n += Sent(m, c).size();
        return n;
    }

private:
    cardsim::Sim sim_;
    SdfEnvironment env_;
    SGD_HANDLE device_ = nullptr;
    SGD_HANDLE session_ = nullptr;
};

// The lengths sit on both sides of the padding limits. With 64-byte blocks, 55 data bytes, one
// 0x80 byte and an 8-byte length fill a block exactly, and 56 need a second one. With 128-byte
// blocks the length takes 16 bytes, so 111 fits and 112 does not. 3000 is long enough to need
// several card frames.
const size_t kLengths[] = {0, 55, 56, 63, 64, 65, 111, 112, 127, 128, 3000};

TEST(HashApi, DigestsInRandomPiecesMatchOpenSslOnBothPaths) {
    Device soft(kSoftProfile);
    Device card(kCardProfile);
    uint32_t seed = 1;
    for (const HashCase& c : kHashCases) {
        for (size_t length : kLengths) {
            SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(length));
            const Bytes data = Pattern(length, static_cast<uint8_t>(length));
            const Bytes expected = OpenSslDigest(c.name, data);
            // Each combination gets its own split, yet the same one on every run, so a failure can
            // be repeated. Pieces may reach 1500 bytes, more than the 1024 that one card frame
            // carries, so a single update can need two frames.
            const auto pieces = RandomPieces(length, 1500, seed++);
            EXPECT_EQ(soft.Digest(c.algId, data, pieces), expected);
            if (c.algId == SGD_SM3) {
                EXPECT_EQ(card.Digest(c.algId, data, pieces), expected);
            }
        }
        // The published digest is a second reference that does not depend on OpenSSL or on the
        // digest names passed to it.
        EXPECT_EQ(soft.Digest(c.algId, Text("abc"), {1, 2}), FromHex(c.abc)) << c.name;
    }
    // Matching digests alone do not show which path produced them. These two counts prove that the
    // first device kept SM3 off the card and that the second one used it.
    EXPECT_EQ(soft.CardSm3Requests(), 0u);
    EXPECT_GT(card.CardSm3Requests(), 0u);
}

TEST(HashApi, CardStateMovesBetweenModules) {
    Device card(kCardProfile);
    const Bytes data = Pattern(3000);
    ASSERT_EQ(card.Init(SGD_SM3), 0u);
    // While module 0 is held elsewhere, the pieces go to module 1.
    uint32_t held = 9;
    // held starts at 9, which is no module index here, so the check for 0 below shows that the
    // call really wrote it. The hold is taken after Init, which has already run on module 0.
    ASSERT_EQ(GetServiceObject(card.context(), &held, 1000, SEL_FIRST), 0u);
    ASSERT_EQ(held, 0u);
    EXPECT_EQ(card.Update(data), 0u);
    // Releasing module 0 before Final lets the finish go there, although that module saw none of
    // the data. The digest can be right only if the state returned by module 1 was kept by the
    // caller's side and sent along.
    ASSERT_EQ(ReleaseServiceObject(card.context(), 0, SEL_FIRST), 0u);
    EXPECT_EQ(card.Final(), OpenSslDigest("SM3", data));
    EXPECT_EQ(card.Sent(0, kCmdInit).size(), 1u);
    EXPECT_EQ(card.Sent(0, kCmdUpdate).size(), 0u);
    // 3000 bytes travel as 1024 + 1024 + 952, hence three requests.
    EXPECT_EQ(card.Sent(1, kCmdUpdate).size(), 3u);
    EXPECT_EQ(card.Sent(0, kCmdFinal).size(), 1u);
}

// Z = SM3(ENTL || id || a || b || Gx || Gy || x || y), laid out here by hand.
Bytes ZOf(const ECCrefPublicKey& key, const Bytes& id) {
    // The length prefix counts bits, not bytes, in two big-endian bytes. The 16-byte default
    // identifier gives 128, so 00 80. 8191 bytes give 65528, which still fits, while 8192 give
    // 65536, which does not.
    const uint32_t bits = static_cast<uint32_t>(id.size() * 8);
    Bytes m = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    m.insert(m.end(), id.begin(), id.end());
    for (const char* hex : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                            "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                            "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                            "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
        const Bytes b = FromHex(hex);
        m.insert(m.end(), b.begin(), b.end());
    }
    m.insert(m.end(), key.x, key.x + 32);
    m.insert(m.end(), key.y, key.y + 32);
    return OpenSslDigest("SM3", m);
}

TEST(HashApi, Sm3WithThePublicKeyAbsorbsZOnBothPaths) {
    ECCrefPublicKey key{};
    key.bits = 256;
    // The two coordinates hold different byte runs, so swapping x and y or leaving one out would
    // change Z.
    for (int i = 0; i < 32; ++i) {
        key.x[i] = static_cast<uint8_t>(0x10 + i);
        key.y[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const Bytes message = Pattern(1500);
    const Bytes defaultId = Text("1234567812345678");
    const Bytes alice = Text("ALICE123@YAHOO.COM");
    const Bytes longId = Pattern(8191, 7);
    const Bytes tooLong = Pattern(8192, 7);
    // The first two rows reach the default identifier in different ways: a null pointer whose
    // length is ignored, and a valid pointer with length 0.
    const struct {
        const char* what;
        const uint8_t* id;
        uint32_t idLength;
        const Bytes* zId;  // the identifier in Z; null: refused
    } cases[] = {
        {"null identifier of any length", nullptr, 5, &defaultId},
        {"empty identifier", alice.data(), 0, &defaultId},
        {"an identifier", alice.data(), static_cast<uint32_t>(alice.size()), &alice},
        {"8191 bytes", longId.data(), 8191, &longId},
        {"8192 bytes", tooLong.data(), 8192, nullptr},
    };
    for (const std::string& profile : {kSoftProfile, kCardProfile}) {
        Device d(profile);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (profile == kCardProfile ? " on the card" : ""));
            // Without this, the check for zero requests in the refused case would count the frames
            // of the cases before it.
            d.sim().clearTranscript();
            if (c.zId == nullptr) {
                // The refusal has to come before anything is sent and must leave no hash behind,
                // on the card device as well as in software.
                EXPECT_EQ(d.Init(SGD_SM3, &key, c.id, c.idLength), static_cast<uint32_t>(SDR_UNKNOWERR));
                EXPECT_FALSE(d.Running());
                EXPECT_EQ(d.CardSm3Requests(), 0u);
                continue;
            }
            // The reference is an ordinary SM3 over the 32 bytes of Z followed by the 1500-byte
            // message.
            Bytes zm = ZOf(key, *c.zId);
            zm.insert(zm.end(), message.begin(), message.end());
            EXPECT_EQ(d.Digest(SGD_SM3, message, {700, 0, 800}, &key, c.id, c.idLength),
                      OpenSslDigest("SM3", zm));
        }
    }
}

// The frame must be at least 4 * (index + 1) bytes long, so callers check its size first.
uint32_t WordAt(const Bytes& frame, size_t index) { return LoadLe32(frame.data() + 4 * index); }

TEST(HashApi, CardFramesOfStartPiecesAndFinish) {
    Device card(kCardProfile);
    ASSERT_EQ(card.Init(SGD_SM3), 0u);
    const auto init = card.Sent(0, kCmdInit);
    ASSERT_EQ(init.size(), 1u);
    // The words are 3, 30 and 0x534. The first is the frame's own size in words, 12 bytes / 4.
    EXPECT_EQ(init[0], FromHex("03000000" "1e000000" "34050000"));

    const Bytes data = Pattern(2500);
    // An update frame is 120 bytes ahead of the data plus the piece, rounded up to a whole word.
    // 2500 splits into 1024, 1024 and 452, giving 1144, 1144 and 572 bytes. 5 bytes need 125,
    // rounded to 128. An empty update sends nothing.
    const struct {
        size_t length;
        std::vector<uint32_t> frameSizes;
    } updates[] = {{2500, {1144, 1144, 572}}, {5, {128}}, {0, {}}};
    for (const auto& u : updates) {
        SCOPED_TRACE(u.length);
        // Only the transcript is cleared. The hash started above keeps running, so the three
        // updates and the finish belong to one hash.
        card.sim().clearTranscript();
        ASSERT_EQ(card.Update(data.data(), u.length), 0u);
        const auto sent = card.Sent(0, kCmdUpdate);
        ASSERT_EQ(sent.size(), u.frameSizes.size());
        size_t at = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const Bytes& f = sent[i];
            ASSERT_EQ(f.size(), u.frameSizes[i]);
            const uint32_t piece = std::min<uint32_t>(1024, static_cast<uint32_t>(u.length - at));
            EXPECT_EQ(WordAt(f, 0), f.size() / 4);
            EXPECT_EQ(WordAt(f, 1), 30u);
            EXPECT_EQ(WordAt(f, 2), kCmdUpdate);
            EXPECT_EQ(WordAt(f, 3), piece);
            EXPECT_EQ(Bytes(f.begin() + 120, f.begin() + 120 + piece),
                      Bytes(data.begin() + static_cast<long>(at),
                            data.begin() + static_cast<long>(at + piece)));
            // The fill up to the word boundary must be zero. For the 5-byte piece these are the
            // last 3 of 128 bytes.
            EXPECT_EQ(Bytes(f.begin() + 120 + piece, f.end()), Bytes(f.size() - 120 - piece, 0));
            at += piece;
        }
        EXPECT_EQ(card.Sent(1, kCmdUpdate).size(), 0u);
    }
    card.sim().clearTranscript();
    EXPECT_EQ(card.Final().size(), 32u);
    const auto final = card.Sent(0, kCmdFinal);
    ASSERT_EQ(final.size(), 1u);
    // The finish frame has the 120 bytes of an update without data: its size word is 30, its data
    // length word is 0, and word 1 is 12 where the other frames have 30.
    ASSERT_EQ(final[0].size(), 120u);
    EXPECT_EQ(Bytes(final[0].begin(), final[0].begin() + 16),
              FromHex("1e000000" "0c000000" "36050000" "00000000"));
}

TEST(HashApi, HmacMatchesOpenSslForEveryAlgorithmAndKeyLength) {
    Device soft(kSoftProfile);
    Device card(kCardProfile);
    const Bytes data = Pattern(300, 9);
    for (const HashCase& c : kHashCases) {
        const uint32_t b = c.blockLength;
        // HMAC pads a key of up to one block with zeros and hashes a longer one first, so the
        // lengths lie around that switch: 63, 64 and 65 for a 64-byte block. 200 is above both
        // block sizes, and 0 is the empty key.
        for (uint32_t keyLength : {0u, b - 1, b, b + 1, 200u}) {
            SCOPED_TRACE(std::string(c.name) + " key " + std::to_string(keyLength));
            const Bytes key = Pattern(keyLength, 0x5A);
            const Bytes expected = OpenSslHmac(c.name, key, data);
            ASSERT_EQ(expected.size(), c.digestLength);
            EXPECT_EQ(soft.Hmac(c.algId, key, data), expected);
            if (c.algId == SGD_SM3) {
                EXPECT_EQ(card.Hmac(c.algId, key, data), expected);
            }
        }
    }
    // An HMAC ends the hash running in the session.
    ASSERT_EQ(soft.Init(SGD_SHA1), 0u);
    EXPECT_EQ(soft.Hmac(SGD_SHA1, Text("k"), Text("m")).size(), 20u);
    EXPECT_FALSE(soft.Running());
    // The update must not carry on the SHA-1 hash that was started before the HMAC.
    EXPECT_EQ(soft.Update(Text("m")), static_cast<uint32_t>(SDR_STEPERR));
}

TEST(HashApi, FirmwareAndTypeChooseCardOrSoftware) {
    // The type comes from the class and the name together: class 91 alone leads to 91, 90, 160 and
    // 163. The firmware decides for types 121 and 91, whereas 120, 123, 160 and 163 use the card
    // even with an old or empty text. "FW42.6.10" passes because it is compared as text, and
    // "FW42" fails because it is a shorter prefix of the limit.
    const struct {
        uint32_t interfaceClass;
        const char* name;
        const char* firmware;
        uint32_t type;
        bool card;
    } cases[] = {
        {121, "KV22-XP-01", "FW42.6.1", 121, true},
        {121, "KV22-XP-01", "FW42.6.10", 121, true},
        {121, "KV22-XP-01", "FW42.5.9", 121, false},
        {121, "KV22-XP-01", "FW42.10.1", 121, false},  // byte-wise: '1' < '6'
        {121, "KV22-XP-01", "FW41", 121, false},
        {121, "KV22-XP-01", "FW42", 121, false},
        {91, "KV19-XP-01", "FW42.6.1", 91, true},
        {91, "KV19-XP-01", "FW43.6.1", 91, false},  // above, but no "FW42"
        {91, "KV19-XPD-01", "FW41", 90, false},
        {121, "KV22-XPD-01", "FW41", 120, true},
        {121, "KV22-XD-01", "", 123, true},
        {91, "KV26-XPD-01", "FW41", 160, true},
        {91, "KV26-XD-01", "FW41", 163, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.firmware);
        Device d("[module]\nclass = " + std::to_string(c.interfaceClass) + "\nname = " + c.name +
                 "\nfirmware = \"" + c.firmware + "\"\n");
        const DeviceContext& device = *d.context()->device;
        // Checked apart from the card choice, so that a wrongly derived type can be told from a
        // wrong rule for that type.
        EXPECT_EQ(device.deviceType, c.type);
        EXPECT_EQ(CardRunsSm3(device), c.card);
        d.sim().clearTranscript();
        EXPECT_EQ(d.Digest(SGD_SM3, Text("abc"), {3}), FromHex(Sm3Case().abc));
        // Three requests are one start, one update for the 3 bytes and one finish.
        EXPECT_EQ(d.CardSm3Requests(), c.card ? 3u : 0u);
    }
}

TEST(HashApi, CardFailuresEndTheHash) {
    const Bytes data = Pattern(2500);
    // The 2500 bytes make three update requests, so skipping 1 hits the second piece and skipping
    // 2 the third. The truncated sizes are one below 120 and 48 bytes, which are the 30 and 12
    // words found in word 1 of the start or update and the finish frames.
    const struct {
        const char* what;
        uint32_t command;
        uint32_t skip;      // matching requests that pass first
        const char* fault;  // as the stand-in's control line takes it
        int failingStep;    // 0 init, 1 update, 2 final
        uint32_t rc;
    } cases[] = {
        {"second piece of an update refused", kCmdUpdate, 1, "status 119", 1, SDR_CARDBASE + 119},
        {"start refused", kCmdInit, 0, "status 119", 0, SDR_CARDBASE + 119},
        {"finish refused", kCmdFinal, 0, "status 119", 2, SDR_CARDBASE + 119},
        {"start reply one byte short of the state", kCmdInit, 0, "truncate 119", 0, SDR_COMMFAIL},
        {"third piece's reply one byte short of the state", kCmdUpdate, 2, "truncate 119", 1,
         SDR_COMMFAIL},
        {"finish reply one byte short of the digest", kCmdFinal, 0, "truncate 47", 2,
         SDR_COMMFAIL},
    };
    // One device serves all the cases, so each Init also proves that the failure before it did not
    // spoil the session.
    Device card(kCardProfile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        card.sim().clearFaults();
        // The command is written in decimal: the first row sends "fault 0 1333 1 after 1 status
        // 119". Anything but "ok" stops the test, since the case would otherwise run without its
        // fault.
        ASSERT_EQ(card.sim().request("fault 0 " + std::to_string(c.command) + " 1 after " +
                                     std::to_string(c.skip) + " " + c.fault),
                  "ok");
    uint32_t rc = card.Init(SGD_SM3);
        if (c.failingStep > 0) {
            ASSERT_EQ(rc, 0u);
            rc = card.Update(data);
        }
        // Steps before the failing one must succeed, otherwise an early error could pass for the
        // expected one.
        if (c.failingStep > 1) {
            ASSERT_EQ(rc, 0u);
            card.Final(&rc);
        }
        // A refusal comes back as the card's status added to SDR_CARDBASE, and a short reply as
        // SDR_COMMFAIL. The fault is set on module 0 alone, so this also shows that the request is
        // not quietly repeated on module 1.
        EXPECT_EQ(rc, c.rc);
        EXPECT_FALSE(card.Running());
        EXPECT_EQ(card.Update(data), static_cast<uint32_t>(SDR_STEPERR));
        card.Final(&rc);
        EXPECT_EQ(rc, static_cast<uint32_t>(SDR_STEPERR));
    }
    // The session hashes again afterwards, and is closed with a hash running
    // (SDF_CloseSession frees it; LeakSanitizer watches the asan build).
    card.sim().clearFaults();
    EXPECT_EQ(card.Digest(SGD_SM3, data, {2500}), OpenSslDigest("SM3", data));
    ASSERT_EQ(card.Init(SGD_SM3), 0u);
    ASSERT_EQ(card.Update(data), 0u);
}

}  // namespace
}  // namespace ztkdm
