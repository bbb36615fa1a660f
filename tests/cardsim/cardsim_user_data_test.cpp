// The stand-in's user-data area in raw frames of both families: reads
// (0x108) and writes (0x109) against hand-written frames, the area's size by
// family and card type, and the refusal of misaligned and out-of-range
// requests; the area is seen through the back door.
#include <gtest/gtest.h>

#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"

namespace {

using cardsim::test::Bytes;
using cardsim::test::cat;
using cardsim::test::hx;

constexpr const char* kProfile = R"([module]
; 0: type 121
name = KV22-XP-01
[module]
; 1: type 1
class = 1
name = KV11-01
[module]
; 2: type 50, 16-bit frames
class = 50
)";

constexpr int kT121 = 0, kT1 = 1, kT50 = 2;

class CardsimUserData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new cardsim::Sim(kProfile); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    static Bytes exchange(int module, const Bytes& rq) {
        return sim_->connect(module).exchange(rq);
    }
    static cardsim::Sim* sim_;
};

cardsim::Sim* CardsimUserData::sim_ = nullptr;

TEST_F(CardsimUserData, AreaSizeByFamilyAndType) {
    EXPECT_EQ(sim_->userDataSize(kT121), 8192u + 0x2D000);
    EXPECT_EQ(sim_->userDataSize(kT1), 8192u + 0x3C000);
    EXPECT_EQ(sim_->userDataSize(kT50), 8192u + 0x2D000);
    EXPECT_EQ(sim_->userData(kT1, 0, 16), Bytes(16, 0));  // zero at start
}

TEST_F(CardsimUserData, WriteThenReadGoldenFrames32) {
    // Write 8 bytes at 0x2004: {6, 2, 0x109, 0x2004} + data.
    EXPECT_EQ(exchange(kT121, hx("06000000 02000000 09010000 04200000 0102030405060708")),
              hx("02000000 00000000"));
    EXPECT_EQ(sim_->userData(kT121, 0x2000, 16), hx("00000000 01020304 05060708 00000000"));
    // Read 3 words at 0x2000: {5, 7, 0x108, 0x2000, 3}; the data from byte 16.
    EXPECT_EQ(exchange(kT121, hx("05000000 07000000 08010000 00200000 03000000")),
              hx("07000000 00000000 00000000 00000000 00000000 01020304 05060708"));
}

TEST_F(CardsimUserData, WriteThenReadGoldenFrames16) {
    // Write 4 bytes at 0x12346: {8, 2, 0x109, 0, 0x0001, 0x2346} + data.
    EXPECT_EQ(exchange(kT50, hx("0800 0200 0901 0000 0100 4623 a1a2a3a4")), hx("0200 0000"));
    EXPECT_EQ(sim_->userData(kT50, 0x12344, 8), hx("0000 a1a2a3a4 0000"));
    // Read 3 words at 0x12344: {7, 7, 0x108, 0, 1, 0x2344, 3}; the data from byte 8.
    EXPECT_EQ(exchange(kT50, hx("0700 0700 0801 0000 0100 4423 0300")),
              hx("0700 0000 0000 0000 0000 a1a2 a3a4"));
}

TEST_F(CardsimUserData, MisalignedAndOutOfRangeRefused) {
    const Bytes before = sim_->userData(kT1, 0x3E000 - 8, 8);
    const struct {
        int module;
        Bytes rq;
        Bytes reply;
    } cases[] = {
        // 32-bit: a misaligned address, a read and a write past the end, and
        // an address near 2^32 whose end wraps.
        {kT1, hx("05000000 05000000 08010000 02000000 01000000"), hx("02000000 060f0000")},
        {kT1, hx("05000000 02000000 09010000 02000000 00000000"), hx("02000000 060f0000")},
        {kT1, hx("05000000 06000000 08010000 fce00300 02000000"), hx("02000000 060f0000")},
        {kT1, hx("06000000 02000000 09010000 fcdf0300 11111111 22222222"), hx("02000000 060f0000")},
        {kT1, hx("05000000 06000000 08010000 fcffffff 02000000"), hx("02000000 060f0000")},
        // 16-bit: an odd address, a read past the end of the 0x2F000 bytes.
        {kT50, hx("0700 0500 0801 0000 0000 0100 0100"), hx("0200 060f")},
        {kT50, hx("0700 0600 0801 0000 0200 feef 0200"), hx("0200 060f")},
        // A capacity word that is not 4 + the words asked.
        {kT1, hx("05000000 05000000 08010000 00000000 02000000"), hx("02000000 090f0000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rq));
        EXPECT_EQ(exchange(c.module, c.rq), c.reply);
    }
    EXPECT_EQ(sim_->userData(kT1, 0x3E000 - 8, 8), before);
    // The last word of the area is in range.
    EXPECT_EQ(exchange(kT1, hx("05000000 02000000 09010000 fcdf0300 0a0b0c0d")),
              hx("02000000 00000000"));
    EXPECT_EQ(sim_->userData(kT1, 0x3DFFC, 4), hx("0a0b0c0d"));
    // The back door refuses ranges beyond the area too.
    EXPECT_THROW(sim_->userData(kT1, 0x3DFFC, 5), cardsim::Error);
    EXPECT_THROW(sim_->setUserData(kT1, 0xFFFFFFFF, Bytes(2, 1)), cardsim::Error);
}

}  // namespace
