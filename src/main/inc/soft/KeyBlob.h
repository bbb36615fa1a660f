// The key blobs of the block-cipher provider and of both software key
// stores, in host (little-endian) byte order:
//
//   KeyBlobEx (8 + n bytes, n at most 16): u32 word (the key's algorithm
//             identifier, or the store's tag word), u32 index (the stored
//             key the blob refers to; 0 for a key carried in the blob),
//             the n key bytes
//   KeyBlob (KeyBlobEx + 5 bytes): the KeyBlobEx, the check value (the
//             first 4 bytes of the key's encryption of a zero block; four
//             zero bytes accept any key), the byte sum of all before it
//
// The codec reads and writes the bytes, through the bounded cursor and
// writer; the caller makes the keys and the check values, and sets its own
// error codes (the codec sets none).
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/byte_cursor.h"
#include "runtime/wipe.h"
#include "soft/EDS.h"

namespace bp {

constexpr uint32_t kBlobKeyMax = 16;
constexpr uint32_t kBlobHeaderSize = 8;
constexpr uint32_t kCheckValueSize = 4;
constexpr uint32_t kBlobTrailerSize = kCheckValueSize + 1;
constexpr uint32_t kKeyBlobExSize = kBlobHeaderSize + kBlobKeyMax;
constexpr uint32_t kKeyBlobSize = kKeyBlobExSize + kBlobTrailerSize;

struct KeyBlobFields {
    uint32_t word = 0;
    uint32_t index = 0;
    ztkdm::ByteReader key;  // the key bytes, viewed in the blob
};

// The fields of a KeyBlobEx of 8 to 24 bytes; false for any other length or
// a null blob.
bool ReadKeyBlobEx(const uint8_t* blob, uint32_t length, KeyBlobFields* out);

// Writes the KeyBlobEx of the words and the key bytes (at most 16) to out;
// false, nothing written, when it does not fit `capacity`.
bool WriteKeyBlobEx(uint32_t word, uint32_t index, const uint8_t* key, uint32_t keyLength,
                    uint8_t* out, uint32_t capacity);

// The size rule of the blob writers: with out null (a size query) or a
// capacity *length below `need`, *length becomes `need`; otherwise the blob
// is to be written.
enum class BlobRoom { kWrite, kQuery, kTooSmall };
BlobRoom CheckBlobRoom(uint32_t need, const uint8_t* out, uint32_t* length);

// Completes the KeyBlob whose KeyBlobEx holds the first exLength bytes of
// out: checkValue(out + exLength) writes the 4-byte check value, then the
// sum byte follows it.
template <class CheckValue>
bool SealKeyBlob(uint8_t* out, uint32_t exLength, CheckValue&& checkValue) {
    if (!checkValue(out + exLength)) return false;
    uint32_t capacity = exLength + kBlobTrailerSize;
    return CRCEncode(out, exLength + kCheckValueSize, out, &capacity);
}

enum class BlobRestore {
    kRestored,
    kBadLength,      // outside the caller's bounds, or no blob or handle
    kBadSum,         // the sum byte does not match
    kNotRestored,    // restoreEx refused the KeyBlobEx part
    kCheckFailed,    // the check value could not be computed
    kCheckMismatch,  // the check value differs
};

// Restores a KeyBlob of minLength to maxLength bytes: the sum checked, the
// KeyBlobEx part made into a key by restoreEx(ex, exLength, &made), and a
// nonzero check value compared with checkValue(made, out4). A key whose
// check fails goes to discard(made). *handle changes only when restored.
// The blob is read from a copy that is wiped.
template <class RestoreEx, class CheckValue, class Discard>
BlobRestore RestoreKeyBlob(const uint8_t* blob, uint32_t length, uint32_t minLength,
                           uint32_t maxLength, uint32_t* handle, RestoreEx&& restoreEx,
                           CheckValue&& checkValue, Discard&& discard) {
    if (blob == nullptr || handle == nullptr || length < minLength || length > maxLength ||
        length < kBlobHeaderSize + kBlobTrailerSize || length > kKeyBlobSize)
        return BlobRestore::kBadLength;
    uint8_t body[kKeyBlobSize];
    uint32_t bodyLength = sizeof body;
    BlobRestore result = BlobRestore::kRestored;
    uint32_t made = 0;
    if (!CRCDecode(blob, length, body, &bodyLength)) {
        result = BlobRestore::kBadSum;
    } else if (!restoreEx(static_cast<const uint8_t*>(body), bodyLength - kCheckValueSize, &made)) {
        result = BlobRestore::kNotRestored;
    } else {
        const uint8_t* check = body + bodyLength - kCheckValueSize;
        static constexpr uint8_t kUnchecked[kCheckValueSize] = {};
        if (std::memcmp(check, kUnchecked, kCheckValueSize) != 0) {
            uint8_t own[kCheckValueSize] = {};
            if (!checkValue(made, own)) {
                result = BlobRestore::kCheckFailed;
            } else if (std::memcmp(own, check, kCheckValueSize) != 0) {
                result = BlobRestore::kCheckMismatch;
            }
            ztkdm::SecureWipe(own, sizeof own);
            if (result != BlobRestore::kRestored) discard(made);
        }
    }
    ztkdm::SecureWipe(body, sizeof body);
    if (result == BlobRestore::kRestored) *handle = made;
    return result;
}

}  // namespace bp
