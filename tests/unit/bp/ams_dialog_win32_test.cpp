// The PIN dialog on Windows: which "Trelumo.dll" the provider loads (beside
// its own code, in the system directory, never from the current directory
// or PATH), the entry point and the table it hands over, and what
// BP_AcquireContext does with the dialog's outcome, against the driver
// stand-in's access card. A loaded library stays in the process, so each
// case runs in a process of its own, in a program built beside a stand-in
// library, beside one without "ULogon", or beside none (CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NodeHandle.h"
#include "api/BP.h"
#include "api/BPContext.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/AMS.h"
#include "win32_driver_standin.h"

namespace bp::test {
namespace {

using Driver = WindowsDriverStandin;

constexpr char kHandleRecord[] = "TRELUMO_STANDIN_HANDLE";
constexpr char kStateRecord[] = "TRELUMO_STANDIN_STATE";
constexpr const char* kSettings[] = {"TRELUMO_STANDIN_ENTRY", "TRELUMO_STANDIN_PIN",
                                     "TRELUMO_STANDIN_NEW_PIN", "TRELUMO_STANDIN_OWNER",
                                     kHandleRecord, kStateRecord};
constexpr char kErrorTrace[] = "C:\\QKDRERR.txt";
constexpr char kCommandTrace[] = "C:\\QKDRCMD.txt";

std::string Env(const char* name) {
    char value[256];
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
    return n == 0 || n >= sizeof value ? std::string() : std::string(value, n);
}

// The dialog's settings: entry, PIN, new PIN, owner.
void Ask(const char* entry, const char* pin = nullptr, const char* newPin = nullptr,
         const char* owner = nullptr) {
    ::SetEnvironmentVariableA("TRELUMO_STANDIN_ENTRY", entry);
    ::SetEnvironmentVariableA("TRELUMO_STANDIN_PIN", pin);
    ::SetEnvironmentVariableA("TRELUMO_STANDIN_NEW_PIN", newPin);
    ::SetEnvironmentVariableA("TRELUMO_STANDIN_OWNER", owner);
}

std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::string() : Lower(std::string(path, n));
}

// Where the process's "Trelumo.dll" was loaded from; empty when none is.
std::string LoadedDialog() {
    const HMODULE module = ::GetModuleHandleA("Trelumo.dll");
    return module == nullptr ? std::string() : ModulePath(module);
}

// This program's directory, without the final backslash (lower case).
std::string ProgramDirectory() {
    const std::string path = ModulePath(nullptr);
    return path.substr(0, path.rfind('\\'));
}

std::string SystemDirectory() {
    char path[MAX_PATH];
    const UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::string() : Lower(std::string(path, n));
}

// The stand-in library with "ULogon", beside the program built next to it.
std::string StandinLibrary() { return ProgramDirectory() + "\\..\\trelumo_logon\\Trelumo.dll"; }

// A copy of the stand-in library, removed (and unloaded, when the dialog
// loaded it) on every way out of the test.
class PlacedCopy {
public:
    explicit PlacedCopy(std::string path) : path_(Lower(std::move(path))) {
        placed_ = ::CopyFileA(StandinLibrary().c_str(), path_.c_str(), FALSE) != FALSE;
    }
    ~PlacedCopy() {
        if (LoadedDialog() == path_) ::FreeLibrary(::GetModuleHandleA("Trelumo.dll"));
        ::DeleteFileA(path_.c_str());
    }
    PlacedCopy(const PlacedCopy&) = delete;
    PlacedCopy& operator=(const PlacedCopy&) = delete;

    bool placed() const { return placed_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool placed_ = false;
};

std::string SystemCopyPath() { return SystemDirectory() + "\\trelumo.dll"; }

// A fresh directory made the current one and put first in PATH, then both
// restored and the directory removed.
class PlantingDirectory {
public:
    PlantingDirectory() {
        char temp[MAX_PATH];
        ::GetTempPathA(MAX_PATH, temp);
        dir_ = std::string(temp) + "trelumo_planted_" + std::to_string(::GetCurrentProcessId());
        made_ = ::CreateDirectoryA(dir_.c_str(), nullptr) != FALSE;
        char cwd[MAX_PATH];
        ::GetCurrentDirectoryA(MAX_PATH, cwd);
        cwd_ = cwd;
        path_ = Env("PATH");
        ::SetCurrentDirectoryA(dir_.c_str());
        ::SetEnvironmentVariableA("PATH", (dir_ + ";" + path_).c_str());
    }
    ~PlantingDirectory() {
        ::SetCurrentDirectoryA(cwd_.c_str());
        ::SetEnvironmentVariableA("PATH", path_.c_str());
        ::RemoveDirectoryA(dir_.c_str());
    }
    PlantingDirectory(const PlantingDirectory&) = delete;
    PlantingDirectory& operator=(const PlantingDirectory&) = delete;

    bool made() const { return made_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_, cwd_, path_;
    bool made_ = false;
};

// The command codes of the frames (writes of a byte or more) on `handle`
// from the `from`-th write on.
std::vector<int> CommandsOn(uint32_t handle, size_t from = 0) {
    std::vector<int> codes;
    const auto& writes = Driver::Writes();
    for (size_t i = from; i < writes.size(); ++i) {
        if (writes[i].length != 0 && writes[i].handle == win32::WidenHandle(handle))
            codes.push_back(writes[i].command);
    }
    return codes;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kSettings) ::SetEnvironmentVariableA(name, nullptr);
        Driver::Install();
        Driver::Reset();
        Driver::ServeCard();
    }
    void TearDown() override {
        if (ams_ != kNoHandle) AMS_Close(ams_);
        Driver::Reset();
    }
    uint32_t OpenAccessService() {
        EXPECT_TRUE(AMS_Open(kSChannelDevice, 0, &ams_));
        return ams_;
    }

    uint32_t ams_ = kNoHandle;
};

// BP_OnLoad's services against the card; unloaded on the way out. The BP
// named locks are taken: CTest runs these beside no other user of them.
class DialogAcquisitionTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ::DeleteFileA(kErrorTrace);
        ::DeleteFileA(kCommandTrace);
        ASSERT_TRUE(BP_OnLoad());
        loaded_ = true;
        ams_ = ServiceHandle(Service::AMS);
        acs_ = ServiceHandle(Service::ACS);
        ASSERT_NE(ams_, kNoHandle);
        ASSERT_NE(acs_, kNoHandle);
    }
    void TearDown() override {
        if (loaded_) {
            EXPECT_TRUE(BP_OnUnload());
        }
        ams_ = kNoHandle;  // closed by BP_OnUnload
        DialogTest::TearDown();
    }

    uint32_t acs_ = kNoHandle;
    bool loaded_ = false;
};

// ---- No library beside the provider ------------------------------------------

TEST_F(DialogTest, NoLibraryAnywhereIsDialogMissing) {
    const uint32_t h = OpenAccessService();
    Ask("2", "12345678");
    EXPECT_FALSE(AMS_UI_ULogon(h));
    EXPECT_EQ(DAS_GetError(), kAmsDialogMissing);
    EXPECT_EQ(LoadedDialog(), "");
    // The other dialogs have no library entry on Windows.
    for (auto dialog :
         {AMS_UI_SOLogon, AMS_UI_ChangeUPIN, AMS_UI_ChangeSOPIN, AMS_UI_SetPIN, AMS_UI_Logoff})
        EXPECT_FALSE(dialog(h));
    EXPECT_TRUE(CommandsOn(h).empty());
    EXPECT_EQ(Env(kHandleRecord), "");
}

// The state is read, the dialog fails, the state is read again: nobody is
// logged on, so the acquisition fails with the dialog's code kept and
// nothing sent to the container service.
TEST_F(DialogAcquisitionTest, NoLibraryAnywhereFailsTheAcquisition) {
    uint32_t context = 0;
    EXPECT_FALSE(BP_AcquireContext(&context, nullptr, 0));
    EXPECT_EQ(DAS_GetError(), kAmsDialogMissing);
    EXPECT_EQ(Driver::Card().accessState, 0u);
    EXPECT_EQ(CommandsOn(ams_), (std::vector<int>{0x40, 0x40}));
    EXPECT_TRUE(CommandsOn(acs_).empty());
    EXPECT_EQ(LoadedDialog(), "");
}

TEST_F(DialogTest, CopyInTheCurrentDirectoryOrPathIsNotLoaded) {
    const uint32_t h = OpenAccessService();
    const PlantingDirectory planted;
    ASSERT_TRUE(planted.made()) << planted.dir();
    const PlacedCopy copy(planted.dir() + "\\Trelumo.dll");
    ASSERT_TRUE(copy.placed()) << StandinLibrary();
    Ask("2", "12345678");
    EXPECT_FALSE(AMS_UI_ULogon(h));
    EXPECT_EQ(DAS_GetError(), kAmsDialogMissing);
    EXPECT_EQ(LoadedDialog(), "");
    EXPECT_EQ(Env(kHandleRecord), "");
    EXPECT_EQ(Driver::Card().accessState, 0u);
    EXPECT_TRUE(CommandsOn(h).empty());
}

TEST_F(DialogTest, CopyInTheSystemDirectoryIsLoaded) {
    ASSERT_NE(SystemDirectory(), "");
    const uint32_t h = OpenAccessService();
    const PlacedCopy copy(SystemCopyPath());
    ASSERT_TRUE(copy.placed()) << copy.path();
    Ask("2", "12345678");
    EXPECT_TRUE(AMS_UI_ULogon(h));
    EXPECT_EQ(LoadedDialog(), copy.path());
    EXPECT_EQ(Env(kHandleRecord), Hex8(h));
    EXPECT_EQ(CommandsOn(h), (std::vector<int>{0x41}));
    EXPECT_EQ(Driver::Card().accessState, 1u);
}

// The cleanup of the case above, should it have died before removing its copy.
TEST(SystemDirectoryCopy, IsRemoved) {
    ::DeleteFileA(SystemCopyPath().c_str());
    EXPECT_EQ(::GetFileAttributesA(SystemCopyPath().c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---- A library without "ULogon" beside the provider -------------------------

TEST_F(DialogTest, LibraryWithoutULogonIsEntryMissing) {
    const uint32_t h = OpenAccessService();
    Ask("2", "12345678");
    EXPECT_FALSE(AMS_UI_ULogon(h));
    EXPECT_EQ(DAS_GetError(), kAmsDialogEntryMissing);
    EXPECT_EQ(LoadedDialog(), ProgramDirectory() + "\\trelumo.dll");
    EXPECT_TRUE(CommandsOn(h).empty());
}

// ---- The stand-in library beside the provider -------------------------------

// The dialog logs the user on; the state read again is 1 and the
// acquisition goes on to the container service (which this card does not
// serve). The library stays loaded, from beside the program.
TEST_F(DialogAcquisitionTest, RightUserPinLetsTheAcquisitionGoOn) {
    Ask("2", "12345678");
    uint32_t context = 0;
    EXPECT_FALSE(BP_AcquireContext(&context, nullptr, 0));
    EXPECT_EQ(Env(kHandleRecord), Hex8(ams_));
    EXPECT_EQ(CommandsOn(ams_), (std::vector<int>{0x40, 0x41, 0x40}));
    EXPECT_EQ(Driver::Card().accessState, 1u);
    EXPECT_FALSE(CommandsOn(acs_).empty());
    EXPECT_EQ(LoadedDialog(), ProgramDirectory() + "\\trelumo.dll");
}

TEST_F(DialogAcquisitionTest, WrongUserPinFailsTheAcquisition) {
    Ask("2", "12345670");
    uint32_t context = 0;
    EXPECT_FALSE(BP_AcquireContext(&context, nullptr, 0));
    EXPECT_EQ(Env(kHandleRecord), Hex8(ams_));
    EXPECT_EQ(CommandsOn(ams_), (std::vector<int>{0x40, 0x41, 0x40}));
    EXPECT_EQ(Driver::Card().accessState, 0u);
    EXPECT_TRUE(CommandsOn(acs_).empty());
}

// Each entry of the table reaches the card on the handle the dialog got,
// with its PINs; the security officer's response is refused by this card,
// so the change of his PIN stops before 0x44.
TEST_F(DialogTest, EveryTableEntryReachesTheCard) {
    const fpgasim::PinField user = fpgasim::MakePinField("12345678");
    const fpgasim::PinField so = fpgasim::MakePinField("87654321");
    const fpgasim::PinField changed = fpgasim::MakePinField("24681357");
    const struct {
        const char* entry;
        const char* pin;
        const char* newPin;
        const char* owner;
        uint32_t stateBefore;
        std::vector<int> commands;
        bool result;
        uint32_t stateAfter;
        fpgasim::PinField userAfter;
    } cases[] = {
        {"1", nullptr, nullptr, nullptr, 2, {0x40}, true, 2, user},
        {"2", "12345678", nullptr, nullptr, 0, {0x41}, true, 1, user},
        {"3", "87654321", nullptr, nullptr, 0, {0x60, 0x43}, false, 0, user},
        {"4", "12345678", "24681357", nullptr, 1, {0x42}, true, 1, changed},
        {"5", "87654321", "11111111", nullptr, 0, {0x60, 0x43}, false, 0, user},
        {"6", "24681357", nullptr, "1", 2, {0x45}, true, 2, changed},
        {"7", nullptr, nullptr, nullptr, 1, {0x46}, true, 0, user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "entry " << c.entry);
        Driver::Reset();
        Driver::ServeCard();
        Driver::Card().accessState = c.stateBefore;
        ::SetEnvironmentVariableA(kHandleRecord, nullptr);
        uint32_t h = kNoHandle;
        ASSERT_TRUE(AMS_Open(kSChannelDevice, 0, &h));
        Ask(c.entry, c.pin, c.newPin, c.owner);
        EXPECT_EQ(AMS_UI_ULogon(h), c.result);
        EXPECT_EQ(Env(kHandleRecord), Hex8(h));
        EXPECT_EQ(CommandsOn(h), c.commands);
        EXPECT_EQ(CommandsOn(h).size(), Driver::Writes().size());  // nothing elsewhere
        EXPECT_EQ(Driver::Card().accessState, c.stateAfter);
        EXPECT_EQ(Driver::Card().userPin, c.userAfter);
        EXPECT_EQ(Driver::Card().soPin, so);
        if (std::string(c.entry) == "1") {
            EXPECT_EQ(Env(kStateRecord), "00000002");
        }
        AMS_Close(h);
    }
    // Loaded at every call, one copy kept.
    EXPECT_EQ(LoadedDialog(), ProgramDirectory() + "\\trelumo.dll");
}

std::vector<std::string> Lines(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A service whose probe is refused (the card went away) is opened again
// along its own path; its slot takes the new handle, the dead one is
// closed only when the services close. The trace lines written meanwhile
// carry Windows' own date and time.
TEST_F(DialogAcquisitionTest, DeadServiceIsOpenedAgainAndTracesKeepWindowsTime) {
    const size_t opens = Driver::Opens().size();
    ASSERT_GE(opens, 2u);
    const std::string acsPath = Driver::Opens()[1].path;
    const HANDLE dead = win32::WidenHandle(acs_);
    Driver::FailProbesOn(dead, ERROR_ACCESS_DENIED);
    Ask("2", "12345678");
    const size_t writes = Driver::Writes().size();
    uint32_t context = 0;
    EXPECT_FALSE(BP_AcquireContext(&context, nullptr, 0));

    ASSERT_EQ(Driver::Opens().size(), opens + 1);
    EXPECT_EQ(Driver::Opens().back().path, acsPath);
    const uint32_t fresh = ServiceHandle(Service::ACS);
    EXPECT_NE(fresh, acs_);
    EXPECT_NE(fresh, kNoHandle);
    // The other services kept their handles.
    EXPECT_EQ(ServiceHandle(Service::AMS), ams_);
    // The container service's frame went to the fresh handle, none to the dead one.
    EXPECT_FALSE(CommandsOn(fresh, writes).empty());
    EXPECT_TRUE(CommandsOn(acs_, writes).empty());
    const auto& closes = Driver::Closes();
    EXPECT_EQ(std::count(closes.begin(), closes.end(), dead), 0);

    const std::regex stamp(R"(^\{\{[-+*] \d\d/\d\d/\d\d \d\d:\d\d:\d\d( |$))");
    size_t lines = 0;
    for (const char* file : {kErrorTrace, kCommandTrace}) {
        for (const std::string& line : Lines(file)) {
            SCOPED_TRACE(::testing::Message() << file << ": " << line);
            EXPECT_TRUE(std::regex_search(line, stamp));
            ++lines;
        }
    }
    EXPECT_GT(lines, 0u);

    EXPECT_TRUE(BP_OnUnload());
    loaded_ = false;
    EXPECT_EQ(std::count(closes.begin(), closes.end(), dead), 1);
    EXPECT_EQ(std::count(closes.begin(), closes.end(), win32::WidenHandle(fresh)), 1);
}

}  // namespace
}  // namespace bp::test
