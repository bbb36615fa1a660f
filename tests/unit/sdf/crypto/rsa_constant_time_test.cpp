// The private RSA operations in constant time, checked by valgrind's
// memcheck: the private digits are marked unknown, so any branch or memory
// address that depends on them is reported, and CTest runs this program
// under memcheck with errors failing it. The results are then marked known
// and compared with the known answers.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstring>
#include <string>

#include "crypto/bignum.h"
#include "crypto/rsa.h"
#include "test_support.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

void Unknown(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Known(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

// The errors memcheck has reported so far (0 outside valgrind).
unsigned Reported() { return VALGRIND_COUNT_ERRORS; }
constexpr const char* kSteered = "memcheck saw private digits steer a branch or an address";

// Bytes of a field's significant digits (from the end of the field).
size_t DigitBytes(const uint8_t* field, size_t size) {
    size_t first = 0;
    while (first < size && field[first] == 0) ++first;
    return (size - first + 3) / 4 * 4;
}

// What the key's size gives away stays known: the digit count of each prime
// with its top digit, and a prime's last byte (an even prime is refused at
// once).
// Everything else of p, q, dP, dQ and qInv, over the digits of its prime, is
// unknown.
void MarkPrivate(RSArefPrivateKey& r) {
    for (int i = 0; i < 2; ++i) {
        const size_t size = sizeof r.prime[i];
        const size_t digitBytes = DigitBytes(r.prime[i], size);
        Unknown(r.prime[i] + size - digitBytes + 4, digitBytes - 5);
        Unknown(r.pexp[i] + size - digitBytes, digitBytes);
        if (i == 0) Unknown(r.coef + size - digitBytes, digitBytes);
    }
}

// The block's outcome comes from private values too (whether the record is
// well formed and the result checks): the output, its length and the
// result code are marked known before they are read.
struct Outcome {
    uint32_t rc;
    uint32_t outLen;
    uint8_t out[256];
};

Outcome PrivateBlockUnknown(RSArefPrivateKey priv, const Bytes& input) {
    MarkPrivate(priv);
    Outcome o;
    o.outLen = 0;
    std::memset(o.out, 0xEE, sizeof o.out);
    const unsigned before = Reported();
    o.rc = RsaPrivateBlock(o.out, &o.outLen, input.data(), static_cast<uint32_t>(input.size()),
                           &priv);
    EXPECT_EQ(Reported(), before) << kSteered;
    Known(&o, sizeof o);
    return o;
}

TEST(RsaConstantTime, PrivateBlockBranchesOnNoPrivateDigit) {
    for (const test::RsaBlockHex& c : test::kRsaBlocks) {
        SCOPED_TRACE(std::to_string(c.key->bits) + " bits, " + c.label);
        const uint32_t k = c.key->bits / 8;
        const Outcome o = PrivateBlockUnknown(test::PrivateRecord(*c.key), FromHex(c.input, k));
        ASSERT_EQ(o.rc, 0u);
        EXPECT_EQ(o.outLen, k);
        EXPECT_EQ(ToHex(o.out, k), ToHex(FromHex(c.privateOutput, k)));
    }
}

// A fault in one half (dP changed, still below p) and a malformed record
// (p = q) take the same path: refused by masks, the output as it was.
TEST(RsaConstantTime, RefusalBranchesOnNoPrivateDigit) {
    const test::RsaBlockHex& c = test::kRsaBlocks[0];
    const uint32_t k = c.key->bits / 8;
    RSArefPrivateKey fault = test::PrivateRecord(*c.key);
    fault.pexp[0][sizeof fault.pexp[0] - 1] ^= 1;
    RSArefPrivateKey equal = test::PrivateRecord(*c.key);
    std::memcpy(equal.prime[0], equal.prime[1], sizeof equal.prime[0]);
    for (const RSArefPrivateKey* priv : {&fault, &equal}) {
        const Outcome o = PrivateBlockUnknown(*priv, FromHex(c.input, k));
        EXPECT_EQ(o.rc, RSA_DATA_ERROR);
        EXPECT_EQ(o.outLen, 0u);
        EXPECT_EQ(ToHex(o.out, sizeof o.out), ToHex(Bytes(sizeof o.out, 0xEE)));
    }
}

// x^d mod n with no CRT: the whole private exponent unknown.
TEST(RsaConstantTime, ExponentiationBranchesOnNoExponentDigit) {
    for (const test::RsaBlockHex& c : test::kRsaBlocks) {
        SCOPED_TRACE(std::to_string(c.key->bits) + " bits, " + c.label);
        const test::Digits n = test::DigitsFromHex(c.key->n, kBigDigits);
        const test::Digits x = test::DigitsFromHex(c.input, kBigDigits);
        test::Digits d = test::DigitsFromHex(c.key->d, kBigDigits);
        const size_t digits = Big_Digits(n.data(), kBigDigits);
        Unknown(d.data(), digits * sizeof(BigDigit));
        test::Digits r(kBigDigits, 0);
        const unsigned before = Reported();
        const bool written =
            Big_ModExpSecret(r.data(), x.data(), d.data(), digits, n.data(), digits);
        EXPECT_EQ(Reported(), before) << kSteered;
        EXPECT_TRUE(written);
        Known(r.data(), r.size() * sizeof(BigDigit));
        EXPECT_EQ(r, test::DigitsFromHex(c.privateOutput, kBigDigits));
    }
}

}  // namespace
}  // namespace ztkdm
