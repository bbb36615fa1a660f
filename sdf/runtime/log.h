// The library's log: one line per call appended to a daily file.
//
// The level filter lives at the call sites (ZT_LOG and friends): a line of
// level L is written only when the process-wide log level is at least L.
// Levels: 1 Error, 2 Warning, 3 Info, 4 Trace; 0 writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "status.h"

namespace ztkdm {

constexpr uint32_t kLogError = 1;
constexpr uint32_t kLogWarning = 2;
constexpr uint32_t kLogInfo = 3;
constexpr uint32_t kLogTrace = 4;
constexpr uint32_t kDefaultLogLevel = kLogWarning;

// Longest configured log file name kept (the Windows path limit).
constexpr size_t kLogFileNameMax = 260;

// Process-wide settings, safe to read and write from any thread.
uint32_t LogLevel();
void SetLogLevel(uint32_t level);
// The configured file name, taken whole; an empty name selects the daily
// file. A name longer than kLogFileNameMax is refused (status::kInvalidArgument)
// and the previous one kept.
uint32_t SetLogFileName(const char* name);
// Copies the configured file name (empty when none) into out.
void GetLogFileName(char* out, size_t capacity);

inline bool LogEnabled(uint32_t level) { return level != 0 && LogLevel() >= level; }

// Appends one line of the given level to the log file; never fails visibly.
void LogMessage(uint32_t level, const char* module, const char* sourceFile, int32_t sourceLine,
                uint32_t code, const char* message);

// LogMessage with a printf-style message (cut at 512 bytes).
void LogMessageF(uint32_t level, const char* module, const char* sourceFile, int32_t sourceLine,
                 uint32_t code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;

// The text of one log line (leading "\n" included) into out[capacity],
// terminated; returns its length, 0 for a level outside 1..4. A line that
// does not fit is cut at capacity - 1.
size_t FormatLogLine(char* out, size_t capacity, uint32_t level, const std::tm& time,
                     const char* module, uint32_t thread, uint32_t code, const char* message,
                     const char* sourceFile, int32_t sourceLine);

// The daily file name folder + "ztkdm_YYYYMMDD.log"; false if it does not fit.
bool DailyLogFileName(char* out, size_t capacity, const char* folder, const std::tm& time);

}  // namespace ztkdm

// Call-site logging of the library (module "ztkdm").
#define ZT_LOG(level, code, message)                                                      \
    do {                                                                                  \
        if (::ztkdm::LogEnabled(level))                                                   \
            ::ztkdm::LogMessage((level), "ztkdm", __FILE__, __LINE__,                     \
                                static_cast<uint32_t>(code), (message));                  \
    } while (0)
#define ZT_LOGF(level, code, ...)                                                         \
    do {                                                                                  \
        if (::ztkdm::LogEnabled(level))                                                   \
            ::ztkdm::LogMessageF((level), "ztkdm", __FILE__, __LINE__,                    \
                                 static_cast<uint32_t>(code), __VA_ARGS__);               \
    } while (0)
#define ZT_LOG_ENTRY(function) ZT_LOG(::ztkdm::kLogTrace, 0, function)
#define ZT_LOG_RETURN(function) ZT_LOG(::ztkdm::kLogTrace, 0, function "->return")
#define ZT_LOG_ERROR(code, message) ZT_LOG(::ztkdm::kLogError, code, message)
#define ZT_LOG_WARNING(code, message) ZT_LOG(::ztkdm::kLogWarning, code, message)
#define ZT_LOG_INFO(code, message) ZT_LOG(::ztkdm::kLogInfo, code, message)
