// Request frames and replies of the PCI-E card protocol.
//
// The 32-bit family speaks little-endian u32 words, the 16-bit family
// little-endian u16 words: request word 0 is the length in words, word 1 the
// reply capacity in words, word 2 the command, then parameters and data; a
// reply starts with its length in words and the card status. Requests are
// built with FrameWriter into zero-filled buffers and replies read with
// ReplyReader, which never reads past the bytes the card returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "context/card_family.h"
#include "runtime/bytes.h"

namespace ztkdm {

class FrameWriter {
public:
    // Zero-fills the whole buffer: bytes that no field fills stay zero.
    FrameWriter(uint8_t* buffer, size_t capacity, CardFamily family)
        : buffer_(buffer), capacity_(capacity), family_(family) {
        std::memset(buffer_, 0, capacity_);
    }

    // Appends one word of the family; a 16-bit word keeps the low 16 bits.
    FrameWriter& Word(uint32_t value) {
        const uint32_t n = WordSize(family_);
        if (!Reserve(n)) return *this;
        if (n == 4)
            StoreLe32(buffer_ + size_, value);
        else
            StoreLe16(buffer_ + size_, static_cast<uint16_t>(value));
        size_ += n;
        return *this;
    }

    FrameWriter& Bytes(const void* data, size_t length) {
        if (!Reserve(length)) return *this;
        if (length != 0) std::memcpy(buffer_ + size_, data, length);
        size_ += length;
        return *this;
    }

    // Moves forward to an absolute offset; the bytes skipped stay zero.
    FrameWriter& At(size_t offset) {
        if (offset < size_) {
            ok_ = false;
            return *this;
        }
        if (!Reserve(offset - size_)) return *this;
        size_ = offset;
        return *this;
    }

    bool ok() const { return ok_; }
    size_t size() const { return size_; }

private:
    bool Reserve(size_t n) {
        if (!ok_ || n > capacity_ - size_) ok_ = false;
        return ok_;
    }

    uint8_t* buffer_;
    size_t capacity_;
    CardFamily family_;
    size_t size_ = 0;
    bool ok_ = true;
};

// Reads fields of a reply by offset; every read fails unless the whole field
// lies within the bytes that were read.
class ReplyReader {
public:
    ReplyReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    size_t length() const { return length_; }
    bool Has(size_t offset, size_t n) const { return offset <= length_ && n <= length_ - offset; }

    bool U16(size_t offset, uint16_t* out) const {
        if (!Has(offset, 2)) return false;
        *out = LoadLe16(data_ + offset);
        return true;
    }
    bool U32(size_t offset, uint32_t* out) const {
        if (!Has(offset, 4)) return false;
        *out = LoadLe32(data_ + offset);
        return true;
    }
    // One word of the family, widened.
    bool Word(CardFamily f, size_t offset, uint32_t* out) const {
        if (f == CardFamily::Word32) return U32(offset, out);
        uint16_t w;
        if (!U16(offset, &w)) return false;
        *out = w;
        return true;
    }
    bool Copy(size_t offset, void* out, size_t n) const {
        if (!Has(offset, n)) return false;
        if (n != 0) std::memcpy(out, data_ + offset, n);
        return true;
    }
    const uint8_t* At(size_t offset) const { return data_ + offset; }

private:
    const uint8_t* data_;
    size_t length_;
};

}  // namespace ztkdm
