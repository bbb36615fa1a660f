// The stand-in's card SM3 (0x534 start, 0x535 absorb, 0x536 finish) with raw
// frames: the published SM3 examples, a hash carried across modules and
// pieces, the frame checks, and a fault that starts after some uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardsim_client.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs hex digits into bytes and skips spaces wherever they stand. Setting bit 0x20 folds
// capitals to small letters, so "3C" gives 3 and 12, hence 3 * 16 + 12 = 60. Digits are not
// checked, and an odd last one is dropped.
Bytes hx(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + d));
            hi = -1;
        }
    }
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Low byte first, as the 32-bit frames have it: 0x534 becomes 34 05 00 00.
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes words(std::initializer_list<std::uint32_t> ws) {
    Bytes out;
    for (std::uint32_t w : ws) {
        const Bytes b = le32(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

const Bytes kInitRequest = words({3, 30, 0x534});

Bytes updateRequest(const Bytes& state, const Bytes& data) {
    // Rounds up to whole words: 5 bytes take 8, 8 stay 8, none stay none.
    const std::size_t padded = (data.size() + 3) / 4 * 4;
    // The first word counts the whole frame in words: 16 header bytes, 104 of state and the padded
    // data. For "hello" that is (120 + 8) / 4 = 32, while the fourth word keeps the true length 5,
    // which tells data from padding.
    Bytes r = cat({words({static_cast<std::uint32_t>((120 + padded) / 4), 30, 0x535,
                          static_cast<std::uint32_t>(data.size())}),
                   state, data});
    r.resize(120 + padded, 0);
    return r;
}

// 30 words are the 16 header bytes plus the 104-byte state; the capacity of 12 words leaves room
// for 16 + 32 bytes of digest.
Bytes finalRequest(const Bytes& state) { return cat({words({30, 12, 0x536, 0}), state}); }

// The state of a 120-byte reply, or the digest of a 48-byte one.
Bytes dataOf(const Bytes& reply, std::size_t n) {
    EXPECT_EQ(reply.size(), 16 + n);
    // EXPECT_EQ does not end the function, so a short reply must leave here before the iterators
    // below run past its end.
    if (reply.size() < 16 + n) return {};
    // Length in words, then status 0: 30 for a state, 12 for a digest. The other 8 header bytes
    // are not compared here.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), words({static_cast<std::uint32_t>((16 + n) / 4), 0}));
    return Bytes(reply.begin() + 16, reply.begin() + 16 + static_cast<std::ptrdiff_t>(n));
}

// Hashes `message` in pieces of `piece` bytes, piece i on module i mod n.
Bytes hashOn(std::vector<cardsim::Connection*> modules, const Bytes& message, std::size_t piece) {
    // The state travels in the frames, which is what lets the next piece go to another module.
    Bytes state = dataOf(modules[0]->exchange(kInitRequest), 104);
    std::size_t i = 0;
    // An empty message skips the loop and goes from start straight to finish, since an update with
    // L = 0 is refused. Afterwards i is the number of pieces, so the finish moves on one module
    // too: "abc" by single bytes on two modules uses 0, 1, 0 and finishes on 1.
    for (std::size_t at = 0; at < message.size(); at += piece, ++i) {
        const std::size_t n = std::min(piece, message.size() - at);
        const Bytes data(message.begin() + static_cast<std::ptrdiff_t>(at),
                         message.begin() + static_cast<std::ptrdiff_t>(at + n));
        state = dataOf(modules[i % modules.size()]->exchange(updateRequest(state, data)), 104);
    }
    return dataOf(modules[i % modules.size()]->exchange(finalRequest(state)), 32);
}

// Modules 0 and 1 take 32-bit frames; module 2, of class 50, takes 16-bit ones.
constexpr const char* kProfile = "[module]\nclass = 121\n[module]\nclass = 121\n[module]\nclass = 50\n";

TEST(CardsimSm3, StartGivesTheInitialValueInTheDocumentedEncoding) {
    cardsim::Sim sim(kProfile);
    cardsim::Connection c = sim.connect(0);
    EXPECT_EQ(c.exchange(kInitRequest),
              cat({words({30, 0, 0, 0}),
                   words({0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600, 0xa96f30bc, 0x163138aa,
                          0xe38dee4d, 0xb0fb0e4e}),
                   Bytes(8 + 64, 0)}));
    // The pending bytes and the bit count of a state after 5 bytes.
    const Bytes state = dataOf(c.exchange(updateRequest(dataOf(c.exchange(kInitRequest), 104),
                                                        text("hello"))),
                               104);
    // Bytes 0 to 31 hold the hash value, 32 to 39 the bit count with its low word first, and the
    // pending block starts at 40. Five bytes make 40 bits.
    EXPECT_EQ(Bytes(state.begin() + 32, state.begin() + 45),
              cat({le32(40), le32(0), text("hello")}));
}

TEST(CardsimSm3, PublishedExamplesInAnyPiecesOnAnyModules) {
    cardsim::Sim sim(kProfile);
    cardsim::Connection c0 = sim.connect(0), c1 = sim.connect(1);
    const Bytes abc = text("abc");
    // 64 bytes fill exactly one SM3 block, so the padding needs a block of its own.
    const Bytes abcd16 = [] {
        Bytes m;
        for (int i = 0; i < 16; ++i) m.insert(m.end(), {'a', 'b', 'c', 'd'});
        return m;
    }();
    const Bytes kAbc = hx("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    const Bytes kAbcd16 = hx("debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
    EXPECT_EQ(hashOn({&c0}, abc, 1024), kAbc);
    EXPECT_EQ(hashOn({&c0, &c1}, abc, 1), kAbc);
    EXPECT_EQ(hashOn({&c0}, abcd16, 1024), kAbcd16);
    // Sizes on both sides of the 64-byte block: 63 leaves one byte for a second update, 65 takes
    // the whole message at once, and 7 does not divide the block.
    for (std::size_t piece : {1, 7, 63, 64, 65}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(hashOn({&c1, &c0}, abcd16, piece), kAbcd16);
    }
    // A long message: the same digest in whole 1024-byte pieces on one
    // module and in odd pieces alternating between the modules.
    Bytes big(5000);
    // Neighbouring 64-byte blocks differ under this pattern, so swapping two of them would change
    // the input.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Four pieces of 1024 and one of 904, against fifteen of 333 and one of 5.
    EXPECT_EQ(hashOn({&c0}, big, 1024), hashOn({&c0, &c1}, big, 333));
    EXPECT_EQ(hashOn({&c0}, {}, 1024).size(), 32u);
    EXPECT_EQ(hashOn({&c0}, {}, 1024),
              hx("1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"));
}

TEST(CardsimSm3, MalformedRequestsAreRefused) {
    cardsim::Sim sim(kProfile);
    cardsim::Connection c0 = sim.connect(0), c2 = sim.connect(2);
    const Bytes state = dataOf(c0.exchange(kInitRequest), 104);
    const Bytes badParameter = words({2, 0x0F04});
    const Bytes notTheLayout = words({2, 0x0F09});
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply;
    };
    // The frame agrees with its own length word, (120 + 1028) / 4 = 287, so L alone is out of
    // range.
    Bytes withLength1025 = updateRequest(state, Bytes(1025, 1));
    Bytes lengthZero = cat({words({30, 30, 0x535, 0}), state});
    Bytes sizeNotOfL = updateRequest(state, Bytes(8, 1));
    // Byte 12 is the low byte of the fourth word. The length word still says 32, which matches the
    // frame, but L = 4 would need 31.
    sizeNotOfL[12] = 4;  // L = 4 in a frame of 8 data bytes
    const Case cases[] = {
        {"L = 0", lengthZero, badParameter},
        {"L = 1025", withLength1025, badParameter},
        // The words the layout gives: 30 + L in whole words, capacity 30 or 12.
        {"size not the one L gives", sizeNotOfL, notTheLayout},
        {"update without its state", words({4, 30, 0x535, 1}), notTheLayout},
        {"final without its state", words({4, 12, 0x536, 0}), notTheLayout},
        {"final with a capacity of 11 words", cat({words({30, 11, 0x536, 0}), state}),
         notTheLayout},
        {"start with a capacity of 29 words", words({3, 29, 0x534}), notTheLayout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one connection, so each refusal must also leave it usable for the next.
        EXPECT_EQ(c0.exchange(c.request), c.reply);
    }
    // 16-bit modules do not serve card SM3.
    EXPECT_EQ(c2.exchange(hx("0300 3c00 3405")), hx("0200 010f"));
}

TEST(CardsimSm3, StatusFaultAfterSomeUses) {
    cardsim::Sim sim(kProfile);
    cardsim::Connection c0 = sim.connect(0);
    // Two uses of 0x535 pass on module 0, then one gets status 0x77.
    sim.injectStatusAfter(0, 0x535, 2, 0x77);
    const Bytes state = dataOf(c0.exchange(kInitRequest), 104);
    const Bytes rq = updateRequest(state, text("x"));
    EXPECT_EQ(c0.exchange(rq).size(), 120u);
    EXPECT_EQ(c0.exchange(kInitRequest).size(), 120u);  // another command: not counted
    EXPECT_EQ(c0.exchange(rq).size(), 120u);
    EXPECT_EQ(c0.exchange(rq), words({2, 0x77}));
    EXPECT_EQ(c0.exchange(rq).size(), 120u);  // its one use spent
}

}  // namespace
