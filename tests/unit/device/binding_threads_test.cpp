// The binding's shared device and session from many threads at once, below
// the JNI glue: natives of every kind beside two threads looping backup and
// recovery (each result checked, and the card's backup and restore runs
// never interleaved), and calls racing a loop of close and open (each call
// either works or is refused as closed). The tsan preset runs these.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "binding.h"
#include "cardsim_client.h"
#include "cipher_oracle.h"
#include "sdf_environment.h"
#include "session_guard.h"

namespace ztkdm::test {
namespace {

using device::Arg;
using device::Reply;

Arg ArgOf(const Bytes& b) { return Arg{b.data(), static_cast<uint32_t>(b.size()), true}; }

Bytes DataOf(const Reply& r) { return Bytes(r.data.begin(), r.data.end()); }

const Bytes kKek = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr int32_t kKekIndex = 5;
const Bytes kPassword = {'t', 'h', 'r', 'e', 'a', 'd', 's'};

// One module that agrees SM2 (pairs of key index 1) and holds KEK 5.
class SharedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.setKek(0, kKekIndex, kKek);
        ASSERT_EQ(device::OpenSharedDevice(), 0u) << env_.Log();
    }
    void TearDown() override { EXPECT_EQ(device::CloseSharedDevice(), 0u); }

    cardsim::Sim sim_{"[module]\nclass=91\nsm2_keys=1 2\n"};
    SdfEnvironment env_{sim_, "", 1};
};

// A cipher, a signature and random bytes, each checked; false on any fault.
bool MixedCalls(int seed) {
    const Bytes iv(16, static_cast<uint8_t>(seed));
    Bytes plain(64 + 16 * (seed % 4));
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(seed * 31 + i);
    const Reply c = device::InternalEncrypt(kKekIndex, SGD_SM4_CBC, ArgOf(iv), ArgOf(plain));
    if (c.code != 0 || DataOf(c) != OracleEncrypt(0x400, Mode::Cbc, kKek, iv, plain)) return false;

    const Bytes digest(32, static_cast<uint8_t>(seed + 1));
    const Reply sig = device::Sm2InternalSign(1, 0, ArgOf(digest));
    if (sig.code != 0 || sig.data.size() != 64) return false;
    if (device::Sm2InternalVerify(1, 0, ArgOf(digest), ArgOf(DataOf(sig))).code != 0) return false;

    const Reply random = device::GenerateRandom(32);
    return random.code == 0 && random.data.size() == 32;
}

// A close or open waiting for the calls in flight keeps new calls out, so a
// stream of calls cannot starve it.
TEST(WriterPreferringGuard, AWaitingWriterGoesBeforeNewReaders) {
    device::WriterPreferringGuard guard;
    guard.lock_shared();
    std::atomic<int> order{0};
    int writerAt = 0, readerAt = 0;
    std::thread writer([&] {
        guard.lock();
        writerAt = ++order;
        guard.unlock();
    });
    // Until the writer waits a new reader still gets in at once.
    for (;;) {
        if (!guard.try_lock_shared()) break;
        guard.unlock_shared();
        std::this_thread::yield();
    }
    std::thread reader([&] {
        guard.lock_shared();
        readerAt = ++order;
        guard.unlock_shared();
    });
    guard.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt, 1);
    EXPECT_EQ(readerAt, 2);
}

TEST_F(SharedDevice, NativesBesideBackupAndRecoveryLoops) {
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i)
                if (!MixedCalls(t * 8 + i)) ++faults;
        });
    // Two SM2 pairs and one KEK: a 52-byte header and three records.
    const size_t imageSize = 52 + 2 * (32 + 96) + (32 + 32);
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                const Reply image = device::Backup(ArgOf(kPassword));
                if (image.code != 0 || image.data.size() != imageSize) {
                    ++faults;
                    continue;
                }
                if (device::Recovery(ArgOf(DataOf(image)), ArgOf(kPassword)).code != 0) ++faults;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0) << env_.Log();

    // Each backup run (0xA01 .. 0xA04) and restore run (0xA05 .. 0xA08) is
    // whole: no step of another run between its init and its final.
    uint32_t open = 0;
    int runs = 0;
    for (const cardsim::Frame& f : sim_.transcript(0)) {
        uint32_t command = 0;
        std::memcpy(&command, f.bytes.data() + 8, 4);
        if (command < 0xA01 || command > 0xA08) continue;
        if (command == 0xA01 || command == 0xA05) {
            EXPECT_EQ(open, 0u) << "run started inside another";
            open = command;
            ++runs;
        } else {
            EXPECT_TRUE(open != 0 && (command <= 0xA04) == (open == 0xA01))
                << std::hex << command << " outside its run";
            if (command == 0xA04 || command == 0xA08) open = 0;
        }
    }
    EXPECT_EQ(runs, 16);
}

TEST_F(SharedDevice, CallsRacingCloseAndOpenWorkOrAreRefused) {
    std::atomic<bool> done{false};
    std::atomic<int> worked{0}, refused{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const Bytes digest(32, static_cast<uint8_t>(t));
            while (!done) {
                for (const Reply& r : {device::Sm2InternalSign(1, 0, ArgOf(digest)),
                                       device::GenerateRandom(16), device::GetDeviceInfo()}) {
                    if (r.code == 0)
                        ++worked;
                    else if (r.code == SDR_LIB_INVALIDARG && r.data.empty())
                        ++refused;
                    else
                        ++wrong;
                }
            }
        });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(device::CloseSharedDevice(), 0u);
        EXPECT_EQ(device::OpenSharedDevice(), 0u) << env_.Log();
        std::this_thread::yield();
    }
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << env_.Log();
    EXPECT_GT(worked.load(), 0);
    // Open again at the end: calls work.
    EXPECT_EQ(device::GenerateRandom(8).code, 0u);
}

}  // namespace
}  // namespace ztkdm::test
