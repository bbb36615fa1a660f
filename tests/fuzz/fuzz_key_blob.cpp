// Key blobs of any content: the KeyBlobEx reader and the KeyBlob restore
// stay within the bytes given and agree with a plain model (8 to 24 bytes
// of which the first two words are little-endian; a KeyBlob of 13 to 29
// bytes whose last byte is the sum of the others, the check value before
// it); a blob written again from its fields is the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "soft/KeyBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so that reading past it is caught.
    const std::vector<uint8_t> in(data, data + size);
    const uint32_t n = static_cast<uint32_t>(size);

    bp::KeyBlobFields f;
    const bool read = bp::ReadKeyBlobEx(in.data(), n, &f);
    if (read != (size >= 8 && size <= 24)) std::abort();
    if (read) {
        uint32_t word = 0, index = 0;
        std::memcpy(&word, in.data(), 4);
        std::memcpy(&index, in.data() + 4, 4);
        if (f.word != word || f.index != index || f.key.size() != size - 8) std::abort();
        uint8_t again[24];
        if (!bp::WriteKeyBlobEx(f.word, f.index, f.key.data(), static_cast<uint32_t>(f.key.size()),
                                again, sizeof again) ||
            std::memcmp(again, in.data(), size) != 0)
            std::abort();
    }

    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < size; ++i) sum = static_cast<uint8_t>(sum + in[i]);
    const bool sized = size >= 13 && size <= 29;
    const bool summed = sized && sum == in[size - 1];
    const bool unchecked = summed && std::memcmp(in.data() + size - 5, "\0\0\0\0", 4) == 0;
    uint32_t handle = 0xFFFFFFFF;
    bool made = false, discarded = false;
    const bp::BlobRestore result = bp::RestoreKeyBlob(
        in.data(), n, 0, 29, &handle,
        [&](const uint8_t* ex, uint32_t exLength, uint32_t* key) {
            if (exLength != size - 5 || std::memcmp(ex, in.data(), exLength) != 0) std::abort();
            made = true;
            *key = 1;
            return true;
        },
        // The model's check value: the first four bytes of the blob.
        [&](uint32_t, uint8_t* out) {
            std::memcpy(out, in.data(), 4);
            return true;
        },
        [&](uint32_t) { discarded = true; });
    const bool matches = summed && (unchecked || std::memcmp(in.data() + size - 5, in.data(), 4) == 0);
    if (!sized && result != bp::BlobRestore::kBadLength) std::abort();
    if (sized && !summed && result != bp::BlobRestore::kBadSum) std::abort();
    if (made != summed || discarded != (summed && !matches)) std::abort();
    if ((result == bp::BlobRestore::kRestored) != matches || (handle == 1) != matches) std::abort();
    return 0;
}
