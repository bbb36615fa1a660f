#include "setupapi_standin.h"

#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "import_slots.h"

// The program's import slots of the discovery calls and the device open.
extern "C" {
extern decltype(&SetupDiGetClassDevsA) slotGetClassDevs ZT_IMPORT_SLOT(SetupDiGetClassDevsA, 16);
extern decltype(&SetupDiEnumDeviceInterfaces) slotEnumInterfaces
    ZT_IMPORT_SLOT(SetupDiEnumDeviceInterfaces, 20);
extern decltype(&SetupDiGetDeviceInterfaceDetailA) slotInterfaceDetail
    ZT_IMPORT_SLOT(SetupDiGetDeviceInterfaceDetailA, 24);
extern decltype(&SetupDiDestroyDeviceInfoList) slotDestroyList
    ZT_IMPORT_SLOT(SetupDiDestroyDeviceInfoList, 4);
extern decltype(&CreateFileA) slotCreateFile ZT_IMPORT_SLOT(CreateFileA, 28);
extern decltype(&CloseHandle) slotCloseHandle ZT_IMPORT_SLOT(CloseHandle, 4);
extern decltype(&WriteFile) slotWriteFile ZT_IMPORT_SLOT(WriteFile, 20);
extern decltype(&ReadFile) slotReadFile ZT_IMPORT_SLOT(ReadFile, 20);
}

namespace ztkdm::test {
namespace {

// The driver's interface classes by number.
const GUID kStandinClassGuids[kStandinClasses] = {
    {0xC0CF064B, 0x5F6E, 0x11D2, {0xB6, 0x77, 0x00, 0xC0, 0xDF, 0xE4, 0xC1, 0xF4}},
    {0xC0CF064B, 0x5F6E, 0x11D2, {0xB6, 0x77, 0x00, 0xC0, 0xDF, 0xE4, 0xD0, 0x05}},
    {0xE12CC91D, 0x2020, 0x41FE, {0x85, 0xEA, 0x3E, 0x2D, 0xA0, 0x7A, 0x83, 0xFC}},
    {0xAF02C1E1, 0x7BE9, 0x4B1C, {0x97, 0x88, 0x9F, 0x40, 0x69, 0xFB, 0x3B, 0x85}},
};

// Stand-in lists and handles: far above what the kernel hands out to a test
// program, and apart from each other.
constexpr uintptr_t kFirstList = 0x5B000010;
// Lists advance by 8 from 0x5B000010, so 2,097,152 of them (0x1000000 / 8) would have to be made
// before a list value reached the first handle.
constexpr uintptr_t kFirstHandle = 0x5C000010;

decltype(&CreateFileA) g_createFile;
decltype(&CloseHandle) g_closeHandle;
decltype(&WriteFile) g_writeFile;
decltype(&ReadFile) g_readFile;

struct State {
    std::vector<std::string> interfaces[kStandinClasses];
    std::map<HDEVINFO, size_t> openLists;  // list -> its class
    uintptr_t nextList = kFirstList;
    std::set<HANDLE> openHandles;
    uintptr_t nextHandle = kFirstHandle;
    // In the error fields 0 means no injection. A set error stays in force for each later call
    // until it is set to 0 or Reset runs.
    DWORD detailSizeError = 0;
    DWORD detailReadError = 0;
    DWORD openError = 0;
    std::vector<uint8_t> reply;
    DWORD writeError = 0, readError = 0;
    // A separate flag, because 0 is itself a count worth injecting: ReportWritten(0) makes a write
    // succeed with 0 bytes reported.
    bool reportWritten = false;
    DWORD written = 0;
    std::vector<StandinListQuery> queries;
    std::vector<StandinEnum> enums;
    size_t made = 0;
    size_t destroyed = 0;
    size_t misuses = 0;
    std::vector<StandinDeviceOpen> opens;
    // Keeps each handle handed out, even after its close; openHandles holds just the ones still
    // open.
    std::vector<HANDLE> handles;
    std::vector<HANDLE> closes;
    std::vector<StandinTransfer> writes, reads;
};

// One test thread at a time drives the stand-in: no lock, which could also
// change the last error that a call is about to report.
State& S() {
    // Allocated once and not deleted, so a CloseHandle that arrives during static destruction at
    // exit still finds a live State.
    static State* state = new State;
    return *state;
}

// Compares the whole GUID. The result for null or an unknown GUID is one past the last class, so
// it must be tested before it indexes interfaces.
size_t ClassOf(const GUID* guid) {
    if (guid == nullptr) return kStandinClasses;
    for (size_t c = 0; c < kStandinClasses; ++c)
        if (std::memcmp(guid, &kStandinClassGuids[c], sizeof *guid) == 0) return c;
    return kStandinClasses;
}

// The class of an open stand-in list, or nullptr.
const size_t* OpenList(HDEVINFO list) {
    const auto it = S().openLists.find(list);
    return it != S().openLists.end() ? &it->second : nullptr;
}

BOOL Misuse(DWORD error) {
    ++S().misuses;
    ::SetLastError(error);
    return FALSE;
}

// The interface an enumeration handed out is named in its Reserved field.
ULONG_PTR InterfaceTag(size_t classIndex, DWORD member) {
    // The class is raised by one so that no tag is 0 and a zeroed structure matches nothing. Class
    // 0 member 0 gives 0x100000, class 2 member 5 gives 0x300005; members must stay below 0x100000
    // to keep the classes apart.
    return (static_cast<ULONG_PTR>(classIndex + 1) << 20) | member;
}

// Success clears the last error, as SetupAPI is free to do: a caller that
// reads the error of a failure after a later call sees 0.
HDEVINFO WINAPI StandinGetClassDevs(const GUID* guid, PCSTR enumerator, HWND window,
                                    DWORD flags) {
    State& s = S();
    const size_t classIndex = ClassOf(guid);
    // An unknown class still gets a list, recorded under kStandinClasses; its enumeration then
    // ends at once.
    s.queries.push_back({classIndex, enumerator != nullptr, window != nullptr, flags});
    const auto list = reinterpret_cast<HDEVINFO>(s.nextList);
    s.nextList += 8;
    s.openLists[list] = classIndex;
    ++s.made;
    ::SetLastError(ERROR_SUCCESS);
    return list;
}

BOOL WINAPI StandinEnumInterfaces(HDEVINFO list, PSP_DEVINFO_DATA deviceInfo, const GUID* guid,
                                  DWORD member, PSP_DEVICE_INTERFACE_DATA data) {
    State& s = S();
    const size_t* listClass = OpenList(list);
    if (listClass == nullptr) return Misuse(ERROR_INVALID_HANDLE);
    // The caller has to fill in cbSize before the call. A wrong size counts as misuse and leaves
    // no entry in enums.
    if (data == nullptr || data->cbSize != sizeof *data) return Misuse(ERROR_INVALID_USER_BUFFER);
    const size_t classIndex = ClassOf(guid);
    s.enums.push_back({classIndex, member, classIndex == *listClass, deviceInfo != nullptr});
    // The order matters: two unknown GUIDs compare equal as classes, so kStandinClasses has to be
    // ruled out before interfaces is indexed. A GUID other than the list's own ends the
    // enumeration without counting as misuse.
    if (classIndex != *listClass || classIndex == kStandinClasses ||
        member >= s.interfaces[classIndex].size()) {
        ::SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = *guid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = InterfaceTag(classIndex, member);
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Answers both halves of the usual two-call pattern: with a null detail it reports the size
// needed, with a buffer it copies the path. The interface is found by comparing Reserved with the
// tags of the list's class, so data must come from an enumeration of that class.
BOOL WINAPI StandinInterfaceDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                   PDWORD required, PSP_DEVINFO_DATA /*deviceInfo*/) {
    State& s = S();
    const size_t* listClass = OpenList(list);
    if (listClass == nullptr) return Misuse(ERROR_INVALID_HANDLE);
    const std::string* path = nullptr;
    // The class test keeps a list of an unknown class from indexing past the end of interfaces.
    if (data != nullptr && data->cbSize == sizeof *data && *listClass < kStandinClasses) {
        const auto& members = s.interfaces[*listClass];
        for (DWORD m = 0; m < members.size() && path == nullptr; ++m)
            if (data->Reserved == InterfaceTag(*listClass, m)) path = &members[m];
    }
    if (path == nullptr) return Misuse(ERROR_INVALID_PARAMETER);
    // Header offset, characters and terminating zero: with DevicePath at offset 4, a path of 10
    // characters needs 15 bytes.
    const DWORD needed = static_cast<DWORD>(
        offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path->size() + 1);
    if (detail == nullptr) {
        if (size != 0) return Misuse(ERROR_INVALID_USER_BUFFER);
        // Leaves before required is written, so the caller's size variable keeps its old value.
        if (s.detailSizeError != 0) {
            ::SetLastError(s.detailSizeError);
            return FALSE;
        }
        // A successful size query still returns FALSE; ERROR_INSUFFICIENT_BUFFER is how the caller
        // recognises it.
        if (required != nullptr) *required = needed;
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize must be the size of the fixed structure, not of the whole buffer. The size is tested
    // first, so cbSize is read only from a buffer large enough to hold it.
    if (size < sizeof *detail || detail->cbSize != sizeof *detail)
        return Misuse(ERROR_INVALID_USER_BUFFER);
    if (required != nullptr) *required = needed;
    if (size < needed) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Comes after the size checks: a buffer that is too small reports ERROR_INSUFFICIENT_BUFFER
    // even when a read error is injected.
    if (s.detailReadError != 0) {
        ::SetLastError(s.detailReadError);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path->c_str(), path->size() + 1);
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI StandinDestroyList(HDEVINFO list) {
    State& s = S();
    if (OpenList(list) == nullptr) return Misuse(ERROR_INVALID_HANDLE);
    // Once erased, the list is unknown, so a second destroy or a later enumeration counts as
    // misuse.
    s.openLists.erase(list);
    ++s.destroyed;
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Looks through all classes as they are set at this moment. The match is exact, including case;
// null matches nothing and goes on to the saved CreateFileA.
bool IsInterfacePath(LPCSTR path) {
    if (path == nullptr) return false;
    for (const auto& members : S().interfaces)
        for (const auto& p : members)
            if (p == path) return true;
    return false;
}

HANDLE WINAPI StandinCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                 DWORD flags, HANDLE templateFile) {
    if (!IsInterfacePath(path))
        return g_createFile(path, access, share, attributes, disposition, flags, templateFile);
    State& s = S();
    // Recorded before the injected error is looked at, so failed opens appear in opens too, but
    // add nothing to handles.
    s.opens.push_back({path, access, share, disposition, flags, attributes != nullptr,
                       templateFile != nullptr});
    if (s.openError != 0) {
        ::SetLastError(s.openError);
        return INVALID_HANDLE_VALUE;
    }
    const auto h = reinterpret_cast<HANDLE>(s.nextHandle);
    s.nextHandle += 4;
    s.openHandles.insert(h);
    s.handles.push_back(h);
    ::SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WINAPI StandinCloseHandle(HANDLE h) {
    State& s = S();
    if (s.openHandles.count(h) == 0) return g_closeHandle(h);
    s.openHandles.erase(h);
    s.closes.push_back(h);
    return TRUE;
}

BOOL WINAPI StandinWriteFile(HANDLE h, LPCVOID data, DWORD length, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    State& s = S();
    if (s.openHandles.count(h) == 0) return g_writeFile(h, data, length, written, overlapped);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the record outlives the caller's buffer. Writes that then fail are
    // recorded as well, and leave the caller's count untouched.
    s.writes.push_back({h, std::vector<uint8_t>(bytes, bytes + length), length,
                        written != nullptr, overlapped != nullptr});
    if (s.writeError != 0) {
        ::SetLastError(s.writeError);
        return FALSE;
    }
    if (written != nullptr) *written = s.reportWritten ? s.written : length;
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI StandinReadFile(HANDLE h, LPVOID data, DWORD length, LPDWORD got,
                            LPOVERLAPPED overlapped) {
    State& s = S();
    if (s.openHandles.count(h) == 0) return g_readFile(h, data, length, got, overlapped);
    s.reads.push_back({h, {}, length, got != nullptr, overlapped != nullptr});
    if (s.readError != 0) {
        ::SetLastError(s.readError);
        return FALSE;
    }
    // With a reply of 10 bytes and a request for 4, 4 bytes are returned. The reply is not used
    // up: the next read starts at its first byte again.
    const size_t n = std::min<size_t>(length, s.reply.size());
    // An empty reply may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n != 0) std::memcpy(data, s.reply.data(), n);
    // Completes the record pushed above; after an injected failure its bytes stay empty.
    s.reads.back().bytes.assign(s.reply.begin(), s.reply.begin() + static_cast<std::ptrdiff_t>(n));
    if (got != nullptr) *got = static_cast<DWORD>(n);
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

void SetupApiStandin::Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        ReplaceImportSlot(&slotGetClassDevs, &StandinGetClassDevs);
        ReplaceImportSlot(&slotEnumInterfaces, &StandinEnumInterfaces);
        ReplaceImportSlot(&slotInterfaceDetail, &StandinInterfaceDetail);
        ReplaceImportSlot(&slotDestroyList, &StandinDestroyList);
        ReplaceImportSlot(&slotCreateFile, &StandinCreateFileA, &g_createFile);
        ReplaceImportSlot(&slotCloseHandle, &StandinCloseHandle, &g_closeHandle);
        ReplaceImportSlot(&slotWriteFile, &StandinWriteFile, &g_writeFile);
        ReplaceImportSlot(&slotReadFile, &StandinReadFile, &g_readFile);
    });
}

// The list and handle counters restart too, so values repeat after a reset. A handle still open
// from before is no longer recognised and its close goes to the saved CloseHandle.
void SetupApiStandin::Reset() { S() = State{}; }

void SetupApiStandin::SetInterfaces(size_t classIndex, std::vector<std::string> paths) {
    // An index out of range is ignored. Tags carry only class and member, so a tag handed out
    // earlier resolves to the path now at that position.
    if (classIndex < kStandinClasses) S().interfaces[classIndex] = std::move(paths);
}

void SetupApiStandin::FailDetailSize(DWORD error) { S().detailSizeError = error; }
void SetupApiStandin::FailDetailRead(DWORD error) { S().detailReadError = error; }
void SetupApiStandin::FailOpen(DWORD error) { S().openError = error; }
void SetupApiStandin::SetReply(std::vector<uint8_t> reply) { S().reply = std::move(reply); }
void SetupApiStandin::FailWrite(DWORD error) { S().writeError = error; }
void SetupApiStandin::ReportWritten(DWORD written) {
    S().reportWritten = true;
    S().written = written;
}
void SetupApiStandin::FailRead(DWORD error) { S().readError = error; }

// The accessors of the records return references into the live State: they grow with later calls
// and are emptied by Reset, so copy what must outlast it.
const std::vector<StandinListQuery>& SetupApiStandin::Queries() { return S().queries; }
const std::vector<StandinEnum>& SetupApiStandin::Enums() { return S().enums; }
size_t SetupApiStandin::ListsMade() { return S().made; }
size_t SetupApiStandin::ListsDestroyed() { return S().destroyed; }
size_t SetupApiStandin::Misuses() { return S().misuses; }
const std::vector<StandinDeviceOpen>& SetupApiStandin::Opens() { return S().opens; }
const std::vector<HANDLE>& SetupApiStandin::Handles() { return S().handles; }
const std::vector<HANDLE>& SetupApiStandin::Closes() { return S().closes; }
const std::vector<StandinTransfer>& SetupApiStandin::Writes() { return S().writes; }
const std::vector<StandinTransfer>& SetupApiStandin::Reads() { return S().reads; }

}  // namespace ztkdm::test
