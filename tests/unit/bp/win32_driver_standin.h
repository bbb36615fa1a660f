// A stand-in for the FPGA card's Windows driver inside one test program. At
// Install() it replaces the program's own import slots of CreateFileA,
// WriteFile, DeviceIoControl and CloseHandle: paths "\\.\QKDR..." and the
// handles it gave out are served here, every other path and handle goes on
// to kernel32 (the trace files, GoogleTest's own files). Frames are
// answered by inverting their data bytes, or by the FPGA card's access
// service (cardsim/fpga/card_core.h) when a test asks. One test thread
// drives it; a write it holds lets another thread run meanwhile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "card_core.h"

namespace bp::test {

struct StandinOpen {
    std::string path;
    DWORD access, share, disposition, flags;
    bool securityAttributes, templateFile;
};

struct StandinWrite {
    HANDLE handle;
    DWORD length;
    bool overlapped;
    uint8_t command;  // request byte 1, the command code; 0 for shorter writes
};

struct StandinControl {
    HANDLE handle;
    DWORD code;
    void* in;
    std::vector<uint8_t> input;
    void* out;
    DWORD outLength;
};

class WindowsDriverStandin {
public:
    // Replaces the import slots once per process; later calls do nothing.
    static void Install();
    // Forgets every open handle, record and injection.
    static void Reset();

    // ---- injections ----
    // Opens of this exact path fail with the error.
    static void FailOpen(const std::string& path, DWORD error);
    // The next open that succeeds hands out 0xFFFFFFFF80000010, a handle
    // whose low 32 bits have the top bit set.
    static void HandOutSignExtendedHandle();
    // The driver leaves write buffers unchanged.
    static void NoAnswer();
    // Writes of one byte or more fail with the error.
    static void FailWrites(DWORD error);
    // Zero-length writes fail with the error.
    static void FailProbes(DWORD error);
    // Zero-length writes on this handle alone fail with the error.
    static void FailProbesOn(HANDLE handle, DWORD error);
    // Frames of 4 bytes or more are answered by the access service of a card
    // (PINs 12345678 and 87654321, nobody logged on), whose challenge is
    // always 01 02 ... 08 and which refuses every response to it.
    static void ServeCard();
    // That card, to look at or change.
    static fpgasim::AccessCard& Card();
    // Control calls report this byte count instead of their output length.
    static void ReportControlBytes(DWORD count);
    // Control calls fail with the error.
    static void FailControls(DWORD error);
    // Closes of stand-in handles fail with the error (the handle is gone).
    static void FailCloses(DWORD error);
    // The next write of one byte or more, once recorded, waits inside
    // WriteFile until ReleaseWrite() (10 s at most), then goes on as any.
    static void HoldNextWrite();
    // True when the held write waits; false after `milliseconds` without.
    static bool WaitForHeldWrite(DWORD milliseconds);
    static void ReleaseWrite();

    // ---- records (stand-in paths and handles only) ----
    static const std::vector<StandinOpen>& Opens();
    static const std::vector<StandinWrite>& Writes();
    static const std::vector<StandinControl>& Controls();
    static const std::vector<HANDLE>& Closes();
};

// The value a sign-extended stand-in handle has.
inline HANDLE SignExtendedStandinHandle() {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFFFFFFFF80000010ull));
}

}  // namespace bp::test
