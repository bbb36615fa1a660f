// The fast-signing bridge's key registry: tokens are never 0 and never come
// back, unknown and removed tokens find nothing, and a removal waits for the
// leases on its key, also against many threads leasing at once.
#include "SigningKeys.h"

#include <gtest/gtest.h>

#include <atomic>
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

// The remover takes the token out at once and returns only after the lease
// has ended: it records whether the lease had been given back by then.
TEST(SigningKeys, RemovalWaitsForTheLease) {
    SigningKeys keys;
    const uint64_t a = keys.Add(Key(3));
    SigningKeys::Lease lease = keys.Acquire(a);
    ASSERT_TRUE(lease);
    std::atomic<bool> released{false};
    bool returnedAfterRelease = false;
    void* got = nullptr;
    std::thread remover([&] {
        got = keys.Remove(a);
        returnedAfterRelease = released.load();
    });
    // The removal has taken the token out once no new lease starts.
    while (keys.Acquire(a)) std::this_thread::yield();
    released = true;
    lease.Release();
    remover.join();
    EXPECT_TRUE(returnedAfterRelease) << "the removal returned while the lease was held";
    EXPECT_EQ(Key(3), got);
}

// Six threads lease one key over and over (and another key beside it) while
// it is removed: the removal starts once every thread has held the key, and
// the threads stop once each has leased again after the removal returned.
// No lease may be held when it returns, nor start after.
TEST(SigningKeys, NoLeaseOutlivesTheRemovalUnderLoad) {
    constexpr int kThreads = 6;
    SigningKeys keys;
    const uint64_t a = keys.Add(Key(4));
    const uint64_t other = keys.Add(Key(5));
    std::atomic<int> holding{0};
    std::atomic<int> leasedOnce{0};
    std::atomic<int> loopedAfterRemoval{0};
    std::atomic<bool> removed{false};
    std::atomic<int> afterRemoval{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            bool counted = false, countedAfter = false;
            while (!stop) {
                const bool removalDone = removed;
                SigningKeys::Lease lease = keys.Acquire(a);
                if (lease) {
                    ++holding;
                    if (removed) ++afterRemoval;
                    if (!counted) {
                        ++leasedOnce;
                        counted = true;
                    }
                    std::this_thread::yield();
                    --holding;
                }
                SigningKeys::Lease unrelated = keys.Acquire(other);
                EXPECT_TRUE(unrelated);
                if (removalDone && !countedAfter) {
                    ++loopedAfterRemoval;
                    countedAfter = true;
                }
            }
        });
    }
    while (leasedOnce < kThreads) std::this_thread::yield();
    EXPECT_EQ(Key(4), keys.Remove(a));
    removed = true;
    EXPECT_EQ(0, holding.load()) << "a lease was still held when the removal returned";
    while (loopedAfterRemoval < kThreads) std::this_thread::yield();
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, afterRemoval.load());
    EXPECT_EQ(Key(5), keys.Remove(other));
}

}  // namespace
