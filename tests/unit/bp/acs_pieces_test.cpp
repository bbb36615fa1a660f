// Certificates and trust lists against the driver stand-in: the pieces
// byte for byte, the readers' rule, the largest lengths, stored lengths
// beyond the area, list numbers beyond the 16-bit file numbers, and pieces
// answered with another length than asked.
#include <openssl/rand.h>

#include <string>

#include "acs_fixture.h"
#include "random_bytes.h"

namespace bp::test {
namespace {

std::string HexOf(const Bytes& b, size_t from, size_t n) {
    return Hex(Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(from + n)));
}

constexpr uint32_t kKey = AcsKeyHandle(13, 1);  // container 12, key pair 1

// A 1000-byte certificate: its length at offset 0 (2 bytes), then pieces of
// 512 and 488 bytes from offset 2; read back the same way.
TEST_F(AcsTest, CertificateOf1000BytesInPieces) {
    const Bytes certificate = Random(1000);
    ASSERT_TRUE(ACS_SetCertificate(h_, kKey, certificate.data(), 1000));
    auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].length, 12u);
    EXPECT_EQ(writes[0].request, Golden("00aa0008 0c01 0000 0002 e803"));
    EXPECT_EQ(writes[1].length, 522u);
    EXPECT_EQ(writes[1].request, Golden("00aa0206 0c01 0002 0200") + HexOf(certificate, 0, 512));
    EXPECT_EQ(writes[2].length, 498u);
    EXPECT_EQ(writes[2].request, Golden("00aa01ee 0c01 0202 01e8") + HexOf(certificate, 512, 488));

    uint32_t length = 0;
    fpgasim_clear_log();
    ASSERT_TRUE(ACS_GetCertificate(h_, kKey, nullptr, &length));
    EXPECT_EQ(length, 1000u);
    Bytes out(1000, 0xEE);
    length = 999;
    EXPECT_FALSE(ACS_GetCertificate(h_, kKey, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kAcsBufferTooSmall);
    EXPECT_EQ(length, 1000u);
    EXPECT_EQ(LoggedWrites().size(), 2u);  // the length only, each time

    fpgasim_clear_log();
    length = 1000;
    ASSERT_TRUE(ACS_GetCertificate(h_, kKey, out.data(), &length));
    EXPECT_EQ(length, 1000u);
    EXPECT_EQ(out, certificate);
    writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].length, 10u);
    EXPECT_EQ(writes[0].request, Golden("00a90006 0c01 0000 0002"));
    EXPECT_EQ(writes[0].reply.substr(0, 12), "00000002e803");
    EXPECT_EQ(writes[1].length, 516u);
    EXPECT_EQ(writes[1].request, Golden("00a90006 0c01 0002 0200") + std::string(2 * 506, '0'));
    EXPECT_EQ(writes[2].length, 492u);
    EXPECT_EQ(writes[2].request, Golden("00a90006 0c01 0202 01e8") + std::string(2 * 482, '0'));
}

TEST_F(AcsTest, CertificateLengthsAgainstTheArea) {
    const Bytes largest = Random(kAcsCertificateMax);
    EXPECT_FALSE(ACS_SetCertificate(h_, kKey, largest.data(), kAcsCertificateMax + 1));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_TRUE(NothingSent());

    ASSERT_TRUE(ACS_SetCertificate(h_, kKey, largest.data(), kAcsCertificateMax));
    EXPECT_EQ(LoggedWrites().size(), 1u + 8u);
    Bytes out(kAcsCertificateMax);
    uint32_t length = kAcsCertificateMax;
    ASSERT_TRUE(ACS_GetCertificate(h_, kKey, out.data(), &length));
    EXPECT_EQ(out, largest);

    // A stored length beyond the area (written by hand): refused before a
    // piece of the certificate is read.
    uint8_t frame[12] = {0x00, 0xAA, 0x00, 0x08, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x0F};
    uint32_t written = 0;
    ASSERT_TRUE(DAS_WR(h_, frame, sizeof frame, &written, nullptr));
    ASSERT_EQ(frame[0] << 8 | frame[1], 0);
    fpgasim_clear_log();
    length = kAcsCertificateMax;
    EXPECT_FALSE(ACS_GetCertificate(h_, kKey, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kAcsStoredLengthOutOfRange);
    EXPECT_EQ(LoggedWrites().size(), 1u);
    length = 0;
    EXPECT_FALSE(ACS_GetCertificate(h_, kKey, nullptr, &length));
    EXPECT_EQ(DAS_GetError(), kAcsStoredLengthOutOfRange);
}

// A piece answered with another length than asked fails the whole read, and
// nothing reaches the caller's buffer; the length read itself goes through
// (the fault's first use keeps its 2 bytes).
TEST_F(AcsTest, ShortPieceFailsTheWholeRead) {
    const Bytes certificate = Random(1000);
    ASSERT_TRUE(ACS_SetCertificate(h_, kKey, certificate.data(), 1000));
    ASSERT_TRUE(ACS_SetCTL(h_, 3, certificate.data(), 1000));
    for (int command : {0xA9, 0x61}) {
        fpgasim_clear_log();
        ASSERT_EQ(fpgasim_inject(command, FPGASIM_REPLY_LENGTH, 2, 2), 0);
        Bytes out(1000, 0xEE);
        uint32_t length = 1000;
        EXPECT_FALSE(command == 0xA9 ? ACS_GetCertificate(h_, kKey, out.data(), &length)
                                     : ACS_GetCTL(h_, 3, out.data(), &length))
            << command;
        EXPECT_EQ(DAS_GetError(), kAcsShortTransfer);
        EXPECT_EQ(out, Bytes(1000, 0xEE));
        EXPECT_EQ(LoggedWrites().size(), 2u);
    }
    // A write piece answered with data stops the write there.
    fpgasim_clear_log();
    ASSERT_EQ(fpgasim_inject(0x62, FPGASIM_REPLY_LENGTH, 5, 1), 0);
    EXPECT_FALSE(ACS_SetCTL(h_, 3, certificate.data(), 1000));
    EXPECT_EQ(DAS_GetError(), kAcsShortTransfer);
    EXPECT_EQ(LoggedWrites().size(), 1u);
}

TEST_F(AcsTest, TrustListsOf4094And4095Bytes) {
    const Bytes list = Random(4095);
    EXPECT_FALSE(ACS_SetCTL(h_, 0, list.data(), 4095));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_TRUE(NothingSent());

    ASSERT_TRUE(ACS_SetCTL(h_, 0, list.data(), 4094));
    auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u + 8u);  // the length, 7 pieces of 512 and one of 510
    EXPECT_EQ(writes[0].length, 14u);
    EXPECT_EQ(writes[0].request, Golden("0062000a 0917 0000 00000002 fe0f"));
    EXPECT_EQ(writes[1].length, 524u);
    EXPECT_EQ(writes[1].request, Golden("00620208 0917 0002 00000200") + HexOf(list, 0, 512));
    EXPECT_EQ(writes[8].length, 522u);
    EXPECT_EQ(writes[8].request, Golden("00620206 0917 0e02 000001fe") + HexOf(list, 3584, 510));

    uint32_t length = 0;
    ASSERT_TRUE(ACS_GetCTL(h_, 0, nullptr, &length));
    EXPECT_EQ(length, 4094u);
    Bytes out(4094);
    length = 4093;
    EXPECT_FALSE(ACS_GetCTL(h_, 0, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kAcsBufferTooSmall);
    EXPECT_EQ(length, 4094u);
    fpgasim_clear_log();
    ASSERT_TRUE(ACS_GetCTL(h_, 0, out.data(), &length));
    EXPECT_EQ(out, Bytes(list.begin(), list.begin() + 4094));
    writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 9u);
    EXPECT_EQ(writes[0].length, 12u);
    EXPECT_EQ(writes[0].request, Golden("00610008 0917 0000 00000002"));
    EXPECT_EQ(writes[1].length, 516u);
    EXPECT_EQ(writes[1].request.substr(0, 24), Golden("00610008 0917 0002 00000200"));

    // Another list is another file; a list never written is empty.
    length = 100;
    ASSERT_TRUE(ACS_GetCTL(h_, 1, out.data(), &length));
    EXPECT_EQ(length, 0u);
}

TEST_F(AcsTest, TrustListNumbersAndStoredLengths) {
    const Bytes list = Random(10);
    // 2327 + 63208 is file 0xFFFF, the last one; one more does not fit.
    ASSERT_TRUE(ACS_SetCTL(h_, 63208, list.data(), 10));
    EXPECT_EQ(LoggedWrites()[0].request, Golden("0062000a ffff 0000 00000002 0a00"));
    fpgasim_clear_log();
    uint32_t length = 100;
    Bytes out(100);
    for (uint32_t beyond : {63209u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(ACS_SetCTL(h_, beyond, list.data(), 10));
        EXPECT_EQ(DAS_GetError(), kAcsBadLength);
        EXPECT_FALSE(ACS_GetCTL(h_, beyond, out.data(), &length));
        EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    }
    EXPECT_TRUE(NothingSent());

    // A stored length of 4095 (written by hand into file 0x0918).
    uint8_t frame[14] = {0x00, 0x62, 0x00, 0x0A, 0x09, 0x18, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x0F};
    uint32_t written = 0;
    ASSERT_TRUE(DAS_WR(h_, frame, sizeof frame, &written, nullptr));
    ASSERT_EQ(frame[0] << 8 | frame[1], 0);
    fpgasim_clear_log();
    EXPECT_FALSE(ACS_GetCTL(h_, 1, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kAcsStoredLengthOutOfRange);
    EXPECT_EQ(LoggedWrites().size(), 1u);
}

}  // namespace
}  // namespace bp::test
