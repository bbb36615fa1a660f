// The external-key service against the driver stand-in: the checks that
// end a call before anything is sent, the frames as the driver sees them
// (written out by hand), generation with its size query, the family a
// container handle picks, and the traces of refused commands.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/ServiceError.h"
#include "axs_fixture.h"

namespace bp::test {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(AxsTest, OpenAndCloseTheServiceNode) {
    uint32_t h = kNoHandle;
    ASSERT_TRUE(AXS_Open(kSChannelDevice, 0, &h));
    EXPECT_EQ(fpgasim_log_text(), "open /dev/QKDRS0040 -> " + std::to_string(h) + "\n");
    EXPECT_TRUE(AXS_Close(h));
    EXPECT_FALSE(AXS_Close(h));
}

// The size query, a buffer one byte short, and a buffer that fits, for both
// families; every call generates (one whole-frame write each).
TEST_F(AxsTest, GenerateReportsTheBlobLength) {
    const struct {
        uint32_t container;
        const char* request;  // the frame's first bytes, as the driver logs them
        uint32_t length;
        uint32_t bits;
    } cases[] = {
        {kRsaContainer, "1024 00a20000", 588, 1024},
        {10, "1024 00a20000", 588, 1024},  // container 9, the last RSA one
        {kEccContainer, "1024 00c00000", 104, 256},
        {20, "1024 00c00000", 104, 256},  // container 19, the last
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        fpgasim_clear_log();
        uint32_t length = 7;
        ASSERT_TRUE(AXS_GenKPEx(handle_, c.container, nullptr, &length));
        EXPECT_EQ(length, c.length);

        Bytes out(c.length, 0xEE);
        length = c.length - 1;
        EXPECT_FALSE(AXS_GenKPEx(handle_, c.container, out.data(), &length));
        EXPECT_EQ(DAS_GetError(), kAxsBufferTooSmall);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out, Bytes(c.length, 0xEE));  // nothing copied

        length = c.length + 10;
        ASSERT_TRUE(AXS_GenKPEx(handle_, c.container, out.data(), &length));
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(Slice(out, 0, 4), Be32(c.bits));

        const std::string log = fpgasim_log_text();
        EXPECT_EQ(Writes(), 3u);
        EXPECT_EQ(log.find(WriteLine(c.request)), 0u) << log;
    }
}

// The pairs generated work with each other: RSA public then private
// operation gives the value back; an SM2 signature by the pair's private
// part verifies with its public part.
TEST_F(AxsTest, GeneratedPairsAreUsable) {
    Bytes rsa(588);
    uint32_t length = static_cast<uint32_t>(rsa.size());
    ASSERT_TRUE(AXS_GenKPEx(handle_, kRsaContainer, rsa.data(), &length));
    Bytes value(128);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + 1);
    value[0] = 0;  // below any 1024-bit modulus
    Bytes data = value;
    ASSERT_TRUE(AXS_IPK(handle_, kRsaContainer, rsa.data(), 140, data.data()));
    EXPECT_NE(data, value);
    ASSERT_TRUE(AXS_ISK(handle_, kRsaContainer, rsa.data(), 588, data.data()));
    EXPECT_EQ(data, value);

    Bytes ecc(104);
    length = static_cast<uint32_t>(ecc.size());
    ASSERT_TRUE(AXS_GenKPEx(handle_, kEccContainer, ecc.data(), &length));
    const Bytes hash(32, 0x5A);
    Bytes signature(64);
    uint32_t signatureLength = 0;
    ASSERT_TRUE(AXS_SignHashEx(handle_, kEccContainer, ecc.data() + 68, 36, hash.data(), 32,
                               signature.data(), &signatureLength));
    EXPECT_EQ(signatureLength, 64u);
    EXPECT_TRUE(AXS_VerifySignEx(handle_, kEccContainer, ecc.data(), 68, hash.data(), 32,
                                 signature.data(), 64));
}

// A container handle that names no container: nothing is sent, the caller's
// length and data stay.
TEST_F(AxsTest, ContainerOutOfRangeSendsNothing) {
    const Bytes blob(140, 0);
    for (uint32_t container : {0u, 21u, 100u, kNoContainer}) {
        SCOPED_TRACE(container);
        uint32_t length = 588;
        EXPECT_FALSE(AXS_GenKPEx(handle_, container, nullptr, &length));
        EXPECT_EQ(DAS_GetError(), kAxsContainerOutOfRange);
        EXPECT_EQ(length, 588u);
        Bytes data(128, 0x33);
        EXPECT_FALSE(AXS_IPK(handle_, container, blob.data(), 140, data.data()));
        EXPECT_EQ(DAS_GetError(), kAxsContainerOutOfRange);
        EXPECT_FALSE(AXS_ISK(handle_, container, blob.data(), 140, data.data()));
        EXPECT_EQ(DAS_GetError(), kAxsContainerOutOfRange);
        EXPECT_EQ(data, Bytes(128, 0x33));
    }
    EXPECT_EQ(fpgasim_log_text(), "");
}

// Blob and input fit one frame when input + blob + 4 <= 1024. A frame that
// fits goes out whole (the stand-in then refuses a blob it cannot read); one
// byte more is refused before anything is sent.
TEST_F(AxsTest, BlobAndInputMustFitOneFrame) {
    const struct {
        uint32_t container;
        bool isPrivate;
        uint32_t n;
        const char* header;  // 00, code, data length = n + input
    } cases[] = {
        {kRsaContainer, false, 892, "00a003fc"},
        {kRsaContainer, true, 892, "00a103fc"},
        {kEccContainer, false, 988, "00c103fc"},
        {kEccContainer, true, 892, "00c203fc"},
    };
    for (const auto& c : cases) {
        for (uint32_t n : {c.n, c.n + 1, c.n + 1000}) {
            SCOPED_TRACE(std::string(c.header) + " " + std::to_string(n));
            fpgasim_clear_log();
            const Bytes blob(n, 0x01);
            Bytes data(128, 0x02);
            const auto run = c.isPrivate ? AXS_ISK : AXS_IPK;
            EXPECT_FALSE(run(handle_, c.container, blob.data(), n, data.data()));
            if (n == c.n) {
                EXPECT_EQ(DAS_GetError(), CardStatusError(0x6A80));
                EXPECT_EQ(fpgasim_log_text().find(WriteLine(std::string("1024 ") + c.header)), 0u)
                    << fpgasim_log_text();
                EXPECT_EQ(Writes(), 1u);
            } else {
                EXPECT_EQ(DAS_GetError(), kAxsBadLength);
                EXPECT_EQ(fpgasim_log_text(), "");
            }
            EXPECT_EQ(data, Bytes(128, 0x02));  // a refusal leaves the data
        }
    }
    // A length that would wrap a 32-bit sum is refused all the same.
    fpgasim_clear_log();
    Bytes data(128);
    EXPECT_FALSE(AXS_IPK(handle_, kRsaContainer, data.data(), 0xFFFFFF90, data.data()));
    EXPECT_EQ(DAS_GetError(), kAxsBadLength);
    EXPECT_EQ(fpgasim_log_text(), "");
}

// Signature and verification take only their fixed lengths; nothing is
// sent otherwise.
TEST_F(AxsTest, SignatureLengthsAreChecked) {
    const Bytes buffer(200, 0x01);
    const struct {
        bool sign;
        uint32_t blob, hash, signature;
    } cases[] = {
        {true, 35, 32, 64},  {true, 37, 32, 64},  {true, 104, 32, 64}, {true, 68, 32, 64},
        {true, 36, 20, 64},  {true, 36, 31, 64},  {true, 36, 33, 64},  {true, 0, 0, 64},
        {false, 67, 32, 64}, {false, 69, 32, 64}, {false, 36, 32, 64}, {false, 104, 32, 64},
        {false, 68, 20, 64}, {false, 68, 64, 64}, {false, 68, 32, 63}, {false, 68, 32, 65},
        {false, 68, 32, 0},  {false, 68, 32, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sign) + " " + std::to_string(c.blob) + " " +
                     std::to_string(c.hash) + " " + std::to_string(c.signature));
        Bytes signature(64, 0x44);
        uint32_t signatureLength = 99;
        const bool ok =
            c.sign ? AXS_SignHashEx(handle_, kEccContainer, buffer.data(), c.blob, buffer.data(),
                                    c.hash, signature.data(), &signatureLength)
                   : AXS_VerifySignEx(handle_, kEccContainer, buffer.data(), c.blob, buffer.data(),
                                      c.hash, buffer.data(), c.signature);
        EXPECT_FALSE(ok);
        EXPECT_EQ(DAS_GetError(), kAxsBadLength);
        EXPECT_EQ(signatureLength, 99u);
        EXPECT_EQ(signature, Bytes(64, 0x44));
    }
    EXPECT_EQ(fpgasim_log_text(), "");
}

// The frames of signature and verification as the driver sees them: the
// header, then the key, the hash and the signature; no container bytes.
// Signature is written to fit its 64-byte reply, verification to fit its
// data.
TEST_F(AxsTest, SignatureFramesByHand) {
    const sm2::Pair key = sm2::NewPair();
    const Bytes priv = Sm2PrivateBlob(key), pub = Sm2PublicBlob(key);
    Bytes hash(32);
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);

    Bytes signature(64);
    uint32_t signatureLength = 0;
    ASSERT_TRUE(AXS_SignHashEx(handle_, kNoContainer, priv.data(), 36, hash.data(), 32,
                               signature.data(), &signatureLength));
    // The reply covers 4 + 64 bytes; the last 4 of the hash stay.
    const std::string signLine = WriteLine("72 00c3004400000100" + Hex(key.d) + Hex(hash) +
                                           " -> 72 00000040" + Hex(signature) + "bcbdbebf\n");
    EXPECT_EQ(fpgasim_log_text(), signLine);

    fpgasim_clear_log();
    ASSERT_TRUE(AXS_VerifySignEx(handle_, kNoContainer, pub.data(), 68, hash.data(), 32,
                                 signature.data(), 64));
    const std::string data = "00000100" + Hex(key.x) + Hex(key.y) + Hex(hash) + Hex(signature);
    EXPECT_EQ(fpgasim_log_text(),
              WriteLine("168 00c400a4" + data + " -> 168 00000000" + data + "\n"));
}

// The RSA value travels as 32-bit groups in reverse order, and the reply
// comes back that way; the caller sees both in normal order.
TEST_F(AxsTest, RsaValueGroupsReversedOnTheWire) {
    ztkdm::test::Pkey key = ztkdm::test::GenerateRsa(1024);
    ASSERT_TRUE(key);
    const Bytes blob = RsaPublicBlob(key.get());
    Bytes value(128);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i);
    Bytes data = value;
    ASSERT_TRUE(AXS_IPK(handle_, kRsaContainer, blob.data(), 140, data.data()));

    // Groups 31, 30, ..., 0 of the value: 7c7d7e7f 78797a7b ... 00010203.
    std::string wire;
    for (int g = 31; g >= 0; --g) wire += Hex(Slice(value, 4 * static_cast<size_t>(g), 4));
    ASSERT_EQ(wire.substr(0, 16), "7c7d7e7f78797a7b");
    std::string reply;
    for (int g = 31; g >= 0; --g) reply += Hex(Slice(data, 4 * static_cast<size_t>(g), 4));
    const std::string log = fpgasim_log_text();
    const std::string request = WriteLine("1024 00a0010c" + Hex(blob) + wire);
    EXPECT_EQ(log.find(request), 0u) << log;
    EXPECT_NE(log.find(" -> 1024 00000080" + reply), std::string::npos) << log;
}

// Refusals and wrong lengths from the card: 0x28000000 | status, the
// caller's data as it was, and the request line in the trace, its data
// masked for commands that carry a private key.
TEST_F(AxsTest, CardRefusalsAreTracedWithSecretsMasked) {
    const sm2::Pair key = sm2::NewPair();
    const Bytes priv = Sm2PrivateBlob(key), pub = Sm2PublicBlob(key);
    const Bytes hash(32, 0x66);
    const Bytes value(128, 0x55);
    const struct {
        uint8_t code;
        int kind;
        uint32_t value;
        uint32_t error;
        const char* header;
        bool masked;
    } cases[] = {
        {0xC3, FPGASIM_STATUS, 0x6A82, 0x28006A82, " 00 C3 00 44", true},
        {0xC2, FPGASIM_STATUS, 0x6985, 0x28006985, " 00 C2 00 A4", true},
        // The encryption runs; its reply length is not the 128 expected. Its
        // request is masked too: the plain value (a key being wrapped).
        {0xC1, FPGASIM_REPLY_LENGTH, 127, 0x28000000, " 00 C1 00 64", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove("QKDRCMD.txt");
        fpgasim_clear_faults();
        ASSERT_EQ(fpgasim_inject(c.code, c.kind, c.value, 1), 0);
        Bytes data = value;
        Bytes signature(64, 0x11);
        uint32_t signatureLength = 0;
        ::testing::internal::CaptureStdout();
        bool ok = false;
        const Bytes* blob = &priv;
        if (c.code == 0xC3) {
            ok = AXS_SignHashEx(handle_, kEccContainer, priv.data(), 36, hash.data(), 32,
                                signature.data(), &signatureLength);
        } else if (c.code == 0xC2) {
            ok = AXS_ISK(handle_, kEccContainer, priv.data(), 36, data.data());
        } else {
            blob = &pub;
            ok = AXS_IPK(handle_, kEccContainer, pub.data(), 68, data.data());
        }
        const uint32_t error = DAS_GetError();
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(data, value);
        EXPECT_EQ(signature, Bytes(64, 0x11));
        EXPECT_EQ(signatureLength, 0u);
        // The trace shows the first 32 frame bytes: the header, 28 key bytes.
        std::string request = c.header;
        for (size_t i = 0; i < 28; ++i)
            request += c.masked ? " **" : " " + Upper(Hex({(*blob)[i]}));
        const std::string trace = Trace("QKDRCMD.txt");
        EXPECT_TRUE(std::regex_search(trace, std::regex(TraceLine("{{+", request)))) << trace;
    }
}

}  // namespace
}  // namespace bp::test
