// The connection string's reader: one pass over the segments, no copy of
// the string, the value bounded by its buffer.
#include "api/ConnectionString.h"

#include <cstring>

namespace bp {

ConnValue FindConnValue(const char* str, const char* key, char* value) {
    // Cleared before the checks, so an absent or overlong value leaves an empty string behind.
    if (value != nullptr) value[0] = '\0';
    if (str == nullptr || str[0] == '\0' || key == nullptr || value == nullptr)
        return ConnValue::kAbsent;
    const size_t keyLength = std::strlen(key);
    const char* segment = str;
    for (;;) {
        const char* end = std::strchr(segment, ';');
        // The last segment has no semicolon and ends at the terminator instead.
        if (end == nullptr) end = segment + std::strlen(segment);
        const size_t length = static_cast<size_t>(end - segment);
        const void* equals = std::memchr(segment, '=', length);
        if (equals != nullptr) {
            const char* eq = static_cast<const char*>(equals);
            // Lengths are compared first, so key "ID" does not match "IDX=1". The match is exact:
            // case counts and blanks are not trimmed.
            if (static_cast<size_t>(eq - segment) == keyLength &&
                std::memcmp(segment, key, keyLength) == 0) {
                // The first '=' splits the segment, so "A=1;B=2=3" gives "2=3" for key B. The
                // first match ends the search, even when its value is too long.
                const size_t n = static_cast<size_t>(end - (eq + 1));
                if (n > kConnValueMax) return ConnValue::kTooLong;
                std::memcpy(value, eq + 1, n);
                value[n] = '\0';
                return ConnValue::kFound;
            }
        }
        if (*end == '\0') return ConnValue::kAbsent;
        segment = end + 1;
    }
}

}  // namespace bp

bool ParseSTR(const char* str, const char* key, char* value) {
    return bp::FindConnValue(str, key, value) == bp::ConnValue::kFound;
}
