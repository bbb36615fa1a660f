// A stand-in for SetupAPI's device-interface lists and for opening and
// talking to the card driver's interfaces, inside one test program. At
// Install() it replaces the program's own import slots of
// SetupDiGetClassDevsA, SetupDiEnumDeviceInterfaces,
// SetupDiGetDeviceInterfaceDetailA, SetupDiDestroyDeviceInfoList,
// CreateFileA, CloseHandle, WriteFile and ReadFile. Every list is the
// stand-in's (nothing else in the program enumerates devices); the device
// paths it hands out, and the handles opened on them, are served here, every
// other path and handle goes on to kernel32 (the log file, GoogleTest's own
// files).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztkdm::test {

// The card driver's device-interface classes, numbered 0..3 in the order the
// library asks for them.
constexpr size_t kStandinClasses = 4;

// One SetupDiGetClassDevsA call. classIndex is kStandinClasses for a GUID
// that is none of the driver's classes (or none at all).
struct StandinListQuery {
    size_t classIndex;
    bool enumerator, window;
    DWORD flags;
};

// One SetupDiEnumDeviceInterfaces call on a stand-in list.
struct StandinEnum {
    size_t classIndex;
    DWORD member;
    bool sameClassAsList, deviceInfo;
};

struct StandinDeviceOpen {
    std::string path;
    DWORD access, share, disposition, flags;
    bool securityAttributes, templateFile;
};

// One WriteFile or ReadFile on a stand-in handle: the bytes written (or
// handed back), the count the caller asked for, and whether it passed a
// count out-parameter and an OVERLAPPED.
struct StandinTransfer {
    HANDLE handle;
    std::vector<uint8_t> bytes;
    DWORD asked;
    bool countOut, overlapped;
};

class SetupApiStandin {
public:
    // Replaces the import slots once per process; later calls do nothing.
    static void Install();
    // Forgets every interface, list, handle, record and injection.
    static void Reset();

    // The interfaces present in class classIndex, by member index.
    static void SetInterfaces(size_t classIndex, std::vector<std::string> paths);

    // ---- injections ----
    // The size query of an interface's detail fails with the error and
    // reports no size.
    static void FailDetailSize(DWORD error);
    // The read of an interface's detail into the caller's buffer fails with
    // the error (the size query still answers).
    static void FailDetailRead(DWORD error);
    // CreateFileA of an interface path fails with the error.
    static void FailOpen(DWORD error);
    // What a read on a stand-in handle hands back (at most the count asked
    // for); none is set: no bytes.
    static void SetReply(std::vector<uint8_t> reply);
    // WriteFile fails with the error; or succeeds, reporting `written`
    // bytes; ReadFile fails with the error.
    static void FailWrite(DWORD error);
    static void ReportWritten(DWORD written);
    static void FailRead(DWORD error);

    // ---- records ----
    static const std::vector<StandinListQuery>& Queries();
    static const std::vector<StandinEnum>& Enums();
    static size_t ListsMade();
    static size_t ListsDestroyed();
    // Calls on a list that is not open (destroyed, or never made), bad
    // structure sizes and detail reads of an interface the list does not hold.
    static size_t Misuses();
    static const std::vector<StandinDeviceOpen>& Opens();
    // The handles handed out for interface paths, and those closed.
    static const std::vector<HANDLE>& Handles();
    static const std::vector<HANDLE>& Closes();
    static const std::vector<StandinTransfer>& Writes();
    static const std::vector<StandinTransfer>& Reads();
};

}  // namespace ztkdm::test
