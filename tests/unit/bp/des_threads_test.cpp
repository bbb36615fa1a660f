// Threads that set up and use their own triple-DES schedules at the same
// time: each thread's blocks come out under its own key, whatever the others
// set up, and one thread's wipe leaves the others' schedules alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "soft/DES.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Job {
    Bytes key;  // 16 or 24 bytes
    uint8_t decrypt;
    Bytes in;
    Bytes expected;
};

void SetUpSchedule(const Job& job) {
    if (job.key.size() == 16)
        TriDesEncryptInit_128(job.key.data(), job.decrypt);
    else
        TriDesEncryptInit_192(job.key.data(), job.decrypt);
}

TEST(DesThreads, EachThreadKeepsItsOwnSchedule) {
    constexpr int kThreads = 8;
    std::vector<Job> jobs;
    for (int t = 0; t < kThreads; ++t) {
        Job job;
        job.key.assign(t % 2 == 0 ? 16 : 24, 0);
        for (size_t i = 0; i < job.key.size(); ++i)
            job.key[i] = static_cast<uint8_t>(t * 37 + i * 11 + 1);
        job.decrypt = static_cast<uint8_t>(t % 3 == 0);
        job.in.assign(64, 0);
        for (size_t i = 0; i < job.in.size(); ++i) job.in[i] = static_cast<uint8_t>(t + i * 5);
        job.expected.assign(64, 0);
        SetUpSchedule(job);
        EXPECT_EQ(TriDesEncrypt(64, job.in.data(), job.expected.data()), 64);
        jobs.push_back(job);
    }
    DesWipeSchedule();

    std::atomic<int> ready{0};
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Job& job = jobs[static_cast<size_t>(t)];
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            Bytes out(64);
            for (int round = 0; round < 200; ++round) {
                SetUpSchedule(job);
                std::this_thread::yield();  // others set up in between
                if (TriDesEncrypt(64, job.in.data(), out.data()) != 64 || out != job.expected)
                    ++mismatches[static_cast<size_t>(t)];
                if (t == 0) DesWipeSchedule();  // must not touch the others
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << t;
    // This thread's schedule was wiped before the threads ran.
    Bytes out(8, 0xEE);
    EXPECT_EQ(TriDesEncrypt(8, jobs[0].in.data(), out.data()), 0);
}

}  // namespace
