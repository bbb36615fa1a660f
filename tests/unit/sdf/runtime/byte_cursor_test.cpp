#include "runtime/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace ztkdm {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHuge = std::numeric_limits<size_t>::max();

// What is left of a reader, copied out.
Bytes Left(ByteReader r) {
    Bytes out(r.size());
    EXPECT_TRUE(r.Copy(out.data(), out.size()));
    return out;
}

TEST(ByteReader, ReadsInOrderAndAdvances) {
    const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                        0x0C, 0x0D, 0x0E};
    ByteReader r(data.data(), data.size());
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t le = 0;
    uint32_t be = 0;
    ASSERT_TRUE(r.U8(&u8));
    ASSERT_TRUE(r.U16Le(&u16));
    ASSERT_TRUE(r.U32Le(&le));
    ASSERT_TRUE(r.U32Be(&be));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u16, 0x0302);
    EXPECT_EQ(le, 0x07060504u);
    EXPECT_EQ(be, 0x08090A0Bu);
    ASSERT_TRUE(r.Skip(1));
    uint8_t tail[2] = {};
    ASSERT_TRUE(r.Copy(tail, 2));
    EXPECT_EQ(tail[0], 0x0D);
    EXPECT_EQ(tail[1], 0x0E);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.U8(&u8));
}

// Every getter asking for more than is left fails, writes nothing and leaves
// the reader where it was: the next read still gets the first byte.
TEST(ByteReader, FailedReadsLeaveTheReaderUnchanged) {
    const Bytes data = {0xA1, 0xA2, 0xA3};
    using Read = std::function<bool(ByteReader&)>;
    const struct {
        const char* what;
        Read read;
    } cases[] = {
        {"U32Le", [](ByteReader& r) { uint32_t v = 7; return r.U32Le(&v) || v != 7; }},
        {"U32Be", [](ByteReader& r) { uint32_t v = 7; return r.U32Be(&v) || v != 7; }},
        {"Copy 4",
         [](ByteReader& r) {
             uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
             return r.Copy(out, 4) || out[0] != 0xEE || out[3] != 0xEE;
         }},
        {"Copy huge", [](ByteReader& r) { uint8_t out[1]; return r.Copy(out, kHuge); }},
        {"Skip 4", [](ByteReader& r) { return r.Skip(4); }},
        {"Skip huge", [](ByteReader& r) { return r.Skip(kHuge); }},
        {"Bytes 4",
         [](ByteReader& r) {
             ByteReader sub(nullptr, 0);
             return r.Bytes(4, &sub) || sub.size() != 0;
         }},
    };
    for (const auto& c : cases) {
        ByteReader r(data.data(), data.size());
        EXPECT_FALSE(c.read(r)) << c.what;
        EXPECT_EQ(Left(r), data) << c.what;
    }
    // A two-byte read at one byte left.
    ByteReader r(data.data(), data.size());
    ASSERT_TRUE(r.Skip(2));
    uint16_t v = 7;
    EXPECT_FALSE(r.U16Le(&v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Left(r), Bytes{0xA3});
}

TEST(ByteReader, SubRangesAreBounded) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    ByteReader r(data.data(), data.size());
    ByteReader sub;
    ASSERT_TRUE(r.Bytes(3, &sub));
    // The sub-range ends at its own length, though the bytes after it exist.
    uint32_t word = 0;
    EXPECT_FALSE(sub.U32Le(&word));
    EXPECT_EQ(Left(sub), (Bytes{1, 2, 3}));
    EXPECT_EQ(Left(r), (Bytes{4, 5, 6, 7, 8}));

    // A view of a view stays inside the first view.
    ByteReader inner;
    EXPECT_FALSE(sub.View(1, 3, &inner));
    ASSERT_TRUE(sub.View(1, 2, &inner));
    EXPECT_EQ(Left(inner), (Bytes{2, 3}));
}

TEST(ByteReader, ViewIsAbsoluteAndDoesNotMove) {
    const Bytes data = {1, 2, 3, 4, 5, 6};
    const ByteReader r(data.data(), data.size());
    const struct {
        size_t offset, n;
        bool ok;
        Bytes bytes;
    } cases[] = {
        {0, 6, true, {1, 2, 3, 4, 5, 6}},
        {4, 2, true, {5, 6}},
        {6, 0, true, {}},      // empty, at the end
        {5, 2, false, {}},     // runs one past the end
        {7, 0, false, {}},     // starts past the end
        {1, kHuge, false, {}}, // offset + n wraps around
        {kHuge, 1, false, {}},
    };
    for (const auto& c : cases) {
        ByteReader sub(data.data(), 1);  // left as is on failure
        EXPECT_EQ(r.View(c.offset, c.n, &sub), c.ok) << c.offset << "+" << c.n;
        EXPECT_EQ(Left(sub), c.ok ? c.bytes : Bytes{1}) << c.offset << "+" << c.n;
    }
    EXPECT_EQ(r.size(), data.size());

    ByteReader rest;
    ASSERT_TRUE(r.Rest(4, &rest));
    EXPECT_EQ(Left(rest), (Bytes{5, 6}));
    EXPECT_FALSE(r.Rest(7, &rest));
}

TEST(ByteReader, EmptyReaderReadsNothing) {
    ByteReader r(nullptr, 0);
    uint8_t v = 0;
    ByteReader sub;
    EXPECT_FALSE(r.U8(&v));
    EXPECT_TRUE(r.Copy(nullptr, 0));
    EXPECT_TRUE(r.Skip(0));
    EXPECT_TRUE(r.Bytes(0, &sub));
    EXPECT_TRUE(sub.empty());
}

// The writer works on the first `capacity` bytes of a larger array; the
// guard bytes after it must never change.
struct Buffer {
    explicit Buffer(size_t size) : bytes(size + 4, 0xEE), capacity(size) {}
    Bytes Written(const ByteWriter& w) const {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(w.size()));
    }
    bool GuardIntact() const {
        for (size_t i = capacity; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    Bytes bytes;
    size_t capacity;
};

// Big-endian fields, as the FPGA card's frames carry them, both ways.
TEST(ByteCursor, BigEndianFields) {
    Buffer b(6);
    ByteWriter w(b.bytes.data(), b.capacity);
    w.U16Be(0x0102).U32Be(0x03040506);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(b.Written(w), (Bytes{1, 2, 3, 4, 5, 6}));
    ByteReader r(b.bytes.data(), 7);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    ASSERT_TRUE(r.U16Be(&u16));
    ASSERT_TRUE(r.U32Be(&u32));
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 0x03040506u);
    // One byte left: a 16-bit read fails and leaves it.
    EXPECT_FALSE(r.U16Be(&u16));
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(r.size(), 1u);
}

TEST(ByteWriter, ZeroFillsAndWritesLittleEndian) {
    Buffer b(16);
    ByteWriter w(b.bytes.data(), b.capacity);
    const uint8_t raw[2] = {0xAA, 0xBB};
    w.U8(0x01).U16Le(0x0302).U32Le(0x07060504).Bytes(raw, 2).Zeros(1).MoveTo(12).U8(0xFF);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.size(), 13u);
    EXPECT_EQ(b.Written(w), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAA, 0xBB, 0, 0,
                                   0, 0xFF}));
    // The bytes no field reached are zero up to the capacity, untouched after.
    EXPECT_EQ(Bytes(b.bytes.begin() + 13, b.bytes.begin() + 16), Bytes(3, 0));
    EXPECT_TRUE(b.GuardIntact());
}

TEST(ByteWriter, RefusesValuesThatDoNotFit) {
    using Write = std::function<void(ByteWriter&)>;
    const struct {
        const char* what;
        Write write;
        bool ok;
    } cases[] = {
        {"U8 0xFF", [](ByteWriter& w) { w.U8(0xFF); }, true},
        {"U8 0x100", [](ByteWriter& w) { w.U8(0x100); }, false},
        {"U16Le 0xFFFF", [](ByteWriter& w) { w.U16Le(0xFFFF); }, true},
        {"U16Le 0x10000", [](ByteWriter& w) { w.U16Le(0x10000); }, false},
        {"U16Le 0x12345", [](ByteWriter& w) { w.U16Le(0x12345); }, false},
        {"U32Le 0xFFFFFFFF", [](ByteWriter& w) { w.U32Le(0xFFFFFFFF); }, true},
        {"U32Le 2^32", [](ByteWriter& w) { w.U32Le(uint64_t{1} << 32); }, false},
        {"U16Be 0x10000", [](ByteWriter& w) { w.U16Be(0x10000); }, false},
        {"U32Be 2^32", [](ByteWriter& w) { w.U32Be(uint64_t{1} << 32); }, false},
    };
    for (const auto& c : cases) {
        Buffer b(8);
        ByteWriter w(b.bytes.data(), b.capacity);
        c.write(w);
        EXPECT_EQ(w.ok(), c.ok) << c.what;
        // A refused value writes nothing, not even its low part.
        if (!c.ok) {
            EXPECT_EQ(w.size(), 0u) << c.what;
            EXPECT_EQ(Bytes(b.bytes.begin(), b.bytes.begin() + 8), Bytes(8, 0)) << c.what;
        }
    }
}

TEST(ByteWriter, NeverRunsPastItsBuffer) {
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    using Write = std::function<void(ByteWriter&)>;
    const struct {
        const char* what;
        Write write;
        bool ok;
    } cases[] = {
        {"exactly full", [&](ByteWriter& w) { w.Bytes(five, 4).U32Le(0x01020304); }, true},
        {"one byte over", [&](ByteWriter& w) { w.Bytes(five, 5).U32Le(0); }, false},
        {"U16 at the last byte", [&](ByteWriter& w) { w.Bytes(five, 5).Zeros(2).U16Le(1); },
         false},
        {"bytes over", [&](ByteWriter& w) { w.Bytes(five, 5).Bytes(five, 4); }, false},
        {"zeros over", [](ByteWriter& w) { w.Zeros(9); }, false},
        {"huge zeros", [](ByteWriter& w) { w.U8(1).Zeros(kHuge); }, false},
        {"huge bytes", [&](ByteWriter& w) { w.U8(1).Bytes(five, kHuge); }, false},
        {"move to the end", [](ByteWriter& w) { w.MoveTo(8); }, true},
        {"move past the end", [](ByteWriter& w) { w.MoveTo(9); }, false},
        {"move back", [](ByteWriter& w) { w.U32Le(1).MoveTo(3); }, false},
    };
    for (const auto& c : cases) {
        Buffer b(8);
        ByteWriter w(b.bytes.data(), b.capacity);
        c.write(w);
        EXPECT_EQ(w.ok(), c.ok) << c.what;
        EXPECT_LE(w.size(), b.capacity) << c.what;
        EXPECT_TRUE(b.GuardIntact()) << c.what;
    }
}

// After a failure nothing more is written, even what would fit.
TEST(ByteWriter, FailureIsSticky) {
    Buffer b(8);
    ByteWriter w(b.bytes.data(), b.capacity);
    w.U8(0x11).U16Le(0x10000).U8(0x22).U32Le(0x33333333).MoveTo(6);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 1u);
    EXPECT_EQ(Bytes(b.bytes.begin(), b.bytes.begin() + 8), (Bytes{0x11, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ByteWriter, EmptyBuffer) {
    ByteWriter w(nullptr, 0);
    w.Bytes(nullptr, 0).Zeros(0).MoveTo(0);
    EXPECT_TRUE(w.ok());
    w.U8(0);
    EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace ztkdm
