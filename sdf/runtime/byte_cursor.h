// A bounded reader and a bounded writer of byte buffers, for wire formats
// read from and written to devices.
//
// ByteReader is a view of {data, length}: every getter either succeeds and
// advances past what it read, or fails and leaves the view as it was, so a
// parse can stop at the first false without the cursor being half-moved.
// Sub-ranges are views of their own, bounded by their length.
//
// ByteWriter appends to a fixed caller buffer, which it zero-fills first so
// bytes no field fills are zero. A write that would run past the buffer, a
// value too wide for its field or a move backwards fails and makes the
// writer fail for good (ok() false); nothing is written past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/bytes.h"

namespace ztkdm {

class ByteReader {
public:
    ByteReader() = default;
    // data may be null only when length is 0.
    ByteReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    // Bytes left to read, and where they start (null when none).
    size_t size() const { return length_; }
    const uint8_t* data() const { return data_; }
    bool empty() const { return length_ == 0; }

    [[nodiscard]] bool U8(uint8_t* out) {
        if (length_ < 1) return false;
        *out = data_[0];
        Advance(1);
        return true;
    }
    [[nodiscard]] bool U16Le(uint16_t* out) {
        if (length_ < 2) return false;
        *out = LoadLe16(data_);
        Advance(2);
        return true;
    }
    [[nodiscard]] bool U16Be(uint16_t* out) {
        if (length_ < 2) return false;
        *out = LoadBe16(data_);
        Advance(2);
        return true;
    }
    [[nodiscard]] bool U32Le(uint32_t* out) {
        if (length_ < 4) return false;
        *out = LoadLe32(data_);
        Advance(4);
        return true;
    }
    [[nodiscard]] bool U32Be(uint32_t* out) {
        if (length_ < 4) return false;
        *out = LoadBe32(data_);
        Advance(4);
        return true;
    }

    // The next n bytes as *sub, and past them.
    [[nodiscard]] bool Bytes(size_t n, ByteReader* sub) {
        if (!View(0, n, sub)) return false;
        Advance(n);
        return true;
    }
    // The next n bytes into out, and past them.
    [[nodiscard]] bool Copy(void* out, size_t n) {
        if (n > length_) return false;
        if (n != 0) std::memcpy(out, data_, n);
        Advance(n);
        return true;
    }
    [[nodiscard]] bool Skip(size_t n) {
        if (n > length_) return false;
        Advance(n);
        return true;
    }

    // The n bytes at offset from the current position as *sub, without
    // moving: for layouts given by absolute offsets.
    [[nodiscard]] bool View(size_t offset, size_t n, ByteReader* sub) const {
        if (offset > length_ || n > length_ - offset) return false;
        *sub = ByteReader(n != 0 ? data_ + offset : nullptr, n);
        return true;
    }
    // The bytes from offset to the end as *sub (empty at the end itself).
    [[nodiscard]] bool Rest(size_t offset, ByteReader* sub) const {
        if (offset > length_) return false;
        return View(offset, length_ - offset, sub);
    }

private:
    void Advance(size_t n) {
        length_ -= n;
        if (n != 0) data_ += n;
    }

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

class ByteWriter {
public:
    // Zero-fills buffer[capacity]; buffer may be null only when capacity is 0.
    ByteWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
        if (capacity_ != 0) std::memset(buffer_, 0, capacity_);
    }
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    // Values are taken wide so that one too wide for the field is refused,
    // never cut.
    ByteWriter& U8(uint64_t value) {
        if (value > 0xFF) return Fail();
        uint8_t* p = Reserve(1);
        if (p != nullptr) p[0] = static_cast<uint8_t>(value);
        return *this;
    }
    ByteWriter& U16Le(uint64_t value) {
        if (value > 0xFFFF) return Fail();
        uint8_t* p = Reserve(2);
        if (p != nullptr) StoreLe16(p, static_cast<uint16_t>(value));
        return *this;
    }
    ByteWriter& U32Le(uint64_t value) {
        if (value > 0xFFFFFFFF) return Fail();
        uint8_t* p = Reserve(4);
        if (p != nullptr) StoreLe32(p, static_cast<uint32_t>(value));
        return *this;
    }
    ByteWriter& U16Be(uint64_t value) {
        if (value > 0xFFFF) return Fail();
        uint8_t* p = Reserve(2);
        if (p != nullptr) StoreBe16(p, static_cast<uint16_t>(value));
        return *this;
    }
    ByteWriter& U32Be(uint64_t value) {
        if (value > 0xFFFFFFFF) return Fail();
        uint8_t* p = Reserve(4);
        if (p != nullptr) StoreBe32(p, static_cast<uint32_t>(value));
        return *this;
    }
    ByteWriter& Bytes(const void* data, size_t n) {
        uint8_t* p = Reserve(n);
        if (p != nullptr && n != 0) std::memcpy(p, data, n);
        return *this;
    }
    // n zero bytes (the buffer is zero already: only the position moves).
    ByteWriter& Zeros(size_t n) {
        Reserve(n);
        return *this;
    }
    // Forward to an absolute offset; the bytes passed stay zero. Moving back
    // fails, so nothing written can be overwritten.
    ByteWriter& MoveTo(size_t offset) {
        if (!ok_) return *this;
        if (offset < size_) return Fail();
        return Zeros(offset - size_);
    }

    bool ok() const { return ok_; }
    // Bytes written so far (including zero padding).
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

private:
    ByteWriter& Fail() {
        ok_ = false;
        return *this;
    }
    // The place of the next n bytes, and past them; null once failed.
    uint8_t* Reserve(size_t n) {
        if (!ok_ || n > capacity_ - size_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* p = buffer_ + size_;
        size_ += n;
        return p;
    }

    uint8_t* buffer_;
    size_t capacity_;
    size_t size_ = 0;
    bool ok_ = true;
};

}  // namespace ztkdm
