// Trace files of failed exchanges on Linux, in the current directory.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/DAS.h"
#include "platform/StdAfx.h"
#include "runtime/platform.h"

namespace {

constexpr char kCommandTrace[] = "QKDRCMD.txt";
constexpr char kErrorTrace[] = "QKDRERR.txt";
constexpr uint32_t kTraceBytes = 32;     // bytes of a frame in a trace file
constexpr uint32_t kConsoleBytes = 256;  // reply bytes on standard output
constexpr uint32_t kDataOffset = 4;

// Commands whose frame data carry secrets (PINs, responses, keys): their
// data bytes are masked in every trace. Access service: user logon, the
// PIN changes, the security officer's response, set PIN. Block cipher:
// generate key (the key comes back), load, store, add and replace key.
// Host key store: the key travels with each block. External keys: the RSA
// private operation, SM2 decryption and signature (a private key in the
// request), RSA and SM2 generation (a pair in the reply). Container
// service: the RSA and SM2 key pairs written and read. Bulk cipher frames:
// the IV and the data, plain or encrypted.
constexpr uint8_t kSecretCommands[] = {
    0x41, 0x42, 0x43, 0x44, 0x45,  // access service
    0x01, 0x02,                    // bulk cipher: IV and data
    0x21, 0x22, 0x23, 0x24, 0x26,  // block cipher
    0x64, 0x65,                    // host key store
    0xA1, 0xC2, 0xC3, 0xA2, 0xC0,  // external keys
    0xAB, 0xAC, 0xBB, 0xBC,        // container key pairs
};

bool IsSecret(uint8_t command) {
    for (uint8_t secret : kSecretCommands)
        if (secret == command) return true;
    return false;
}

// The error store survives tracing: the file and console calls may set
// errno, which is where the failed exchange left its ServiceError.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }

private:
    int saved_;
};

// "<mark> date time" and " %02X" for each of the first n bytes ("**" for a
// masked data byte), then "\n"; out holds at least 22 + 3n bytes.
size_t FormatLine(char* out, const char* mark, const uint8_t* frame, uint32_t n, bool secret) {
    char date[9];
    char time[9];
    _strdate(date);
    _strtime(time);
    // The mark is 3 characters, date and time 8 each: 21 and the terminator.
    size_t at = static_cast<size_t>(std::snprintf(out, 22, "%s %s %s", mark, date, time));
    for (uint32_t i = 0; i < n; ++i) {
        if (secret && i >= kDataOffset) {
            std::memcpy(out + at, " **", 3);
        } else {
            std::snprintf(out + at, 4, " %02X", frame[i]);
        }
        at += 3;
    }
    out[at++] = '\n';
    out[at] = '\0';
    return at;
}

uint32_t AtMost(uint32_t n, uint32_t limit) { return n < limit ? n : limit; }

}  // namespace

void LogRequest(char* text, const uint8_t* frame, uint32_t length) {
    const KeepErrno keep;
    const uint32_t n = AtMost(length, kTraceBytes);
    FormatLine(text, "{{+", frame, n, n > 1 && IsSecret(frame[1]));
}

void LogResponse(const char* text, const uint8_t* frame, uint32_t length, bool ok,
                 uint8_t command) {
    if (ok) return;
    const KeepErrno keep;
    const bool secret = IsSecret(command);
    char lines[2 * bp::kTraceLineSize];
    const size_t request = std::strlen(text);
    std::memcpy(lines, text, request);
    const size_t reply =
        FormatLine(lines + request, "{{-", frame, AtMost(length, kTraceBytes), secret);
    if (!ztkdm::AppendToFile(kCommandTrace, lines, request + reply)) return;
    char console[1 + 22 + 3 * kConsoleBytes + 2];
    console[0] = '\n';
    const size_t n =
        1 + FormatLine(console + 1, "{{-", frame, AtMost(length, kConsoleBytes), secret);
    std::fwrite(console, 1, n, stdout);
    std::fflush(stdout);
}

void LogErr(const char* message) {
    const KeepErrno keep;
    char date[9];
    char time[9];
    _strdate(date);
    _strtime(time);
    char line[256];
    const int n = std::snprintf(line, sizeof line, "{{* %s %s %s\n", date, time, message);
    if (n > 0) {
        ztkdm::AppendToFile(
            kErrorTrace, line,
            AtMost(static_cast<uint32_t>(n), static_cast<uint32_t>(sizeof line - 1)));
    }
}
