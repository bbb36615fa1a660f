// Connection strings of any content: the reader stays within the string and
// the 261-byte value buffer, and agrees with a plain model of the rules
// (segments split at ";", the key before a segment's first "=", the first
// match wins, a value over 260 characters is refused, never cut).
//
// Input: u8 key choice (0 "UPIN", 1 "SOPIN", 2 "CONT", otherwise the bytes
// up to the first 0x00 are the key), then the string (cut at its first NUL).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/ConnectionString.h"

namespace {

// The same rules written plainly, on std::string_view.
bp::ConnValue Model(std::string_view str, std::string_view key, std::string* value) {
    if (str.empty()) return bp::ConnValue::kAbsent;
    for (size_t start = 0;;) {
        const size_t end = std::min(str.find(';', start), str.size());
        const std::string_view segment = str.substr(start, end - start);
        const size_t eq = segment.find('=');
        if (eq != std::string_view::npos && segment.substr(0, eq) == key) {
            const std::string_view v = segment.substr(eq + 1);
            if (v.size() > bp::kConnValueMax) return bp::ConnValue::kTooLong;
            value->assign(v);
            return bp::ConnValue::kFound;
        }
        if (end == str.size()) return bp::ConnValue::kAbsent;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kKeys[] = {"UPIN", "SOPIN", "CONT"};
    std::string key;
    size_t at = 1;
    if (data[0] < 3) {
        key = kKeys[data[0]];
    } else {
        while (at < size && data[at] != 0) key += static_cast<char>(data[at++]);
        if (at < size) ++at;  // the key's terminator
    }
    // The string in a heap block of exactly its length and terminator.
    std::string text(reinterpret_cast<const char*>(data + at), size - at);
    text = text.c_str();  // up to the first NUL
    auto str = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(str.get(), text.c_str(), text.size() + 1);
    auto value = std::make_unique<char[]>(bp::kConnValueBuffer);

    const bp::ConnValue got = bp::FindConnValue(str.get(), key.c_str(), value.get());
    std::string expected;
    if (got != Model(text, key, &expected)) __builtin_trap();
    if (got == bp::ConnValue::kFound) {
        if (std::strlen(value.get()) > bp::kConnValueMax || expected != value.get())
            __builtin_trap();
    } else if (value[0] != '\0') {
        __builtin_trap();  // nothing of a refused or absent value
    }
    char part[bp::kConnValueBuffer];
    if (ParseSTR(str.get(), key.c_str(), part) != (got == bp::ConnValue::kFound)) __builtin_trap();
    return 0;
}
