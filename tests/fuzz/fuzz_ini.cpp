// Configuration files of any content: the reader must never read or write out
// of bounds, and a value it returns always fits and is terminated.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/ini.h"
#include "sdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the capacity of the value buffer (1..64 or 128).
    const size_t capacity = data[0] & 0x80 ? 128 : (data[0] & 0x3F) + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const char* section : {static_cast<const char*>(nullptr), "main"}) {
        for (const char* key : {"loglevel", "logfile", "timeout"}) {
            std::FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
            if (f == nullptr) return 0;
            char value[129];
            std::memset(value, 0x5A, sizeof value);
            const uint32_t rc = ztkdm::IniGetValueFromStream(f, section, key, value, capacity);
            std::fclose(f);
            if (rc == SDR_OK && std::memchr(value, '\0', capacity) == nullptr) __builtin_trap();
            if (value[capacity] != 0x5A) __builtin_trap();  // wrote past the capacity
        }
    }
    return 0;
}
