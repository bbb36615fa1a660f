// Reader of the library's configuration file "ztkdm.ini".
//
// One entry per line, "key = value", optionally under "[section]" lines;
// "#" starts a comment line, ";" cuts a value. A value starting with "$" or
// "%" names a directory placeholder that is expanded. The file is opened and
// closed once per lookup; the first matching entry wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "status.h"

namespace ztkdm {

// Longest line kept; longer lines keep their first kIniLineMax bytes and the
// rest of the line is skipped.
constexpr size_t kIniLineMax = 1024;

// Looks up key (in section, or before the first section when section is
// null) and writes its expanded value into value[capacity].
// 0 with the value; status::kInvalidArgument for a null argument, a missing
// section, a placeholder that is not a system or Windows directory, or a
// value that does not fit (it is refused, never cut); status::kFileNotFound when
// the file cannot be opened; status::kKeyNotFound when no entry matches;
// status::kUnknown on a read error.
uint32_t IniGetValue(const char* fileName, const char* section, const char* key, char* value,
                     size_t capacity);

// The same lookup over an already open stream, read from its current position.
uint32_t IniGetValueFromStream(std::FILE* file, const char* section, const char* key,
                               char* value, size_t capacity);

// Reads one line into line[kIniLineMax + 1], leading spaces dropped, the
// ending control byte consumed. 0, status::kEndOfFile at end of file,
// status::kUnknown when nothing can be read.
uint32_t IniReadLine(std::FILE* file, char* line);

// 0 when line is an entry for key (value written), 1 when it is not,
// status::kInvalidArgument for a null argument or a value that does not fit.
uint32_t IniMatchKey(const char* line, const char* key, char* value, size_t capacity);

// Removes leading spaces and tabs in place.
void IniTrim(char* text);

// Expands a leading "$NAME" or "%NAME%" placeholder in place: SYSTEM... names
// the system directory, WINDOWS/WINDIR... the Windows directory. Any other
// placeholder, or a result that does not fit, gives status::kInvalidArgument and
// leaves the value unchanged.
uint32_t IniExpandPath(char* value, size_t capacity);

}  // namespace ztkdm
