// Counter mode over the longest input a caller can pass (2^32 - 1 bytes): the
// positions must not wrap, so the call ends, with the last partial block
// under the right counter. The card is a stand-in cipher of the generation
// table (each byte XOR 0x5A), so only the library's loop is measured. Long:
// run by the dev-long preset; built for 64-bit Linux only (4 GiB of address
// space, mmap).
#include <gtest/gtest.h>

#include <cstring>

#include "api/card_generations.h"
#include "api/symmetric.h"
#include "context/card_generation.h"

#include <sys/mman.h>

namespace ztkdm {
namespace {

uint32_t XorCipher(SessionContext*, uint32_t, uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                   const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* produced, CipherWork*) {
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ 0x5A);
    *produced = n;
    return SDR_OK;
}

TEST(SymmetricLong, CounterModeOverTheLongestInputEnds) {
    static_assert(sizeof(void*) == 8, "needs a 64-bit address space");
    constexpr uint32_t n = 0xFFFFFFFFu;
    CardGeneration generation = SelectCardGeneration(1, nullptr, 0);
    generation.cipher.encrypt = {XorCipher, "XorCipher"};
    DeviceContext device{};
    device.moduleCount = 1;
    device.generation = &generation;
    SessionContext session{};
    session.device = &device;
    KeyHandle key{};
    key.keyLength = 16;

    void* map = ::mmap(nullptr, n, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* data = static_cast<uint8_t*>(map);  // zeros: the output is the key stream
    const uint8_t iv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    uint32_t length = 0;
    ASSERT_EQ(Encrypt(&session, &key, SGD_SM4_ECB | SGD_MODE_CTR, iv, data, n, data, &length),
              SDR_OK);
    EXPECT_EQ(length, n);
    // Block 0 is the IV, block 0x0FFFFFFF (the last, 15 bytes) IV + 0x0FFFFFFF.
    uint8_t first[16];
    for (int i = 0; i < 16; ++i) first[i] = static_cast<uint8_t>(iv[i] ^ 0x5A);
    EXPECT_EQ(std::memcmp(data, first, 16), 0);
    const uint8_t last[15] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                              0x5A, 0x5A, 0x5A, 0x5A, 0x5A ^ 0x10, 0x5A, 0x5A};
    EXPECT_EQ(std::memcmp(data + (n - 15), last, 15), 0);
    ::munmap(map, n);
}

}  // namespace
}  // namespace ztkdm
