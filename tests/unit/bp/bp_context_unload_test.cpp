// Contexts across the last BP_OnUnload (also run by the tsan preset). A
// context that an unload ended is refused (0x28110004) by every call,
// also once its number serves a newer acquisition, and its release changes
// nothing. Then sixteen threads sign with contexts of their own over four
// containers while another thread unloads and loads the library again and
// again: every signature is checked with OpenSSL under the key of the
// container its thread asked for.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "api/BPContext.h"
#include "bp_asym_fixture.h"

namespace bp::test {
namespace {

constexpr unsigned kContainers[] = {1, 2, 11, 12};  // two RSA, two SM2
constexpr int kThreads = 16;
constexpr int kCycles = 40;
constexpr int kMinRounds = 12;
constexpr int kSignsPerContext = 4;

bool IsRsa(unsigned container) { return container < 10; }

uint32_t AcquireNumber(unsigned container) {
    uint32_t context = 0;
    const std::string s = kPins + std::to_string(container);
    return BP_AcquireContext(&context, s.c_str(), BP_ACQ_BYNUMBER) ? context : 0;
}

class BpUnloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        fpgasim_reset();
        ASSERT_TRUE(BP_OnLoad());
        // Each container its own key pair 0, made by the card.
        for (unsigned c : kContainers) {
            const uint32_t context = AcquireNumber(c);
            ASSERT_NE(context, 0u);
            ASSERT_TRUE(BP_GenKP(context, 0)) << std::hex << DAS_GetError();
            ASSERT_TRUE(BP_ReleaseContext(context));
            keys_.emplace_back(fpgasim_container_pkey(c, 0));
            ASSERT_NE(keys_.back(), nullptr);
        }
    }
    void TearDown() override {
        EXPECT_TRUE(BP_OnUnload());
    }

    // A signature by the context's key pair 0, checked with OpenSSL under
    // the key of container keys_[k]: 1 verified, 0 signed but not verified,
    // -1 not signed.
    int SignAndCheck(uint32_t context, size_t k, uint8_t seed) const {
        const bool rsa = IsRsa(kContainers[k]);
        const Bytes value = RandomBytes(rsa ? 20 : 32, seed);
        Bytes sig(128);
        uint32_t n = 128;
        if (!BP_Sign(context, 0, value.data(), static_cast<uint32_t>(value.size()), sig.data(),
                     &n))
            return -1;
        sig.resize(n);
        EVP_PKEY* key = keys_[k].get();
        return (rsa ? RsaOracle::VerifySha1(key, value, sig) : Sm2Oracle::Verify(key, value, sig))
                   ? 1
                   : 0;
    }

    ztkdm::test::WorkingDir dir_;  // the current directory, where trace files go
    std::vector<Pkey> keys_;
};

// The unload ends the context; its number goes to the next acquisition, of
// another container. The old handle signs nothing, reads nothing and its
// release fails without touching the newer context.
TEST_F(BpUnloadTest, AnEndedContextIsRefusedAndItsReleaseChangesNothing) {
    const uint32_t ended = AcquireNumber(kContainers[0]);
    ASSERT_NE(ended, 0u);
    ASSERT_EQ(SignAndCheck(ended, 0, 1), 1);
    ASSERT_TRUE(BP_OnUnload());
    ASSERT_TRUE(BP_OnLoad());
    const uint32_t fresh = AcquireNumber(kContainers[2]);
    ASSERT_NE(fresh, 0u);
    EXPECT_NE(fresh, ended);

    DAS_SetError(0);
    EXPECT_EQ(SignAndCheck(ended, 0, 2), -1);
    EXPECT_EQ(DAS_GetError(), kApiBadContext);
    uint32_t container = 0;
    EXPECT_FALSE(ContextOf(ended, &container, nullptr));
    EXPECT_EQ(container, 0u);
    Bytes pk(1024);
    uint32_t n = 1024;
    DAS_SetError(0);
    EXPECT_FALSE(BP_GetPK(ended, 0, pk.data(), &n));
    EXPECT_EQ(DAS_GetError(), kApiBadContext);
    DAS_SetError(0);
    EXPECT_FALSE(BP_GenKP(ended, 1));
    EXPECT_EQ(DAS_GetError(), kApiBadContext);
    DAS_SetError(0);
    EXPECT_FALSE(BP_ReleaseContext(ended));
    EXPECT_EQ(DAS_GetError(), kApiBadContext);

    // The newer context is whole: its own container and key.
    ASSERT_TRUE(ContextOf(fresh, &container, nullptr));
    EXPECT_EQ(container, kContainers[2] + 1);
    EXPECT_EQ(SignAndCheck(fresh, 2, 3), 1);
    EXPECT_TRUE(BP_ReleaseContext(fresh));
    EXPECT_FALSE(BP_ReleaseContext(fresh));

    // An unload while no context is in use changes no handle: the same
    // entry gives the same handle after it.
    const uint32_t a = AcquireNumber(kContainers[1]);
    const uint32_t b = AcquireNumber(kContainers[3]);
    ASSERT_TRUE(BP_ReleaseContext(a));
    ASSERT_TRUE(BP_ReleaseContext(b));
    ASSERT_TRUE(BP_OnUnload());
    ASSERT_TRUE(BP_OnLoad());
    const uint32_t again = AcquireNumber(kContainers[1]);
    EXPECT_EQ(again, a);
    EXPECT_EQ(SignAndCheck(again, 1, 4), 1);
    EXPECT_TRUE(BP_ReleaseContext(again));
}

// Sixteen signers, four containers, kCycles unload/load cycles that each
// wait for the signers to have made progress since the last one (no timing
// decides anything). A signature that is made verifies under the thread's
// own container's key; a release fails only for a context an unload ended
// (a call may also fail on a service an unload closed under it).
TEST_F(BpUnloadTest, SignersAcrossUnloadLoadCycles) {
    std::atomic<int> attempts{0}, verified{0}, foreign{0}, refused{0}, badRelease{0};
    std::atomic<bool> cycling{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t k = static_cast<size_t>(t) % std::size(kContainers);
            for (int round = 0; round < kMinRounds || cycling.load(); ++round) {
                const uint32_t context = AcquireNumber(kContainers[k]);
                attempts.fetch_add(1);
                if (context == 0) {
                    std::this_thread::yield();
                    continue;
                }
                for (int s = 0; s < kSignsPerContext; ++s) {
                    const int result =
                        SignAndCheck(context, k, static_cast<uint8_t>(t * 31 + round * 4 + s));
                    if (result == 1) verified.fetch_add(1);
                    if (result == 0) foreign.fetch_add(1);
                    if (result == -1 && DAS_GetError() == kApiBadContext) refused.fetch_add(1);
                }
                DAS_SetError(0);
                if (!BP_ReleaseContext(context)) {
                    // The only refusal: an unload ended the context.
                    if (DAS_GetError() != kApiBadContext) badRelease.fetch_add(1);
                }
            }
        });
    }
    std::thread cycler([&] {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const int target = (cycle + 1) * kThreads;
            while (attempts.load() < target) std::this_thread::yield();
            EXPECT_TRUE(BP_OnUnload());
            EXPECT_TRUE(BP_OnLoad());
        }
        cycling = false;
    });
    cycler.join();
    for (std::thread& th : threads) th.join();

    EXPECT_EQ(foreign.load(), 0) << "signatures under another container's key";
    EXPECT_EQ(badRelease.load(), 0);
    EXPECT_GT(verified.load(), 0);
    std::printf("attempts %d, verified %d, refused as ended %d\n", attempts.load(),
                verified.load(), refused.load());

    // Every context is free again: 19 to hand out, each with its container.
    std::vector<uint32_t> all;
    for (uint32_t i = 1; i < kContextCount; ++i) {
        const uint32_t c = AcquireNumber(kContainers[i % std::size(kContainers)]);
        ASSERT_NE(c, 0u) << i;
        all.push_back(c);
    }
    EXPECT_EQ(AcquireNumber(kContainers[0]), 0u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(SignAndCheck(all[i], (i + 1) % std::size(kContainers), 5), 1) << i;
        EXPECT_TRUE(BP_ReleaseContext(all[i]));
    }
}

}  // namespace
}  // namespace bp::test
