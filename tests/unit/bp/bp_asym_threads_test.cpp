// The BP API's public-key functions from many threads: eight threads sign,
// verify, encrypt and decrypt on contexts of their own (RSA and SM2), two
// more share one context, for a fixed number of rounds. Every result is
// checked with OpenSSL, and afterwards no context, key object or
// descriptor is left.
#include <atomic>
#include <thread>

#include "bp_asym_fixture.h"

namespace bp::test {
namespace {

constexpr int kRounds = 8;
constexpr int kOwnThreads = 8;
constexpr int kSharedThreads = 2;

struct Worker {
    uint32_t context;
    unsigned container;
    bool rsa;
};

// One round: a signature OpenSSL verifies and the provider too, an
// encryption OpenSSL decrypts, and OpenSSL's ciphertext decrypted back.
bool Round(const Worker& w, EVP_PKEY* key, uint8_t seed) {
    const Bytes value = RandomBytes(w.rsa ? 20 : 32, seed);
    Bytes sig(128);
    uint32_t n = 128;
    if (!BP_Sign(w.context, 0, value.data(), static_cast<uint32_t>(value.size()), sig.data(), &n))
        return false;
    sig.resize(n);
    const bool signedOk = w.rsa ? RsaOracle::VerifySha1(key, value, sig)
                                : Sm2Oracle::Verify(key, value, sig);
    if (!signedOk ||
        !BP_VerifyEx(w.context, 0, value.data(), static_cast<uint32_t>(value.size()), sig.data(),
                     n))
        return false;

    const Bytes m = RandomBytes(w.rsa ? 64 : 28, static_cast<uint8_t>(seed + 1));
    Bytes c(128);
    n = 128;
    if (!BP_PKE(w.context, 0, m.data(), static_cast<uint32_t>(m.size()), c.data(), &n)) return false;
    const Bytes back = w.rsa ? RsaOracle::Decrypt(key, c) : Type2Message(Sm2Oracle::Decrypt(key, c));
    if (back != m) return false;

    const Bytes theirs =
        w.rsa ? RsaOracle::Encrypt(key, m) : Sm2Oracle::Encrypt(key, Type2Block(32, m));
    Bytes out(128);
    n = 128;
    return BP_SKD(w.context, 0, theirs.data(), 128, out.data(), &n) && Slice(out, 0, n) == m;
}

TEST_F(BpAsymTest, ThreadsOnOwnAndSharedContexts) {
    const int nodes = fpgasim_open_node_count();
    std::vector<Worker> workers;
    for (int i = 0; i < kOwnThreads; ++i) {
        const bool rsa = i % 2 == 0;
        const unsigned container = (rsa ? 1u : 11u) + static_cast<unsigned>(i / 2);
        const uint32_t context = Acquire(container);
        ASSERT_NE(context, 0u);
        ASSERT_TRUE(BP_GenKP(context, 0)) << std::hex << DAS_GetError();
        workers.push_back({context, container, rsa});
    }
    const uint32_t shared = Acquire(kRsaContainer);
    for (int i = 0; i < kSharedThreads; ++i) workers.push_back({shared, kRsaContainer, true});

    std::vector<Pkey> keys;
    for (const Worker& w : workers) keys.push_back(ContainerKey(w.container));
    std::atomic<int> good{0}, bad{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const bool ok = Round(workers[t], keys[t].get(), static_cast<uint8_t>(t * 16 + r));
                (ok ? good : bad).fetch_add(1);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(good.load(), static_cast<int>(workers.size()) * kRounds);

    for (int i = 0; i < kOwnThreads; ++i) EXPECT_TRUE(BP_ReleaseContext(workers[i].context));
    EXPECT_TRUE(BP_ReleaseContext(shared));
    EXPECT_EQ(fpgasim_key_object_count(), 0);
    EXPECT_EQ(fpgasim_open_node_count(), nodes);
    // Every entry but the fixture's two is free again: 17 more contexts fit.
    std::vector<uint32_t> again;
    for (int i = 0; i < 17; ++i) {
        uint32_t c = 0;
        ASSERT_TRUE(BP_AcquireContext(&c, "UPIN=12345678;CONT=0", BP_ACQ_BYNUMBER)) << i;
        again.push_back(c);
    }
    uint32_t extra = 0;
    EXPECT_FALSE(BP_AcquireContext(&extra, "UPIN=12345678;CONT=0", BP_ACQ_BYNUMBER));
    for (uint32_t c : again) EXPECT_TRUE(BP_ReleaseContext(c));
}

}  // namespace
}  // namespace bp::test
