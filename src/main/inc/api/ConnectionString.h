// The connection string of BP_AcquireContext: segments separated by ";",
// each a key, "=" and a value, read by key.
#pragma once

#include <cstddef>

namespace bp {

// A value holds at most 260 characters; its buffer the terminator too.
constexpr size_t kConnValueMax = 260;
constexpr size_t kConnValueBuffer = kConnValueMax + 1;

enum class ConnValue {
    kAbsent,   // no segment has the key (or str is null or empty)
    kFound,    // value holds the segment's value, terminated
    kTooLong,  // the first segment with the key has a value over 260 characters
};

// Finds the first segment whose text before its first "=" equals `key`
// exactly (case-sensitive, no trimming; a segment without "=" never
// matches) and copies the text after that "=" up to the segment's end into
// value[kConnValueBuffer], terminated. value is "" unless kFound: a value
// that does not fit is never cut, and nothing of it is copied. A null key
// matches nothing.
ConnValue FindConnValue(const char* str, const char* key, char* value);

}  // namespace bp

// The boolean form: true iff FindConnValue finds a value that fits (value
// then holds it); false for a null or empty string, no matching segment and
// a value over 260 characters (value ""). value holds kConnValueBuffer
// bytes. Sets no error code.
bool ParseSTR(const char* str, const char* key, char* value);
