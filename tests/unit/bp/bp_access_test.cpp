// The BP_AMS_* functions: each reaches its access-service function on the
// process's access-service handle (the descriptor of every frame written),
// with its arguments, and returns that function's result.
#include <cstring>
#include <functional>
#include <string>

#include "bp_context_fixture.h"

namespace bp::test {
namespace {

struct Wrapper {
    const char* name;
    uint32_t state;  // the card's access state before the call
    std::function<bool()> call;
    bool result;
    const char* commands;  // the frames written, all on the AMS handle
    std::function<void()> after = [] {};
};

uint8_t g_buffer[64];
uint32_t g_length = 0;

class BpAccessTest : public BpContextTest, public ::testing::WithParamInterface<Wrapper> {};

TEST_P(BpAccessTest, ReachesTheAccessServiceOnItsHandle) {
    const Wrapper& w = GetParam();
    fpgasim_set_access_state(w.state);
    std::memset(g_buffer, 0, sizeof g_buffer);
    g_length = 0;
    fpgasim_clear_log();
    EXPECT_EQ(w.call(), w.result);
    EXPECT_EQ(Commands(), w.commands);
    const uint32_t ams = ServiceHandle(Service::AMS);
    ASSERT_NE(ams, kNoHandle);
    ASSERT_NE(ams, ServiceHandle(Service::ACS));  // the same node, another descriptor
    for (const DriverWrite& d : DriverWrites()) EXPECT_EQ(static_cast<uint32_t>(d.fd), ams);
    w.after();
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, BpAccessTest,
    ::testing::Values(
        Wrapper{"GetAC", 2,
                [] {
                    uint32_t state = 0;
                    return BP_AMS_GetAC(&state) && state == 2;
                },
                true, "40"},
        Wrapper{"ULogon", 0, [] { return BP_AMS_ULogon(kUserPin); }, true, "41",
                [] { EXPECT_EQ(fpgasim_access_state(), 1u); }},
        Wrapper{"ULogon_wrong", 0, [] { return BP_AMS_ULogon("nope"); }, false, "41",
                [] { EXPECT_EQ(DAS_GetError(), CardStatusError(0x6982)); }},
        Wrapper{"SOLogon", 0, [] { return BP_AMS_SOLogon(kSoPin); }, true, "60 43",
                [] { EXPECT_EQ(fpgasim_access_state(), 2u); }},
        Wrapper{"UUpdatePIN", 1, [] { return BP_AMS_UUpdatePIN(kUserPin, "new-user"); }, true,
                "42",
                [] {
                    fpgasim_set_access_state(0);
                    EXPECT_TRUE(BP_AMS_ULogon("new-user"));
                }},
        Wrapper{"SOUpdatePIN", 0, [] { return BP_AMS_SOUpdatePIN(kSoPin, "new-so-p"); }, true,
                "60 43 44",
                [] {
                    fpgasim_set_access_state(0);
                    EXPECT_TRUE(BP_AMS_SOLogon("new-so-p"));
                }},
        Wrapper{"SOUpdatePIN_wrong", 0, [] { return BP_AMS_SOUpdatePIN("nope", "new-so-p"); },
                false, "60 43"},
        Wrapper{"SetPIN", 2, [] { return BP_AMS_SetPIN(1, "set-user"); }, true, "45",
                [] {
                    const auto w = DriverWrites();
                    ASSERT_EQ(w.size(), 1u);
                    EXPECT_EQ(w[0].request, "0045000c00000001" "7365742d75736572");
                }},
        Wrapper{"Logoff", 1, [] { return BP_AMS_Logoff(); }, true, "46",
                [] { EXPECT_EQ(fpgasim_access_state(), 0u); }},
        Wrapper{"APDU", 1,
                [] {
                    const uint8_t apdu[] = {0x00, 0xA4, 0x04, 0x00};
                    std::memcpy(g_buffer, apdu, sizeof apdu);
                    g_length = sizeof apdu;
                    return BP_AMS_APDU(g_buffer, &g_length, sizeof g_buffer);
                },
                true, "63",
                [] {
                    ASSERT_EQ(g_length, 6u);
                    const uint8_t answer[] = {0x00, 0xA4, 0x04, 0x00, 0x90, 0x00};
                    EXPECT_EQ(std::memcmp(g_buffer, answer, sizeof answer), 0);
                }},
        Wrapper{"Reset", 1, [] { return BP_AMS_Reset(g_buffer, &g_length, 16); }, true, "66",
                [] {
                    ASSERT_EQ(g_length, 16u);
                    EXPECT_EQ(std::memcmp(g_buffer, "XCV4470-FPGASIM1", 16), 0);
                }},
        // The PIN dialog does nothing on Linux.
        Wrapper{"UI_ULogon", 0, [] { return BP_AMS_UI_ULogon(); }, false, ""},
        Wrapper{"UI_SOLogon", 0, [] { return BP_AMS_UI_SOLogon(); }, false, ""},
        Wrapper{"UI_ChangeUPIN", 1, [] { return BP_AMS_UI_ChangeUPIN(); }, false, ""},
        Wrapper{"UI_ChangeSOPIN", 2, [] { return BP_AMS_UI_ChangeSOPIN(); }, false, ""},
        Wrapper{"UI_SetPIN", 2, [] { return BP_AMS_UI_SetPIN(); }, false, ""},
        Wrapper{"UI_Logoff", 1, [] { return BP_AMS_UI_Logoff(); }, false, "",
                [] { EXPECT_EQ(fpgasim_access_state(), 1u); }}),
    [](const ::testing::TestParamInfo<Wrapper>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace bp::test
