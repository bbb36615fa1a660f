// Replies of key pairs and backups cut short by the card: a reply shorter
// than the record it carries is a failed exchange (0x28000000), never a
// success with the few bytes that came.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "das_fixture.h"
#include "fpgasim.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AXS.h"
#include "services/PMS.h"

namespace bp::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct ShortCase {
    const char* what;
    int command;     // the command whose reply is cut
    uint32_t whole;  // the record's length; one byte less is refused too
    bool (*call)(uint32_t h, uint8_t* out, uint32_t* length);
};

constexpr uint32_t kRsaKey = AcsKeyHandle(3, 0);   // container 2
constexpr uint32_t kEccKey = AcsKeyHandle(13, 1);  // container 12

const ShortCase kCases[] = {
    {"AXS_GenKPEx RSA", 0xA2, 588,
     [](uint32_t h, uint8_t* out, uint32_t* n) { return AXS_GenKPEx(h, 1, out, n); }},
    {"AXS_GenKPEx SM2", 0xC0, 104,
     [](uint32_t h, uint8_t* out, uint32_t* n) { return AXS_GenKPEx(h, 11, out, n); }},
    {"ACS_GetKP RSA", 0xAC, 588,
     [](uint32_t h, uint8_t* out, uint32_t* n) { return ACS_GetKP(h, kRsaKey, out, n); }},
    {"ACS_GetKP SM2", 0xBB, 104,
     [](uint32_t h, uint8_t* out, uint32_t* n) { return ACS_GetKP(h, kEccKey, out, n); }},
    {"ACS_GetPK RSA", 0xAE, 140,
     [](uint32_t h, uint8_t* out, uint32_t* n) { return ACS_GetPK(h, kRsaKey, out, n); }},
    {"ACS_GetPK SM2", 0xB9, 68,
     [](uint32_t h, uint8_t* out, uint32_t* n) { return ACS_GetPK(h, kEccKey, out, n); }},
    {"PMS_BackupKey", 0x32, 72,
     [](uint32_t h, uint8_t* out, uint32_t* n) {
         const Bytes param(72, 0x5C);
         return PMS_BackupKey(h, param.data(), out, n);
     }},
};

class ShortReplies : public DasTest {
protected:
    void SetUp() override {
        DasTest::SetUp();
        // Key pairs in containers 2 (RSA) and 12 (SM2) for the reads.
        uint32_t key = 0;
        ASSERT_TRUE(ACS_GenKey(handle_, 3, 0, &key));
        ASSERT_TRUE(ACS_GenKey(handle_, 13, 1, &key));
        fpgasim_clear_log();
    }
};

TEST_F(ShortReplies, AreFailedExchanges) {
    for (const ShortCase& c : kCases) {
        // The whole record passes, as a size query and into a buffer.
        uint32_t length = 0;
        ASSERT_TRUE(c.call(handle_, nullptr, &length)) << c.what;
        EXPECT_GE(length, c.whole) << c.what;
        for (uint32_t cut : {0u, 1u, c.whole - 1}) {
            for (bool query : {true, false}) {
                ASSERT_EQ(fpgasim_inject(c.command, FPGASIM_REPLY_LENGTH, cut, 1), 0) << c.what;
                Bytes out(1024, 0xEE);
                length = static_cast<uint32_t>(out.size());
                DAS_SetError(0);
                EXPECT_FALSE(c.call(handle_, query ? nullptr : out.data(), &length))
                    << c.what << " cut to " << cut;
                EXPECT_EQ(DAS_GetError(), CardStatusError(0)) << c.what << " cut to " << cut;
                EXPECT_EQ(length, 1024u) << c.what << " cut to " << cut;
                EXPECT_EQ(out, Bytes(1024, 0xEE)) << c.what << " cut to " << cut;
            }
        }
        fpgasim_clear_faults();
    }
}

}  // namespace
}  // namespace bp::test
