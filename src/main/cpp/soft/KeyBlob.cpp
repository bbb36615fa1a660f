// The key-blob codec shared by the block-cipher provider and the software
// key stores.
#include "soft/KeyBlob.h"

namespace bp {

// Whatever follows the two little-endian words is the key, so its length comes from the blob's
// length alone and may be 0.
bool ReadKeyBlobEx(const uint8_t* blob, uint32_t length, KeyBlobFields* out) {
    if (blob == nullptr || out == nullptr) return false;
    ztkdm::ByteReader in(blob, length);
    return in.U32Le(&out->word) && in.U32Le(&out->index) && in.size() <= kBlobKeyMax &&
           in.Bytes(in.size(), &out->key);
}

bool WriteKeyBlobEx(uint32_t word, uint32_t index, const uint8_t* key, uint32_t keyLength,
                    uint8_t* out, uint32_t capacity) {
    if (out == nullptr || keyLength > kBlobKeyMax || (key == nullptr && keyLength != 0) ||
        capacity < kBlobHeaderSize + keyLength)
        return false;
    // The writer gets exactly the blob's size, not the whole capacity.
    ztkdm::ByteWriter blob(out, kBlobHeaderSize + keyLength);
    return blob.U32Le(word).U32Le(index).Bytes(key, keyLength).ok();
}

// Changes *length only when nothing can be written; on kWrite the caller still has to set it.
// length must not be null.
BlobRoom CheckBlobRoom(uint32_t need, const uint8_t* out, uint32_t* length) {
    if (out != nullptr && *length >= need) return BlobRoom::kWrite;
    *length = need;
    return out == nullptr ? BlobRoom::kQuery : BlobRoom::kTooSmall;
}

}  // namespace bp
