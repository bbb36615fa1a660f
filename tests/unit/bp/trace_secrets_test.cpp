// The trace rule over every command whose request or reply carries secrets
// (PINs, responses, keys, key pairs, backups, key areas, data under a key):
// a failed exchange of each, unanswered or answered with a length the
// command does not have, leaves no data byte of its frames in the trace file
// or on standard output, only the headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "das_fixture.h"
#include "fpgasim.h"
#include "services/ACS.h"
#include "services/AMS.h"
#include "services/AXS.h"
#include "services/BES.h"
#include "services/BXS.h"
#include "services/PMS.h"
#include "services/RandomSerial.h"

namespace bp::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The frame bytes of a trace line: after the mark, the date and the time
// (21 characters), one " XX" group each. "" for a line that is not one.
std::vector<std::string> Groups(const std::string& line) {
    // Cuts the tail of the line into three-character groups. A frame of 4 bytes gives a line of 21
    // + 12 = 33 characters, cut at 21, 24, 27 and 30.
    std::vector<std::string> groups;
    if (line.size() < 21 || line[0] != '{' || line[1] != '{') return groups;
    // A rest of fewer than three characters is dropped, so a line of 21 to 23 characters yields no
    // group.
    for (size_t at = 21; at + 3 <= line.size(); at += 3) groups.push_back(line.substr(at, 3));
    return groups;
}

// Every trace line of the text shows its 4 header bytes and "**" after them;
// with requestShown, request lines ("{{+") may show theirs.
::testing::AssertionResult OnlyHeaders(const std::string& text, bool requestShown) {
    // Walks the text line by line and stops at the first offending one, which becomes the failure
    // message, so the assertion shows the bytes that leaked.
    std::istringstream in(text);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto groups = Groups(line);
        // Text longer than the 21-character prefix that yields no groups is no trace line. It
        // fails here, so stray output cannot slip past the byte check.
        if (groups.empty() && line.size() > 21) return ::testing::AssertionFailure() << line;
        ++lines;
        // Skipped only after being counted: a request line that may show its data still proves
        // that something was traced.
        if (requestShown && line.compare(0, 3, "{{+") == 0) continue;
        // Groups 0 to 3 are the header and may show their values. In a line of 6 bytes, groups 4
        // and 5 must both read " **".
        for (size_t i = 4; i < groups.size(); ++i)
            if (groups[i] != " **") return ::testing::AssertionFailure() << "byte " << i << ": " << line;
    }
    // Without this an empty text would pass, and the test would prove nothing if tracing were
    // switched off.
    if (lines == 0) return ::testing::AssertionFailure() << "no trace line";
    return ::testing::AssertionSuccess();
}

// Gives the cases a card that already holds an RSA pair at 3 and an SM2 pair at 13, and keeps the
// same two pairs in memory for requests that have to send one. The buffers are public because the
// case lambdas, which are not members, reach them through their TraceSecrets argument. A fatal
// failure in SetUp keeps the test body from running on a half-prepared card.
class TraceSecrets : public DasTest {
protected:
    void SetUp() override {
        DasTest::SetUp();
        ASSERT_TRUE(BXS_Init());
        // Carries the buffer's size into the call, which gets it by pointer, so it is set anew
        // before the second pair.
        uint32_t length = sizeof rsaPair_;
        ASSERT_TRUE(AXS_GenKPEx(handle_, 1, rsaPair_, &length));
        length = sizeof eccPair_;
        ASSERT_TRUE(AXS_GenKPEx(handle_, 11, eccPair_, &length));
        // The returned handles are not kept: the cases build theirs with AcsKeyHandle(3, 0) and
        // AcsKeyHandle(13, 0), which must match the numbers used here.
        uint32_t key = 0;
        ASSERT_TRUE(ACS_SetKP(handle_, 3, 0, rsaPair_, 588, &key));
        ASSERT_TRUE(ACS_SetKP(handle_, 13, 0, eccPair_, 104, &key));
        fpgasim_set_access_state(2);
    }

public:
    // Key pairs the card made, for the requests that carry one.
    uint8_t rsaPair_[588];
    // The first 68 bytes serve as the public key and the 36 from offset 68 as the private part, 68
    // + 36 = 104. In the RSA pair the first 140 of the 588 bytes serve as the public key.
    uint8_t eccPair_[104];
};

// One command under test with the service call that sends it. The fault is tied to the command
// code, so other commands sent by the same call are answered normally.
struct SecretCase {
    int command;
    // Only the reply is secret: the request line shows its data.
    bool replyOnly;
    // Must return false when the faulted exchange fails. Returning true makes the test fail, which
    // a case also uses to report that it never reached its command.
    std::function<bool(uint32_t h, TraceSecrets& t)> call;
    // Set up for the call, before the faults (a key object, a slot emptied).
    std::function<void(uint32_t h)> prepare = nullptr;
};

// n must be at least 1, since the first byte is overwritten.
Bytes Value(size_t n, uint8_t fill) {
    Bytes v(n, fill);
    v[0] = 0;  // an RSA value below the modulus
    return v;
}

constexpr uint32_t kAlg = 0x04000002;

// A card key whose next use loads it into its slot (0x22).
uint32_t ReloadingKey(uint32_t h) {
    // The checks are EXPECT_ and not ASSERT_, because gtest's ASSERT_ macros cannot be used in a
    // function that returns a value. The simulator is given the low 24 bits of the handle:
    // 0x04000003 would give 3.
    uint32_t k = 0;
    EXPECT_TRUE(BES_GenKey(h, kAlg, &k));
    EXPECT_EQ(fpgasim_force_reload(k & 0xFFFFFF), 0);
    return k;
}

TEST_F(TraceSecrets, NoSecretByteIsTraced) {
    // Static, so the captureless lambdas can share them: prepare stores the handle and call reads
    // it. Both run again for each fault, so the handle is a fresh one each time.
    static uint32_t besKey = 0;
    static uint32_t bxsKey = 0;
    const Bytes key(16, 0x4B);
    const SecretCase cases[] = {
        {0x41, false, [](uint32_t h, TraceSecrets&) { return AMS_ULogon(h, "12345678"); }},
        {0x42, false, [](uint32_t h, TraceSecrets&) { return AMS_UUpdatePIN(h, "12345678", "abcdefgh"); }},
        {0x43, false, [](uint32_t h, TraceSecrets&) { return AMS_SOLogon(h, "87654321"); }},
        {0x44, false, [](uint32_t h, TraceSecrets&) { return AMS_SOUpdatePIN(h, "87654321", "abcdefgh"); }},
        {0x45, false, [](uint32_t h, TraceSecrets&) { return AMS_SetPIN(h, 1, "abcdefgh"); }},
        {0x63, false, [](uint32_t h, TraceSecrets&) {
             // A VERIFY command: 5 header bytes, the last giving 4 data bytes, then the PIN digits
             // "1234", hence the length of 9.
             uint8_t apdu[255] = {0x00, 0x20, 0x00, 0x00, 0x04, 0x31, 0x32, 0x33, 0x34};
             uint32_t length = 9;
             return AMS_APDU(h, apdu, &length, sizeof apdu);
         }},
        {0xA3, false, [](uint32_t h, TraceSecrets&) {
             Bytes v = Value(128, 0x77);
             return ACS_SK(h, AcsKeyHandle(3, 0), v.data());
         }},
        {0xA4, false, [](uint32_t h, TraceSecrets&) {
             Bytes v = Value(128, 0x77);
             return ACS_PK(h, AcsKeyHandle(3, 0), v.data());
         }},
        {0xAB, false, [](uint32_t h, TraceSecrets& t) {
             // Stored at 4, away from the pair at 3 that other cases use.
             uint32_t k = 0;
             return ACS_SetKP(h, 4, 1, t.rsaPair_, 588, &k);
         }},
        {0xAC, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[1024];
             uint32_t length = sizeof out;
             return ACS_GetKP(h, AcsKeyHandle(3, 0), out, &length);
         }},
        {0xB1, false, [](uint32_t h, TraceSecrets&) {
             Bytes v(128, 0x77);
             return ACS_PK(h, AcsKeyHandle(13, 0), v.data());
         }},
        {0xB2, false, [](uint32_t h, TraceSecrets&) {
             // The data for ACS_SK is first made by ACS_PK, whose command 0xB1 carries no fault
             // here. If that step fails, true is returned, so its failure is not taken for the
             // expected one of 0xB2.
             Bytes v(128, 0x77);
             if (!ACS_PK(h, AcsKeyHandle(13, 0), v.data())) return true;  // the fault's
             return ACS_SK(h, AcsKeyHandle(13, 0), v.data());
         }},
        {0xBB, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[1024];
             uint32_t length = sizeof out;
             return ACS_GetKP(h, AcsKeyHandle(13, 0), out, &length);
         }},
        {0xBC, false, [](uint32_t h, TraceSecrets& t) {
             uint32_t k = 0;
             return ACS_SetKP(h, 14, 1, t.eccPair_, 104, &k);
         }},
        {0xA0, false, [](uint32_t h, TraceSecrets& t) {
             Bytes v = Value(128, 0x77);
             return AXS_IPK(h, 1, t.rsaPair_, 140, v.data());
         }},
        {0xA1, false, [](uint32_t h, TraceSecrets& t) {
             Bytes v = Value(128, 0x77);
             return AXS_ISK(h, 1, t.rsaPair_, 588, v.data());
         }},
        {0xA2, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[1024];
             uint32_t length = sizeof out;
             return AXS_GenKPEx(h, 1, out, &length);
         }},
        {0xC0, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[1024];
             uint32_t length = sizeof out;
             return AXS_GenKPEx(h, 11, out, &length);
         }},
        {0xC1, false, [](uint32_t h, TraceSecrets& t) {
             Bytes v(128, 0x77);
             return AXS_IPK(h, 11, t.eccPair_, 68, v.data());
         }},
        {0xC2, false, [](uint32_t h, TraceSecrets& t) {
             Bytes v(128, 0x77);
             return AXS_ISK(h, 11, t.eccPair_, 104, v.data());
         }},
        {0xC3, false, [](uint32_t h, TraceSecrets& t) {
             // Signs with the private part alone, the 36 bytes after the 68 of the public key.
             const Bytes hash(32, 0x66);
             uint8_t signature[64];
             uint32_t length = 64;
             return AXS_SignHashEx(h, 11, t.eccPair_ + 68, 36, hash.data(), 32, signature, &length);
         }},
        {0x21, true, [](uint32_t h, TraceSecrets&) {
             uint32_t k = 0;
             // Failure is expected; should a key be made after all, it is destroyed so that it
             // does not stay behind for later cases.
             const bool ok = BES_GenKey(h, kAlg, &k);
             if (ok) BES_DestroyKey(h, k);
             return ok;
         }},
        {0x22, false,
         [](uint32_t h, TraceSecrets&) {
             // The request for the load, 0x22, comes from this encryption, because prepare marked
             // the key for reloading.
             Bytes data(16, 0x44);
             return BES_Encrypt(h, besKey, data.data(), 16);
         },
         [](uint32_t h) { besKey = ReloadingKey(h); }},
        {0x23, false, [key](uint32_t h, TraceSecrets&) { return BES_SetKey(h, 9, key.data(), 16); }},
        {0x24, false, [key](uint32_t h, TraceSecrets&) { return BES_AddKey(h, 10, key.data(), 16); }},
        {0x26, false, [key](uint32_t h, TraceSecrets&) { return BES_UpdateKey(h, 9, key.data(), 16); }},
        {0x01, false,
         [](uint32_t h, TraceSecrets&) {
             Bytes data(32, 0x44);
             return BES_Encrypt(h, besKey, data.data(), 32);
         },
         [](uint32_t h) { ASSERT_TRUE(BES_GenKey(h, kAlg, &besKey)); }},
        {0x02, false,
         [](uint32_t h, TraceSecrets&) {
             Bytes data(32, 0x44);
             return BES_Decrypt(h, besKey, data.data(), 32);
         },
         [](uint32_t h) { ASSERT_TRUE(BES_GenKey(h, kAlg, &besKey)); }},
        {0x64, false,
         [](uint32_t h, TraceSecrets&) {
             Bytes data(16, 0x44);
             return BXS_Encrypt(h, bxsKey, data.data(), 16);
         },
         [](uint32_t h) { ASSERT_TRUE(BXS_GenKey(h, 0, &bxsKey)); }},
        {0x65, false,
         [](uint32_t h, TraceSecrets&) {
             Bytes data(16, 0x44);
             return BXS_Decrypt(h, bxsKey, data.data(), 16);
         },
         [](uint32_t h) { ASSERT_TRUE(BXS_GenKey(h, 0, &bxsKey)); }},
        {0x20, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[64];
             return RGS_GenRandom(h, out, sizeof out);
         }},
        {0x73, false, [](uint32_t h, TraceSecrets&) {
             uint8_t block[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
             return SSS_SEDEncrypt(h, block);
         }},
        {0x32, true, [](uint32_t h, TraceSecrets&) {
             const Bytes param(72, 0x5C);
             uint8_t out[1024];
             uint32_t length = sizeof out;
             return PMS_BackupKey(h, param.data(), out, &length);
         }},
        {0x33, false, [](uint32_t h, TraceSecrets&) {
             const Bytes image(100, 0x5C);
             return PMS_RestoreKey(h, image.data(), 100);
         }},
        {0x34, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[64];
             uint32_t n = sizeof out;
             return PMS_Read_JBMY(h, 1, out, 0, &n);
         }},
        {0x35, false, [key](uint32_t h, TraceSecrets&) {
             uint32_t n = 16;
             return PMS_Write_JBMY(h, 1, key.data(), 0, &n);
         }},
        {0x58, true, [](uint32_t h, TraceSecrets&) {
             uint8_t block[512];
             return PMS_KBK_Export(h, block);
         }},
        {0x59, false, [](uint32_t h, TraceSecrets&) {
             const Bytes block(512, 0x4B);
             return PMS_KBK_Import(h, block.data());
         }},
        {0x5A, true, [](uint32_t h, TraceSecrets&) {
             uint8_t out[64];
             uint32_t n = sizeof out;
             return PMS_KBK_Read(h, out, 0, &n);
         }},
        {0x5B, false, [key](uint32_t h, TraceSecrets&) {
             uint32_t n = 16;
             return PMS_KBK_Write(h, key.data(), 0, &n);
         }},
    };
    // Unanswered (twice: the exchange writes once more), and answered with a
    // length beyond the frame, so the whole frame the card left is traced.
    const struct {
        const char* what;
        int kind;
        uint32_t value;
        // How many exchanges the fault hits. With a single use, the second write of an unanswered
        // command would get its reply and the call could succeed.
        unsigned uses;
    } faults[] = {
        {"no answer", FPGASIM_NO_ANSWER, 0, 2},
        {"reply length", FPGASIM_REPLY_LENGTH, 0xFFFF, 1},
    };
    for (const SecretCase& c : cases) {
        for (const auto& f : faults) {
            SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << c.command << ", "
                                              << f.what);
            // Removed before prepare runs, so the file holds this round only, including whatever
            // prepare traces. A missing file is no error for remove.
            std::filesystem::remove("QKDRCMD.txt");
            // A fault left unused by the previous round could otherwise hit prepare.
            fpgasim_clear_faults();
            fpgasim_set_access_state(2);
            // An ASSERT_ inside a prepare lambda leaves only that lambda: the failure is recorded,
            // but the round goes on.
            if (c.prepare) c.prepare(handle_);
            // Injected after prepare, so that prepare neither fails on the fault nor uses it up.
            ASSERT_EQ(fpgasim_inject(c.command, f.kind, f.value, f.uses), 0);
            ::testing::internal::CaptureStdout();
            const bool ok = c.call(handle_, *this);
            // Ends the capture before the checks below, so that their messages reach the real
            // output and not the captured text.
            const std::string console = ::testing::internal::GetCapturedStdout();
            // A success would mean that the fault never met its command, and the trace checks
            // would then say nothing about failed exchanges.
            EXPECT_FALSE(ok);
            const std::string trace = Trace("QKDRCMD.txt");
            // The file and the console are held to the same rule; with replyOnly, request lines
            // may show their data in both.
            EXPECT_TRUE(OnlyHeaders(trace, c.replyOnly)) << trace;
            EXPECT_TRUE(OnlyHeaders(console, c.replyOnly)) << console;
        }
    }
    // The last round's fault may be unused, and it must not reach whatever uses the simulator
    // next.
    fpgasim_clear_faults();
}

}  // namespace
}  // namespace bp::test
