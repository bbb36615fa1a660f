// The families other than SM4 through every generation's request layout,
// against OpenSSL computing the stand-in's cipher of each family: ECB, CBC,
// counter mode and MAC, decryption back, with chunk boundaries crossed.
#include <gtest/gtest.h>

#include <string>

#include "cipher_oracle.h"
#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// Runs each card type, family and key length of the table through four modes and two input
// lengths. One imported key and one IV serve the whole row: the oracle computes the expected bytes
// from them, the card must return the same, and ciphertext is then decrypted back. As later passes
// reuse the IV, nothing in the loop may change it.
struct FamilyCase {
    uint32_t type;
    uint32_t family;
    uint32_t keyLength;
};

// GoogleTest finds this by name to print a failing row. std::dec is restored because the stream
// keeps std::hex, which would show key length 16 as 10.
void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << "type " << c.type << " family 0x" << std::hex << c.family << std::dec << " key "
        << c.keyLength;
}

// What each generation's builders offer: _1113 every family, _15 all but
// 0x2000, _22 SM1 and 0x2000 only.
const FamilyCase kFamilies[] = {
    {1, 0x100, 16},   {1, 0x100, 32},   {1, 0x200, 16},   {1, 0x2000, 16},   {1, 0x800, 16},
    {1, 0x4000, 16},  {50, 0x100, 16},  {50, 0x100, 32},  {50, 0x200, 16},   {50, 0x800, 16},
    {50, 0x4000, 16}, {121, 0x100, 16}, {121, 0x100, 32}, {121, 0x2000, 16},
};

struct ModeRow {
    Mode mode;
    uint32_t bits;
};
constexpr ModeRow kModes[] = {{Mode::Ecb, SGD_MODE_ECB},
                              {Mode::Cbc, SGD_MODE_CBC},
                              {Mode::Ctr, SGD_MODE_ECB | SGD_MODE_CTR},
                              {Mode::Mac, SGD_MODE_MAC}};

class Families : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Families, MatchTheStandInCiphers) {
    const FamilyCase& c = GetParam();
    SdfCard card(ProfileOfType(c.type));
    ASSERT_TRUE(card.ok());
    const Bytes key = Pattern(c.keyLength, 0x13);
    SGD_HANDLE h = card.Import(key);
    // The counter's last two bytes (of 8 or 16) wrap within the longer input.
    Bytes iv = Pattern(16, 0x61);
    // The last two counter bytes start at 0xFFF0 and reach zero after 16 blocks. 48 bytes are at
    // most six blocks and stay below that; 16032 bytes are at least 1002.
    iv[FamilyBlock(c.family) - 2] = 0xFF;
    iv[FamilyBlock(c.family) - 1] = 0xF0;
    const Bytes ivBefore = iv;

    for (const ModeRow& m : kModes) {
        // 16032 is 2 * 8000 + 32 and also 16000 + 32, so it ends in a short chunk with either
        // chunk size.
        for (const uint32_t n : {48u, 16032u}) {
            SCOPED_TRACE("mode bits " + std::to_string(m.bits) + ", " + std::to_string(n) +
                         " bytes");
            const uint32_t algorithm = c.family | m.bits;
            const Bytes plain = Pattern(n, static_cast<uint8_t>(m.bits));
            const Bytes expected = OracleEncrypt(c.family, m.mode, key, iv, plain);
            unsigned length = 0;
            if (m.mode == Mode::Mac) {
                Bytes mac(16, 0);
                // The MAC call writes over the IV it is given, so it gets a copy.
                Bytes ivInOut = iv;
                ASSERT_EQ(
                    SDF_CalculateMAC(card.session(), h, algorithm, ivInOut.data(),
                                     const_cast<uint8_t*>(plain.data()), n, mac.data(), &length),
                    0u)
                    << card.Log();
                EXPECT_EQ(length, expected.size());
                mac.resize(length);
                EXPECT_EQ(mac, expected);
                continue;
            }
            Bytes out(n);
            ASSERT_EQ(SDF_Encrypt(card.session(), h, algorithm, iv.data(),
                                  const_cast<uint8_t*>(plain.data()), n, out.data(), &length),
                      0u)
                << card.Log();
            EXPECT_EQ(length, n);
            EXPECT_EQ(out, expected);
            // Input and output are one buffer here, so the ciphertext had to be compared first.
            ASSERT_EQ(SDF_Decrypt(card.session(), h, algorithm, iv.data(), out.data(), n,
                                  out.data(), &length),
                      0u);
            EXPECT_EQ(out, plain);
            EXPECT_EQ(iv, ivBefore);
        }
    }
    SDF_DestroyKey(card.session(), h);
}

INSTANTIATE_TEST_SUITE_P(Generations, Families, ::testing::ValuesIn(kFamilies),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

}  // namespace
}  // namespace ztkdm::test
