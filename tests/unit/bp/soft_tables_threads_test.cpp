// Threads allocating, using and freeing entries of one software table at
// once: no two threads ever hold the same handle, and every hash is right
// (ThreadSanitizer checks the in-use marks in the tsan build).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "soft/SoftHashes.h"

namespace {

TEST(SoftTables, ThreadsNeverShareAnEntry) {
    std::atomic<int> owners[1024] = {};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // SHA-1 of 64 bytes of 0x61 ('a').
    const uint8_t expected[20] = {0x00, 0x98, 0xba, 0x82, 0x4b, 0x5c, 0x16, 0x42, 0x7b, 0xd7,
                                  0xa1, 0x12, 0x2a, 0x5a, 0x44, 0x2a, 0x25, 0xec, 0x64, 0x4d};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            const std::vector<uint8_t> data(64, 'a');
            for (int i = 0; i < 150; ++i) {
                uint32_t h = 0;
                if (!SHA1_CreateHash(&h) || h == 0 || h >= 1024) {
                    ++failures;
                    continue;
                }
                if (owners[h].fetch_add(1) != 0) ++failures;
                uint8_t out[20];
                uint32_t length = sizeof out;
                if (!SHA1_HashData(h, data.data(), 64) || !SHA1_GetHashValue(h, out, &length) ||
                    std::memcmp(out, expected, 20) != 0)
                    ++failures;
                owners[h].fetch_sub(1);
                if (!SHA1_DestroyHash(h)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
