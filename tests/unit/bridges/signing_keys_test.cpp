// The fast-signing bridge's key registry: tokens are never 0 and never come
// back, unknown and removed tokens find nothing, and a removal waits for the
// leases on its key, also against many threads leasing at once.
#include "SigningKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using bridges::SigningKeys;

int g_objects[8];  // stand-ins for the client's key objects
void* Key(int i) { return &g_objects[i]; }

TEST(SigningKeys, TokensAreNonzeroDistinctAndNeverReused) {
    SigningKeys keys;
    EXPECT_EQ(0u, keys.Add(nullptr));
    const uint64_t a = keys.Add(Key(0));
    const uint64_t b = keys.Add(Key(1));
    EXPECT_NE(0u, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(Key(0), keys.Remove(a));
    const uint64_t c = keys.Add(Key(0));  // the same client pointer again
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    EXPECT_FALSE(keys.Acquire(a)) << "a removed token finds nothing";
    EXPECT_EQ(Key(0), keys.Acquire(c).key());
}

TEST(SigningKeys, UnknownZeroAndRemovedTokensFindNothing) {
    SigningKeys keys;
    const uint64_t a = keys.Add(Key(2));
    EXPECT_FALSE(keys.Acquire(0));
    EXPECT_FALSE(keys.Acquire(a + 1));
    EXPECT_FALSE(keys.Acquire(~a));
    EXPECT_EQ(nullptr, keys.Remove(0));
    EXPECT_EQ(nullptr, keys.Remove(a + 1));
    EXPECT_EQ(Key(2), keys.Remove(a));
    EXPECT_EQ(nullptr, keys.Remove(a)) << "a second removal";
}

TEST(SigningKeys, RemovalWaitsForTheLease) {
    SigningKeys keys;
    const uint64_t a = keys.Add(Key(3));
    SigningKeys::Lease lease = keys.Acquire(a);
    ASSERT_TRUE(lease);
    std::atomic<bool> removed{false};
    void* got = nullptr;
    std::thread remover([&] {
        got = keys.Remove(a);
        removed = true;
    });
    // The removal has taken the token out (no new lease) but must not return.
    for (int i = 0; i < 200 && keys.Acquire(a); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(keys.Acquire(a));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    lease.Release();
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(Key(3), got);
}

TEST(SigningKeys, NoLeaseOutlivesTheRemovalUnderLoad) {
    SigningKeys keys;
    const uint64_t a = keys.Add(Key(4));
    const uint64_t other = keys.Add(Key(5));
    std::atomic<int> holding{0};
    std::atomic<bool> removed{false};
    std::atomic<int> afterRemoval{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                SigningKeys::Lease lease = keys.Acquire(a);
                if (lease) {
                    ++holding;
                    if (removed) ++afterRemoval;
                    std::this_thread::yield();
                    --holding;
                }
                SigningKeys::Lease unrelated = keys.Acquire(other);
                EXPECT_TRUE(unrelated);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Key(4), keys.Remove(a));
    removed = true;
    EXPECT_EQ(0, holding.load()) << "a lease was still held when the removal returned";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, afterRemoval.load());
    EXPECT_EQ(Key(5), keys.Remove(other));
}

}  // namespace
