// The Windows-style system calls the BP provider is written against. On
// Linux the provider carries them itself: named locks over System V
// semaphores, and the two time-stamp formatters of the trace lines. On
// Windows the same call sites reach the Windows API.
#pragma once

#include <cstdint>
#include <ctime>

namespace bp {
// The formats of _strdate and _strtime for a given time (for the tests).
void FormatDate(const std::tm& time, char* out);
void FormatTime(const std::tm& time, char* out);
}  // namespace bp

#ifdef _WIN32
#include <windows.h>
#else

// Local date "MM/DD/YY" (the year modulo 100). out holds at least 9 bytes;
// at most 9 are written, terminator included.
char* _strdate(char* out);
// Local time "HH:MM:SS", each field two characters wide, padded with a
// blank. out holds at least 9 bytes; at most 9 are written.
char* _strtime(char* out);

#endif
