// Finding, opening and talking to card modules on Windows: the driver's
// interface classes through SetupAPI, class by class, then CreateFileA on the
// interface's path; an exchange is one WriteFile of the request and one
// ReadFile of the reply. SetupAPI, the device opens and the transfers are
// the stand-in's (setupapi_standin.h).
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "channel/channel.h"
#include "runtime/log.h"
#include "sdf.h"
#include "setupapi_standin.h"
#include "temp_dir.h"

namespace ztkdm::test {
namespace {

constexpr unsigned kOpenDeviceError = 0x1000005;

std::string PathOf(size_t classIndex, size_t member) {
    return "\\\\?\\ztpci#class" + std::to_string(classIndex) + "#member" +
           std::to_string(member);
}

// Classes one and two hold one interface each, class three three, class
// four four.
void InstallCard() {
    const size_t counts[kStandinClasses] = {1, 1, 3, 4};
    for (size_t c = 0; c < kStandinClasses; ++c) {
        std::vector<std::string> paths;
        for (size_t m = 0; m < counts[c]; ++m) paths.push_back(PathOf(c, m));
        SetupApiStandin::SetInterfaces(c, std::move(paths));
    }
}

class ModuleOpenWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        SetupApiStandin::Install();
        SetupApiStandin::Reset();
        ASSERT_EQ(SetLogFileName(log_.c_str()), 0u);
        SetLogLevel(kLogTrace);
    }
    void TearDown() override {
        SetLogLevel(kDefaultLogLevel);
        SetLogFileName("");
        SetupApiStandin::Reset();
    }

    // Lists were made, each destroyed once, none used when not open.
    static void ExpectListsBalanced(size_t made) {
        EXPECT_EQ(SetupApiStandin::ListsMade(), made);
        EXPECT_EQ(SetupApiStandin::ListsDestroyed(), SetupApiStandin::ListsMade());
        EXPECT_EQ(SetupApiStandin::Misuses(), 0u);
    }

    std::string Log() const { return TempDir::read(log_); }

    TempDir dir_;
    std::string log_ = dir_.file("ztkdm.log");
};

TEST_F(ModuleOpenWin32, MemberIndexCountsWithinEachClass) {
    // The first class that has the member index wins; its type is the
    // class's initial card type.
    const struct {
        unsigned index;
        size_t classIndex;
        unsigned type;
    } cases[] = {{0, 0, 1}, {1, 2, 91}, {2, 2, 91}, {3, 3, 121}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        SetupApiStandin::Reset();
        InstallCard();
        void* module = nullptr;
        unsigned int type = 0;
        ASSERT_EQ(ZTCSM_OpenModule(&module, c.index, &type), 0u);
        EXPECT_EQ(type, c.type);
        EXPECT_NE(module, nullptr);

        // Classes in order up to the one found, each asked for the present
        // interfaces of the class and for the same member index.
        const auto& queries = SetupApiStandin::Queries();
        const auto& enums = SetupApiStandin::Enums();
        ASSERT_EQ(queries.size(), c.classIndex + 1);
        ASSERT_EQ(enums.size(), c.classIndex + 1);
        for (size_t q = 0; q < queries.size(); ++q) {
            EXPECT_EQ(queries[q].classIndex, q);
            EXPECT_EQ(queries[q].flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
            EXPECT_FALSE(queries[q].enumerator);
            EXPECT_FALSE(queries[q].window);
            EXPECT_EQ(enums[q].classIndex, q);
            EXPECT_TRUE(enums[q].sameClassAsList);
            EXPECT_FALSE(enums[q].deviceInfo);
            EXPECT_EQ(enums[q].member, c.index);
        }
        ExpectListsBalanced(c.classIndex + 1);

        const auto& opens = SetupApiStandin::Opens();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].path, PathOf(c.classIndex, c.index));
        EXPECT_EQ(opens[0].access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(opens[0].share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
        EXPECT_EQ(opens[0].disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(opens[0].flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        EXPECT_FALSE(opens[0].securityAttributes);
        EXPECT_FALSE(opens[0].templateFile);

        // Closing the module closes the handle the open made, once.
        EXPECT_EQ(ZTCSM_CloseModule(module), 0u);
        EXPECT_EQ(SetupApiStandin::Closes(), SetupApiStandin::Handles());
        EXPECT_EQ(SetupApiStandin::Handles().size(), 1u);
    }
}

TEST_F(ModuleOpenWin32, FailuresAreOpenDeviceErrorsWithTheSystemError) {
    // Each failure logs its step with the last error of the failing call.
    // A missing first module is an error line; a missing later one, which
    // ends probing, an information line (code in decimal).
    const struct {
        const char* name;
        bool card;
        unsigned index;
        DWORD sizeError, readError, openError;
        size_t lists, opens;
        const char* line;
    } cases[] = {
        {"no interface at all", false, 0, 0, 0, 0, 4, 0,
         "<Error>[0x00000103]ZTCSM_OpenModule->OpenModule 1th.("},
        {"index beyond every class", true, 4, 0, 0, 0, 4, 0,
         "<Info>ZTCSM_OpenModule->OpenModule 5th.(259)("},
        {"detail size refused", true, 2, ERROR_NOT_ENOUGH_MEMORY, 0, 0, 3, 0,
         "<Error>[0x00000008]ZTCSM_OpenModule->malloc memory error("},
        {"detail read fails", true, 2, 0, ERROR_GEN_FAILURE, 0, 3, 0,
         "<Error>[0x0000001f]ZTCSM_OpenModule->SetupDiGetDeviceInterfaceDetail.("},
        {"CreateFileA fails", true, 2, 0, 0, ERROR_SHARING_VIOLATION, 3, 1,
         "<Error>[0x00000020]ZTCSM_OpenModule->CreateFile.("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupApiStandin::Reset();
        if (c.card) InstallCard();
        SetupApiStandin::FailDetailSize(c.sizeError);
        SetupApiStandin::FailDetailRead(c.readError);
        SetupApiStandin::FailOpen(c.openError);
        const size_t logged = Log().size();
        void* module = reinterpret_cast<void*>(1);
        unsigned int type = 77;
        EXPECT_EQ(ZTCSM_OpenModule(&module, c.index, &type), kOpenDeviceError);
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(type, 0u);
        ExpectListsBalanced(c.lists);
        EXPECT_EQ(SetupApiStandin::Opens().size(), c.opens);
        EXPECT_TRUE(SetupApiStandin::Handles().empty());

        const std::string log = Log().substr(logged);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

// The request goes out in one WriteFile on the module's handle, the reply
// comes back in one ReadFile of at most the caller's capacity, whose count
// is the reply's length; neither call is overlapped.
TEST_F(ModuleOpenWin32, ExchangeIsOneWriteThenOneRead) {
    InstallCard();
    void* module = nullptr;
    uint32_t type = 0;
    ASSERT_EQ(OpenModule(0, &module, &type), 0u);
    ASSERT_EQ(SetupApiStandin::Handles().size(), 1u);
    const HANDLE handle = SetupApiStandin::Handles()[0];
    const std::vector<uint8_t> request = {0x00, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44,
                                          0x55, 0x66, 0x77, 0x88};
    const struct {
        size_t replyBytes;
        uint32_t capacity;
        uint32_t length;
    } cases[] = {{16, 64, 16}, {100, 40, 40}, {0, 8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.replyBytes << " bytes into " << c.capacity);
        std::vector<uint8_t> answer(c.replyBytes);
        for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0xA0 + i);
        SetupApiStandin::SetReply(answer);
        const size_t writes = SetupApiStandin::Writes().size();
        std::vector<uint8_t> reply(c.capacity + 4, 0xEE);
        uint32_t length = c.capacity;
        EXPECT_EQ(Commnunication(CardFamily::Word32, module, request.data(),
                                 static_cast<uint32_t>(request.size()), reply.data(), &length),
                  0u);
        EXPECT_EQ(length, c.length);
        ASSERT_EQ(SetupApiStandin::Writes().size(), writes + 1);
        ASSERT_EQ(SetupApiStandin::Reads().size(), writes + 1);
        const StandinTransfer& write = SetupApiStandin::Writes().back();
        const StandinTransfer& read = SetupApiStandin::Reads().back();
        EXPECT_EQ(write.handle, handle);
        EXPECT_EQ(write.bytes, request);
        EXPECT_TRUE(write.countOut);
        EXPECT_FALSE(write.overlapped);
        EXPECT_EQ(read.handle, handle);
        EXPECT_EQ(read.asked, c.capacity);
        EXPECT_TRUE(read.countOut);
        EXPECT_FALSE(read.overlapped);
        EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + c.length),
                  std::vector<uint8_t>(answer.begin(), answer.begin() + c.length));
        EXPECT_EQ(std::vector<uint8_t>(reply.begin() + c.capacity, reply.end()),
                  std::vector<uint8_t>(4, 0xEE))
            << "nothing past the capacity";
    }
    CloseModule(module);
    EXPECT_EQ(SetupApiStandin::Closes(), SetupApiStandin::Handles());
}

// A failed write, a short one and a failed read are communication failures,
// each logged with its step and the system's number (the bytes written for
// a short write); a failed or short write reads nothing.
TEST_F(ModuleOpenWin32, ExchangeFailuresLogTheirStep) {
    const struct {
        const char* name;
        CardFamily family;
        DWORD writeError, readError;
        bool shortWrite;
        size_t reads;
        const char* line;
    } cases[] = {
        {"write fails", CardFamily::Word32, ERROR_GEN_FAILURE, 0, false, 0,
         "<Error>[0x0000001f]ZTCSM_Commnunication->WriteFile.("},
        {"short write", CardFamily::Word16, 0, 0, true, 0,
         "<Error>[0x00000005]ZTCSM_Commnunication_15->Write length error.("},
        {"read fails", CardFamily::Word32, 0, ERROR_IO_DEVICE, false, 1,
         "<Error>[0x0000045d]ZTCSM_Commnunication->ReadFile.("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupApiStandin::Reset();
        InstallCard();
        void* module = nullptr;
        uint32_t type = 0;
        ASSERT_EQ(OpenModule(0, &module, &type), 0u);
        SetupApiStandin::SetReply({1, 2, 3, 4});
        SetupApiStandin::FailWrite(c.writeError);
        SetupApiStandin::FailRead(c.readError);
        if (c.shortWrite) SetupApiStandin::ReportWritten(5);
        const size_t logged = Log().size();
        const uint8_t request[12] = {0x00, 0x00, 0x00, 0x03};
        uint8_t reply[16] = {};
        uint32_t length = sizeof reply;
        EXPECT_EQ(Commnunication(c.family, module, request, sizeof request, reply, &length),
                  static_cast<uint32_t>(SDR_COMMFAIL));
        EXPECT_EQ(SetupApiStandin::Writes().size(), 1u);
        EXPECT_EQ(SetupApiStandin::Reads().size(), c.reads);
        const std::string log = Log().substr(logged);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        CloseModule(module);
    }
}

}  // namespace
}  // namespace ztkdm::test
