// The access service against the driver stand-in: every request frame as
// written out here (write lengths and data layouts), the logons with right
// and wrong PINs, the security officer's response checked by the stand-in's
// OpenSSL triple DES and recomputed here, the APDU and reset limits, and
// the refusals that send nothing.
#include "services/AMS.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "soft/DES.h"
#include "cipher_oracle.h"
#include "das_fixture.h"
#include "hex_bytes.h"

namespace bp::test {
namespace {

using namespace hexbytes;

// The writes of the stand-in's log: the length and the request as written.
struct Write {
    size_t length;
    Bytes request;
};

std::vector<Write> Writes() {
    std::vector<Write> out;
    for (const LoggedWrite& w : LoggedWrites()) out.push_back({w.length, Hex(w.request)});
    return out;
}

// The response to a challenge written out from its definition: six digits
// '0' + CRC-8 (reflected, polynomial 0x31) of three PIN bytes mod 10, ten
// zero bytes, two-key triple DES (OpenSSL's DES-EDE) in ECB.
Bytes Response(const std::string& pin, const Bytes& challenge) {
    uint8_t field[8] = {};
    std::memcpy(field, pin.data(), std::min<size_t>(pin.size(), 8));
    uint8_t key[16] = {};
    for (int i = 0; i < 6; ++i) {
        uint8_t crc = 0;
        for (int j = 0; j < 3; ++j) {
            crc ^= field[i + j];
            for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0x8C : crc >> 1;
        }
        key[i] = static_cast<uint8_t>('0' + crc % 10);
    }
    return ztkdm::test::Evp(EVP_des_ede_ecb(), Bytes(key, key + 16), nullptr,
                            Bytes(challenge.begin(), challenge.begin() + 8), true);
}

class AmsTest : public DasTest {
protected:
    void SetUp() override {
        DasTest::SetUp();
        fpgasim_set_pins("user-pin", "so-pin-8");
    }
};

TEST_F(AmsTest, RequestFramesAsWrittenOut) {
    const Bytes pad8(8, 0);
    struct Case {
        const char* name;
        std::function<bool(uint32_t)> call;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"access state",
         [](uint32_t h) {
             uint32_t s = 0;
             return AMS_GetAC(h, &s);
         },
         {{8, Hex("0040000000000000")}}},
        {"user logon, 3 characters",
         [](uint32_t h) { return AMS_ULogon(h, "abc"); },
         {{12, Hex("00410008") + Text("abc") + Bytes(5, 0)}}},
        {"user logon, 12 characters: 8 sent",
         [](uint32_t h) { return AMS_ULogon(h, "user-pinXYZW"); },
         {{12, Hex("00410008") + Text("user-pin")}}},
        {"user PIN change",
         [](uint32_t h) { return AMS_UUpdatePIN(h, "user-pin", "new"); },
         {{20, Hex("00420010") + Text("user-pin") + Text("new") + Bytes(5, 0)}}},
        {"set PIN",
         [](uint32_t h) { return AMS_SetPIN(h, 1, "pw"); },
         {{16, Hex("0045000c00000001") + Text("pw") + Bytes(6, 0)}}},
        {"log off", [](uint32_t h) { return AMS_Logoff(h); }, {{4, Hex("00460000")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpgasim_clear_log();
        c.call(handle_);
        const std::vector<Write> seen = Writes();
        ASSERT_EQ(seen.size(), c.writes.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].length, c.writes[i].length);
            EXPECT_EQ(seen[i].request, c.writes[i].request);
        }
    }
}

TEST_F(AmsTest, UserAndSecurityOfficerLogons) {
    uint32_t state = 9;
    ASSERT_TRUE(AMS_GetAC(handle_, &state));
    EXPECT_EQ(state, 0u);
    EXPECT_FALSE(AMS_ULogon(handle_, "user-pix"));
    EXPECT_EQ(DAS_GetError(), 0x28006982u);
    ASSERT_TRUE(AMS_ULogon(handle_, "user-pin"));
    ASSERT_TRUE(AMS_GetAC(handle_, &state));
    EXPECT_EQ(state, 1u);
    ASSERT_TRUE(AMS_Logoff(handle_));

    // The challenge, then the response recomputed here.
    fpgasim_clear_log();
    ASSERT_TRUE(AMS_SOLogon(handle_, "so-pin-8")) << std::hex << DAS_GetError();
    ASSERT_TRUE(AMS_GetAC(handle_, &state));
    EXPECT_EQ(state, 2u);
    const std::vector<Write> w = Writes();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0].length, 12u);
    EXPECT_EQ(w[0].request, Hex("0060000400000008") + Bytes(4, 0));
    // The challenge is the reply of the first write.
    const std::string log = fpgasim_log_text();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(-> 12 00000008([0-9a-f]{16}))")));
    EXPECT_EQ(w[1].length, 12u);
    EXPECT_EQ(w[1].request, Hex("00430008") + Response("so-pin-8", Hex(m[1].str())));
    // The thread's triple-DES schedule is gone after the logon.
    uint8_t block[8] = {1}, out[8] = {};
    EXPECT_EQ(TriDesEncrypt(8, block, out), 0);

    // PINs that differ only after the eighth byte give the same response.
    ASSERT_TRUE(AMS_Logoff(handle_));
    EXPECT_TRUE(AMS_SOLogon(handle_, "so-pin-8 and more"));
    ASSERT_TRUE(AMS_Logoff(handle_));
    ASSERT_NE(Response("wrong-so", Bytes(8, 1)), Response("so-pin-8", Bytes(8, 1)));
    EXPECT_FALSE(AMS_SOLogon(handle_, "wrong-so"));
    EXPECT_EQ(DAS_GetError(), 0x28006982u);
}

TEST_F(AmsTest, SecurityOfficerPinChange) {
    // A wrong old PIN: the challenge and the response, no 0x44.
    fpgasim_clear_log();
    // (The response key has six decimal digits, so PINs can collide; this one does not.)
    ASSERT_NE(Response("wrong-so", Bytes(8, 1)), Response("so-pin-8", Bytes(8, 1)));
    EXPECT_FALSE(AMS_SOUpdatePIN(handle_, "wrong-so", "new-so"));
    std::vector<Write> w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].request[1], 0x60);
    EXPECT_EQ(w[1].request[1], 0x43);
    // The right one: 0x44 with both fields, and the new PIN logs on.
    fpgasim_clear_log();
    ASSERT_TRUE(AMS_SOUpdatePIN(handle_, "so-pin-8", "new-so"));
    w = Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2].length, 20u);
    EXPECT_EQ(w[2].request, Hex("00440010") + Text("so-pin-8") + Text("new-so") + Bytes(2, 0));
    ASSERT_TRUE(AMS_Logoff(handle_));
    EXPECT_TRUE(AMS_SOLogon(handle_, "new-so"));
}

TEST_F(AmsTest, ApduResetAndRefusalsThatSendNothing) {
    // 255 bytes: data length 256, the length byte 0xFF first.
    Bytes apdu(1024, 0);
    for (size_t i = 0; i < 255; ++i) apdu[i] = static_cast<uint8_t>(i);
    uint32_t length = 255;
    fpgasim_clear_log();
    ASSERT_TRUE(AMS_APDU(handle_, apdu.data(), &length, 1024));
    std::vector<Write> w = Writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].length, 1024u);
    EXPECT_EQ(Bytes(w[0].request.begin(), w[0].request.begin() + 5), Hex("00630100ff"));
    EXPECT_EQ(w[0].request[5], 0);
    EXPECT_EQ(w[0].request[259], 254);
    // The stand-in answers the APDU and 90 00.
    EXPECT_EQ(length, 257u);
    EXPECT_EQ(apdu[255], 0x90);
    // An answer longer than the room: 0x28020001 with the length set.
    length = 4;
    EXPECT_FALSE(AMS_APDU(handle_, apdu.data(), &length, 5));
    EXPECT_EQ(DAS_GetError(), 0x28020001u);
    EXPECT_EQ(length, 6u);

    // Reset: 16 bytes, and capacity 15 fails after the card answered.
    uint8_t atr[16] = {};
    length = 0;
    ASSERT_TRUE(AMS_Reset(handle_, atr, &length, 16));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::string(atr, atr + 16), "XCV4470-FPGASIM1");
    fpgasim_clear_log();
    EXPECT_FALSE(AMS_Reset(handle_, atr, &length, 15));
    EXPECT_EQ(DAS_GetError(), 0x28020001u);
    w = Writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].length, 20u);
    EXPECT_EQ(w[0].request, Hex("00660000") + Bytes(16, 0));

    // A two-byte access state is a wrong length.
    fpgasim_inject(0x40, FPGASIM_REPLY_LENGTH, 2, 1);
    uint32_t state = 7;
    EXPECT_FALSE(AMS_GetAC(handle_, &state));
    EXPECT_EQ(DAS_GetError(), 0x28000000u);
    EXPECT_EQ(state, 7u);

    // Nothing is sent for these.
    fpgasim_clear_log();
    length = 256;
    EXPECT_FALSE(AMS_APDU(handle_, apdu.data(), &length, 1024));
    EXPECT_EQ(DAS_GetError(), 0x28020002u);
    struct Refusal {
        const char* name;
        std::function<bool()> call;
    };
    const Refusal refusals[] = {
        {"null user PIN", [&] { return AMS_ULogon(handle_, nullptr); }},
        {"null SO PIN", [&] { return AMS_SOLogon(handle_, nullptr); }},
        {"null new PIN", [&] { return AMS_UUpdatePIN(handle_, "a", nullptr); }},
        {"null old SO PIN", [&] { return AMS_SOUpdatePIN(handle_, nullptr, "b"); }},
        {"null set PIN", [&] { return AMS_SetPIN(handle_, 1, nullptr); }},
        {"null APDU", [&] { return AMS_APDU(handle_, nullptr, &length, 10); }},
        {"null state", [&] { return AMS_GetAC(handle_, nullptr); }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(r.call());
        EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EINVAL));
    }
    EXPECT_TRUE(Writes().empty());
    // The PIN dialog has no Linux form.
    for (auto ui : {AMS_UI_ULogon, AMS_UI_SOLogon, AMS_UI_ChangeUPIN, AMS_UI_ChangeSOPIN,
                    AMS_UI_SetPIN, AMS_UI_Logoff})
        EXPECT_FALSE(ui(handle_));
}

}  // namespace
}  // namespace bp::test
