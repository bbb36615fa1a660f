// The held handles of a node layer over a stand-in close function: the
// deferred close (a handle closed under a running call is closed once, by
// the end of the last call), a number added again (stale or under a call),
// an End without an entry.
#include <gtest/gtest.h>

#include <map>

#include "platform/DAS.h"
#include "platform/HeldNodes.h"

namespace bp::node {
namespace {

constexpr uint32_t kNotOpen = 0x7E57;

// The stand-in's closes, by handle.
std::map<uint32_t, int> closes;
bool CountClose(uint32_t handle) {
    ++closes[handle];
    return true;
}

class HeldNodesTest : public ::testing::Test {
protected:
    void SetUp() override { closes.clear(); }
    HeldNodes held_{CountClose, kNotOpen};
};

TEST_F(HeldNodesTest, CloseUnderACallIsDeferredToTheLastEnd) {
    ASSERT_EQ(held_.Add(5), HeldNodes::Added::kAdded);
    ASSERT_TRUE(held_.Begin(5));
    ASSERT_TRUE(held_.Begin(5));
    EXPECT_TRUE(held_.Close(5));
    EXPECT_EQ(closes[5], 0);
    // Left the set at once: no new call, no second close.
    DAS_SetError(0);
    EXPECT_FALSE(held_.Holds(5));
    EXPECT_EQ(DAS_GetError(), kNotOpen);
    EXPECT_FALSE(held_.Begin(5));
    EXPECT_FALSE(held_.Close(5));
    held_.End(5);
    EXPECT_EQ(closes[5], 0);
    DAS_SetError(0x1234);  // the error the call left stays
    held_.End(5);
    EXPECT_EQ(DAS_GetError(), 0x1234u);
    EXPECT_EQ(closes[5], 1);
    // Ends past the last one, and an End of a handle never held, touch nothing.
    held_.End(5);
    held_.End(9);
    EXPECT_EQ(closes[5], 1);
    EXPECT_EQ(closes.count(9), 0u);
    // The number may be held again, afresh.
    EXPECT_EQ(held_.Add(5), HeldNodes::Added::kAdded);
    EXPECT_TRUE(held_.Close(5));
    EXPECT_EQ(closes[5], 2);
}

TEST_F(HeldNodesTest, CloseWithoutACallClosesAtOnce) {
    ASSERT_EQ(held_.Add(3), HeldNodes::Added::kAdded);
    ASSERT_TRUE(held_.Begin(3));
    held_.End(3);
    EXPECT_TRUE(held_.Holds(3));
    EXPECT_TRUE(held_.Close(3));
    EXPECT_EQ(closes[3], 1);
}

// A handle closed behind the layer's back leaves its entry; the system gives
// the number to the next open, which replaces the stale entry. The old entry
// is never closed: its descriptor is gone, and the number is the new one's.
TEST_F(HeldNodesTest, StaleEntryIsReplacedWithoutClosingIt) {
    ASSERT_EQ(held_.Add(4), HeldNodes::Added::kAdded);
    ASSERT_TRUE(held_.Begin(4));
    held_.End(4);  // calls came and went; none runs now
    DAS_SetError(0x66);
    EXPECT_EQ(held_.Add(4), HeldNodes::Added::kAdded);
    EXPECT_EQ(DAS_GetError(), 0x66u);
    EXPECT_EQ(closes.count(4), 0u);
    EXPECT_TRUE(held_.Holds(4));
    EXPECT_TRUE(held_.Close(4));
    EXPECT_EQ(closes[4], 1);
    EXPECT_FALSE(held_.Close(4));
    EXPECT_EQ(closes[4], 1);
}

// A number with a call running on it is refused and its entry kept: the
// running call's count is not reset, so the deferred close still waits for
// that call.
TEST_F(HeldNodesTest, DuplicateAddIsRefusedAndKeepsTheEntry) {
    ASSERT_EQ(held_.Add(7), HeldNodes::Added::kAdded);
    ASSERT_TRUE(held_.Begin(7));
    DAS_SetError(0x55);
    EXPECT_EQ(held_.Add(7), HeldNodes::Added::kHeldAlready);
    EXPECT_EQ(DAS_GetError(), 0x55u);
    EXPECT_TRUE(held_.Close(7));
    EXPECT_EQ(held_.Add(7), HeldNodes::Added::kHeldAlready);  // closing, not yet closed
    EXPECT_EQ(closes[7], 0);
    held_.End(7);
    EXPECT_EQ(closes[7], 1);
}

}  // namespace
}  // namespace bp::node
