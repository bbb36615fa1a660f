// The stand-in demands the length and capacity words of each command's
// layout, per generation: every served command with its exact words, each
// word off by one, and the data-dependent counts taken from the frame. The
// table is written from the request and reply sizes of cardsim/README.md,
// apart from the stand-in's own table, so a row that is wrong on either side
// fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using cardsim::test::cat;
using cardsim::test::zeros;

constexpr const char* kGenerations =
    "[module]\nclass = 1\n[module]\nclass = 50\n[module]\nclass = 121\n";
constexpr int k1113 = 0, k15 = 1, k22 = 2;

// How the layout's words follow the frame.
enum class Sizing {
    Fixed,  // both words fixed
    Data,   // cipher: the data are what arrived, the capacity follows them
    Count,  // 0x102: the capacity follows word 3, the random words asked
    Piece,  // 0x535: the length follows word 3, the piece's bytes
};

struct Row {
    int module;
    std::uint32_t command;
    std::size_t requestBytes;   // the layout's, with the data of the row
    std::size_t capacityBytes;  // the layout's
    std::uint32_t param;        // word 3 (when the layout has one)
    Sizing sizing;
};

std::string describe(const Row& r) {
    static const char* const kNames[] = {"_1113", "_15", "_22"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s 0x%X", kNames[r.module], r.command);
    return buf;
}

std::size_t wordSizeOf(int module) { return module == k15 ? 2 : 4; }

// One block of data: request = data offset + block, capacity = output
// offset + block.
Row cipher(int module, std::uint32_t command, std::size_t dataAt, std::size_t outAt,
           std::size_t block = 16) {
    return {module, command, dataAt + block, outAt + block, 0, Sizing::Data};
}

std::vector<Row> layoutRows() {
    std::vector<Row> rows;
    for (int m : {k1113, k22}) {
        // Open-time and key commands of the 32-bit family.
        rows.insert(rows.end(), {
            {m, 0x811, 12, 272, 0, Sizing::Fixed},
            {m, 0x810, 272, 8, 0, Sizing::Fixed},
            {m, 0x80F, 12, 24, 0, Sizing::Fixed},
            {m, 0x80A, 12, 144, 0, Sizing::Fixed},
            {m, 0x20E, 48, 12, 0, Sizing::Fixed},
            {m, 0x20D, 16, 8, 5, Sizing::Fixed},
            {m, 0x20F, 16, 8, 5, Sizing::Fixed},
            {m, 0x226, 16, 416, 3, Sizing::Fixed},
            {m, 0x102, 16, 24, 2, Sizing::Count},  // 2 words: 16 + 8 bytes
            {m, 0x534, 12, 120, 0, Sizing::Fixed},
            {m, 0x535, 128, 120, 5, Sizing::Piece},  // 120 + 5 bytes in whole words
            {m, 0x536, 120, 48, 0, Sizing::Fixed},
        });
        // Ciphers the same in both 32-bit generations.
        rows.insert(rows.end(), {
            cipher(m, 0x401, 32, 16), cipher(m, 0x402, 32, 16), cipher(m, 0x403, 64, 48),
            cipher(m, 0x410, 32, 32, 8), cipher(m, 0x411, 32, 32, 8),
            cipher(m, 0x412, 32, 32, 8), cipher(m, 0x413, 32, 32, 8),
            cipher(m, 0x414, 32, 32), cipher(m, 0x415, 32, 32),
            cipher(m, 0x421, 32, 32), cipher(m, 0x422, 32, 32),
        });
    }
    rows.insert(rows.end(), {
        // _1113: SM1 and 0x2000 CBC output at 16 and 32.
        cipher(k1113, 0x405, 48, 16), cipher(k1113, 0x406, 48, 16),
        cipher(k1113, 0x407, 64, 16), cipher(k1113, 0x408, 64, 16),
        cipher(k1113, 0x423, 48, 32), cipher(k1113, 0x424, 48, 32),
        // _22: the output where the data were.
        cipher(k22, 0x405, 48, 48), cipher(k22, 0x406, 48, 48),
        cipher(k22, 0x407, 64, 64), cipher(k22, 0x408, 64, 64),
        cipher(k22, 0x423, 48, 48), cipher(k22, 0x424, 48, 48),
        // _15: the 16-bit family.
        {k15, 0x811, 6, 264, 0, Sizing::Fixed},
        {k15, 0x810, 264, 4, 0, Sizing::Fixed},
        {k15, 0x80F, 6, 20, 0, Sizing::Fixed},
        {k15, 0x80A, 6, 72, 0, Sizing::Fixed},
        {k15, 0x20E, 40, 6, 0, Sizing::Fixed},
        {k15, 0x20D, 8, 4, 5, Sizing::Fixed},
        {k15, 0x20F, 8, 4, 5, Sizing::Fixed},
        {k15, 0x226, 8, 408, 3, Sizing::Fixed},
        {k15, 0x102, 8, 12, 2, Sizing::Count},  // 2 words: 8 + 4 bytes
        cipher(k15, 0x401, 24, 24), cipher(k15, 0x402, 24, 24),
        cipher(k15, 0x403, 40, 40), cipher(k15, 0x404, 40, 40),
        cipher(k15, 0x405, 40, 40), cipher(k15, 0x406, 40, 40),
        cipher(k15, 0x407, 56, 56), cipher(k15, 0x408, 56, 56),
        cipher(k15, 0x410, 32, 32, 8), cipher(k15, 0x412, 32, 32),
    });
    return rows;
}

Bytes word(std::size_t size, std::uint64_t v) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

// {length, capacity, command, param} + zeros to `bytes` (the length word
// counts the bytes built unless `lengthWord` says otherwise).
Bytes frame(const Row& r, std::size_t bytes, std::uint64_t capacityWords,
            std::optional<std::uint64_t> lengthWord = std::nullopt) {
    const std::size_t w = wordSizeOf(r.module);
    Bytes b = cat({word(w, lengthWord.value_or(bytes / w)), word(w, capacityWords),
                   word(w, r.command), word(w, r.param)});
    b.resize(bytes, 0);
    return b;
}

std::uint32_t statusOf(const Bytes& reply, std::size_t w) {
    if (reply.size() < 2 * w) return 0xFFFFFFFF;
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < w; ++i) s |= static_cast<std::uint32_t>(reply[w + i]) << (8 * i);
    return s;
}

struct Variant {
    const char* what;
    std::ptrdiff_t lengthDelta;    // words added to the request (and its length word)
    std::ptrdiff_t capacityDelta;  // added to the capacity word
    bool lyingLengthWord;          // word 0 alone one more than the words sent
};

constexpr Variant kWrong[] = {
    {"length one word more", 1, 0, false},
    {"length one word less", -1, 0, false},
    {"capacity one word more", 0, 1, false},
    {"capacity one word less", 0, -1, false},
    {"length word alone one more", 0, 0, true},
};

struct CardState {
    std::vector<std::uint32_t> slots, keks;
    cardsim::DeviceInfo info;
    bool operator==(const CardState&) const = default;
};

CardState stateOf(cardsim::Sim& sim, int m) {
    return {sim.slots(m), sim.keks(m), sim.deviceInfo(m)};
}

TEST(CardsimLayout, EachWordOffByOneIsRefusedAndTheExactFrameServed) {
    cardsim::Sim sim(kGenerations);
    std::vector<cardsim::Connection> c;
    for (int m = 0; m < sim.moduleCount(); ++m) c.push_back(sim.connect(m));
    const Bytes key = zeros(16);

    for (const Row& r : layoutRows()) {
        SCOPED_TRACE(describe(r));
        const std::size_t w = wordSizeOf(r.module);
        const std::uint64_t words = r.requestBytes / w, capacity = r.capacityBytes / w;
        ASSERT_EQ(r.requestBytes % w, 0u);
        ASSERT_EQ(r.capacityBytes % w, 0u);
        sim.clearTranscript();
        if (r.command == 0x20D || r.command == 0x20F) sim.setSlot(r.module, r.param, key);
        const CardState before = stateOf(sim, r.module);

        // The refusals expected, as the stand-in records them.
        std::vector<cardsim::LayoutRefusal> expected;
        for (const Variant& v : kWrong) {
            SCOPED_TRACE(v.what);
            const std::uint64_t sent = words + static_cast<std::uint64_t>(v.lengthDelta);
            const std::uint64_t cap = capacity + static_cast<std::uint64_t>(v.capacityDelta);
            const Bytes rq = v.lyingLengthWord ? frame(r, r.requestBytes, cap, words + 1)
                                               : frame(r, static_cast<std::size_t>(sent * w), cap);
            const Bytes reply = c[static_cast<std::size_t>(r.module)].exchange(rq);
            // Shorter than the three header words, or a length word that is
            // not the packet's size: not a frame at all.
            if (v.lyingLengthWord || sent < 3) {
                EXPECT_EQ(statusOf(reply, w), cardsim::kStatusMalformed);
                continue;
            }
            EXPECT_EQ(statusOf(reply, w), cardsim::kStatusNotTheLayout);
            EXPECT_EQ(reply.size(), 2 * w);
            cardsim::LayoutRefusal x{0, r.command, sent, cap, words, capacity};
            if (r.sizing == Sizing::Data) {
                // The data are what arrived: the layout's capacity follows them.
                x.layoutWords = sent;
                x.layoutCapacity = capacity + static_cast<std::uint64_t>(v.lengthDelta);
            }
            if (r.sizing == Sizing::Count && sent < 4) x.layoutCapacity = 4;  // no count word
            expected.push_back(x);
        }
        EXPECT_EQ(stateOf(sim, r.module), before);  // refused: nothing changed

        const Bytes reply = c[static_cast<std::size_t>(r.module)].exchange(
            frame(r, r.requestBytes, capacity), 2 * r.capacityBytes);
        EXPECT_EQ(statusOf(reply, w), 0u);
        EXPECT_LE(reply.size(), r.capacityBytes);
        if (r.sizing != Sizing::Fixed) {
            EXPECT_EQ(reply.size(), r.capacityBytes);
        }

        // Each refusal names its request in the transcript and its words.
        const auto frames = sim.transcript(r.module);
        const auto got = sim.layoutRefusals(r.module);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                                    [&](const cardsim::Frame& f) { return f.seq == got[i].seq; }));
            EXPECT_EQ(got[i].command, expected[i].command);
            EXPECT_EQ(got[i].requestWords, expected[i].requestWords);
            EXPECT_EQ(got[i].capacityWords, expected[i].capacityWords);
            EXPECT_EQ(got[i].layoutWords, expected[i].layoutWords);
            EXPECT_EQ(got[i].layoutCapacity, expected[i].layoutCapacity);
        }
    }
}

// The counts that size a frame come from the frame's own fields and must
// agree with what arrived.
TEST(CardsimLayout, DataDependentCountsAgreeWithTheFrame) {
    cardsim::Sim sim(kGenerations);
    cardsim::Connection c1 = sim.connect(k1113), c15 = sim.connect(k15);
    const Bytes state = zeros(104);
    auto words32 = [](std::initializer_list<std::uint32_t> ws) {
        Bytes b;
        for (std::uint32_t v : ws) {
            const Bytes x = word(4, v);
            b.insert(b.end(), x.begin(), x.end());
        }
        return b;
    };
    auto words16 = [](std::initializer_list<std::uint32_t> ws) {
        Bytes b;
        for (std::uint32_t v : ws) {
            const Bytes x = word(2, v);
            b.insert(b.end(), x.begin(), x.end());
        }
        return b;
    };
    // 0x535 with 8 data bytes (32 words): L = 5..8 give that size, 4 and 9 do not.
    struct Piece {
        std::uint32_t length;
        std::uint32_t status;
    };
    for (const Piece& p : {Piece{4, 0x0F09}, Piece{5, 0}, Piece{8, 0}, Piece{9, 0x0F09}}) {
        SCOPED_TRACE(p.length);
        const Bytes rq = cat({words32({32, 30, 0x535, p.length}), state, zeros(8)});
        EXPECT_EQ(statusOf(c1.exchange(rq), 4), p.status);
    }
    // 0x102: the capacity is 4 + the count, in either family.
    EXPECT_EQ(statusOf(c1.exchange(words32({4, 6, 0x102, 3})), 4), 0x0F09u);
    EXPECT_EQ(statusOf(c1.exchange(words32({4, 6, 0x102, 1})), 4), 0x0F09u);
    EXPECT_EQ(statusOf(c15.exchange(words16({4, 7, 0x102, 2})), 2), 0x0F09u);
    EXPECT_EQ(c15.exchange(words16({4, 7, 0x102, 3})).size(), 14u);
    // A cipher with two blocks and the capacity of one: the layout's
    // capacity is that of the data sent.
    EXPECT_EQ(statusOf(c1.exchange(cat({words32({16, 12, 0x414, 0}), zeros(48)})), 4), 0x0F09u);
    const auto r = sim.layoutRefusals(k1113);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].layoutWords, 31u);  // L = 4: 30 + 1 words
    EXPECT_EQ(r[1].layoutWords, 33u);  // L = 9: 30 + 3 words
    EXPECT_EQ(r[2].layoutCapacity, 7u);
    EXPECT_EQ(r[3].layoutCapacity, 5u);
    EXPECT_EQ(r[4].layoutWords, 16u);
    EXPECT_EQ(r[4].layoutCapacity, 16u);
    EXPECT_EQ(sim.layoutRefusals(k15).size(), 1u);
}

TEST(CardsimLayout, CommandsWithoutALayoutAndInjectedStatuses) {
    cardsim::Sim sim(kGenerations);
    cardsim::Connection c1 = sim.connect(k1113), c15 = sim.connect(k15);
    // No layout in the generation: answered as not served, not recorded.
    EXPECT_EQ(statusOf(c1.exchange(cat({word(4, 12), word(4, 99), word(4, 0x404), zeros(36)})), 4),
              cardsim::kStatusUnknownCommand);
    EXPECT_EQ(statusOf(c15.exchange(cat({word(2, 3), word(2, 99), word(2, 0x534)})), 2),
              cardsim::kStatusUnknownCommand);
    EXPECT_EQ(statusOf(c1.exchange(cat({word(4, 3), word(4, 99), word(4, 0x999)})), 4),
              cardsim::kStatusUnknownCommand);
    EXPECT_TRUE(sim.layoutRefusals(k1113).empty());
    EXPECT_TRUE(sim.layoutRefusals(k15).empty());

    // An injected status still answers a wrong frame, which is recorded.
    const Bytes wrong = cat({word(4, 3), word(4, 7), word(4, 0x80F)});
    sim.injectStatus(k1113, 0x80F, 0x1234);
    EXPECT_EQ(statusOf(c1.exchange(wrong), 4), 0x1234u);
    EXPECT_EQ(statusOf(c1.exchange(wrong), 4), cardsim::kStatusNotTheLayout);
    const auto r = sim.layoutRefusals(k1113);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_LT(r[0].seq, r[1].seq);
    EXPECT_EQ(r[0].capacityWords, 7u);
    EXPECT_EQ(r[0].layoutCapacity, 6u);

    // Cleared with the transcript.
    sim.reset();
    EXPECT_TRUE(sim.layoutRefusals(k1113).empty());
    EXPECT_EQ(statusOf(c1.exchange(wrong), 4), cardsim::kStatusNotTheLayout);
    sim.clearTranscript();
    EXPECT_TRUE(sim.layoutRefusals(k1113).empty());
}

}  // namespace
