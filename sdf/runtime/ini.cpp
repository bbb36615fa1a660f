/*
 * Looks up one value in an INI-style text stream by a single forward scan, keeping nothing between
 * lookups. IniGetValue opens the file and hands the stream to IniGetValueFromStream, which pulls
 * lines through IniReadLine, first up to the wanted section line and then until IniMatchKey
 * accepts an entry or another section begins. The accepted value is expanded by IniExpandPath in a
 * local buffer and copied out last, so a failed lookup leaves the caller's value buffer untouched.
 */
#include "ini.h"

#include <cstring>
#include <string_view>

#include "platform.h"
#include "status.h"

namespace ztkdm {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes that belong to a line: tab, 0x00 and everything from 0x20 up. Any
// other control byte ends the line.
bool IsLineByte(int c) { return c == '\t' || c == 0 || c >= 0x20; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The name of a section line ("[ name ]" gives "name"); false when the line
// has no "]" and so names no section.
bool SectionName(const char* line, std::string_view* name) {
    const std::string_view s(line);
    const size_t close = s.find(']');
    // A leading "[" puts the first "]" at position 1 or later, so close - 1 below cannot wrap. "[
    // net ] x" has close at 6 and gives "net"; text after the bracket is ignored.
    if (s.empty() || s.front() != '[' || close == std::string_view::npos) return false;
    *name = TrimBlanks(s.substr(1, close - 1));
    return true;
}

bool StartsSection(const char* line) { return line[0] == '['; }

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void IniTrim(char* text) {
    if (text == nullptr) return;
    size_t skip = 0;
    while (IsBlank(text[skip])) ++skip;
    // The ranges overlap, hence memmove; the + 1 carries the terminator along, so text of blanks
    // alone becomes empty.
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

uint32_t IniReadLine(std::FILE* file, char* line) {
    if (file == nullptr || line == nullptr) return status::kInvalidArgument;
    int c = std::fgetc(file);
    if (c == EOF) return std::feof(file) ? status::kEndOfFile : status::kUnknown;
    while (c == ' ') c = std::fgetc(file);

    size_t n = 0;
    // With "\r\n" endings the "\r" ends the line and the next call reads the "\n" as an empty
    // line, which matches neither a section nor a key. End of file ends a line too, so a last line
    // without a line break still counts.
    while (c != EOF && IsLineByte(c)) {
        if (n < kIniLineMax) line[n++] = static_cast<char>(c);
        // Past kIniLineMax bytes the rest of the line is read and dropped, so
        // the tail of an over-long line is never taken for a line of its own.
        c = std::fgetc(file);
    }
    line[n] = '\0';
    return status::kOk;
}

uint32_t IniMatchKey(const char* line, const char* key, char* value, size_t capacity) {
    if (line == nullptr || key == nullptr || value == nullptr) return status::kInvalidArgument;
    std::string_view s(line);
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    if (s.empty() || s.front() == '#') return 1;
    // The first "=" splits the line, so a value may itself contain "=". The key must match whole
    // and in the same case.
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) return 1;
    if (TrimBlanks(s.substr(0, eq)) != key) return 1;

    std::string_view v = TrimBlanks(s.substr(eq + 1));
    // Without a ";" find returns npos and substr keeps the whole value.
    v = v.substr(0, v.find(';'));  // blanks before the ";" stay
    if (v.size() + 1 > capacity) return status::kInvalidArgument;
    std::memcpy(value, v.data(), v.size());
    value[v.size()] = '\0';
    return 0;
}

uint32_t IniExpandPath(char* value, size_t capacity) {
    if (value == nullptr) return status::kInvalidArgument;
    const std::string_view s(value);
    if (s.empty() || (s.front() != '$' && s.front() != '%')) return status::kOk;

    std::string_view name;
    std::string_view rest;
    if (s.front() == '$') {
        // "$NAME/rest": the rest keeps its separator.
        const size_t sep = s.find_first_of("\\/", 1);
        name = s.substr(1, sep == std::string_view::npos ? std::string_view::npos : sep - 1);
        rest = sep == std::string_view::npos ? std::string_view() : s.substr(sep);
    } else {
        // "%NAME%rest": the closing "%" is dropped.
        const size_t close = s.find('%', 1);
        name = s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        rest = close == std::string_view::npos ? std::string_view() : s.substr(close + 1);
    }

    char directory[261];
    bool known = false;
    for (const char* prefix : {"SYSTEM", "(SYSTEM)", "(SYSTEMDIR)"}) {
        // Only the beginning of the name has to match: "$SYSTEM32/x" also selects the system
        // directory, with "/x" as the rest.
        if (StartsWith(name, prefix)) {
            known = SystemDirectory(directory, sizeof directory);
            break;
        }
    }
    // Also reached when SystemDirectory failed; such a name matches no prefix here, so the call
    // ends in kInvalidArgument.
    if (!known) {
        for (const char* prefix : {"WINDOWS", "WINDIR", "(WINDOWS)", "(WINDIR)"}) {
            if (StartsWith(name, prefix)) {
                known = WindowsDirectory(directory, sizeof directory);
                break;
            }
        }
    }
    if (!known) return status::kInvalidArgument;

    const size_t dirLength = std::strlen(directory);
    if (dirLength + rest.size() + 1 > capacity) return status::kInvalidArgument;
    // rest lies inside value: move it into place before the directory goes in.
    if (!rest.empty()) std::memmove(value + dirLength, rest.data(), rest.size());
    // The terminator goes in only after the move: when the directory is shorter than the
    // placeholder, this position can lie inside the old place of rest.
    value[dirLength + rest.size()] = '\0';
    std::memcpy(value, directory, dirLength);
    return status::kOk;
}

uint32_t IniGetValueFromStream(std::FILE* file, const char* section, const char* key,
                               char* value, size_t capacity) {
    if (file == nullptr || key == nullptr || value == nullptr) return status::kInvalidArgument;
    char line[kIniLineMax + 1];
    uint32_t rc = status::kOk;

    if (section != nullptr) {
        for (;;) {
            rc = IniReadLine(file, line);
            if (rc == status::kEndOfFile) return status::kInvalidArgument;  // section not found
            if (rc != status::kOk) return rc;
            std::string_view name;
            // name is a view into line, so it has to be compared before the next read overwrites
            // it. The match is exact, case included.
            if (StartsSection(line) && SectionName(line, &name) && name == section) break;
        }
    }

    // A kept line has at most kIniLineMax bytes, so its value fits here; only the expansion can
    // outgrow this buffer.
    char found[kIniLineMax + 1];
    bool matched = false;
    for (;;) {
        rc = IniReadLine(file, line);
        if (rc == status::kEndOfFile) break;
        if (rc != status::kOk) return rc;
        // A line starting with "[" ends the search even without a "]", and a later block with the
        // same section name is not reached.
        if (StartsSection(line)) break;
        rc = IniMatchKey(line, key, found, sizeof found);
        if (rc == 0) {
            matched = true;
            break;
        }
        if (rc != 1) return rc;
    }
    if (!matched) return status::kKeyNotFound;

    rc = IniExpandPath(found, sizeof found);
    if (rc != status::kOk) return rc;
    const size_t n = std::strlen(found);
    if (n + 1 > capacity) return status::kInvalidArgument;  // refused, not cut
    std::memcpy(value, found, n + 1);
    return status::kOk;
}

uint32_t IniGetValue(const char* fileName, const char* section, const char* key, char* value,
                     size_t capacity) {
    if (key == nullptr || fileName == nullptr || value == nullptr) return status::kInvalidArgument;
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) return status::kFileNotFound;
    const uint32_t rc = IniGetValueFromStream(file, section, key, value, capacity);
    std::fclose(file);
    return rc;
}

}  // namespace ztkdm
