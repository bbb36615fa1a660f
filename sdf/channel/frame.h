// Request frames and replies of the PCI-E card protocol.
//
// The 32-bit family speaks little-endian u32 words, the 16-bit family
// little-endian u16 words: request word 0 is the length in words, word 1 the
// reply capacity in words, word 2 the command, then parameters and data; a
// reply starts with its length in words and the card status. Requests are
// built with FrameWriter into zero-filled buffers and replies read with
// ReplyReader, which never reads past the bytes the card returned nor past
// the length the reply declares; both are
// the family's words over the bounded cursor of runtime/byte_cursor.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/card_family.h"
#include "runtime/byte_cursor.h"

namespace ztkdm {

// Request and reply bytes of the three header words (length, capacity or
// status, command).
constexpr size_t HeaderBytes(CardFamily f) { return 3 * WordSize(f); }

// Appends one word of the family; a value wider than the word fails the
// writer.
inline void WriteWord(CardFamily f, ByteWriter& w, uint64_t value) {
    if (f == CardFamily::Word32)
        w.U32Le(value);
    else
        w.U16Le(value);
}

// Whether one word of the family carries the value whole (a 16-bit word at
// most 0xFFFF): the values WriteWord takes, so a caller can ask before it
// sends anything else.
constexpr bool FitsWord(CardFamily f, uint64_t value) {
    return value <= (f == CardFamily::Word32 ? uint64_t{0xFFFFFFFF} : uint64_t{0xFFFF});
}

// Reads one word of the family, widened; false, nothing moved, when the
// reader holds less than a word.
[[nodiscard]] inline bool ReadWord(CardFamily f, ByteReader* r, uint32_t* out) {
    if (f == CardFamily::Word32) return r->U32Le(out);
    uint16_t w = 0;
    if (!r->U16Le(&w)) return false;
    *out = w;
    return true;
}

// A request frame: the constructor writes the command word after room for
// the length and capacity words, fields follow, and Finish writes those two
// words from the bytes written and the reply capacity. Any field that does
// not fit the buffer or the family's word makes Finish return 0.
class FrameWriter {
public:
    // Zero-fills buffer[capacity]. replyCapacityBytes: what the reply buffer
    // holds, a whole number of words.
    FrameWriter(uint8_t* buffer, size_t capacity, CardFamily family, uint32_t command,
                size_t replyCapacityBytes)
        : buffer_(buffer), family_(family), replyCapacity_(replyCapacityBytes),
          w_(buffer, capacity) {
        w_.Zeros(StatusEnd(family_));
        WriteWord(family_, w_, command);
    }

    FrameWriter& Word(uint64_t value) {
        WriteWord(family_, w_, value);
        return *this;
    }
    FrameWriter& Bytes(const void* data, size_t length) {
        w_.Bytes(data, length);
        return *this;
    }
    // Forward to an absolute offset; the bytes passed stay zero.
    FrameWriter& MoveTo(size_t offset) {
        w_.MoveTo(offset);
        return *this;
    }

    // Pads with zeros to a whole number of words and writes the length word
    // (bytes written / word size) and the capacity word (reply capacity /
    // word size). Returns the request's length in bytes; 0 when a field
    // failed, a count does not fit its word or the reply capacity is not a
    // whole number of words.
    size_t Finish() {
        const uint32_t size = WordSize(family_);
        w_.MoveTo((w_.size() + size - 1) / size * size);
        if (!w_.ok() || replyCapacity_ % size != 0) return 0;
        ByteWriter header(buffer_, StatusEnd(family_));
        WriteWord(family_, header, w_.size() / size);
        WriteWord(family_, header, replyCapacity_ / size);
        return header.ok() ? w_.size() : 0;
    }
    // A request of a fixed size: zero-padded to requestBytes first (0 when
    // the fields written already run past it).
    size_t Finish(size_t requestBytes) {
        w_.MoveTo(requestBytes);
        return Finish();
    }

    bool ok() const { return w_.ok(); }
    size_t size() const { return w_.size(); }

private:
    uint8_t* buffer_;
    CardFamily family_;
    size_t replyCapacity_;
    ByteWriter w_;
};

// Reads the words and fields of a reply by their offsets; every read fails,
// writing nothing, unless the whole field lies within the bytes read and
// within the length the reply's word 0 declares (bytes beyond it are stale
// buffer contents, never fields). Word 0 itself is read whenever it came.
class ReplyReader {
public:
    ReplyReader(CardFamily family, const uint8_t* data, size_t length)
        : family_(family) {
        ByteReader all(data, length);
        ByteReader head;
        hasLengthWord_ = all.View(0, WordSize(family_), &head) &&
                         ReadWord(family_, &head, &lengthWord_);
        const uint64_t declared = hasLengthWord_ ? uint64_t{lengthWord_} * WordSize(family_) : 0;
        // Never past the bytes read: the view is always had.
        (void)all.View(0, declared < length ? static_cast<size_t>(declared) : length, &bytes_);
    }

    CardFamily family() const { return family_; }
    // The bytes fields are read from: those read, cut to the declared length.
    size_t length() const { return bytes_.size(); }

    // One word of the family at a byte offset, widened.
    [[nodiscard]] bool Word(size_t offset, uint32_t* out) const {
        ByteReader r;
        return bytes_.View(offset, WordSize(family_), &r) && ReadWord(family_, &r, out);
    }
    // Word 0: the reply's length in words.
    [[nodiscard]] bool LengthWord(uint32_t* words) const {
        if (hasLengthWord_) *words = lengthWord_;
        return hasLengthWord_;
    }
    // The length word counted in bytes.
    [[nodiscard]] bool ClaimedBytes(uint64_t* bytes) const {
        uint32_t words = 0;
        if (!LengthWord(&words)) return false;
        *bytes = uint64_t{words} * WordSize(family_);
        return true;
    }
    // Word 1: the card status.
    [[nodiscard]] bool Status(uint32_t* status) const { return Word(WordSize(family_), status); }

    // count words from offset, widened into out[count].
    [[nodiscard]] bool Words(size_t offset, uint32_t* out, size_t count) const {
        ByteReader r;
        const size_t size = WordSize(family_);
        if (count > bytes_.size() / size || !bytes_.View(offset, count * size, &r)) return false;
        // r holds the count words: no read fails, so none leaves out half written.
        for (size_t i = 0; i < count; ++i) (void)ReadWord(family_, &r, &out[i]);
        return true;
    }
    // The n bytes at offset as a bounded view.
    [[nodiscard]] bool View(size_t offset, size_t n, ByteReader* sub) const {
        return bytes_.View(offset, n, sub);
    }
    // The bytes from offset to the end of the reply as a bounded view.
    [[nodiscard]] bool Rest(size_t offset, ByteReader* rest) const {
        return bytes_.Rest(offset, rest);
    }
    [[nodiscard]] bool Copy(size_t offset, void* out, size_t n) const {
        ByteReader r;
        return bytes_.View(offset, n, &r) && r.Copy(out, n);
    }

private:
    CardFamily family_;
    bool hasLengthWord_ = false;
    uint32_t lengthWord_ = 0;
    ByteReader bytes_;
};

}  // namespace ztkdm
