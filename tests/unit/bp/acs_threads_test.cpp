// Concurrent creators in one process, on one stand-in card: threads that
// create containers at once never take the same one, threads that create
// the same name all get the one container that bears it, and once the RSA
// containers are all named the rest fail with 0x28040008. Also run by the
// tsan preset.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acs_fixture.h"

namespace bp::test {
namespace {

// One creation; a lock not taken in time (no service error) is tried again,
// so the outcome does not depend on how fast the machine is.
bool Create(uint32_t h, const std::string& name, uint32_t* out, uint32_t* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        DAS_SetError(0);
        if (ACS_ContainerAcquire(h, name.c_str(), out, true, 0)) return true;
        *error = DAS_GetError();
        if ((*error & 0xFF000000u) == 0x28000000u) return false;
    }
    return false;
}

struct Outcome {
    bool ok = false;
    uint32_t handle = 0;
    uint32_t error = 0;
};

std::vector<Outcome> CreateAtOnce(uint32_t h, const std::vector<std::string>& names) {
    std::vector<Outcome> outcomes(names.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            Outcome& o = outcomes[i];
            o.ok = Create(h, names[i], &o.handle, &o.error);
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    return outcomes;
}

TEST_F(AcsTest, ThreadsNeverTakeTheSameContainer) {
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) names.push_back("thread-" + std::to_string(i));
    for (int i = 0; i < 4; ++i) names.push_back("shared");
    const auto outcomes = CreateAtOnce(h_, names);

    std::map<std::string, std::set<uint32_t>> handlesOf;
    std::set<uint32_t> taken;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(outcomes[i].ok) << names[i] << " " << std::hex << outcomes[i].error;
        handlesOf[names[i]].insert(outcomes[i].handle);
        taken.insert(outcomes[i].handle);
    }
    EXPECT_EQ(taken.size(), 10u);  // 9 names and the shared one
    for (const auto& [name, handles] : handlesOf) {
        ASSERT_EQ(handles.size(), 1u) << name;
        const uint32_t handle = *handles.begin();
        ASSERT_GE(handle, 1u);
        ASSERT_LE(handle, 10u);  // the RSA containers, 0 to 9
        EXPECT_EQ(CardName(handle - 1), name);
    }
}

TEST_F(AcsTest, ThreadsBeyondTheLastContainerFail) {
    std::vector<std::string> names;
    for (int i = 0; i < 13; ++i) names.push_back("n" + std::to_string(i));
    const auto outcomes = CreateAtOnce(h_, names);
    std::set<uint32_t> taken;
    size_t failed = 0;
    for (const Outcome& o : outcomes) {
        if (o.ok) {
            EXPECT_TRUE(taken.insert(o.handle).second) << o.handle;
        } else {
            EXPECT_EQ(o.error, kAcsContainerNotFound);
            ++failed;
        }
    }
    EXPECT_EQ(taken.size(), 10u);
    EXPECT_EQ(failed, 3u);
    for (unsigned c = 0; c < 20; ++c) EXPECT_EQ(CardName(c).empty(), c >= 10) << c;
}

}  // namespace
}  // namespace bp::test
