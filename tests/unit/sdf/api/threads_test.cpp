// One device and one session shared by many threads, as the Java binding
// shares them: calls run while other threads close the session or the
// device. Every call either succeeds with the right result or fails with an
// error code; the sanitizers (asan, tsan builds) see no fault.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/handles.h"
#include "channel/channel.h"
#include "cipher_oracle.h"
#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

using namespace std::chrono_literals;

const Bytes kKey = Pattern(16, 0x21);
const Bytes kData = Pattern(64, 0x42);
const Bytes kHmacKey = Pattern(20, 0x63);

// The stand-in, the environment with a short lock timeout, and the device.
struct Shared {
    explicit Shared(const std::string& profile = "[module]\nclass=91\n[module]\nclass=91\n")
        : sim(profile), env(sim, "timeout=2\n", 1) {
        EXPECT_EQ(SDF_OpenDevice(&device), 0u);
    }
    cardsim::Sim sim;
    SdfEnvironment env;
    SGD_HANDLE device = nullptr;
};

Bytes ExpectedCipher() { return Evp(EVP_sm4_ecb(), kKey, nullptr, kData, true); }

// SHA-256 of the data repeated `times` times.
Bytes ExpectedDigest(int times) {
    unsigned char digest[32];
    unsigned length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (int i = 0; ok && i < times; ++i)
        ok = EVP_DigestUpdate(ctx, kData.data(), kData.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    EXPECT_TRUE(ok);
    return ok ? Bytes(digest, digest + length) : Bytes{};
}

Bytes ExpectedHmac() {
    unsigned char mac[32];
    unsigned length = 0;
    HMAC(EVP_sha256(), kHmacKey.data(), static_cast<int>(kHmacKey.size()), kData.data(),
         kData.size(), mac, &length);
    return Bytes(mac, mac + length);
}

// One kind of call in a loop until it is refused as closed (or a cap).
struct Worker {
    std::function<uint32_t(Bytes*)> call;
    std::vector<Bytes> expected;  // a successful call's result is one of these (none: any)
    std::set<uint32_t> allowed;  // codes a failing call may give
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    std::set<uint32_t> unexpected{};

    void Run() {
        for (int i = 0; i < 200000; ++i) {
            Bytes out;
            const uint32_t rc = call(&out);
            if (rc == SDR_OK) {
                if (!expected.empty() &&
                    std::find(expected.begin(), expected.end(), out) == expected.end())
                    ++wrong;
            } else if (allowed.count(rc) == 0) {
                unexpected.insert(rc);
            }
            ++done;
            if (rc == SDR_LIB_INVALIDARG) return;  // closed under it
        }
    }
};

uint32_t EncryptCall(SGD_HANDLE session, SGD_HANDLE key, Bytes* out) {
    out->assign(kData.size(), 0);
    unsigned length = 0;
    return SDF_Encrypt(session, key, SGD_SM4_ECB, nullptr, const_cast<uint8_t*>(kData.data()),
                       static_cast<unsigned>(kData.size()), out->data(), &length);
}

uint32_t HmacCall(SGD_HANDLE session, Bytes* out) {
    out->assign(32, 0);
    unsigned length = 0;
    return SDF_CalculateHMAC(session, SGD_SHA256, const_cast<uint8_t*>(kHmacKey.data()),
                             static_cast<unsigned>(kHmacKey.size()),
                             const_cast<uint8_t*>(kData.data()),
                             static_cast<unsigned>(kData.size()), out->data(), &length);
}

// Init, update, final: with other threads hashing on the same session a
// step may find no running hash (SDR_STEPERR: another's final or HMAC ended
// it), and a digest may take in another's update (an init replaces the
// running hash, so after the last init each of two threads has added the
// data at most once: the digest of the data 0, 1 or 2 times).
uint32_t HashCall(SGD_HANDLE session, Bytes* out) {
    out->assign(32, 0);
    unsigned length = 0;
    uint32_t rc = SDF_HashInit(session, SGD_SHA256, nullptr, nullptr, 0);
    if (rc == SDR_OK)
        rc = SDF_HashUpdate(session, const_cast<uint8_t*>(kData.data()),
                            static_cast<unsigned>(kData.size()));
    if (rc == SDR_OK) rc = SDF_HashFinal(session, out->data(), &length);
    return rc;
}

// Starts the workers, waits until each has made some calls, runs `close`,
// and joins them.
void RunAndClose(std::vector<Worker*> workers, const std::function<void()>& close) {
    std::vector<std::thread> threads;
    for (Worker* w : workers) threads.emplace_back([w] { w->Run(); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (Worker* w : workers)
        while (w->done < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    close();
    for (std::thread& t : threads) t.join();
}

void ExpectClean(const Worker& w, const char* what) {
    EXPECT_EQ(w.wrong.load(), 0) << what;
    EXPECT_TRUE(w.unexpected.empty()) << what << ": first unexpected code 0x" << std::hex
                                      << (w.unexpected.empty() ? 0 : *w.unexpected.begin());
    EXPECT_GE(w.done.load(), 20) << what;
}

TEST(Threads, SessionClosedWhileOthersEncryptHashAndMakeHmacs) {
    Shared s;
    ASSERT_NE(s.device, nullptr);
    SGD_HANDLE session = nullptr, key = nullptr;
    ASSERT_EQ(SDF_OpenSession(s.device, &session), 0u);
    ASSERT_EQ(SDF_ImportKey(session, const_cast<uint8_t*>(kKey.data()), 16, &key), 0u);

    // Card errors are allowed for an encryption whose key slot or session
    // went away under it; a refused handle ends each loop.
    const std::set<uint32_t> closed = {SDR_LIB_INVALIDARG};
    const std::vector<Bytes> cipher = {ExpectedCipher()};
    Worker enc1{[&](Bytes* o) { return EncryptCall(session, key, o); }, cipher, closed};
    Worker enc2{[&](Bytes* o) { return EncryptCall(session, key, o); }, cipher, closed};
    Worker hmac{[&](Bytes* o) { return HmacCall(session, o); }, {ExpectedHmac()}, closed};
    Worker hash{[&](Bytes* o) { return HashCall(session, o); },
                {ExpectedDigest(1)},
                {SDR_LIB_INVALIDARG, SDR_STEPERR}};
    RunAndClose({&enc1, &enc2, &hmac, &hash}, [&] { EXPECT_EQ(SDF_CloseSession(session), 0u); });
    ExpectClean(enc1, "encryption");
    ExpectClean(enc2, "second encryption");
    ExpectClean(hmac, "HMAC");
    ExpectClean(hash, "hash");

    Bytes out;
    EXPECT_EQ(EncryptCall(session, key, &out), SDR_LIB_INVALIDARG);
    EXPECT_EQ(HmacCall(session, &out), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_CloseDevice(s.device), 0u);
}

TEST(Threads, TwoThreadsHashingOnOneSession) {
    Shared s;
    ASSERT_NE(s.device, nullptr);
    SGD_HANDLE session = nullptr;
    ASSERT_EQ(SDF_OpenSession(s.device, &session), 0u);
    const std::set<uint32_t> codes = {SDR_STEPERR, SDR_LIB_INVALIDARG};
    const std::vector<Bytes> digests = {ExpectedDigest(0), ExpectedDigest(1), ExpectedDigest(2)};
    Worker a{[&](Bytes* o) { return HashCall(session, o); }, digests, codes};
    Worker b{[&](Bytes* o) { return HashCall(session, o); }, digests, codes};
    Worker hmac{[&](Bytes* o) { return HmacCall(session, o); }, {ExpectedHmac()}, codes};
    RunAndClose({&a, &b, &hmac}, [&] {
        // Let them overlap for a while before the session goes.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(SDF_CloseSession(session), 0u);
    });
    ExpectClean(a, "first hash");
    ExpectClean(b, "second hash");
    ExpectClean(hmac, "HMAC");
    EXPECT_EQ(SDF_CloseDevice(s.device), 0u);
}

// One agreement handle raced by threads on the shared session: exactly one
// consumes it and gets the key, the others are refused. Then sponsors start
// agreements while the session closes: every handle made goes with it, none
// stays registered under the closed session.
TEST(Threads, AgreementHandleRacedOnOneSession) {
    Shared s("[module]\nclass=91\nfirmware=\"FW42.6.2\"\nsm2_keys = 2 4\n");
    ASSERT_NE(s.device, nullptr);
    SGD_HANDLE session = nullptr;
    ASSERT_EQ(SDF_OpenSession(s.device, &session), 0u);
    ECCrefPublicKey pa, ra, pb, rb;
    SGD_HANDLE agreement = nullptr, responderKey = nullptr;
    ASSERT_EQ(SDF_GenerateAgreementDataWithECC(session, 1, 128, nullptr, 0, &pa, &ra, &agreement),
              0u);
    ASSERT_EQ(SDF_GenerateAgreementDataAndKeyWithECC(session, 2, 128, nullptr, 0, nullptr, 0, &pa,
                                                     &ra, &pb, &rb, &responderKey),
              0u);
    std::atomic<int> agreed{0}, refused{0}, other{0};
    std::vector<std::thread> racers;
    for (int t = 0; t < 8; ++t) {
        racers.emplace_back([&] {
            SGD_HANDLE key = nullptr;
            const uint32_t rc =
                SDF_GenerateKeyWithECC(session, nullptr, 0, &pb, &rb, agreement, &key);
            if (rc == SDR_OK) {
                ++agreed;
                SDF_DestroyKey(session, key);
            } else {
                ++(rc == SDR_LIB_INVALIDARG ? refused : other);
            }
        });
    }
    for (std::thread& t : racers) t.join();
    EXPECT_EQ(agreed.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(other.load(), 0);

    const std::set<uint32_t> codes = {SDR_LIB_INVALIDARG};
    std::vector<std::unique_ptr<Worker>> sponsors;
    for (int t = 0; t < 3; ++t) {
        sponsors.push_back(std::make_unique<Worker>());
        sponsors.back()->call = [&](Bytes*) {
            ECCrefPublicKey p, r;
            SGD_HANDLE h = nullptr;
            return SDF_GenerateAgreementDataWithECC(session, 1, 128, nullptr, 0, &p, &r, &h);
        };
        sponsors.back()->allowed = codes;
    }
    RunAndClose({sponsors[0].get(), sponsors[1].get(), sponsors[2].get()}, [&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(SDF_CloseSession(session), 0u);
    });
    for (const auto& w : sponsors) ExpectClean(*w, "sponsor");
    EXPECT_TRUE(TakeHandlesOwnedBy(HandleKind::Agreement, session).empty());
    EXPECT_EQ(SDF_CloseDevice(s.device), 0u);
}

// The device goes while calls run on two of its sessions; its modules close
// once the last call has returned.
TEST(Threads, DeviceClosedUnderRunningCalls) {
    Shared s;
    ASSERT_NE(s.device, nullptr);
    SGD_HANDLE s1 = nullptr, s2 = nullptr, k1 = nullptr, k2 = nullptr;
    ASSERT_EQ(SDF_OpenSession(s.device, &s1), 0u);
    ASSERT_EQ(SDF_OpenSession(s.device, &s2), 0u);
    ASSERT_EQ(SDF_ImportKey(s1, const_cast<uint8_t*>(kKey.data()), 16, &k1), 0u);
    ASSERT_EQ(SDF_ImportKey(s2, const_cast<uint8_t*>(kKey.data()), 16, &k2), 0u);
    const std::set<uint32_t> closed = {SDR_LIB_INVALIDARG};
    Worker enc1{[&](Bytes* o) { return EncryptCall(s1, k1, o); }, {ExpectedCipher()}, closed};
    Worker enc2{[&](Bytes* o) { return EncryptCall(s2, k2, o); }, {ExpectedCipher()}, closed};
    Worker hmac{[&](Bytes* o) { return HmacCall(s2, o); }, {ExpectedHmac()}, closed};
    Worker info{[&](Bytes*) {
                    DEVICEINFO d;
                    return SDF_GetDeviceInfo(s1, &d);
                },
                {},
                closed};
    RunAndClose({&enc1, &enc2, &hmac, &info}, [&] { EXPECT_EQ(SDF_CloseDevice(s.device), 0u); });
    ExpectClean(enc1, "encryption on session 1");
    ExpectClean(enc2, "encryption on session 2");
    ExpectClean(hmac, "HMAC");
    ExpectClean(info, "device information");
    EXPECT_EQ(SDF_CloseSession(s1), SDR_LIB_INVALIDARG);
    EXPECT_EQ(SDF_CloseSession(s2), SDR_LIB_INVALIDARG);
    for (int m = 0; m < s.sim.moduleCount(); ++m)
        EXPECT_TRUE(s.sim.waitOpenConnections(m, 0, 5000)) << "module " << m << " left open";
}

// Two devices opened with other configurations (one module; two modules
// with the primary swapped) send to the same physical module at once: the
// module lock follows the module, so no two exchanges overlap on it.
TEST(Threads, OneLockPerPhysicalModuleWhateverTheConfiguration) {
    cardsim::Sim sim("[module]\nclass=91\nname=KV19-XP-01P\n[module]\nclass=91\nname=KV19-XP-02\n");
    SGD_HANDLE one = nullptr, two = nullptr;
    {
        SdfEnvironment env(sim, "timeout=2\nmodulescount=1\n", 1);
        ASSERT_EQ(SDF_OpenDevice(&one), 0u);
    }
    {
        SdfEnvironment env(sim, "timeout=2\nmodulescount=2\n", 1);
        ASSERT_EQ(SDF_OpenDevice(&two), 0u);
    }
    SGD_HANDLE s1 = nullptr, s2 = nullptr;
    ASSERT_EQ(SDF_OpenSession(one, &s1), 0u);
    ASSERT_EQ(SDF_OpenSession(two, &s2), 0u);
    // The second device made the module found at index 1 its primary one;
    // its selector 2 is the module found at index 0, the first device's only.
    const std::vector<uint8_t> query = {3, 0, 0, 0, 36, 0, 0, 0, 0x0A, 0x08, 0, 0};
    auto send = [&](SGD_HANDLE session, uint32_t selector) {
        uint8_t reply[144];
        uint32_t length = sizeof reply;
        return ZTCSM_ProcessingService(FindSession(session).get(), query.data(),
                                       static_cast<uint32_t>(query.size()), reply, &length, 2000,
                                       selector);
    };
    sim.clearOverlaps();
    sim.clearTranscript();
    sim.injectDelay(0, 0x80A, 1, 200);  // widen each exchange on that module
    std::atomic<int> failures{0};
    std::thread a([&] {
        for (int i = 0; i < 100; ++i) failures += send(s1, SEL_FIRST) != SDR_OK;
    });
    std::thread b([&] {
        for (int i = 0; i < 100; ++i) failures += send(s2, 2) != SDR_OK;
    });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sim.overlaps(0), 0u);
    EXPECT_EQ(sim.transcript(0).size(), 200u);
    SDF_CloseDevice(one);
    SDF_CloseDevice(two);
}

}  // namespace
}  // namespace ztkdm::test
