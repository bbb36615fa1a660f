// The file copy and removal of the Linux build.
#include <cstdio>

#include "platform/StdAfx.h"

int CopyFile(const char* from, const char* to, bool failIfExists) {
    if (from == nullptr || to == nullptr) return 0;
    if (failIfExists) {
        if (std::FILE* existing = std::fopen(to, "rb")) {
            std::fclose(existing);
            return 0;
        }
    }
    std::FILE* in = std::fopen(from, "rb");
    if (in == nullptr) return 0;
    // Opened after the source because "wb" empties an existing target: an unreadable source leaves
    // it untouched.
    std::FILE* out = std::fopen(to, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return 0;
    }
    bool ok = true;
    unsigned char piece[1024];
    for (;;) {
        const size_t n = std::fread(piece, 1, sizeof piece, in);
        if (n != 0 && std::fwrite(piece, 1, n, out) != n) {
            ok = false;
            break;
        }
        // A short read is the end or an error, and ferror tells which: 2500 bytes come as 1024,
        // 1024 and 452.
        if (n < sizeof piece) {
            ok = std::ferror(in) == 0;
            break;
        }
    }
    std::fclose(in);
    // Closing flushes what is still buffered, so a write failure may show only here.
    if (std::fclose(out) != 0) ok = false;
    return ok ? 1 : 0;
}

int DeleteFile(const char* path) { return path != nullptr && std::remove(path) == 0 ? 1 : 0; }
