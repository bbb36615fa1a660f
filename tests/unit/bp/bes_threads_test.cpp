// The driver's lock on a key object serialises bulk calls on one key: two
// threads encrypting zero blocks one call at a time with one chained key
// produce one CBC chain (each call starts from the IV the previous call,
// of either thread, stored back), never the same block twice.
#include <openssl/evp.h>

#include <algorithm>
#include <thread>

#include "bes_fixture.h"
#include "cipher_oracle.h"

namespace bp::test {
namespace {

using namespace hexbytes;

Bytes EncryptBlock(const Bytes& key, const Bytes& block) {
    return ztkdm::test::Evp(EVP_aes_128_ecb(), key, nullptr, block, true);
}

TEST_F(BesTest, CallsOnOneKeyAreSerialised) {
    const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv(16, 0);
    const uint32_t k = Restore(key, 1, iv);
    constexpr int kCalls = 200;
    std::vector<Bytes> results[2];
    std::vector<std::thread> threads;
    for (auto& out : results) {
        threads.emplace_back([&, k] {
            uint32_t h = kNoHandle;
            ASSERT_TRUE(BES_Open(kSChannelDevice, 0, &h));
            for (int i = 0; i < kCalls; ++i) {
                Bytes block(16, 0);
                ASSERT_TRUE(BES_Encrypt(h, k, block.data(), 16));
                out.push_back(block);
            }
            BES_Close(h);
        });
    }
    for (auto& t : threads) t.join();
    // Zero plaintext: the chain is E(iv), E(E(iv)), ...
    std::vector<Bytes> chain;
    Bytes previous = iv;
    for (int i = 0; i < 2 * kCalls; ++i) chain.push_back(previous = EncryptBlock(key, previous));
    std::vector<Bytes> all = results[0];
    all.insert(all.end(), results[1].begin(), results[1].end());
    std::sort(all.begin(), all.end());
    std::sort(chain.begin(), chain.end());
    EXPECT_EQ(all, chain);
    const KeyObject o = ObjectOf(k);
    EXPECT_EQ(Bytes(o.iv, o.iv + 16), previous);
}

}  // namespace
}  // namespace bp::test
