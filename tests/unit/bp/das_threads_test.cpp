// Threads sharing one service handle: each exchange's reply lands in its
// own frame and each thread's error store holds its own failure.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandFrame.h"
#include "das_fixture.h"

namespace bp::test {
namespace {

TEST_F(DasTest, ThreadsShareAHandle) {
    fpgasim_set_access_state(1);
    ASSERT_EQ(fpgasim_inject(0x46, FPGASIM_STATUS, 0x6A82, 0), 0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ztkdm::ByteReader reply;
                if (t % 2 == 0) {
                    CommandFrame frame(0x40, 4);
                    uint32_t state = 0;
                    if (!frame.Exchange(handle_, &reply) || !reply.U32Be(&state) || state != 1)
                        ++wrong;
                } else {
                    DAS_SetError(0);
                    CommandFrame frame(0x46, 0);
                    if (frame.Exchange(handle_, &reply) || DAS_GetError() != 0x28006A82u) ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // One request and one reply line per failure, none lost.
    const std::string trace = Trace("QKDRCMD.txt");
    size_t requests = 0;
    for (size_t at = trace.find("{{+"); at != std::string::npos; at = trace.find("{{+", at + 1))
        ++requests;
    EXPECT_EQ(requests, static_cast<size_t>(kThreads / 2 * kRounds));
}

}  // namespace
}  // namespace bp::test
