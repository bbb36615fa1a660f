// The random and serial-number services against the driver stand-in: the
// chunking of random bytes and serial data (write lengths as written out),
// the user block's read-modify-write and its bounds, the transformation and
// the decoding, and a refused decoding that returns 0 with the reason kept.
#include "services/RandomSerial.h"

#include <chrono>
#include <thread>

#include "child_process.h"
#include "das_fixture.h"
#include "hex_bytes.h"
#include "platform/NamedLocks.h"
#include "platform/TableLock.h"

namespace bp::test {
namespace {

using namespace hexbytes;

// Length and request of each write in the stand-in's log.
std::vector<std::pair<size_t, Bytes>> Writes() {
    std::vector<std::pair<size_t, Bytes>> out;
    for (const LoggedWrite& w : LoggedWrites()) out.push_back({w.length, Hex(w.request)});
    return out;
}

using RandomSerialTest = DasTest;

TEST_F(RandomSerialTest, RandomBytesInChunks) {
    Bytes buffer(2041, 0);
    ASSERT_TRUE(RGS_GenRandom(handle_, buffer.data(), 2041));
    const auto w = Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].first, 1024u);
    EXPECT_EQ(Bytes(w[0].second.begin(), w[0].second.begin() + 8), Hex("002000040000 03fc"));
    EXPECT_EQ(w[1].first, 1024u);
    EXPECT_EQ(w[2].first, 8u);
    EXPECT_EQ(w[2].second, Hex("0020000400000001"));
    EXPECT_NE(std::count(buffer.begin(), buffer.end(), 0), 2041);
    fpgasim_clear_log();
    EXPECT_TRUE(RGS_GenRandom(handle_, nullptr, 0));
    EXPECT_TRUE(Writes().empty());
    // A refused chunk stops the run; the chunks before it stay.
    fpgasim_inject(0x20, FPGASIM_STATUS, 0x6F00, 1);
    EXPECT_FALSE(RGS_GenRandom(handle_, buffer.data(), 10));
    EXPECT_EQ(DAS_GetError(), 0x28006F00u);
}

TEST_F(RandomSerialTest, SerialDataTransformAndDecode) {
    Bytes serial(5);
    ASSERT_TRUE(SSS_GetSerial(handle_, 1, 2, 3, serial.data(), 2, 5));
    auto w = Writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first, 16u);
    EXPECT_EQ(w[0].second, Hex("0074000c 000100020003 0002 00000005"));
    // The stand-in's data: (i + 31a + 7b + c) mod 256 from offset 2.
    EXPECT_EQ(serial, (Bytes{50, 51, 52, 53, 54}));
    Bytes longer(1500);
    fpgasim_clear_log();
    ASSERT_TRUE(SSS_GetSerial(handle_, 0, 0, 0, longer.data(), 0, 1500));
    w = Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(Bytes(w[1].second.begin() + 10, w[1].second.begin() + 16), Hex("03fc 000001e0"));
    EXPECT_EQ(longer[1499], static_cast<uint8_t>(1499));

    Bytes block = Hex("000102030405060708090a0b0c0d0e");
    ASSERT_TRUE(SSS_SEDEncrypt(handle_, block.data()));
    EXPECT_EQ(block, Hex("aba8a9aeafacada2a3a0a1a6a7a4a5"));

    EXPECT_EQ(SSS_Decode24b(handle_, 0x12345678), 0x6E0C22u);  // 0x345678 ^ 0x5A5A5A
    fpgasim_inject(0x72, FPGASIM_STATUS, 0x6A82, 1);
    EXPECT_EQ(SSS_Decode24b(handle_, 1), 0u);
    EXPECT_EQ(DAS_GetError(), 0x28006A82u);
}

TEST_F(RandomSerialTest, UserBlockRangesAndReadModifyWrite) {
    const Bytes data = Hex("a1a2a3a4a5a6a7a8a9aaabac");
    ASSERT_TRUE(SSS_Write(handle_, data.data(), 500, 12));
    auto w = Writes();
    ASSERT_EQ(w.size(), 2u);  // the block read, then written whole
    EXPECT_EQ(w[0].first, 516u);
    EXPECT_EQ(Bytes(w[0].second.begin(), w[0].second.begin() + 4), Hex("00700000"));
    EXPECT_EQ(w[1].first, 516u);
    EXPECT_EQ(Bytes(w[1].second.begin(), w[1].second.begin() + 4), Hex("00710200"));
    EXPECT_EQ(Bytes(w[1].second.begin() + 504, w[1].second.end()), data);
    Bytes back(12);
    ASSERT_TRUE(SSS_Read(handle_, back.data(), 500, 12));
    EXPECT_EQ(back, data);

    fpgasim_clear_log();
    EXPECT_FALSE(SSS_Write(handle_, data.data(), 500, 13));
    EXPECT_EQ(DAS_GetError(), 0x28060002u);
    EXPECT_FALSE(SSS_Read(handle_, back.data(), 0xFFFFFFF0u, 0x20));
    EXPECT_EQ(DAS_GetError(), 0x28060002u);
    EXPECT_TRUE(Writes().empty());
    // Nothing at offset 512 still reads the block.
    EXPECT_TRUE(SSS_Read(handle_, back.data(), 512, 0));
    EXPECT_EQ(Writes().size(), 1u);
    // A failed read writes nothing.
    fpgasim_clear_log();
    fpgasim_inject(0x70, FPGASIM_STATUS, 0x6F00, 1);
    EXPECT_FALSE(SSS_Write(handle_, data.data(), 0, 12));
    EXPECT_EQ(Writes().size(), 1u);
}

// Two processes write different ranges of one card's user block (the
// stand-in's block shared between them); the first is held between its read
// and its write by a delay on its write. The second waits for the lock and
// reads the block after the first wrote it, so both ranges are kept.
TEST_F(RandomSerialTest, TwoProcessesWritingTheUserBlockKeepBothRanges) {
    ASSERT_EQ(fpgasim_share_user_block(), 0);
    const Bytes zeros(512, 0);
    ASSERT_TRUE(SSS_Write(handle_, zeros.data(), 0, 512));
    const uint32_t readsBefore = fpgasim_user_block_reads();

    const Bytes first(16, 0xA1);
    ztkdm::test::ChildProcess writer(
        [&] {
            if (fpgasim_inject(0x71, FPGASIM_DELAY, 400, 1) != 0) return 2;
            return SSS_Write(handle_, first.data(), 0, 16) ? 0 : 1;
        },
        20);
    ASSERT_TRUE(writer.started());
    // The first writer has read the block: it is now held before its write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fpgasim_user_block_reads() == readsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(fpgasim_user_block_reads(), readsBefore);

    const Bytes second(16, 0xB2);
    EXPECT_TRUE(SSS_Write(handle_, second.data(), 100, 16));
    EXPECT_EQ(writer.Wait(), 0);

    Bytes block(512);
    ASSERT_TRUE(SSS_Read(handle_, block.data(), 0, 512));
    Bytes expected = zeros;
    std::copy(first.begin(), first.end(), expected.begin());
    std::copy(second.begin(), second.end(), expected.begin() + 100);
    EXPECT_EQ(block, expected);
}

// "SSSMutex" held elsewhere for longer than the wait: the write fails
// without sending anything and without an error code.
TEST_F(RandomSerialTest, UserBlockWriteWaitsForItsLock) {
    const Bytes data(4, 0x33);
    {
        const TableLock held(kSSSMutex);
        ASSERT_TRUE(held.held());
        DAS_SetError(0x1234);
        EXPECT_FALSE(SSS_Write(handle_, data.data(), 0, 4));
        EXPECT_EQ(DAS_GetError(), 0x1234u);
        EXPECT_TRUE(Writes().empty());
    }
    EXPECT_TRUE(SSS_Write(handle_, data.data(), 0, 4));
}

}  // namespace
}  // namespace bp::test
