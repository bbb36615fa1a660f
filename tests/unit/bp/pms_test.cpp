// The card-management service against the driver stand-in: chunked
// transfers of the JBMY areas, files, the KBK area and flash (frames as
// written out here), a transfer that fails in its second chunk, the
// selector entry points and their size rules, the in-card backup's size
// query, and refusals that send nothing.
#include "services/PMS.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "das_fixture.h"
#include "hex_bytes.h"

namespace bp::test {
namespace {

using namespace hexbytes;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

Bytes First(const std::string& hex, size_t n) {
    const Bytes all = Hex(hex);
    return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
}

using PmsTest = DasTest;

TEST_F(PmsTest, JbmyAndFileTransfersInChunks) {
    const Bytes data = Pattern(2000, 1);
    uint32_t n = 2000;
    ASSERT_TRUE(PMS_Write_JBMY(handle_, 7, data.data(), 3, &n));
    EXPECT_EQ(n, 2000u);
    auto w = LoggedWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].length, 1024u);                                 // 8 + 1016
    EXPECT_EQ(First(w[0].request, 8), Hex("003503fc 0007 0003"));
    EXPECT_EQ(w[1].length, 992u);                                  // 8 + 984
    EXPECT_EQ(First(w[1].request, 8), Hex("003503dc 0007 03fb"));

    fpgasim_clear_log();
    Bytes back(2000);
    n = 2000;
    ASSERT_TRUE(PMS_Read_JBMY(handle_, 7, back.data(), 3, &n));
    EXPECT_EQ(back, data);
    w = LoggedWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].length, 1024u);
    EXPECT_EQ(First(w[0].request, 12), Hex("00340008 0007 0003 000003fc"));
    EXPECT_EQ(w[1].length, 984u);  // 4 + 980
    EXPECT_EQ(First(w[1].request, 12), Hex("00340008 0007 03ff 000003d4"));
    // The property area is id + 16.
    n = 4;
    ASSERT_TRUE(PMS_Read(handle_, 0x20007, back.data(), 0, &n));
    EXPECT_EQ(LoggedWrites().back().request.rfind("003400080017", 0), 0u);

    // A 5-byte file read: a 12-byte frame, 5 bytes expected.
    fpgasim_clear_log();
    Bytes five(5);
    n = 5;
    ASSERT_TRUE(PMS_ReadFile(handle_, 0x0911, five.data(), 2, &n));
    w = LoggedWrites();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].length, 12u);
    EXPECT_EQ(Hex(w[0].request), Hex("00610008 0911 0002 00000005"));

    // The second chunk runs past the 4096-byte data object: false, 512 moved.
    n = 600;
    const Bytes more = Pattern(600, 9);
    EXPECT_FALSE(PMS_Write(handle_, 0x40000, more.data(), 4096 - 512, &n));
    EXPECT_EQ(n, 512u);
    EXPECT_EQ(DAS_GetError() & 0xFFFF0000u, 0x28000000u);
}

TEST_F(PmsTest, FlashPagesAndTheKbkBlock) {
    const Bytes flash = Pattern(70000, 3);
    uint32_t n = 70000;
    ASSERT_TRUE(PMS_Write(handle_, 0x40001, flash.data(), 0, &n));
    EXPECT_EQ(n, 70000u);
    // Card files 1 and 2, each from offset 0.
    bool file1 = false, file2 = false;
    for (const LoggedWrite& w : LoggedWrites()) {
        file1 |= w.request.rfind("006202080001", 0) == 0;
        file2 |= w.request.rfind("006202080002", 0) == 0;
    }
    EXPECT_TRUE(file1 && file2);
    Bytes back(70000);
    n = 70000;
    ASSERT_TRUE(PMS_Read(handle_, 0x40001, back.data(), 0, &n));
    EXPECT_EQ(back, flash);

    // The KBK block: 512 bytes exported and 24576 of the area.
    Bytes block = Pattern(bp::kPmsKbkBlockSize, 5);
    ASSERT_TRUE(PMS_Set(handle_, bp::kPmsKbkBlock, block.data(), bp::kPmsKbkBlockSize));
    fpgasim_clear_log();
    Bytes read(bp::kPmsKbkBlockSize);
    ASSERT_TRUE(PMS_Get(handle_, bp::kPmsKbkBlock, read.data(), bp::kPmsKbkBlockSize));
    EXPECT_EQ(read, block);
    size_t exports = 0, reads = 0;
    for (const LoggedWrite& w : LoggedWrites()) {
        exports += w.code() == "58";
        reads += w.code() == "5a";
    }
    EXPECT_EQ(exports, 1u);
    EXPECT_EQ(reads, 48u);
}

TEST_F(PmsTest, SelectorsWordsBackupAndRefusals) {
    uint32_t id = 0;
    ASSERT_TRUE(PMS_Get(handle_, bp::kPmsCardId, &id, 4));
    EXPECT_EQ(id, 0x58434701u);
    uint32_t version = 0, state = 0;
    ASSERT_TRUE(PMS_GetVersion(handle_, &version));
    ASSERT_TRUE(PMS_Get(handle_, bp::kPmsCardState, &state, 4));
    EXPECT_EQ(version, 0x00010002u);
    EXPECT_EQ(state, 1u);
    auto w = LoggedWrites();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].length, 8u);
    EXPECT_EQ(Hex(w[0].request), Hex("00510000 00000000"));

    // Wrong sizes: false, nothing sent, the error store as it was.
    fpgasim_clear_log();
    DAS_SetError(12345);
    uint8_t eight[8] = {};
    EXPECT_FALSE(PMS_Get(handle_, bp::kPmsCardId, eight, 8));
    EXPECT_FALSE(PMS_Set(handle_, bp::kPmsLed1, eight, 2));
    EXPECT_FALSE(PMS_Get(handle_, bp::kPmsKbkBlock, eight, 8));
    EXPECT_EQ(DAS_GetError(), 12345u);
    EXPECT_TRUE(LoggedWrites().empty());
    // The switch goes whatever the size; a light takes its byte.
    ASSERT_TRUE(PMS_Set(handle_, bp::kPmsSwitch, nullptr, 99));
    const uint8_t on = 1;
    ASSERT_TRUE(PMS_Set(handle_, bp::kPmsLed2, &on, 1));
    w = LoggedWrites();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(Hex(w[0].request), Hex("00360000"));
    EXPECT_EQ(Hex(w[1].request), Hex("00550004 00000001"));
    // Unknown selectors.
    uint32_t n = 1;
    for (uint32_t sel : {0x50000u, 0x40004u, 0x810003u}) {
        SCOPED_TRACE(sel);
        EXPECT_FALSE(PMS_Read(handle_, sel, eight, 0, &n));
        EXPECT_EQ(DAS_GetError(), 0x28050003u);
        EXPECT_FALSE(PMS_Write(handle_, sel, eight, 0, &n));
        EXPECT_FALSE(PMS_Get(handle_, sel, eight, 4));
        EXPECT_EQ(DAS_GetError(), 0x28050003u);
    }

    // The in-card backup: a size query, a short buffer, then the bytes.
    const Bytes param = Pattern(72, 2);
    uint32_t length = 0;
    ASSERT_TRUE(PMS_BackupKey(handle_, param.data(), nullptr, &length));
    EXPECT_EQ(length, 81u);
    Bytes out(81);
    length = 80;
    EXPECT_FALSE(PMS_BackupKey(handle_, param.data(), out.data(), &length));
    EXPECT_EQ(DAS_GetError(), 0x28050001u);
    EXPECT_EQ(length, 81u);
    ASSERT_TRUE(PMS_BackupKey(handle_, param.data(), out.data(), &length));
    EXPECT_EQ(Bytes(out.begin() + 9, out.end()), param);
    EXPECT_EQ(LoggedWrites().back().length, 1024u);
    // Restore data that would not fit a frame is not sent.
    fpgasim_clear_log();
    const Bytes big(1021, 1);
    EXPECT_FALSE(PMS_RestoreKey(handle_, big.data(), 1021));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EMSGSIZE));
    EXPECT_TRUE(LoggedWrites().empty());
    ASSERT_TRUE(PMS_RestoreKey(handle_, big.data(), 1020));
    EXPECT_EQ(LoggedWrites().back().length, 1024u);
}

}  // namespace
}  // namespace bp::test
