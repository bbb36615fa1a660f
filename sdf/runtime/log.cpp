/*
 * Builds log lines and appends them to a file, dropping failures instead of reporting them to the
 * caller. LogMessageF renders its arguments and passes the text to LogMessage, which reads the
 * clock, picks the configured file name or a daily one, formats the line on the stack and appends
 * it. The level and the file name are process-wide, the first an atomic and the second a buffer
 * under a mutex. LogMessage does not consult the level itself.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform.h"
#include "status.h"
#include "text.h"

namespace ztkdm {
namespace {

// Relaxed order is enough because no other data is published through the level.
std::atomic<uint32_t> g_level{kDefaultLogLevel};

// The file name is copied whole under the lock by both writers and readers,
// so a line never sees half of a name that another thread is setting.
std::mutex g_fileNameLock;
char g_fileName[kLogFileNameMax + 1] = "";

const char* OrEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

uint32_t LogLevel() { return g_level.load(std::memory_order_relaxed); }

void SetLogLevel(uint32_t level) { g_level.store(level, std::memory_order_relaxed); }

uint32_t SetLogFileName(const char* name) {
    // Null counts as the empty name and so switches back to the daily file.
    name = OrEmpty(name);
    std::lock_guard<std::mutex> guard(g_fileNameLock);
    return CopyText(g_fileName, sizeof g_fileName, name) ? status::kOk : status::kInvalidArgument;
}

void GetLogFileName(char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    std::lock_guard<std::mutex> guard(g_fileNameLock);
    // A name that does not fit comes out empty, which LogMessage would take for no configured
    // name; its buffer is larger than the longest name stored here.
    if (!CopyText(out, capacity, g_fileName)) out[0] = '\0';
}

size_t FormatLogLine(char* out, size_t capacity, uint32_t level, const std::tm& t,
                     const char* module, uint32_t thread, uint32_t code, const char* message,
                     const char* sourceFile, int32_t sourceLine) {
    if (out == nullptr || capacity == 0) return 0;
    out[0] = '\0';
    module = OrEmpty(module);
    message = OrEmpty(message);
    sourceFile = OrEmpty(sourceFile);
    const int year = t.tm_year + 1900, month = t.tm_mon + 1;
    int n = -1;
    switch (level) {
        case kLogError:
            n = std::snprintf(out, capacity,
                              "\n<%4d-%02d-%02d %02d:%02d:%02d><%s><%u><Error>[0x%08x]%s(%s:%d)",
                              year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, module,
                              thread, code, message, sourceFile, sourceLine);
            break;
        case kLogWarning:
            n = std::snprintf(out, capacity,
                              "\n<%4d-%02d-%02d %02d:%02d:%02d><%s><%u><Warning>%s<0x%08x>(%s:%d)",
                              year, month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, module,
                              thread, message, code, sourceFile, sourceLine);
            break;
        // These two levels print the code as a signed decimal: 0xffffffff appears as -1, where the
        // cases above show hex.
        case kLogInfo:
        case kLogTrace:
            n = std::snprintf(out, capacity,
                              "\n<%4d-%02d-%02d %02d:%02d:%02d><%s><%u><%s>%s(%d)(%s:%d)", year,
                              month, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, module, thread,
                              level == kLogInfo ? "Info" : "Trace", message,
                              static_cast<int32_t>(code), sourceFile, sourceLine);
            break;
        default:
            return 0;
    }
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the length the whole line needs: with capacity 2048, a need of 3000 gives
    // 2047, the characters actually stored.
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

bool DailyLogFileName(char* out, size_t capacity, const char* folder, const std::tm& t) {
    if (out == nullptr || folder == nullptr) return false;
    // No separator is added between the two parts, so folder has to end with one.
    const int n = std::snprintf(out, capacity, "%s%s_%4d%02d%02d.log", folder, "ztkdm",
                                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return n > 0 && static_cast<size_t>(n) < capacity;
}

void LogMessage(uint32_t level, const char* module, const char* sourceFile, int32_t sourceLine,
                uint32_t code, const char* message) {
    // One clock reading serves both the daily file name and the line, so a line written around
    // midnight lands in the file of the date it shows.
    std::tm now{};
    if (!LocalTimeNow(&now)) return;

    // Room for the daily name: a folder of 260 characters, the 18 of "ztkdm_YYYYMMDD.log" and the
    // terminator take 279 of the 324 bytes.
    char fileName[kLogFileNameMax + 64];
    GetLogFileName(fileName, sizeof fileName);
    if (fileName[0] == '\0') {
        char folder[kLogFileNameMax + 1];
        if (!DefaultLogFolder(folder, sizeof folder) ||
            !DailyLogFileName(fileName, sizeof fileName, folder, now))
            return;
    }

    char line[2048];
    const size_t length = FormatLogLine(line, sizeof line, level, now, module, CurrentThreadId(),
                                        code, message, sourceFile, sourceLine);
    // A lost line never changes the caller's result.
    (void)AppendToFile(fileName, line, length);
}

void LogMessageF(uint32_t level, const char* module, const char* sourceFile, int32_t sourceLine,
                 uint32_t code, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // A result of 512 or more only means a cut message, which is still terminated and gets logged.
    if (n < 0) message[0] = '\0';
    LogMessage(level, module, sourceFile, sourceLine, code, message);
}

}  // namespace ztkdm
