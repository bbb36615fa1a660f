// Where the card-management and serial-number transfers may reach: a file or
// JBMY id past 16 bits (a property's id + 16 included) and a range past the
// end of its area are refused before anything is sent, where cutting them
// to the frame's field would land on another area or wrap to its start;
// ranges that end exactly at the end still go, with the fields written out
// here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "das_fixture.h"
#include "hex_bytes.h"
#include "platform/ServiceError.h"
#include "services/PMS.h"
#include "services/RandomSerial.h"

namespace bp::test {
namespace {

using AreaBoundsTest = DasTest;
using hexbytes::Bytes;

// Expected values of DAS_GetError after a refusal: kBadId for an id that is too large, kPastArea
// for a range that leaves its file, JBMY, KBK or flash area, kPastSerial for the same fault in
// SSS_GetSerial.
constexpr uint32_t kBadId = 0x28050003, kPastArea = 0x28050002, kPastSerial = 0x28060002;

TEST_F(AreaBoundsTest, RefusedBeforeAnythingIsSent) {
    // Static storage lets the lambdas below name the buffer without capturing it; 2048 bytes cover
    // the longest transfer, 2000.
    static uint8_t buffer[2048];
    // The length n goes in through a pointer, and the call also reports through it, so one loop
    // can check the error and the reported length alike.
    struct Case {
        const char* what;
        uint32_t n;
        std::function<bool(uint32_t h, uint32_t* n)> call;
        uint32_t error;
    };
    // The file and JBMY ranges end just past 65536, for example 65535 + 2 = 65537 and 64000 + 2000
    // = 66000. The KBK ranges overflow 32 bits: 0xFFFFFE00 + 0x400 would wrap to 0x200, which
    // looks like a small, valid end.
    const Case cases[] = {
        {"file read past 65536", 2,
         [](uint32_t h, uint32_t* n) { return PMS_ReadFile(h, 1, buffer, 65535, n); }, kPastArea},
        {"file write past 65536", 600,
         [](uint32_t h, uint32_t* n) { return PMS_WriteFile(h, 1, buffer, 65000, n); }, kPastArea},
        {"file offset past 16 bits", 1,
         [](uint32_t h, uint32_t* n) { return PMS_Read(h, kPmsFile | 1, buffer, 0x10000, n); },
         kPastArea},
        {"file id past 16 bits", 4,
         [](uint32_t h, uint32_t* n) { return PMS_ReadFile(h, 0x10001, buffer, 0, n); }, kBadId},
        {"file write id past 16 bits", 4,
         [](uint32_t h, uint32_t* n) { return PMS_WriteFile(h, 0x10911, buffer, 0, n); }, kBadId},
        {"JBMY id past 16 bits", 4,
         [](uint32_t h, uint32_t* n) { return PMS_Write_JBMY(h, 0x10000, buffer, 0, n); },
         kBadId},
        {"JBMY read past 65536", 2000,
         [](uint32_t h, uint32_t* n) { return PMS_Read_JBMY(h, 1, buffer, 64000, n); },
         kPastArea},
        {"JBMY write at 65536", 1,
         [](uint32_t h, uint32_t* n) { return PMS_Write(h, kPmsJbmy | 1, buffer, 0x10000, n); },
         kPastArea},
        {"property id + 16 past 0xFFFF", 4,
         [](uint32_t h, uint32_t* n) { return PMS_Read(h, kPmsJbmyProperty | 0xFFF0, buffer, 0, n); },
         kBadId},
        {"property id + 16 past 32 bits", 4,
         [](uint32_t h, uint32_t* n) {
             // 0xFFFFFFF0 + 16 is 2^32, which is 0 in 32 bits, so a limit check on the wrapped sum
             // would let this id through.
             return PMS_Write_JBMY_PROPERTY(h, 0xFFFFFFF0u, buffer, 0, n);
         },
         kBadId},
        {"KBK read wrapping past 2^32", 0x400,
         [](uint32_t h, uint32_t* n) { return PMS_KBK_Read(h, buffer, 0xFFFFFE00u, n); },
         kPastArea},
        {"KBK write wrapping past 2^32", 2,
         [](uint32_t h, uint32_t* n) { return PMS_KBK_Write(h, buffer, 0xFFFFFFFFu, n); },
         kPastArea},
        {"flash past card file 0xFFFF", 1,
         [](uint32_t h, uint32_t* n) { return PMS_Read(h, kPmsFlash, buffer, 0xFFFF0000u, n); },
         kPastArea},
        {"serial data past 65536", 2,
         [](uint32_t h, uint32_t* n) {
             *n = 0;
             // The length is passed by value here, so the lambda zeroes n itself to meet the
             // loop's check on it.
             return SSS_GetSerial(h, 1, 2, 3, buffer, 65535, 2);
         },
         kPastSerial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fpgasim_clear_log();
        // Neighbouring cases expect the same code, so one left over from the previous case must
        // not satisfy the check.
        DAS_SetError(0);
        uint32_t n = c.n;
        EXPECT_FALSE(c.call(handle_, &n));
        EXPECT_EQ(DAS_GetError(), c.error);
        // A refused call reports zero bytes transferred, not the length asked for.
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(LoggedWrites().empty());
    }
}

TEST_F(AreaBoundsTest, RangesEndingAtTheAreaEndStillGo) {
    static uint8_t buffer[2048];
    struct Case {
        const char* what;
        std::function<bool(uint32_t h)> call;
        std::vector<std::string> requests;  // the first bytes of each frame
    };
    const Case cases[] = {
        {"file, last byte",
         [](uint32_t h) {
             uint32_t n = 1;
             return PMS_ReadFile(h, 1, buffer, 65535, &n) && n == 1;
         },
         {"00610008 0001 ffff 00000001"}},
        {"JBMY id 0xFFFF, last 2000 bytes",
         [](uint32_t h) {
             uint32_t n = 2000;
             // 63536 + 2000 is exactly 65536. The read takes two frames: 0x3fc (1020) bytes at
             // 0xf830, then the remaining 0x3d4 (980) at 0xfc2c, which is 63536 + 1020.
             return PMS_Read_JBMY(h, 0xFFFF, buffer, 63536, &n) && n == 2000;
         },
         {"00340008 ffff f830 000003fc", "00340008 ffff fc2c 000003d4"}},
        {"property 0xFFEF is JBMY 0xFFFF",
         [](uint32_t h) {
             uint32_t n = 4;
             // 0xFFEF + 16 = 0xFFFF, the largest id that fits the field, and 65532 + 4 ends at
             // 65536.
             return PMS_Write(h, kPmsJbmyProperty | 0xFFEF, buffer, 65532, &n) && n == 4;
         },
         {"00350008 ffff fffc"}},
        {"serial data to 65536",
         [](uint32_t h) { return SSS_GetSerial(h, 0, 0, 0, buffer, 65530, 6); },
         {"0074000c 000000000000 fffa 00000006"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fpgasim_clear_log();
        EXPECT_TRUE(c.call(handle_)) << std::hex << DAS_GetError();
        const auto writes = LoggedWrites();
        // Stops the test on a count mismatch, since the loop indexes both lists with i.
        ASSERT_EQ(writes.size(), c.requests.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            const Bytes want = hexbytes::Hex(c.requests[i]);
            const Bytes got = hexbytes::Hex(writes[i].request);
            // Only the leading bytes are compared; this guards the iterator range taken from got
            // below.
            ASSERT_GE(got.size(), want.size());
            EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())),
                      want);
        }
    }
    // The KBK area takes the last offset of 32 bits; the stand-in's area is
    // smaller, so the card refuses it, but the frame carries the offset.
    fpgasim_clear_log();
    // 0xFFFFFFFF + 1 is exactly 2^32, the last range that passes the check before sending.
    uint32_t n = 1;
    EXPECT_FALSE(PMS_KBK_Read(handle_, buffer, 0xFFFFFFFFu, &n));
    // This differs from kPastArea, which shows that the refusal came after the frame was sent.
    EXPECT_EQ(DAS_GetError(), 0x28006B00u);
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    // 24 hex digits are 12 bytes: the four-byte header, the uncut 32-bit offset and the length 1.
    EXPECT_EQ(writes[0].request.substr(0, 24), "005a0008ffffffff00000001");
}

}  // namespace
}  // namespace bp::test
