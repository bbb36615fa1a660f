// Log texts that log readers match, as the log file holds them after a
// failure provoked with an injected card status: each text whole, an error
// line's message between "]" and "(", a trace line's between ">" and "(".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdf_card.h"

namespace ztkdm::test {
namespace {

constexpr uint32_t kInitDevice = 0x801, kWriteUserData = 0x109, kPutKey = 0x20E;
// The simulated card answers the chosen request with this status, and each call must then return
// SDR_CARDBASE plus it. No other check would give that sum, so a match shows the call got as far
// as the injected request.
constexpr uint32_t kStatus = 0x0E51;

// Builds a card profile with the same section repeated: Modules("class = 1\n", 2) gives
// "[module]\nclass = 1\n[module]\nclass = 1\n". The body must end in a newline, or the next header
// would run into its last line.
std::string Modules(const std::string& module, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "[module]\n" + module;
    return text;
}

unsigned char kFile[] = "log-file";
// The length of "log-file" without its terminating zero; sizeof kFile would give 9.
constexpr unsigned kFileName = 8;

TEST(LogTexts, FailuresAreWordedAsLogReadersExpect) {
    using Call = std::function<uint32_t(SdfCard&)>;
    const Call initMode0 = [](SdfCard& c) { return ZTCSM_InitDevice(c.session(), 0); };
    const Call initMode1 = [](SdfCard& c) { return ZTCSM_InitDevice(c.session(), 1); };
    // A file of 4 bytes made first (its writes succeed), then written.
    const Call writeFile = [](SdfCard& c) {
        // EXPECT, not ASSERT, because ASSERT returns without a value and this lambda must return
        // one.
        EXPECT_EQ(SDF_CreateFile(c.session(), kFile, kFileName, 4), 0u);
        // Injected only after the create, whose own area writes use the same command and would
        // otherwise meet the status first. This is why the cases using this call have module -1.
        c.sim().injectStatus(0, kWriteUserData, kStatus);
        unsigned char data[4] = {1, 2, 3, 4};
        return SDF_WriteFile(c.session(), kFile, kFileName, 0, 4, data);
    };
    // Size 0: the entry is the only area write.
    const Call createFile = [](SdfCard& c) {
        return SDF_CreateFile(c.session(), kFile, kFileName, 0);
    };
    const Call epkRsa = [](SdfCard& c) {
        // Bytes not set here stay zero. The key only has to get the call as far as the put-key
        // request, where it fails, so there is no handle to destroy afterwards.
        RSArefPublicKey outside{};
        outside.bits = 2048;
        outside.m[255] = 0xC5;
        outside.e[255] = 3;
        unsigned char wrapped[256];
        unsigned length = sizeof wrapped;
        SGD_HANDLE made = nullptr;
        return SDF_GenerateKeyWithEPK_RSA(c.session(), 128, &outside, wrapped, &length, &made);
    };
    const Call epkEcc = [](SdfCard& c) {
        ECCrefPublicKey outside{};
        outside.bits = 256;
        ECCCipher cipher{};
        SGD_HANDLE made = nullptr;
        return SDF_GenerateKeyWithEPK_ECC(c.session(), 128, SGD_SM2_ENC, &outside, &cipher, &made);
    };
    struct Case {
        const char* name;
        std::string profile;
        // Counted from 0, while the case names count from 1: "module 2's put-key" has 1 here. With
        // -1 the loop injects nothing and the call does it itself.
        int module;  // the module whose request fails (before the call, unless the call does)
        uint32_t command;
        Call call;
        std::vector<std::string> logged;  // "]text(" for errors, ">text(" for traces
    };
    // Appended to a module's body, so it can follow a class line or stand alone. The cases with
    // two modules need it on both, as the put-key is failed on either one.
    const std::string kWorkMode = "status = 4\n";
    // Similar texts differ on purpose, as in "PutKey->ProcessingService" for module 1 and
    // "PutKey->ZTCSM_ProcessingService" for module 2, or "Put Key" with a space. Making them
    // uniform would break the match.
    const std::vector<Case> cases = {
        {"_15 device init, every module", Modules("class = 50\n", 1), 0, kInitDevice, initMode0,
         {"]ZTCSM_InitDevice_15->ZTCSM_ProcessingService("}},
        {"_15 device init, one request", Modules("class = 50\n", 1), 0, kInitDevice, initMode1,
         {"]ZTCSM_InitDevice_15->ZTCSM_ProcessingService("}},
        {"_1113 device init", Modules("", 1), 0, kInitDevice, initMode1,
         {"]ZTCSM_InitDevice_1113->ZTCSM_ProcessingService("}},
        {"_15 area write", Modules("class = 50\n", 1), -1, 0, writeFile,
         {">ZTIF_WriteUserData->return(", "]ZTIF_WriteUserData->ProcessingService(",
          "]SDF_WriteFile_15->ZTIF_WriteUserData_15("}},
        {"_1113 area write", Modules("", 1), -1, 0, writeFile,
         {">ZTIF_WriteUserData_1113->return(",
          "]ZTIF_WriteUserData_1113->ZTCSM_ProcessingService("}},
        {"_15 file entry", Modules("class = 50\n", 1), 0, kWriteUserData, createFile,
         {"]SDF_CreateFile_15->WriteUserData("}},
        {"_1113 file entry", Modules("", 1), 0, kWriteUserData, createFile,
         {"]SDF_CreateFile_1113->ZTIF_WriteUserData_1113("}},
        {"_11 EPK, module 1's put-key", Modules("class = 1\n" + kWorkMode, 2), 0, kPutKey, epkRsa,
         {"]SDF_GenerateKeyWithEPK_RSA_11->PutKey->ProcessingService("}},
        {"_11 EPK, module 2's put-key", Modules("class = 1\n" + kWorkMode, 2), 1, kPutKey, epkRsa,
         {"]SDF_GenerateKeyWithEPK_RSA_11->PutKey->ZTCSM_ProcessingService("}},
        {"_19 EPK, module 2's put-key", Modules("class = 91\n" + kWorkMode, 2), 1, kPutKey,
         epkRsa, {"]SDF_GenerateKeyWithEPK_RSA_19->PutKey->ZTCSM_ProcessingService("}},
        {"SM2 EPK, module 1's put-key", Modules(kWorkMode, 2), 0, kPutKey, epkEcc,
         {"]SDF_GenerateKeyWithEPK_ECC->PutKey->ZTCSM_ProcessingService("}},
        {"SM2 EPK, module 2's put-key", Modules(kWorkMode, 2), 1, kPutKey, epkEcc,
         {"]SDF_GenerateKeyWithEPK_ECC->Put Key->ZTCSM_ProcessingService("}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, so no injected status or created file carries over to the
        // next.
        SdfCard card(c.profile, 4);
        ASSERT_TRUE(card.ok());
        if (c.module >= 0) card.sim().injectStatus(c.module, c.command, kStatus);
        EXPECT_EQ(c.call(card), SDR_CARDBASE + kStatus);
        const std::string log = card.Log();
        // Each text is searched for on its own, so the order of the lines is not checked. The
        // delimiters in the text keep a longer message that merely contains it from matching.
        for (const std::string& text : c.logged)
            EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

}  // namespace
}  // namespace ztkdm::test
