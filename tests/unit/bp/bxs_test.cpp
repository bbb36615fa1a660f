// The host key store against the driver stand-in (whose cipher for the
// block commands is AES-128): one exchange per block carrying the key,
// results equal to OpenSSL's AES-128-ECB, key blobs out and back in (the
// check value made by the card), refused blobs that leave no key behind,
// stored keys and the table's limits, and the key masked in traces.
#include "services/BXS.h"

#include <openssl/evp.h>

#include <cstring>
#include <sstream>

#include "cipher_oracle.h"
#include "das_fixture.h"
#include "hex_bytes.h"
#include "platform/NamedLocks.h"
#include "platform/TableLock.h"

namespace bp::test {
namespace {

using namespace hexbytes;

Bytes AesEcb(const Bytes& key, const Bytes& in) {
    return ztkdm::test::Evp(EVP_aes_128_ecb(), key, nullptr, in, true);
}

// The number of writes in the stand-in's log.
size_t WriteCount() { return LoggedWrites().size(); }

class BxsTest : public DasTest {
protected:
    Bytes KeyOf(uint32_t k) {
        Bytes blob(24);
        uint32_t length = 24;
        EXPECT_TRUE(BXS_BackupKeyEx(handle_, k, blob.data(), &length));
        return Bytes(blob.begin() + 8, blob.end());
    }
    uint32_t NextHandle() {
        uint32_t k = 0;
        EXPECT_TRUE(BXS_GenKey(handle_, 0, &k));
        EXPECT_TRUE(BXS_DestroyKey(handle_, k));
        return k;
    }
};

TEST_F(BxsTest, BlocksGoToTheCardWithTheirKey) {
    ASSERT_TRUE(BXS_Init());
    uint32_t k = 0;
    ASSERT_TRUE(BXS_GenKey(handle_, 0x06000101, &k));
    const Bytes key = KeyOf(k);
    Bytes data = Bytes(16, 0x11) + Bytes(16, 0x11) + Bytes(16, 0x22);
    const Bytes plain = data;
    fpgasim_clear_log();
    ASSERT_TRUE(BXS_Encrypt(handle_, k, data.data(), 48));
    EXPECT_EQ(data, AesEcb(key, plain));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), Bytes(data.begin() + 16, data.begin() + 32));
    // Three exchanges of 36 bytes: 00 64 00 20, the key, the block.
    const std::string log = fpgasim_log_text();
    EXPECT_EQ(WriteCount(), 3u);
    std::ostringstream first;
    first << "write " << handle_ << " 36 00640020";
    for (uint8_t b : key) first << std::hex << (b >> 4) << (b & 15);
    EXPECT_NE(log.find(first.str() + "11111111111111111111111111111111 -> 36 "), std::string::npos)
        << log;
    ASSERT_TRUE(BXS_Decrypt(handle_, k, data.data(), 48));
    EXPECT_EQ(data, plain);

    EXPECT_FALSE(BXS_Encrypt(handle_, k, data.data(), 20));
    EXPECT_EQ(DAS_GetError(), 0x28140003u);
    EXPECT_FALSE(BXS_SetKey(handle_, 1, key.data(), 16));
    EXPECT_EQ(DAS_GetError(), 0x28140001u);
    ASSERT_TRUE(BXS_DestroyKey(handle_, k));
    EXPECT_FALSE(BXS_Encrypt(handle_, k, data.data(), 16));

    // A refused block: its trace shows no key byte.
    ASSERT_TRUE(BXS_GenKey(handle_, 0, &k));
    fpgasim_inject(0x64, FPGASIM_STATUS, 0x6A80, 1);
    EXPECT_FALSE(BXS_Encrypt(handle_, k, data.data(), 16));
    EXPECT_EQ(DAS_GetError(), 0x28006A80u);
    const std::string trace = Trace("QKDRCMD.txt");
    EXPECT_NE(trace.find(" 00 64 00 20 ** ** **"), std::string::npos) << trace;
    EXPECT_TRUE(BXS_DestroyKey(handle_, k));
}

TEST_F(BxsTest, BlobsAndStoredKeys) {
    uint32_t k = 0;
    ASSERT_TRUE(BXS_GenKey(handle_, 0, &k));
    const Bytes key = KeyOf(k);
    uint32_t length = 0;
    EXPECT_TRUE(BXS_BackupKeyEx(handle_, k, nullptr, &length));
    EXPECT_EQ(length, 24u);
    Bytes blob(29);
    length = 23;
    EXPECT_FALSE(BXS_BackupKeyEx(handle_, k, blob.data(), &length));
    EXPECT_EQ(length, 24u);
    length = 29;
    ASSERT_TRUE(BXS_BackupKey(handle_, k, blob.data(), &length));
    const Bytes check = AesEcb(key, Bytes(16, 0));
    Bytes expected = Hex("01000006 00000000") + key + Bytes(check.begin(), check.begin() + 4);
    uint8_t sum = 0;
    for (uint8_t b : expected) sum = static_cast<uint8_t>(sum + b);
    expected.push_back(sum);
    EXPECT_EQ(blob, expected);

    const uint32_t next = NextHandle();
    uint32_t restored = 0xABCD;
    ASSERT_TRUE(BXS_RestoreKey(handle_, blob.data(), 29, &restored));
    EXPECT_EQ(KeyOf(restored), key);
    EXPECT_TRUE(BXS_DestroyKey(handle_, restored));

    // A zero check value restores without a card exchange.
    Bytes zero = blob;
    std::memset(zero.data() + 24, 0, 4);
    zero[28] = static_cast<uint8_t>(sum - check[0] - check[1] - check[2] - check[3]);
    fpgasim_clear_log();
    ASSERT_TRUE(BXS_RestoreKey(handle_, zero.data(), 29, &restored));
    EXPECT_EQ(WriteCount(), 0u);
    EXPECT_TRUE(BXS_DestroyKey(handle_, restored));

    // A bad sum or check value: 0x28140004 from the IV form, no key left.
    Bytes badSum = blob, badCheck = blob;
    badSum[28] ^= 1;
    badCheck[24] ^= 1;
    badCheck[28] = static_cast<uint8_t>(badCheck[28] + (badCheck[24] - blob[24]));
    for (const Bytes* b : {&badSum, &badCheck}) {
        uint32_t out = 0xABCD;
        DAS_SetError(0);
        EXPECT_FALSE(BXS_RestoreKeyIV(handle_, b->data(), 29, 0, nullptr, 0, &out));
        EXPECT_EQ(DAS_GetError(), 0x28140004u);
        EXPECT_FALSE(BXS_RestoreKey(handle_, b->data(), 29, &out));
        EXPECT_EQ(out, 0xABCDu);
        EXPECT_EQ(NextHandle(), next);
    }
    uint32_t out = 0xABCD;
    EXPECT_FALSE(BXS_RestoreKey(handle_, blob.data(), 28, &out));
    EXPECT_FALSE(BXS_RestoreKeyEx(handle_, blob.data(), 29, &out));
    Bytes otherTag = blob;
    otherTag[3] = 2;  // the software AES store's tag word
    EXPECT_FALSE(BXS_RestoreKeyEx(handle_, otherTag.data(), 24, &out));
    EXPECT_EQ(out, 0xABCDu);

    // Stored key 5: its session key names it, and its blob restores it.
    ASSERT_TRUE(BXS_AddKey(handle_, 5, key.data(), 16));
    EXPECT_FALSE(BXS_AddKey(handle_, 5, key.data(), 16));
    EXPECT_FALSE(BXS_AddKey(handle_, 0, key.data(), 16));
    uint32_t fromStored = 0;
    ASSERT_TRUE(BXS_GetKeyIV(handle_, 5, 0, 1, nullptr, 0, &fromStored));
    Bytes ex(24);
    length = 24;
    ASSERT_TRUE(BXS_BackupKeyEx(handle_, fromStored, ex.data(), &length));
    EXPECT_EQ(ex, Hex("01000006 05000000") + key);
    uint32_t again = 0;
    ASSERT_TRUE(BXS_RestoreKeyExIV(handle_, ex.data(), 24, 0, nullptr, 0, &again));
    EXPECT_EQ(KeyOf(again), key);
    ASSERT_TRUE(BXS_DelKey(handle_, 5));
    EXPECT_FALSE(BXS_GetKey(handle_, 5, 0, &again));
    for (uint32_t h : {k, fromStored, again}) EXPECT_TRUE(BXS_DestroyKey(handle_, h));
}

TEST_F(BxsTest, SessionTableLimits) {
    std::vector<uint32_t> handles;
    uint32_t k = 0;
    while (BXS_GenKey(handle_, 0, &k)) handles.push_back(k);
    ASSERT_EQ(handles.size(), 1023u);
    EXPECT_EQ(handles.front(), 1u);
    EXPECT_FALSE(BXS_DuplicateKey(handle_, 1, &k));
    ASSERT_TRUE(BXS_DestroyKey(handle_, 40));
    ASSERT_TRUE(BXS_DuplicateKey(handle_, 1, &k));
    EXPECT_EQ(k, 40u);
    EXPECT_EQ(KeyOf(40), KeyOf(1));
    for (uint32_t h = 1; h < 1024; ++h) ASSERT_TRUE(BXS_DestroyKey(handle_, h));
    EXPECT_FALSE(BXS_DestroyKey(handle_, 0));
}

// "BXSMutex" held elsewhere: the store's set-up times out, the node opens all
// the same.
TEST_F(BxsTest, OpenWithTheStoreLockHeld) {
    uint32_t opened = kNoHandle;
    {
        const TableLock held(kBXSMutex);
        ASSERT_TRUE(held.held());
        ASSERT_TRUE(BXS_Open(kSChannelDevice, 0, &opened));
    }
    ASSERT_NE(opened, kNoHandle);
    EXPECT_TRUE(DAS_Exist(opened));
    EXPECT_TRUE(BXS_Close(opened));
}

}  // namespace
}  // namespace bp::test
