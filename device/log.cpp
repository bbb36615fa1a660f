#include "log.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>

#include "runtime/platform.h"

namespace device {
namespace {

// Working texts: the directory "/tmp/<path>/", the whole file name and one
// dump row, each without its terminator. A name that does not fit is not
// shortened: the call logs nothing.
constexpr size_t kDirectoryTextMax = 255;
constexpr size_t kFileNameMax = 299;
constexpr size_t kDumpLineMax = 127;

// Entries are formatted here when they fit; a longer one gets a buffer of
// its exact length, so a long message is logged whole.
constexpr size_t kEntryBufferSize = 1024;

// A null text is taken as an empty one, as the SDF library's log does: a
// null log-file text selects the dated name, a null path text the directory
// "/tmp/" itself, a null module, message or source file prints as nothing.
const char* OrEmpty(const char* s) { return s != nullptr ? s : ""; }

// The process id times 65536 plus the thread's pthread identifier, in
// unsigned 32-bit arithmetic: the sum wraps instead of overflowing, and the
// identifier (an address, 64 bits wide on x86-64) keeps its low half.
uint32_t ProcessThreadMark() {
    return static_cast<uint32_t>(::getpid()) * 65536u + static_cast<uint32_t>(::pthread_self());
}

// Opens a full file name for appending, never through a link as the file,
// and through a folder link only where OpenAppendNoFollow allows it: not one
// another user planted under the shared /tmp. A FIFO or a terminal keeps its
// descriptor non-blocking: an entry it cannot take at once is lost. Created
// 0666 less the umask, as fopen's "a+" creates a file.
FILE* OpenAppend(const char* name) {
    const int fd = ztkdm::OpenAppendNoFollow(name, 0666);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) ::close(fd);
    return file;
}

FILE* OpenLogFileFor(const char* sPath, const char* sLogFile, const char* sModule,
                     const std::tm& now) {
    sLogFile = OrEmpty(sLogFile);
    if (sLogFile[0] != '\0') {
        if (std::strlen(sLogFile) > kFileNameMax) return nullptr;
        return OpenAppend(sLogFile);
    }

    char directory[kDirectoryTextMax + 1];
    const int d = std::snprintf(directory, sizeof directory, "/tmp/%s/", OrEmpty(sPath));
    if (d < 0 || static_cast<size_t>(d) >= sizeof directory) return nullptr;

    char name[kFileNameMax + 1];
    const int n = std::snprintf(name, sizeof name, "%s%s_%4d%02d%02d.log", directory,
                                OrEmpty(sModule), now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return nullptr;
    return OpenAppend(name);
}

// Hands the bytes to the file in one write (a regular file takes a write
// whole). Write errors are not looked at: a log line is lost quietly.
void WriteOnce(FILE* file, const char* data, size_t length) {
    (void)ztkdm::WriteAll(::fileno(file), data, length);
}

// Formats one entry whole and writes it with one write, so that entries of
// several threads or processes interleave only at entry boundaries. An entry
// that cannot be formatted, or whose buffer cannot be had, is not written.
__attribute__((format(printf, 2, 3))) void WriteEntry(FILE* file, const char* format, ...) {
    char text[kEntryBufferSize];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
        WriteOnce(file, text, static_cast<size_t>(n));
    } else if (n >= 0) {
        const size_t size = static_cast<size_t>(n) + 1;
        std::unique_ptr<char[]> whole(new (std::nothrow) char[size]);
        if (whole && std::vsnprintf(whole.get(), size, format, again) == n)
            WriteOnce(file, whole.get(), static_cast<size_t>(n));
    }
    va_end(again);
}

// Every entry starts with a line feed, the local time, the module and the
// process and thread mark (the "d" after it is part of the text).
#define LOG_ENTRY_PREFIX "\n<%4d-%02d-%02d %02d:%02d:%02d><%s><%ud>"
#define LOG_ENTRY_PREFIX_ARGS(t, module, mark)                                             \
    (t).tm_year + 1900, (t).tm_mon + 1, (t).tm_mday, (t).tm_hour, (t).tm_min, (t).tm_sec, \
        (module), (mark)

// What follows the prefix in the entry of each level (1 to 6): the tag,
// then the code, in hexadecimal before the message or as a signed decimal
// after it, between `open` and `close` (no code where open is 0); then the
// source.
struct LevelForm {
    const char* tag;
    bool hex;
    char open;
    char close;
};
constexpr LevelForm kLevelForms[] = {
    {"Erit", true, '[', ']'},   {"Error", true, '[', ']'},  {"Warning", false, '<', '>'},
    {"Info", false, '(', ')'},  {"Debug", false, '(', ')'}, {"Trace", false, '\0', '\0'},
};

// The code as the level shows it ("" for none): "[0x0000002a]", "<-1>", "(7)".
constexpr size_t kCodeTextMax = 15;
void FormatCode(char (&text)[kCodeTextMax + 1], const LevelForm& form, unsigned int code) {
    text[0] = '\0';
    if (form.open == '\0') return;
    if (form.hex)
        std::snprintf(text, sizeof text, "%c0x%08x%c", form.open, code, form.close);
    else
        std::snprintf(text, sizeof text, "%c%d%c", form.open, static_cast<int>(code), form.close);
}

// One row of the dump: the offset, 16 bytes in hex (a space before bytes 0
// and 8), then the bytes as characters, "!" to "~" as they are and every
// other byte as ".". A short last row pads each missing byte with three
// spaces so that its characters line up.
size_t FormatDumpRow(char (&line)[kDumpLineMax + 1], uint32_t offset, const unsigned char* bytes,
                     uint32_t count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The offset takes at most 8 digits: 7 + 4 + 2 + 48 + 1 + 16 + 1 = 79.
    const int head = std::snprintf(line, sizeof line, "%04xh  ", offset);
    if (head < 0) return 0;
    size_t at = static_cast<size_t>(head);
    for (uint32_t i = 0; i < 16; ++i) {
        if (i < count) {
            if (i == 0 || i == 8) line[at++] = ' ';
            line[at++] = kHex[bytes[i] >> 4];
            line[at++] = kHex[bytes[i] & 0x0F];
            line[at++] = ' ';
        } else {
            line[at++] = ' ';
            line[at++] = ' ';
            line[at++] = ' ';
        }
    }
    line[at++] = ' ';
    for (uint32_t i = 0; i < count; ++i)
        line[at++] = bytes[i] >= 0x21 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    line[at++] = '\n';
    return at;
}

}  // namespace

FILE* OpenLogFile(const char* sPath, const char* sLogFile, const char* sModule) {
    std::tm now{};
    if (!ztkdm::LocalTimeNow(&now)) return nullptr;
    return OpenLogFileFor(sPath, sLogFile, sModule, now);
}

}  // namespace device

extern "C" {

SDF_API void LogMessage_s(char* sPath, char* sLogFile, char* sModule, int nLogLevel, char* sFile,
                          int nLine, unsigned int unErrCode, char* sMessage) {
    std::tm now{};
    if (!ztkdm::LocalTimeNow(&now)) return;
    FILE* file = device::OpenLogFileFor(sPath, sLogFile, sModule, now);
    if (file == nullptr) return;

    // Any other level writes nothing; the file is still opened (created
    // when missing) and closed.
    if (nLogLevel >= 1 && nLogLevel <= static_cast<int>(std::size(device::kLevelForms))) {
        const device::LevelForm& form = device::kLevelForms[nLogLevel - 1];
        char code[device::kCodeTextMax + 1];
        device::FormatCode(code, form, unErrCode);
        const bool first = form.hex;
        device::WriteEntry(file, LOG_ENTRY_PREFIX "<%s>%s%s%s(%s:%d)",
                           LOG_ENTRY_PREFIX_ARGS(now, device::OrEmpty(sModule),
                                                 device::ProcessThreadMark()),
                           form.tag, first ? code : "", device::OrEmpty(sMessage),
                           first ? "" : code, device::OrEmpty(sFile), nLine);
    }
    std::fclose(file);
}

SDF_API void LogData(char* sPath, char* sLogFile, char* sModule, int nLogLevel, char* sFile,
                     int nLine, char* sMessage, unsigned char* pBuffer, unsigned int nLength) {
    (void)nLogLevel;  // the header is always of the Debug kind
    std::tm now{};
    if (!ztkdm::LocalTimeNow(&now)) return;
    FILE* file = device::OpenLogFileFor(sPath, sLogFile, sModule, now);
    if (file == nullptr) return;

    // A null buffer is an empty one: the header says 0 bytes, no rows follow.
    if (pBuffer == nullptr) nLength = 0;
    device::WriteEntry(file, LOG_ENTRY_PREFIX "<Debug>%s(%d)(%s:%d)\n",
                       LOG_ENTRY_PREFIX_ARGS(now, device::OrEmpty(sModule),
                                             device::ProcessThreadMark()),
                       device::OrEmpty(sMessage), static_cast<int>(nLength),
                       device::OrEmpty(sFile), nLine);

    // One write per row; rows are counted so that the offset never wraps.
    const uint32_t rows = nLength / 16 + (nLength % 16 != 0 ? 1u : 0u);
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t offset = row * 16;
        const uint32_t count = nLength - offset < 16 ? nLength - offset : 16;
        char line[device::kDumpLineMax + 1];
        const size_t length = device::FormatDumpRow(line, offset, pBuffer + offset, count);
        device::WriteOnce(file, line, length);
    }
    std::fclose(file);
}

}  // extern "C"

#undef LOG_ENTRY_PREFIX_ARGS
#undef LOG_ENTRY_PREFIX
