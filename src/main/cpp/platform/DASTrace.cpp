// Trace files of failed exchanges: in the current directory on Linux, in
// C:\ on Windows (the names come from platform/DeviceNode.h).
#include <cstdio>
#include <cstring>

#include "platform/DAS.h"
#include "platform/DeviceNode.h"
#include "platform/StdAfx.h"
#include "runtime/platform.h"

namespace {

constexpr uint32_t kTraceBytes = 32;     // bytes of a frame in a trace file
constexpr uint32_t kConsoleBytes = 256;  // reply bytes on standard output
constexpr uint32_t kDataOffset = 4;

// The error store survives tracing: the file and console calls may set
// errno or the last error, which is where the failed exchange left its
// ServiceError.
class KeepErrorStore {
public:
    KeepErrorStore() : saved_(DAS_GetError()) {}
    ~KeepErrorStore() { DAS_SetError(saved_); }

private:
    uint32_t saved_;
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

void LogRequest(char* text, const uint8_t* frame, uint32_t length, bool secret) {
    const KeepErrorStore keep;
    FormatLine(text, "{{+", frame, AtMost(length, kTraceBytes), secret);
}

void LogResponse(const char* text, const uint8_t* frame, uint32_t length, bool ok, bool secret) {
    if (ok) return;
    const KeepErrorStore keep;
    char lines[2 * bp::kTraceLineSize];
    const size_t request = std::strlen(text);
    std::memcpy(lines, text, request);
    const size_t reply =
        FormatLine(lines + request, "{{-", frame, AtMost(length, kTraceBytes), secret);
    if (!ztkdm::AppendToFile(bp::node::CommandTraceFile(), lines, request + reply)) return;
    char console[1 + 22 + 3 * kConsoleBytes + 2];
    console[0] = '\n';
    const size_t n =
        1 + FormatLine(console + 1, "{{-", frame, AtMost(length, kConsoleBytes), secret);
    std::fwrite(console, 1, n, stdout);
    std::fflush(stdout);
}

void LogErr(const char* message) {
    const KeepErrorStore keep;
    char date[9];
    char time[9];
    _strdate(date);
    _strtime(time);
    char line[256];
    const int n = std::snprintf(line, sizeof line, "{{* %s %s %s\n", date, time, message);
    if (n > 0) {
        ztkdm::AppendToFile(
            bp::node::ErrorTraceFile(), line,
            AtMost(static_cast<uint32_t>(n), static_cast<uint32_t>(sizeof line - 1)));
    }
}
