// Finding and opening card modules on Windows: the driver's interface classes
// through SetupAPI, class by class, then CreateFileA on the interface's path.
// SetupAPI and the device opens are the stand-in's (setupapi_standin.h).
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace ztkdm::test
