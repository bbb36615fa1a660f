// The user-data files against the stand-in of both families: placement of
// new files, reads and writes at any offset against a shadow copy, refused
// ranges, zero-filled new extents, deletion, the directory listing, corrupt
// entries and two processes creating files at once. The raw area is read
// through the stand-in's back door.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

constexpr uint32_t kDirectory = 8192;

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A raw directory entry: used, name, nameLength, size, offset.
Bytes EntryBytes(const std::string& name, uint32_t size, uint32_t offset, uint32_t used = 1) {
    Bytes e(128, 0);
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) e[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, used);
    std::memcpy(e.data() + 4, name.data(), name.size());
    put(104, static_cast<uint32_t>(name.size()));
    put(108, size);
    put(112, offset);
    return e;
}

uint32_t Create(SGD_HANDLE s, const std::string& name, uint32_t size) {
    return SDF_CreateFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                          static_cast<unsigned>(name.size()), size);
}
uint32_t Delete(SGD_HANDLE s, const std::string& name) {
    return SDF_DeleteFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                          static_cast<unsigned>(name.size()));
}
uint32_t Write(SGD_HANDLE s, const std::string& name, uint32_t offset, const Bytes& data) {
    return SDF_WriteFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                         static_cast<unsigned>(name.size()), offset,
                         static_cast<unsigned>(data.size()), const_cast<uint8_t*>(data.data()));
}
uint32_t Read(SGD_HANDLE s, const std::string& name, uint32_t offset, uint32_t* length,
              Bytes* out) {
    out->assign(*length, 0xEE);
    return SDF_ReadFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                        static_cast<unsigned>(name.size()), offset, length, out->data());
}

std::vector<UserFileEntry> List(SGD_HANDLE s) {
    unsigned count = 0;
    EXPECT_EQ(ZTCSM_GetFileStatus(s, nullptr, &count), 0u);
    std::vector<UserFileEntry> entries(count);
    EXPECT_EQ(ZTCSM_GetFileStatus(s, entries.data(), &count), 0u);
    entries.resize(count);
    return entries;
}

uint32_t OffsetOf(SGD_HANDLE s, const std::string& name) {
    for (const UserFileEntry& e : List(s)) {
        if (std::string(reinterpret_cast<const char*>(e.name), e.nameLength) == name)
            return e.offset;
    }
    return 0xFFFFFFFFu;
}

struct Type {
    uint32_t type;
    uint32_t word;
    uint32_t areaEnd;
};
constexpr Type kTypes[] = {{1, 4, 0x3C000}, {50, 2, 0x2D000}, {121, 4, 0x2D000}};

TEST(Files, PlacementFirstFitAlignedToTheEndOfTheArea) {
    for (const Type& t : kTypes) {
        SCOPED_TRACE(t.type);
        SdfCard card(ProfileOfType(t.type));
        ASSERT_TRUE(card.ok());
        const SGD_HANDLE s = card.session();
        // An empty directory: the first file at 0.
        ASSERT_EQ(Create(s, "a", 100), 0u);
        EXPECT_EQ(OffsetOf(s, "a"), 0u);
        // Files at [0, 100) and [300, 400): 200 bytes fit the gap, 201 do not.
        card.sim().setUserData(0, 128, EntryBytes("b", 100, 300));
        ASSERT_EQ(Create(s, "c", 200), 0u);
        EXPECT_EQ(OffsetOf(s, "c"), 100u);
        ASSERT_EQ(Create(s, "d", 201), 0u);
        EXPECT_EQ(OffsetOf(s, "d"), 400u);
        // A size of 5 takes a whole number of words.
        ASSERT_EQ(Create(s, "e", 5), 0u);
        const auto words = [&](uint32_t n) { return (n + t.word - 1) / t.word * t.word; };
        EXPECT_EQ(OffsetOf(s, "e"), 400u + words(201));
        ASSERT_EQ(Create(s, "f", 1), 0u);
        EXPECT_EQ(OffsetOf(s, "f"), 400u + words(201) + words(5));
        EXPECT_EQ(Create(s, "a", 1), static_cast<uint32_t>(SDR_LIB_FILEEXIST));
        EXPECT_EQ(Create(s, std::string(101, 'n'), 1), static_cast<uint32_t>(SDR_NOTSUPPORT));
        // The rest of the area: exactly what is left fits, once.
        const uint32_t used = OffsetOf(s, "f") + t.word;
        EXPECT_EQ(Create(s, "g", t.areaEnd - used + 1), static_cast<uint32_t>(SDR_FILESIZEERR));
        ASSERT_EQ(Create(s, "g", t.areaEnd - used), 0u);
        EXPECT_EQ(Create(s, "h", 1), static_cast<uint32_t>(SDR_FILESIZEERR));
        EXPECT_EQ(Create(s, "h", 0xFFFFFFFFu), static_cast<uint32_t>(SDR_FILESIZEERR));
    }
}

TEST(Files, DirectoryFullAndCorruptEntriesRefused) {
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Create(s, "f" + std::to_string(i), 4), 0u) << i;
    EXPECT_EQ(Create(s, "x", 4), static_cast<uint32_t>(SDR_FILESIZEERR));
    ASSERT_EQ(Delete(s, "f7"), 0u);
    // Entries that point outside the area, or whose extent wraps 32 bits.
    const struct {
        uint32_t size, offset;
    } corrupt[] = {{4, 0x2D000}, {0x10, 0xFFFFFFF8u}, {0xFFFFFFFCu, 8}, {4, 2}};
    for (const auto& c : corrupt) {
        SCOPED_TRACE(c.offset);
        card.sim().setUserData(0, 7 * 128, EntryBytes("bad", c.size, c.offset));
        EXPECT_EQ(Create(s, "x", 4), static_cast<uint32_t>(SDR_UNKNOWERR));
        uint32_t n = 4;
        Bytes out;
        EXPECT_EQ(Read(s, "bad", 0, &n, &out), static_cast<uint32_t>(SDR_UNKNOWERR));
        EXPECT_EQ(Write(s, "bad", 0, Bytes(4, 1)), static_cast<uint32_t>(SDR_UNKNOWERR));
    }
    // Deleting the corrupt entry frees it again.
    ASSERT_EQ(Delete(s, "bad"), 0u);
    EXPECT_EQ(Create(s, "x", 4), 0u);
}

TEST(Files, RandomReadsAndWritesMatchAShadowCopy) {
    for (const Type& t : kTypes) {
        SCOPED_TRACE(t.type);
        SdfCard card(ProfileOfType(t.type));
        ASSERT_TRUE(card.ok());
        const SGD_HANDLE s = card.session();
        // A neighbour on each side whose bytes must never change.
        ASSERT_EQ(Create(s, "before", 3), 0u);
        ASSERT_EQ(Create(s, "file", 10001), 0u);
        ASSERT_EQ(Create(s, "after", 8), 0u);
        ASSERT_EQ(Write(s, "before", 0, {1, 2, 3}), 0u);
        ASSERT_EQ(Write(s, "after", 0, Pattern(8, 9)), 0u);
        Bytes shadow(10001, 0);
        const uint32_t size = static_cast<uint32_t>(shadow.size());
        std::mt19937 engine(t.type);
        const auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
        for (int i = 0; i < 60; ++i) {
            const uint32_t offset = rng() % size;
            const uint32_t length = rng() % std::min<uint32_t>(9000, size - offset + 1);
            const Bytes data = Pattern(length, static_cast<uint8_t>(rng()));
            ASSERT_EQ(Write(s, "file", offset, data), 0u) << offset << " " << length;
            std::copy(data.begin(), data.end(), shadow.begin() + offset);
            const uint32_t at = rng() % size;
            uint32_t n = rng() % 9000;
            Bytes out;
            ASSERT_EQ(Read(s, "file", at, &n, &out), 0u);
            const uint32_t expected = std::min<uint32_t>(static_cast<uint32_t>(out.size()), size - at);
            ASSERT_EQ(n, expected);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + n, shadow.begin() + at)) << at;
        }
        uint32_t n = 20000;
        Bytes out;
        ASSERT_EQ(Read(s, "file", 0, &n, &out), 0u);
        out.resize(n);
        EXPECT_EQ(out, shadow);
        n = 3;
        ASSERT_EQ(Read(s, "before", 0, &n, &out), 0u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Bytes({1, 2, 3}));
        n = 8;
        ASSERT_EQ(Read(s, "after", 0, &n, &out), 0u);
        EXPECT_EQ(out, Pattern(8, 9));
        // The file's bytes stand in the area where its entry says.
        EXPECT_EQ(card.sim().userData(0, kDirectory + OffsetOf(s, "file"), 10001), shadow);
    }
}

TEST(Files, RangesPastTheFileRefused) {
    SdfCard card(ProfileOfType(50));
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    ASSERT_EQ(Create(s, "f", 16), 0u);
    const struct {
        uint32_t offset, length;
    } writes[] = {{0, 17}, {16, 1}, {17, 0}, {8, 0xFFFFFFFCu}, {0xFFFFFFF8u, 0x10}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.offset);
        // The length only matters to the test; pass a buffer of the file's size.
        Bytes data(16, 1);
        EXPECT_EQ(SDF_WriteFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>("f")), 1,
                                w.offset, w.length, data.data()),
                  static_cast<uint32_t>(SDR_FILEOFSERR));
    }
    EXPECT_EQ(Write(s, "f", 16, {}), 0u);  // an empty write at the end
    uint32_t n = 4;
    Bytes out;
    EXPECT_EQ(Read(s, "f", 16, &n, &out), static_cast<uint32_t>(SDR_FILEOFSERR));
    n = 100;
    EXPECT_EQ(Read(s, "f", 13, &n, &out), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Read(s, "nope", 0, &n, &out), static_cast<uint32_t>(SDR_FILENOEXIST));
    EXPECT_EQ(Write(s, "nope", 0, {1}), static_cast<uint32_t>(SDR_FILENOEXIST));
}

TEST(Files, DeleteErasesTheEntryOnlyAndANewFileReadsZeros) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    ASSERT_EQ(Create(s, "keep", 8), 0u);
    ASSERT_EQ(Create(s, "old", 64), 0u);
    ASSERT_EQ(Write(s, "old", 0, Pattern(64, 3)), 0u);
    const Bytes before = card.sim().userData(0, 0, kDirectory + 0x1000);
    ASSERT_EQ(Delete(s, "old"), 0u);
    Bytes after = card.sim().userData(0, 0, kDirectory + 0x1000);
    EXPECT_EQ(Bytes(after.begin() + 128, after.begin() + 256), Bytes(128, 0xFF));
    std::fill(after.begin() + 128, after.begin() + 256, 0);
    Bytes expected = before;
    std::fill(expected.begin() + 128, expected.begin() + 256, 0);
    EXPECT_EQ(after, expected);  // the data stay on the card
    EXPECT_EQ(Delete(s, "old"), static_cast<uint32_t>(SDR_FILENOEXIST));
    // The same name again takes the freed entry and extent, cleared.
    ASSERT_EQ(Create(s, "old", 64), 0u);
    EXPECT_EQ(OffsetOf(s, "old"), 8u);
    uint32_t n = 64;
    Bytes out;
    ASSERT_EQ(Read(s, "old", 0, &n, &out), 0u);
    EXPECT_EQ(out, Bytes(64, 0));
    EXPECT_EQ(Le32(card.sim().userData(0, 128, 4), 0), 1u);
}

TEST(Files, FileStatusListsUsedEntriesOnly) {
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    for (const char* name : {"one", "two", "three", "four"}) ASSERT_EQ(Create(s, name, 10), 0u);
    ASSERT_EQ(Delete(s, "two"), 0u);
    card.sim().setUserData(0, 10 * 128, EntryBytes("free", 4, 1000, 2));  // not used: 2
    unsigned count = 0;
    EXPECT_EQ(ZTCSM_GetFileStatus(s, nullptr, &count), 0u);
    EXPECT_EQ(count, 3u);
    std::vector<UserFileEntry> entries(3);
    std::memset(entries.data(), 0xAB, sizeof(UserFileEntry) * 3);
    count = 2;
    EXPECT_EQ(ZTCSM_GetFileStatus(s, entries.data(), &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(entries[0].used, 0xABABABABu);  // nothing copied
    EXPECT_EQ(ZTCSM_GetFileStatus(s, entries.data(), &count), 0u);
    // In directory order, as they stand in the area.
    const Bytes raw = card.sim().userData(0, 0, 4 * 128);
    EXPECT_EQ(std::memcmp(&entries[0], raw.data(), 128), 0);
    EXPECT_EQ(std::memcmp(&entries[1], raw.data() + 256, 128), 0);
    EXPECT_EQ(std::memcmp(&entries[2], raw.data() + 384, 128), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entries[1].name), entries[1].nameLength),
              "three");
    EXPECT_EQ(ZTCSM_GetFileStatus(s, entries.data(), nullptr),
              static_cast<uint32_t>(SDR_LIB_INVALIDARG));
    // A missing name on a 32-bit card names the back-end in the log.
    EXPECT_EQ(Delete(s, "two"), static_cast<uint32_t>(SDR_FILENOEXIST));
    EXPECT_NE(card.Log().find("SDF_DeleteFile->SDF_DeleteFile_1113"), std::string::npos);
}

TEST(Files, ShortReadReplyRefused) {
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    ASSERT_EQ(Create(s, "f", 100), 0u);
    card.sim().injectTruncate(0, 0x108, 16 + 8192 - 4);
    uint32_t n = 4;
    Bytes out;
    EXPECT_EQ(Read(s, "f", 0, &n, &out), static_cast<uint32_t>(SDR_COMMFAIL));
    EXPECT_EQ(out, Bytes(4, 0xEE));
}

// The area requests of one call as "R address bytes" / "W address bytes",
// from the transcript's 0x108 and 0x109 frames; the directory reads (below
// the data area) are left out.
std::vector<std::string> AreaRequests(SdfCard& card, bool word16) {
    std::vector<std::string> out;
    for (const Bytes& f : card.Sent()) {
        const uint32_t cmd = CommandOf(f, word16);
        const uint32_t address = word16 ? Word16(f, 4) << 16 | Word16(f, 5) : Word32(f, 3);
        uint32_t bytes = 0;
        if (cmd == 0x108) {
            bytes = word16 ? 2 * Word16(f, 6) : 4 * Word32(f, 4);
            if (address < kDirectory) continue;
        } else if (cmd == 0x109) {
            bytes = static_cast<uint32_t>(f.size()) - (word16 ? 12 : 16);
        } else {
            continue;
        }
        out.push_back((cmd == 0x108 ? "R " : "W ") + std::to_string(address) + " " +
                      std::to_string(bytes));
    }
    return out;
}

// A write keeps the bytes that share its first and last words: one read of
// each partial word, or one read of the whole range when both lie in one
// piece; a write of 0 bytes sends no area request but rewrites the entry
// (its modified time). The file is the first, at data offset 0.
TEST(Files, WriteRequestSequence) {
    const auto at = [](uint32_t offset) { return std::to_string(kDirectory + offset); };
    const struct {
        uint32_t type, offset, length;
        std::vector<std::string> requests;
    } cases[] = {
        {50, 3, 2, {"R " + at(2) + " 4", "W " + at(2) + " 4", "W 0 128"}},
        {50, 0, 4, {"W " + at(0) + " 4", "W 0 128"}},
        {50, 1, 1, {"R " + at(0) + " 2", "W " + at(0) + " 2", "W 0 128"}},
        {50, 2, 1, {"R " + at(2) + " 2", "W " + at(2) + " 2", "W 0 128"}},
        {50, 1, 4096,  // two pieces: the head word in the first, the tail word in the last
         {"R " + at(0) + " 2", "W " + at(0) + " 4096", "R " + at(4096) + " 2",
          "W " + at(4096) + " 2", "W 0 128"}},
        {50, 1, 4094, {"R " + at(0) + " 4096", "W " + at(0) + " 4096", "W 0 128"}},
        {50, 3, 0, {"W 0 128"}},
        {50, 5000, 0, {"W 0 128"}},  // at the end of the file
        {121, 1, 2, {"R " + at(0) + " 4", "W " + at(0) + " 4", "W 0 128"}},
        {121, 2, 8, {"R " + at(0) + " 12", "W " + at(0) + " 12", "W 0 128"}},
        {121, 4, 8, {"W " + at(4) + " 8", "W 0 128"}},
        {121, 5, 0, {"W 0 128"}},
    };
    for (const uint32_t type : {50u, 121u}) {
        SdfCard card(ProfileOfType(type));
        ASSERT_TRUE(card.ok());
        const SGD_HANDLE s = card.session();
        ASSERT_EQ(Create(s, "f", 5000), 0u);
        Bytes shadow(5000, 0);
        for (const auto& c : cases) {
            if (c.type != type) continue;
            SCOPED_TRACE(testing::Message() << "type " << type << ", offset " << c.offset
                                            << ", length " << c.length);
            const Bytes data = Pattern(c.length, static_cast<uint8_t>(c.offset));
            card.Sent();
            ASSERT_EQ(Write(s, "f", c.offset, data), 0u);
            EXPECT_EQ(AreaRequests(card, type == 50), c.requests);
            std::copy(data.begin(), data.end(), shadow.begin() + c.offset);
            EXPECT_EQ(card.sim().userData(0, kDirectory, 5000), shadow);
        }
    }
}

// A read of 0 bytes into a null buffer at an odd offset reads nothing into
// it and reports 0.
TEST(Files, EmptyReadIntoNoBuffer) {
    for (const uint32_t type : {50u, 121u}) {
        SCOPED_TRACE(type);
        SdfCard card(ProfileOfType(type));
        ASSERT_TRUE(card.ok());
        const SGD_HANDLE s = card.session();
        ASSERT_EQ(Create(s, "f", 16), 0u);
        for (const uint32_t offset : {1u, 3u, 4u}) {
            unsigned n = 0;
            EXPECT_EQ(SDF_ReadFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>("f")), 1,
                                   offset, &n, nullptr),
                      0u);
            EXPECT_EQ(n, 0u);
        }
    }
}

// Two processes creating files at once never take one entry or extent.
TEST(Files, TwoProcessesNeverShareAnEntryOrExtent) {
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    constexpr int kEach = 20;
    const auto creator = [](char tag) {
        return [tag] {
            SGD_HANDLE device = nullptr, session = nullptr;
            if (SDF_OpenDevice(&device) != 0 || SDF_OpenSession(device, &session) != 0) return 3;
            int failed = 0;
            for (int i = 0; i < kEach; ++i)
                failed += Create(session, std::string(1, tag) + std::to_string(i), 100 + i) != 0;
            SDF_CloseSession(session);
            SDF_CloseDevice(device);
            return failed == 0 ? 0 : 4;
        };
    };
    ChildProcess a(creator('a')), b(creator('b'));
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    const std::vector<UserFileEntry> entries = List(card.session());
    ASSERT_EQ(entries.size(), 2u * kEach);
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    for (const UserFileEntry& e : entries) extents.emplace_back(e.offset, e.offset + e.size);
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
        EXPECT_LE(extents[i - 1].second, extents[i].first) << i;
}

}  // namespace
}  // namespace ztkdm::test
