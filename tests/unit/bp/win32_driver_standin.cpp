#include "win32_driver_standin.h"

#include <cstring>
#include <mutex>
#include <set>

#include "import_slots.h"

// The program's import slots of the driver calls.
extern "C" {
extern decltype(&CreateFileA) imp_CreateFileA ZT_IMPORT_SLOT(CreateFileA, 28);
extern decltype(&WriteFile) imp_WriteFile ZT_IMPORT_SLOT(WriteFile, 20);
extern decltype(&DeviceIoControl) imp_DeviceIoControl ZT_IMPORT_SLOT(DeviceIoControl, 32);
extern decltype(&CloseHandle) imp_CloseHandle ZT_IMPORT_SLOT(CloseHandle, 4);
}

namespace bp::test {
namespace {

constexpr char kStandinPrefix[] = "\\\\.\\QKDR";
// Stand-in handles: far above what the kernel hands out to a test program.
constexpr uintptr_t kFirstHandle = 0x5A000010;

decltype(&CreateFileA) g_createFile;
decltype(&WriteFile) g_writeFile;
decltype(&DeviceIoControl) g_deviceIoControl;
decltype(&CloseHandle) g_closeHandle;

// The card's challenge is fixed and no response is the right one: a test
// sees the security officer's logon reach the card and fail there.
class FixedAccessCrypto final : public fpgasim::AccessCrypto {
public:
    bool NewChallenge(fpgasim::Challenge& challenge) override {
        challenge = {1, 2, 3, 4, 5, 6, 7, 8};
        return true;
    }
    uint16_t CheckResponse(const fpgasim::PinField&, const fpgasim::Challenge&,
                           const uint8_t*) override {
        return fpgasim::kSecurityNotMet;
    }
};

FixedAccessCrypto g_crypto;

struct State {
    std::set<HANDLE> open;
    uintptr_t next = kFirstHandle;
    std::map<std::string, DWORD> openErrors;
    bool signExtendedNext = false;
    bool noAnswer = false;
    DWORD writeError = 0;
    DWORD probeError = 0;
    std::map<HANDLE, DWORD> probeErrors;
    bool serveCard = false;
    fpgasim::AccessCard card{g_crypto};
    bool reportBytes = false;
    DWORD reportedBytes = 0;
    DWORD controlError = 0;
    DWORD closeError = 0;
    bool holdNext = false;
    std::vector<StandinOpen> opens;
    std::vector<StandinWrite> writes;
    std::vector<StandinControl> controls;
    std::vector<HANDLE> closes;
};

// One test thread at a time drives the stand-in: no lock, which could also
// change the last error that a call is about to report.
State& S() {
    static State* state = new State;
    return *state;
}

bool Serves(HANDLE h) { return S().open.count(h) != 0; }

// The hand-shake of a held write: "held" is set by the writer, "release" by
// the test. Manual-reset events, made once and kept across resets.
struct HoldEvents {
    HANDLE held = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

HoldEvents& Hold() {
    static HoldEvents* events = new HoldEvents;
    return *events;
}

constexpr DWORD kLongestHold = 10000;

HANDLE WINAPI StandinCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                 DWORD flags, HANDLE templateFile) {
    if (path == nullptr || std::strncmp(path, kStandinPrefix, sizeof kStandinPrefix - 1) != 0) {
        return g_createFile(path, access, share, attributes, disposition, flags, templateFile);
    }
    State& s = S();
    s.opens.push_back({path, access, share, disposition, flags, attributes != nullptr,
                       templateFile != nullptr});
    const auto failing = s.openErrors.find(path);
    if (failing != s.openErrors.end()) {
        ::SetLastError(failing->second);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h;
    if (s.signExtendedNext) {
        s.signExtendedNext = false;
        h = SignExtendedStandinHandle();
    } else {
        h = reinterpret_cast<HANDLE>(s.next);
        s.next += 4;
    }
    s.open.insert(h);
    ::SetLastError(ERROR_SUCCESS);
    return h;
}

// Answers in the caller's buffer: status 0, the data length, the data bytes
// inverted, so the reply differs from the request.
void Answer(uint8_t* frame, DWORD length) {
    const DWORD data = length >= 4 ? length - 4 : 0;
    for (DWORD i = 4; i < length; ++i) frame[i] = static_cast<uint8_t>(~frame[i]);
    if (length >= 4) {
        frame[0] = 0;
        frame[1] = 0;
        frame[2] = static_cast<uint8_t>(data >> 8);
        frame[3] = static_cast<uint8_t>(data);
    }
}

BOOL WINAPI StandinWriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    State& s = S();
    if (!Serves(h)) return g_writeFile(h, buffer, length, written, overlapped);
    auto* frame = static_cast<uint8_t*>(const_cast<void*>(buffer));
    s.writes.push_back({h, length, overlapped != nullptr, length >= 2 ? frame[1] : uint8_t{0}});
    if (written != nullptr) *written = 0;
    if (s.holdNext && length != 0) {
        s.holdNext = false;
        const DWORD caller = ::GetLastError();  // as a driver's wait leaves it
        ::SetEvent(Hold().held);
        ::WaitForSingleObject(Hold().release, kLongestHold);
        ::SetLastError(caller);
    }
    DWORD error = length == 0 ? s.probeError : s.writeError;
    if (const auto it = s.probeErrors.find(h); length == 0 && it != s.probeErrors.end()) {
        error = it->second;
    }
    if (error != 0) {
        ::SetLastError(error);
        return FALSE;
    }
    // The driver writes its reply over the request, as the real one does.
    if (!s.noAnswer && !s.serveCard) {
        Answer(frame, length);
    } else if (!s.noAnswer && length >= 4) {
        fpgasim::AnswerAccessFrame(s.card, frame, length);
    }
    if (written != nullptr) *written = length;
    return TRUE;
}

BOOL WINAPI StandinDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                                   DWORD outLength, LPDWORD returned, LPOVERLAPPED overlapped) {
    State& s = S();
    if (!Serves(h)) {
        return g_deviceIoControl(h, code, in, inLength, out, outLength, returned, overlapped);
    }
    const auto* bytes = static_cast<const uint8_t*>(in);
    s.controls.push_back(
        {h, code, in, std::vector<uint8_t>(bytes, bytes + (in ? inLength : 0)), out, outLength});
    if (s.controlError != 0) {
        if (returned != nullptr) *returned = 0;
        ::SetLastError(s.controlError);
        return FALSE;
    }
    auto* answer = static_cast<uint8_t*>(out);
    for (DWORD i = 0; answer != nullptr && i < outLength; ++i) {
        answer[i] = static_cast<uint8_t>(0xC0 + i);
    }
    if (returned != nullptr) *returned = s.reportBytes ? s.reportedBytes : outLength;
    return TRUE;
}

BOOL WINAPI StandinCloseHandle(HANDLE h) {
    State& s = S();
    if (!Serves(h)) return g_closeHandle(h);
    s.open.erase(h);
    s.closes.push_back(h);
    if (s.closeError != 0) {
        ::SetLastError(s.closeError);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void WindowsDriverStandin::Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        using ztkdm::test::ReplaceImportSlot;
        ReplaceImportSlot(&imp_CreateFileA, &StandinCreateFileA, &g_createFile);
        ReplaceImportSlot(&imp_WriteFile, &StandinWriteFile, &g_writeFile);
        ReplaceImportSlot(&imp_DeviceIoControl, &StandinDeviceIoControl, &g_deviceIoControl);
        ReplaceImportSlot(&imp_CloseHandle, &StandinCloseHandle, &g_closeHandle);
    });
}

void WindowsDriverStandin::Reset() {
    S() = State{};
    ::ResetEvent(Hold().held);
    ::ResetEvent(Hold().release);
}

void WindowsDriverStandin::FailOpen(const std::string& path, DWORD error) {
    S().openErrors[path] = error;
}

void WindowsDriverStandin::HandOutSignExtendedHandle() {
    S().signExtendedNext = true;
}

void WindowsDriverStandin::NoAnswer() {
    S().noAnswer = true;
}

void WindowsDriverStandin::FailWrites(DWORD error) {
    S().writeError = error;
}

void WindowsDriverStandin::FailProbes(DWORD error) {
    S().probeError = error;
}

void WindowsDriverStandin::FailProbesOn(HANDLE handle, DWORD error) {
    S().probeErrors[handle] = error;
}

void WindowsDriverStandin::ServeCard() {
    S().serveCard = true;
}

fpgasim::AccessCard& WindowsDriverStandin::Card() { return S().card; }

void WindowsDriverStandin::ReportControlBytes(DWORD count) {
    S().reportBytes = true;
    S().reportedBytes = count;
}

void WindowsDriverStandin::FailControls(DWORD error) {
    S().controlError = error;
}

void WindowsDriverStandin::FailCloses(DWORD error) {
    S().closeError = error;
}

void WindowsDriverStandin::HoldNextWrite() {
    ::ResetEvent(Hold().held);
    ::ResetEvent(Hold().release);
    S().holdNext = true;
}

bool WindowsDriverStandin::WaitForHeldWrite(DWORD milliseconds) {
    return ::WaitForSingleObject(Hold().held, milliseconds) == WAIT_OBJECT_0;
}

void WindowsDriverStandin::ReleaseWrite() {
    ::SetEvent(Hold().release);
}

const std::vector<StandinOpen>& WindowsDriverStandin::Opens() { return S().opens; }
const std::vector<StandinWrite>& WindowsDriverStandin::Writes() { return S().writes; }
const std::vector<StandinControl>& WindowsDriverStandin::Controls() { return S().controls; }
const std::vector<HANDLE>& WindowsDriverStandin::Closes() { return S().closes; }

}  // namespace bp::test
