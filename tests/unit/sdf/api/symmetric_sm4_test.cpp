// SM4 through SDF_Encrypt, SDF_Decrypt and SDF_CalculateMAC on the card
// stand-in, against OpenSSL: ECB, CBC, counter mode and MAC over lengths
// around the chunk sizes on each frame generation, in place and out of
// place, and counters that wrap.
#include <gtest/gtest.h>

#include <string>

#include "cipher_oracle.h"
#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

struct Sm4Mode {
    const char* name;
    Mode mode;
    uint32_t algorithm;
};

constexpr Sm4Mode kModes[] = {
    {"ECB", Mode::Ecb, SGD_SM4_ECB},
    {"CBC", Mode::Cbc, SGD_SM4_CBC},
    {"CTR", Mode::Ctr, SGD_SM4_ECB | SGD_MODE_CTR},
    {"MAC", Mode::Mac, SGD_SM4_MAC},
};

constexpr uint32_t kLengths[] = {0, 16, 20, 8000, 8016, 16016, 24005};

// What the library answers. Software CBC (encryption and MAC) checks the
// length before any request; counter mode takes any length. Types 120, 121
// and 123 have builders without SM4 (they know 0x101, 0x102, 0x2001, 0x2002
// only): every SM4 request there is refused with SDR_ALGNOTSUPPORT, so only
// the paths that send nothing for an empty input succeed.
uint32_t ExpectedEncrypt(uint32_t type, Mode mode, uint32_t n) {
    const bool softwareCbc = mode == Mode::Cbc || mode == Mode::Mac;
    if (mode == Mode::Mac && n < 16) return SDR_LIB_INVALIDARG;
    if (softwareCbc && n % 16 != 0) return SDR_NOTSUPPORT;
    if (type == 121) return n == 0 && mode != Mode::Ecb ? SDR_OK : SDR_ALGNOTSUPPORT;
    if (mode == Mode::Ecb && n % 16 != 0) return SDR_NOTSUPPORT;
    return SDR_OK;
}

// Decryption of ECB and CBC goes to the card in chunks, the builder chains.
uint32_t ExpectedDecrypt(uint32_t type, Mode mode, uint32_t n) {
    if (mode == Mode::Ctr) return ExpectedEncrypt(type, mode, n);
    if (type == 121) return SDR_ALGNOTSUPPORT;
    return n % 16 != 0 ? SDR_NOTSUPPORT : SDR_OK;
}

class Sm4Table : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Sm4Table, MatchesOpenSsl) {
    const uint32_t type = GetParam();
    SdfCard card(ProfileOfType(type));
    ASSERT_TRUE(card.ok());
    const Bytes key = Pattern(16, 0x31);
    const Bytes iv = Pattern(16, 0xA0);
    SGD_HANDLE h = card.Import(key);

    for (const Sm4Mode& m : kModes) {
        for (const uint32_t n : kLengths) {
            SCOPED_TRACE(std::string(m.name) + " of " + std::to_string(n) + " bytes on type " +
                         std::to_string(type));
            const Bytes plain = Pattern(n, static_cast<uint8_t>(n));
            const uint32_t expected = ExpectedEncrypt(type, m.mode, n);
            Bytes ivInOut = iv;
            unsigned length = 0xDEAD;

            if (m.mode == Mode::Mac) {
                Bytes mac(16);
                EXPECT_EQ(
                    SDF_CalculateMAC(card.session(), h, m.algorithm, ivInOut.data(),
                                     const_cast<uint8_t*>(plain.data()), n, mac.data(), &length),
                    expected);
                if (expected != SDR_OK) continue;
                EXPECT_EQ(length, 16u);
                EXPECT_EQ(mac, OracleEncrypt(0x400, Mode::Mac, key, iv, plain));
                EXPECT_EQ(ivInOut, mac);
                continue;
            }

            Bytes out(n);
            const uint32_t rc =
                SDF_Encrypt(card.session(), h, m.algorithm, ivInOut.data(),
                            const_cast<uint8_t*>(plain.data()), n, out.data(), &length);
            EXPECT_EQ(rc, expected);
            if (rc != SDR_OK) {
                EXPECT_EQ(length, 0xDEADu);  // not set on failure
                Bytes back(n);
                EXPECT_EQ(SDF_Decrypt(card.session(), h, m.algorithm, ivInOut.data(),
                                      const_cast<uint8_t*>(plain.data()), n, back.data(), &length),
                          ExpectedDecrypt(type, m.mode, n));
                continue;
            }
            const Bytes cipher = OracleEncrypt(0x400, m.mode, key, iv, plain);
            EXPECT_EQ(length, n);
            EXPECT_EQ(out, cipher);
            EXPECT_EQ(ivInOut, iv);  // the caller's IV is only read

            Bytes inPlace = plain;
            ASSERT_EQ(SDF_Encrypt(card.session(), h, m.algorithm, ivInOut.data(), inPlace.data(), n,
                                  inPlace.data(), &length),
                      SDR_OK);
            EXPECT_EQ(inPlace, cipher);

            // An empty CBC input succeeds in software but not as a request
            // to the _22 builders.
            Bytes back(n);
            const uint32_t expectedBack = ExpectedDecrypt(type, m.mode, n);
            ASSERT_EQ(SDF_Decrypt(card.session(), h, m.algorithm, ivInOut.data(), out.data(), n,
                                  back.data(), &length),
                      expectedBack);
            if (expectedBack != SDR_OK) continue;
            EXPECT_EQ(length, n);
            EXPECT_EQ(back, plain);
            ASSERT_EQ(SDF_Decrypt(card.session(), h, m.algorithm, ivInOut.data(), inPlace.data(), n,
                                  inPlace.data(), &length),
                      SDR_OK);
            EXPECT_EQ(inPlace, plain);
            EXPECT_EQ(ivInOut, iv);
        }
    }
    EXPECT_EQ(SDF_DestroyKey(card.session(), h), 0u);
}

INSTANTIATE_TEST_SUITE_P(CardTypes, Sm4Table, ::testing::Values(1u, 50u, 121u),
                         [](const auto& p) { return "type" + std::to_string(p.param); });

// The counter is one big-endian number of 16 bytes: a carry runs through
// the bytes before (across the middle of the block too), and all 0xFF wraps
// to zero. The one request carries the
// counter blocks one after the other (32-bit SM4 request: data at byte 32).
TEST(Sm4Counter, CarriesAndWraps) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    const Bytes key = Pattern(16, 0x52);
    SGD_HANDLE h = card.Import(key);
    const struct {
        Bytes iv;
        Bytes second;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x7E, 0xFF, 0xFF},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x7F, 0x00, 0x00}},
        {{0, 1, 2, 3, 4, 5, 6, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0, 1, 2, 3, 4, 5, 6, 0x13, 0, 0, 0, 0, 0, 0, 0, 0}},
        {Bytes(16, 0xFF), Bytes(16, 0x00)},
    };
    for (const auto& c : cases) {
        const Bytes plain = Pattern(40, 0x11);
        Bytes iv = c.iv;
        Bytes out(plain.size());
        unsigned length = 0;
        card.Sent();
        ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_SM4_ECB | SGD_MODE_CTR, iv.data(),
                              const_cast<uint8_t*>(plain.data()), 40, out.data(), &length),
                  0u);
        EXPECT_EQ(out, OracleEncrypt(0x400, Mode::Ctr, key, c.iv, plain));
        EXPECT_EQ(iv, c.iv);
        const std::vector<Bytes> sent = card.Sent();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].size(), 32u + 48u);
        EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].begin() + 48), c.iv);
        EXPECT_EQ(Bytes(sent[0].begin() + 48, sent[0].begin() + 64), c.second);
    }
    SDF_DestroyKey(card.session(), h);
}

// Counter mode over several ECB chunks of each generation (8000 bytes on
// types 1 and 50; type 121 has no SM4 requests) equals OpenSSL's, and
// decrypts back.
TEST(Sm4Counter, AcrossChunksMatchesOpenSsl) {
    for (const uint32_t type : {1u, 50u}) {
        SdfCard card(ProfileOfType(type));
        ASSERT_TRUE(card.ok());
        const Bytes key = Pattern(16, 0x33);
        SGD_HANDLE h = card.Import(key);
        Bytes iv = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
        for (const size_t n : {size_t{8000}, size_t{8001}, size_t{2 * 8000 + 23}}) {
            const Bytes plain = Pattern(n, 0x44);
            Bytes out(n), back(n);
            unsigned length = 0;
            ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_SM4_ECB | SGD_MODE_CTR, iv.data(),
                                  const_cast<uint8_t*>(plain.data()), static_cast<unsigned>(n),
                                  out.data(), &length),
                      0u);
            EXPECT_EQ(out, OracleEncrypt(0x400, Mode::Ctr, key, iv, plain)) << type << " " << n;
            ASSERT_EQ(SDF_Decrypt(card.session(), h, SGD_SM4_ECB | SGD_MODE_CTR, iv.data(),
                                  out.data(), static_cast<unsigned>(n), back.data(), &length),
                      0u);
            EXPECT_EQ(back, plain) << type << " " << n;
        }
        SDF_DestroyKey(card.session(), h);
    }
}

}  // namespace
}  // namespace ztkdm::test
