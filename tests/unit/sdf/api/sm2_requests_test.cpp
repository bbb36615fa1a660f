// The requests the SM2 functions send: card key numbers, byte-exact frames
// written out from the request table, module selectors by work mode, the
// ability gate and the argument checks, each seen in the stand-in's
// transcript.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "backends/ecc_commands.h"
#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

using namespace sm2;

// Calls the SM2 functions on a simulated card and checks the frames that go out along with the
// results. Several tests keep a table of named lambdas and run it in one loop. card.Sent() hands
// over the frames recorded since it was last called, so a preparatory request has to be drained
// before the one under test. Expected frames are put together from W32, which writes each word
// lowest byte first, and Groups; word 2 is the command and word 3 the key number. The last tests
// inject faulty replies or give reply bytes straight to EccVerdictValid.
Bytes W32(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// The test's own group reversal (each 4 bytes reversed), for the frames.
Bytes Groups(Bytes b) {
    // A tail of fewer than 4 bytes stays as it is: of 6 bytes only the first four are reversed.
    // The inputs used here have 32 and 64 bytes, so they leave no tail.
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// Six card keys give the indexes 1 to 3 a full set: 1, 3 and 5 are their signing pairs, 2, 4 and 6
// their encryption pairs.
const std::string kKeys = "sm2_keys = 1 2 3 4 5 6\n";

// The key number (word 3) of the one frame each call sends.
TEST(Sm2Requests, KeyNumbersFollowIndexAndAlgorithm) {
    SdfCard card(ProfileOfType(121, kKeys));
    const SGD_HANDLE s = card.session();
    Bytes e = Pattern(32, 1);
    Bytes data = Pattern(8, 2);
    ECCrefPublicKey pub;
    ECCCipher c;
    ECCSignature sig;
    unsigned length = 0;
    // keyNumber is what word 3 of the frame must hold. It is 2 * index - 1 for the signing pair
    // and 2 * index for the encryption pair, so index 3 gives 5 and 6. The plain sign and verify
    // calls use the signing pair, the General forms send the caller's number unchanged, and
    // generation sends 0.
    struct Case {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t command, keyNumber;
    } cases[] = {
        {"export sign 3", [&] { return SDF_ExportSignPublicKey_ECC(s, 3, &pub); }, 0x517, 5},
        {"export enc 3", [&] { return SDF_ExportEncPublicKey_ECC(s, 3, &pub); }, 0x517, 6},
        {"encrypt 2 sign", [&] { return SDF_InternalEncrypt_ECC(s, 2, SGD_SM2_SIGN, data.data(), 8, &c); }, 0x525, 3},
        {"encrypt 2 enc", [&] { return SDF_InternalEncrypt_ECC(s, 2, SGD_SM2_ENC, data.data(), 8, &c); }, 0x525, 4},
        {"encrypt general 5", [&] { return SDF_InternalEncrypt_ECC_General(s, 5, data.data(), 8, &c); }, 0x525, 5},
        {"decrypt 2 enc", [&] {
             // Makes a ciphertext under key 4, the key that index 2 with SGD_SM2_ENC has to reach
             // in the decryption. The 8 bytes of plaintext come back into data, where they fit.
             SDF_InternalEncrypt_ECC_General(s, 4, data.data(), 8, &c);
             // Takes the encryption frame out of the record, since the loop expects exactly one
             // frame per case.
             card.Sent();
             return SDF_InternalDecrypt_ECC(s, 2, SGD_SM2_ENC, &c, data.data(), &length);
         }, 0x526, 4},
        {"decrypt general 5", [&] {
             // Key 5 is a signing pair by the index rule, yet the General forms encrypt and
             // decrypt with it: they take the number without regard to the pair's role.
             SDF_InternalEncrypt_ECC_General(s, 5, data.data(), 8, &c);
             card.Sent();
             return SDF_InternalDecrypt_ECC_General(s, 5, &c, data.data(), &length);
         }, 0x526, 5},
        {"sign 3", [&] { return SDF_InternalSign_ECC(s, 3, e.data(), 32, &sig); }, 0x521, 5},
        {"sign ex 3 enc", [&] { return SDF_InternalSign_ECC_Ex(s, 3, SGD_SM2_ENC, e.data(), 32, &sig); }, 0x521, 6},
        {"sign general 4", [&] { return SDF_InternalSign_ECC_General(s, 4, e.data(), 32, &sig); }, 0x521, 4},
        {"verify 3", [&] { return SDF_InternalVerify_ECC(s, 3, e.data(), 32, &sig); }, 0x522, 5},
        {"verify ex 2 sign", [&] { return SDF_InternalVerify_ECC_Ex(s, 2, SGD_SM2_SIGN, e.data(), 32, &sig); }, 0x522, 3},
        {"verify general 6", [&] { return SDF_InternalVerify_ECC_General(s, 6, e.data(), 32, &sig); }, 0x522, 6},
        {"generate", [&] {
             ECCrefPrivateKey k;
             return SDF_GenerateKeyPair_ECC(s, 0, 256, &pub, &k);
         }, 0x512, 0},
    };
    // The rows share sig and run in table order. The verify rows get the signature the last sign
    // row made with key 4, while they ask for keys 5, 3 and 6, so moving them ahead of the sign
    // rows would leave sig unset.
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const uint32_t rc = t.call();
        // Verification of an unrelated signature fails; the request went all the same.
        EXPECT_TRUE(rc == 0 || (t.command == 0x522 && rc == SDR_VERIFYERR)) << std::hex << rc;
        const std::vector<Bytes> sent = card.Sent();
        // Has to be an ASSERT, because the next two lines read sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(CommandOf(sent[0]), t.command);
        EXPECT_EQ(ParameterOf(sent[0]), t.keyNumber);
    }
    // The signing pair of index 3 is what SDF_ExportSignPublicKey_ECC gave.
    ASSERT_EQ(SDF_ExportSignPublicKey_ECC(s, 3, &pub), 0u);
    // Module 0, key 5: the signing pair of index 3, as 2 * 3 - 1. Reading it from the simulator
    // checks the exported point against the stored key rather than against another reply.
    const auto pair = card.sim().eccKey(0, 5);
    ASSERT_TRUE(pair);
    EXPECT_EQ(Bytes(pub.x, pub.x + 32), Bytes(pair->x.begin(), pair->x.end()));
    EXPECT_EQ(Bytes(pub.y, pub.y + 32), Bytes(pair->y.begin(), pair->y.end()));
    EXPECT_EQ(pub.bits, 256u);
}

TEST(Sm2Requests, OtherAlgorithmIdentifiersAreRefusedBeforeAnyRequest) {
    SdfCard card(ProfileOfType(121, kKeys));
    const SGD_HANDLE s = card.session();
    Bytes e = Pattern(32, 1);
    ECCCipher c = {};
    ECCSignature sig = {};
    unsigned length = 0;
    // 0 is refused here, although the external forms accept it: the Internal forms need the
    // identifier to choose between the two pairs of an index.
    for (uint32_t alg : {0u, 0x20200u, 0x20101u, 0x10100u, 0x20500u}) {
        SCOPED_TRACE(alg);
        // Index, lengths and records are within their limits in all four calls, so the identifier
        // is the one thing left to refuse.
        EXPECT_EQ(SDF_InternalEncrypt_ECC(s, 2, alg, e.data(), 5, &c), SDR_ALGNOTSUPPORT);
        EXPECT_EQ(SDF_InternalDecrypt_ECC(s, 2, alg, &c, e.data(), &length), SDR_ALGNOTSUPPORT);
        EXPECT_EQ(SDF_InternalSign_ECC_Ex(s, 2, alg, e.data(), 32, &sig), SDR_ALGNOTSUPPORT);
        EXPECT_EQ(SDF_InternalVerify_ECC_Ex(s, 2, alg, e.data(), 32, &sig), SDR_ALGNOTSUPPORT);
        // Checked inside the loop so that a frame that did go out is reported together with the
        // identifier that caused it.
        EXPECT_TRUE(card.Sent().empty());
    }
    EXPECT_NE(card.Log().find("SDF_InternalEncrypt_ECC->algorithm not support"), std::string::npos);
}

// The frames of a 5-byte encryption and of an internal verify, byte for
// byte from the request table.
TEST(Sm2Requests, FramesAreByteExact) {
    SdfCard card(ProfileOfType(121, kKeys));
    const SGD_HANDLE s = card.session();
    uint8_t plain[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    ECCCipher c;
    ASSERT_EQ(SDF_InternalEncrypt_ECC_General(s, 4, plain, 5, &c), 0u);
    // 39 words, capacity 62, 0x525, key 4, L = 5, then the plaintext
    // zero-filled to 8 and to 136 bytes, each group reversed.
    Bytes encrypt = W32({39, 62, 0x525, 4, 5});
    // The fifth byte is alone in its group: 55 00 00 00 before the reversal, 00 00 00 55 after it.
    // A frame that left the last group unreversed would differ here.
    const Bytes field = {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x55};
    encrypt.insert(encrypt.end(), field.begin(), field.end());
    // 156 bytes are the 39 words announced in word 0: five header words (20 bytes) and the
    // 136-byte field, which is sent in full even for 5 bytes of plaintext.
    encrypt.resize(156, 0);
    std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], encrypt);
    EXPECT_EQ(c.clength, 5u);
    EXPECT_EQ(Bytes(c.C + 5, c.C + 136), Bytes(131, 0));

    Bytes e(32), rs(64);
    // e runs from 0x00 to 0x1F and rs from 0x80 to 0xBF, so no value occurs twice and a byte in
    // the wrong place shows up in the comparison.
    for (size_t i = 0; i < 32; ++i) e[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < 64; ++i) rs[i] = static_cast<uint8_t>(0x80 + i);
    ECCSignature sig;
    // Fills r and s in one copy, which relies on them lying next to each other at the start of the
    // record.
    std::memcpy(&sig, rs.data(), 64);
    EXPECT_EQ(SDF_InternalVerify_ECC(s, 2, e.data(), 32, &sig), SDR_VERIFYERR);
    // 28 words, capacity 3, 0x522, key 3, e, r, s: 00 01 02 03 goes as 03 02 01 00.
    const Bytes verify = Cat({W32({28, 3, 0x522, 3}), Groups(e), Groups(rs)});
    // Tests the expected frame itself: the digest starts at byte 16, after four header words, and
    // its first group must be reversed. Without this, a Groups that did nothing would go unnoticed
    // until the comparison below.
    EXPECT_EQ(Bytes(verify.begin() + 16, verify.begin() + 20), (Bytes{3, 2, 1, 0}));
    sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], verify);
}

// Work mode 0 keeps card-key requests on the first module even while it is
// busy; work mode 1 lets them go to any free module. Keys in the request
// and generation go to any free module in either mode.
TEST(Sm2Requests, SelectorsFollowTheWorkMode) {
    // One [module] section; it is used twice below, which gives the card two modules with the same
    // class and keys, so either could serve the request.
    const std::string module = "[module]\nclass=121\n" + kKeys;
    // Status 0 is the run in which card-key requests stay on the first module, 4 the run in which
    // they may move.
    for (uint32_t status : {0u, 4u}) {
        SCOPED_TRACE(status);
        const std::string mode = "status = " + std::to_string(status) + "\n";
        SdfCard card(module + mode + module + mode);
        const SGD_HANDLE s = card.session();
        const Pair p = NewPair();
        const ECCrefPrivateKey priv = PrivateRecord(p);
        Bytes e = Pattern(32, 3);
        // cardKey is true when the request names a key stored on the card. Only such a request is
        // bound to the first module, and only in the run with status 0.
        struct Case {
            const char* name;
            std::function<uint32_t()> call;
            bool cardKey;
        } cases[] = {
            {"internal sign", [&] { ECCSignature g; return SDF_InternalSign_ECC(s, 1, e.data(), 32, &g); }, true},
            {"external sign", [&] {
                 ECCSignature g;
                 return SDF_ExternalSign_ECC(s, 0, const_cast<ECCrefPrivateKey*>(&priv), e.data(), 32, &g);
             }, false},
            {"generate", [&] { ECCrefPublicKey a; ECCrefPrivateKey b; return SDF_GenerateKeyPair_ECC(s, 0, 0, &a, &b); }, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The counts below are absolute, so each case has to start from empty transcripts.
            card.sim().clearTranscript();
            // Module 0 is busy with a slow export when the call comes.
            card.sim().injectDelay(0, 0x517, 1500);
            // The export runs in its own thread because the call blocks until the delayed reply
            // arrives, and the call under test has to be made during that time.
            std::thread busy([&] {
                ECCrefPublicKey k;
                EXPECT_EQ(SDF_ExportSignPublicKey_ECC(s, 1, &k), 0u);
            });
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Waits until the export shows up on module 0. Without this the call under test could
            // get there first and find the module free, which would prove nothing. The 10-second
            // limit keeps a lost export from hanging the test.
            while (card.sim().transcript(0).empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(c.call(), 0u);
            // Must come before the counts are read and the delay is cleared; a std::thread
            // destroyed while still joinable would also end the program.
            busy.join();
            const bool toFirst = c.cardKey && status == 0;
            // The export accounts for one frame on module 0. A request bound to it waits and makes
            // that 2 and 0; a free one goes to the idle module and gives 1 and 1.
            EXPECT_EQ(card.sim().transcript(0).size(), toFirst ? 2u : 1u);
            EXPECT_EQ(card.sim().transcript(1).size(), toFirst ? 0u : 1u);
            card.sim().clearFaults();
        }
    }
}

// Every function on a device without SM2 in its abilities: SDR_NOTSUPPORT
// before anything else (lengths and identifiers are not looked at).
TEST(Sm2Requests, AbilityGateComesFirstInEveryFunction) {
    SdfCard card(ProfileOfType(121, "asym_ability = 0x10000 0\n"));
    const SGD_HANDLE s = card.session();
    // Longer than the 137 bytes that one row claims, so the wrong length still lies within the
    // buffer.
    Bytes e = Pattern(200, 1);
    ECCrefPublicKey pub = {};
    ECCrefPrivateKey priv = {};
    ECCCipher c = {};
    c.clength = 500;
    ECCSignature sig = {};
    unsigned length = 0;
    // Several rows carry a second fault: a length of 137, the identifier 7, a clength of 500, a
    // 31-byte digest. On a device with SM2 the first two give SDR_FILESIZEERR and
    // SDR_ALGNOTSUPPORT, so getting SDR_NOTSUPPORT shows that the ability was looked at earlier.
    const std::pair<const char*, std::function<uint32_t()>> calls[] = {
        {"SDF_ExportSignPublicKey_ECC", [&] { return SDF_ExportSignPublicKey_ECC(s, 1, &pub); }},
        {"SDF_ExportEncPublicKey_ECC", [&] { return SDF_ExportEncPublicKey_ECC(s, 1, &pub); }},
        {"SDF_GenerateKeyPair_ECC", [&] { return SDF_GenerateKeyPair_ECC(s, 0, 256, &pub, &priv); }},
        {"SDF_ExternalEncrypt_ECC", [&] { return SDF_ExternalEncrypt_ECC(s, 0, &pub, e.data(), 137, &c); }},
        {"SDF_InternalEncrypt_ECC", [&] { return SDF_InternalEncrypt_ECC(s, 1, 7, e.data(), 5, &c); }},
        {"SDF_InternalEncrypt_ECC_General", [&] { return SDF_InternalEncrypt_ECC_General(s, 1, e.data(), 5, &c); }},
        {"SDF_ExternalDecrypt_ECC", [&] { return SDF_ExternalDecrypt_ECC(s, 0, &priv, &c, e.data(), &length); }},
        {"SDF_InternalDecrypt_ECC", [&] { return SDF_InternalDecrypt_ECC(s, 1, 7, &c, e.data(), &length); }},
        {"SDF_InternalDecrypt_ECC_General", [&] { return SDF_InternalDecrypt_ECC_General(s, 1, &c, e.data(), &length); }},
        {"SDF_ExternalSign_ECC", [&] { return SDF_ExternalSign_ECC(s, 0, &priv, e.data(), 31, &sig); }},
        {"SDF_InternalSign_ECC", [&] { return SDF_InternalSign_ECC(s, 1, e.data(), 32, &sig); }},
        {"SDF_InternalSign_ECC_Ex", [&] { return SDF_InternalSign_ECC_Ex(s, 1, 7, e.data(), 32, &sig); }},
        {"SDF_InternalSign_ECC_General", [&] { return SDF_InternalSign_ECC_General(s, 1, e.data(), 32, &sig); }},
        {"SDF_ExternalVerify_ECC", [&] { return SDF_ExternalVerify_ECC(s, 0, &pub, e.data(), 32, &sig); }},
        {"SDF_InternalVerify_ECC", [&] { return SDF_InternalVerify_ECC(s, 1, e.data(), 32, &sig); }},
        {"SDF_InternalVerify_ECC_Ex", [&] { return SDF_InternalVerify_ECC_Ex(s, 1, 7, e.data(), 32, &sig); }},
        {"SDF_InternalVerify_ECC_General", [&] { return SDF_InternalVerify_ECC_General(s, 1, e.data(), 32, &sig); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), SDR_NOTSUPPORT);
        // The names in the table double as the expected log text and must match the functions
        // exactly. The arrow keeps a line from SDF_InternalSign_ECC_Ex from passing for
        // SDF_InternalSign_ECC.
        EXPECT_NE(card.Log().find(std::string(name) + "->algorithm not support"), std::string::npos);
    }
    EXPECT_TRUE(card.Sent().empty());
}

// Null records and outputs, and a closed session: SDR_LIB_INVALIDARG, no frame.
TEST(Sm2Requests, NullRecordsAndBadSessionsAreRefused) {
    SdfCard card(ProfileOfType(121, kKeys));
    const SGD_HANDLE s = card.session();
    Bytes e = Pattern(32, 1);
    ECCrefPublicKey pub = {};
    ECCrefPrivateKey priv = {};
    ECCCipher c = {};
    ECCSignature sig = {};
    unsigned length = 0;
    // Each row passes one null and keeps the other lengths and identifiers within their limits. A
    // null plaintext and a null decryption buffer have no row, because they are handled
    // differently: the first gives SDR_FILESIZEERR, and the second is a valid query for the
    // length.
    const std::pair<const char*, std::function<uint32_t(SGD_HANDLE)>> calls[] = {
        {"export sign", [&](SGD_HANDLE h) { return SDF_ExportSignPublicKey_ECC(h, 1, nullptr); }},
        {"export enc", [&](SGD_HANDLE h) { return SDF_ExportEncPublicKey_ECC(h, 1, nullptr); }},
        {"generate pub", [&](SGD_HANDLE h) { return SDF_GenerateKeyPair_ECC(h, 0, 256, nullptr, &priv); }},
        {"generate priv", [&](SGD_HANDLE h) { return SDF_GenerateKeyPair_ECC(h, 0, 256, &pub, nullptr); }},
        {"ext encrypt key", [&](SGD_HANDLE h) { return SDF_ExternalEncrypt_ECC(h, 0, nullptr, e.data(), 5, &c); }},
        {"ext encrypt out", [&](SGD_HANDLE h) { return SDF_ExternalEncrypt_ECC(h, 0, &pub, e.data(), 5, nullptr); }},
        {"int encrypt out", [&](SGD_HANDLE h) { return SDF_InternalEncrypt_ECC(h, 1, SGD_SM2_ENC, e.data(), 5, nullptr); }},
        {"gen encrypt out", [&](SGD_HANDLE h) { return SDF_InternalEncrypt_ECC_General(h, 2, e.data(), 5, nullptr); }},
        {"ext decrypt key", [&](SGD_HANDLE h) { return SDF_ExternalDecrypt_ECC(h, 0, nullptr, &c, e.data(), &length); }},
        {"ext decrypt cipher", [&](SGD_HANDLE h) { return SDF_ExternalDecrypt_ECC(h, 0, &priv, nullptr, e.data(), &length); }},
        {"ext decrypt length", [&](SGD_HANDLE h) { return SDF_ExternalDecrypt_ECC(h, 0, &priv, &c, e.data(), nullptr); }},
        {"int decrypt cipher", [&](SGD_HANDLE h) { return SDF_InternalDecrypt_ECC(h, 1, SGD_SM2_ENC, nullptr, e.data(), &length); }},
        {"int decrypt length", [&](SGD_HANDLE h) { return SDF_InternalDecrypt_ECC(h, 1, SGD_SM2_ENC, &c, e.data(), nullptr); }},
        {"gen decrypt cipher", [&](SGD_HANDLE h) { return SDF_InternalDecrypt_ECC_General(h, 2, nullptr, e.data(), &length); }},
        {"gen decrypt length", [&](SGD_HANDLE h) { return SDF_InternalDecrypt_ECC_General(h, 2, &c, e.data(), nullptr); }},
        {"ext sign key", [&](SGD_HANDLE h) { return SDF_ExternalSign_ECC(h, 0, nullptr, e.data(), 32, &sig); }},
        {"ext sign out", [&](SGD_HANDLE h) { return SDF_ExternalSign_ECC(h, 0, &priv, e.data(), 32, nullptr); }},
        {"int sign out", [&](SGD_HANDLE h) { return SDF_InternalSign_ECC(h, 1, e.data(), 32, nullptr); }},
        {"ex sign out", [&](SGD_HANDLE h) { return SDF_InternalSign_ECC_Ex(h, 1, SGD_SM2_SIGN, e.data(), 32, nullptr); }},
        {"gen sign out", [&](SGD_HANDLE h) { return SDF_InternalSign_ECC_General(h, 1, e.data(), 32, nullptr); }},
        {"ext verify key", [&](SGD_HANDLE h) { return SDF_ExternalVerify_ECC(h, 0, nullptr, e.data(), 32, &sig); }},
        {"ext verify sig", [&](SGD_HANDLE h) { return SDF_ExternalVerify_ECC(h, 0, &pub, e.data(), 32, nullptr); }},
        {"int verify sig", [&](SGD_HANDLE h) { return SDF_InternalVerify_ECC(h, 1, e.data(), 32, nullptr); }},
        {"ex verify sig", [&](SGD_HANDLE h) { return SDF_InternalVerify_ECC_Ex(h, 1, SGD_SM2_SIGN, e.data(), 32, nullptr); }},
        {"gen verify sig", [&](SGD_HANDLE h) { return SDF_InternalVerify_ECC_General(h, 1, e.data(), 32, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // With a good session the null argument is the only reason to refuse; the next line
        // repeats the call with both faults at once.
        EXPECT_EQ(call(s), SDR_LIB_INVALIDARG);
        EXPECT_EQ(call(nullptr), SDR_LIB_INVALIDARG);
    }
    EXPECT_TRUE(card.Sent().empty());
    ECCSignature g;
    // The counterpart to the table: all arguments are in order except the session, so the null
    // handle alone must lead to the refusal.
    EXPECT_EQ(SDF_InternalSign_ECC(nullptr, 1, e.data(), 32, &g), SDR_LIB_INVALIDARG);
}

// Short and lying export replies under the sanitizers: nothing is read
// beyond the bytes that came, and the caller's record is left as it was.
TEST(Sm2Requests, ShortExportRepliesLeaveTheRecordUntouched) {
    SdfCard card(ProfileOfType(121, kKeys));
    cardsim::Sim& sim = card.sim();
    // A full export reply has 21 words, or 84 bytes, so 83 bytes and a length word of 20 are each
    // just one short. The last row has all 84 bytes, but its length word covers only the first two
    // words, so the filler must not be taken for a key.
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"one word", [&] { sim.injectTruncate(0, 0x517, 4); }},
        {"status only", [&] { sim.injectStatus(0, 0x517, 0); }},
        {"cut to 83 bytes", [&] { sim.injectTruncate(0, 0x517, 83); }},
        {"length word 20", [&] { sim.injectReplyLength(0, 0x517, 20); }},
        {"full size, length word 2", [&] {
             sim.injectStatus(0, 0x517, 0);
             sim.injectExtend(0, 0x517, 84, 1, 0x99);
         }},
    };
    for (const auto& [name, inject] : faults) {
        SCOPED_TRACE(name);
        ECCrefPublicKey pub;
        std::memset(&pub, 0x61, sizeof pub);
        inject();
        EXPECT_EQ(SDF_ExportEncPublicKey_ECC(card.session(), 1, &pub), SDR_COMMFAIL);
        // Compares the record as raw bytes, so that bits is covered too: 4 bytes for it and 32
        // each for x and y make 68.
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&pub), reinterpret_cast<uint8_t*>(&pub + 1)),
                  Bytes(68, 0x61));
        // Removes what this row injected, so that the next row and the long reply after the loop
        // meet only their own faults.
        sim.clearFaults();
    }
    // A reply longer than its length word and capacity is read only as far as the record.
    sim.injectReplyLength(0, 0x517, 300);
    // 1200 bytes are the 300 words claimed, so length word and reply agree with each other, and
    // only the size of the record limits how much is taken.
    sim.injectExtend(0, 0x517, 1200, 1, 0x99);
    ECCrefPublicKey pub;
    EXPECT_EQ(SDF_ExportEncPublicKey_ECC(card.session(), 1, &pub), 0u);
    // Key 2 is the encryption pair of index 1, the one just exported.
    const auto pair = sim.eccKey(0, 2);
    ASSERT_TRUE(pair);
    EXPECT_EQ(Bytes(pub.y, pub.y + 32), Bytes(pair->y.begin(), pair->y.end()));
}

// The verdict rule on replies of any content.
TEST(Sm2Requests, VerdictIsValidOnlyForWordTwoEqualToOne) {
    // Word 0 is the length, word 1 the status and word 2 the verdict. 2 and 0xFFFFFFFF would pass
    // a test for nonzero, and 0x101 would pass one that looks at the lowest byte alone. The reply
    // {2, 0} has no word 2 at all, and a word after the verdict changes nothing.
    const struct {
        Bytes reply;
        bool valid;
    } cases[] = {
        {W32({3, 0, 1}), true},
        {W32({3, 0, 0}), false},
        {W32({3, 0, 2}), false},
        {W32({3, 0, 0xFFFFFFFF}), false},
        {W32({3, 0, 0x101}), false},
        {W32({2, 0}), false},
        {Cat({W32({3, 0}), Bytes{1, 0, 0}}), false},  // word 2 cut short
        {W32({3, 0, 1, 7}), true},
    };
    for (const auto& c : cases) {
        // The size is passed along because the verdict fills bytes 8 to 11: the row that was cut
        // has 11 bytes, so byte 11 is absent and the reply must count as not valid.
        EXPECT_EQ(EccVerdictValid(c.reply.data(), c.reply.size()), c.valid)
            << testing::PrintToString(c.reply);
    }
}

}  // namespace
}  // namespace ztkdm::test
