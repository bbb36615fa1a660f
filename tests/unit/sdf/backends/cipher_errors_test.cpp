// The cipher builders' refusals (ability, identifier, lengths, the _22 key
// length) in the order they are checked, bad reply lengths, and the CBC
// chaining of the decryption builders in and out of place. Replies are
// made by fault injection: status 0, padded with a fill byte (which stands
// for the card's ECB output), length word as given.
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "backends/cipher_requests.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::Card;
using test::operator+;
using test::Modules;
using test::Ramp;

const Bytes kKey = Ramp(32, 0x00);
const Bytes kIv = Ramp(16, 0xA0);

// The stand-in's cards here lack the 0x2000 family (default 0x6F13).
const char* const kProfiles[] = {"class = 1\nsym_ability = 0x4F13",
                                 "class = 50\nsym_ability = 0x4F13",
                                 "class = 121\nsym_ability = 0x4F13"};

struct ErrorCase {
    int card;  // index into kProfiles
    CipherBuilder builder;
    uint32_t algorithm;
    uint32_t n;
    uint32_t keyId;
    uint32_t keyLength;
    uint32_t rc;          // 0: accepted, one request sent
    const char* message;  // logged at the refusal
};

const ErrorCase kErrorCases[] = {
    // ability, before everything else
    {0, ZTIF_Encrypt_1113, 0x2001, 16, 0, 16, SDR_NOTSUPPORT, "ZTIF_Encrypt_1113->Unsupported algorithm"},
    {0, ZTIF_Decrypt_1113, 0x2002, 16, 0, 16, SDR_ALGMODNOTSUPPORT, "ZTIF_Decrypt_1113->Unsupported algorithm"},
    {1, ZTIF_Encrypt_15, 0x2001, 16, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Encrypt_15->Unsupported algorithm"},
    {1, ZTIF_Decrypt_15, 0x2001, 16, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Decrypt_15->Unsupported algorithm"},
    {2, ZTIF_Encrypt_22, 0x2002, 16, 0, 16, SDR_NOTSUPPORT, "ZTIF_Encrypt_22->Unsupported algorithm"},
    {2, ZTIF_Decrypt_22, 0x2001, 17, 0, 16, SDR_ALGMODNOTSUPPORT, "ZTIF_Decrypt_22->Unsupported algorithm"},
    // identifiers a builder does not know
    {0, ZTIF_Encrypt_1113, 0x402, 24, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Encrypt_1113->Unsupport algorithm"},
    {0, ZTIF_Encrypt_1113, 0x4002, 8, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Encrypt_1113->Unsupport algorithm"},
    {0, ZTIF_Encrypt_1113, 0x410, 16, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Encrypt_1113->Unsupport algorithm"},
    {0, ZTIF_Decrypt_1113, 0x402, 32, 0, 16, 0, nullptr},
    {0, ZTIF_Decrypt_1113, 0x4002, 8, 0, 16, 0, nullptr},
    {1, ZTIF_Encrypt_15, 0x802, 8, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Encrypt_15->Unsupport algorithm"},
    {1, ZTIF_Decrypt_15, 0x802, 8, 0, 16, 0, nullptr},
    {2, ZTIF_Encrypt_22, 0x402, 16, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Encrypt_22->Unsupport algorithm"},
    {2, ZTIF_Decrypt_22, 0x201, 16, 0, 16, SDR_ALGNOTSUPPORT, "ZTIF_Decrypt_22->Unsupport algorithm"},
    // input lengths: whole blocks, at most 16000 bytes, 0x202 needs a block
    {0, ZTIF_Encrypt_1113, 0x801, 24, 0, 16, 0, nullptr},
    {0, ZTIF_Encrypt_1113, 0x401, 24, 0, 16, SDR_NOTSUPPORT, "ZTIF_Encrypt_1113->Invalid in length"},
    {1, ZTIF_Decrypt_15, 0x802, 12, 0, 16, SDR_NOTSUPPORT, "ZTIF_Decrypt_15->Invalid in length"},
    {0, ZTIF_Encrypt_1113, 0x202, 0, 0, 16, SDR_NOTSUPPORT, "ZTIF_Encrypt_1113->Invalid in length"},
    {0, ZTIF_Encrypt_1113, 0x201, 0, 0, 16, 0, nullptr},
    {0, ZTIF_Encrypt_1113, 0x401, 16000, 0, 16, 0, nullptr},
    {1, ZTIF_Encrypt_15, 0x401, 16016, 0, 16, SDR_NOTSUPPORT, "ZTIF_Encrypt_15->Invalid in length"},
    // the _22 SM1 key: 16 or 32 bytes when it travels in the request
    {2, ZTIF_Encrypt_22, 0x101, 16, 0, 24, SDR_NOTSUPPORT, "ZTIF_Encrypt_22->Invalid in key length"},
    {2, ZTIF_Decrypt_22, 0x102, 16, 0, 8, SDR_NOTSUPPORT, "ZTIF_Decrypt_22->Invalid in key length"},
    {2, ZTIF_Encrypt_22, 0x101, 8, 0, 24, SDR_NOTSUPPORT, "ZTIF_Encrypt_22->Invalid in length"},
    {2, ZTIF_Encrypt_22, 0x101, 16, 5, 24, 0, nullptr},
    {2, ZTIF_Encrypt_22, 0x101, 16, 0, 32, 0, nullptr},
    // a card key id wider than the 16-bit word is refused, never cut
    {1, ZTIF_Decrypt_15, 0x402, 16, 0x10065, 16, SDR_LIB_INVALIDARG, "ZTIF_Decrypt_15->Invalid argument"},
    {1, ZTIF_Encrypt_15, 0x401, 16, 0x10000, 0, SDR_LIB_INVALIDARG, "ZTIF_Encrypt_15->Invalid argument"},
    {1, ZTIF_Encrypt_15, 0x401, 16, 0xFFFF, 0, 0, nullptr},
    {0, ZTIF_Encrypt_1113, 0x401, 16, 0x10065, 0, 0, nullptr},
};

TEST(CipherRefusals, CheckedInOrderBeforeAnyRequest) {
    for (int p = 0; p < 3; ++p) {
        Card card(Modules({kProfiles[p]}));
        for (const ErrorCase& c : kErrorCases) {
            if (c.card != p) continue;
            card.Reset();
            const Bytes in(c.n, 0x31);
            Bytes out(c.n + 1, 0xEE);
            uint32_t outLength = 0xEEEE;
            const uint32_t rc = c.builder(card.session(), c.algorithm, c.keyId, kKey.data(),
                                          c.keyLength, kIv.data(), in.data(), c.n, out.data(),
                                          &outLength, nullptr);
            const auto sent = card.Requests(0);
            const std::string what = std::string(kProfiles[p]) + ", 0x" + [&] {
                char b[16];
                std::snprintf(b, sizeof b, "%x n=%u", c.algorithm, c.n);
                return std::string(b);
            }();
            if (c.rc == 0) {
                EXPECT_EQ(sent.size(), 1u) << what;
                continue;
            }
            EXPECT_EQ(rc, c.rc) << what;
            EXPECT_TRUE(sent.empty()) << what;
            EXPECT_TRUE(card.Logged(c.message)) << what << ": " << c.message;
            EXPECT_EQ(outLength, 0xEEEEu) << what;
            EXPECT_EQ(out, Bytes(c.n + 1, 0xEE)) << what;
        }
    }
}

// The output length comes from the reply's length word: it must give
// exactly n bytes after the output offset, within the bytes read. The
// output buffer holds exactly n bytes, so an overrun shows under ASan.
TEST(CipherReplies, OutputLengthMustBeTheInputLength) {
    const struct {
        int card;
        CipherBuilder builder;
        uint32_t algorithm;
        uint32_t padTo;       // reply bytes
        uint32_t lengthWord;  // 0: the stand-in's {2, status}
        uint32_t rc;
    } cases[] = {
        // _1113 0x401, 16 bytes: output at 32, 48 bytes in all
        {0, ZTIF_Encrypt_1113, 0x401, 48, 12, 0},
        {0, ZTIF_Encrypt_1113, 0x401, 48, 0xFFFF, SDR_COMMFAIL},
        {0, ZTIF_Encrypt_1113, 0x401, 48, 0xFFFFFFFF, SDR_COMMFAIL},
        {0, ZTIF_Encrypt_1113, 0x401, 48, 13, SDR_COMMFAIL},
        {0, ZTIF_Encrypt_1113, 0x401, 48, 11, SDR_COMMFAIL},
        {0, ZTIF_Encrypt_1113, 0x401, 48, 4, SDR_COMMFAIL},  // before the output offset
        {0, ZTIF_Encrypt_1113, 0x401, 48, 0, SDR_COMMFAIL},
        {0, ZTIF_Encrypt_1113, 0x401, 40, 12, SDR_COMMFAIL},
        // _15 0x201, 16 bytes: output at 24, 40 bytes in all, u16 words
        {1, ZTIF_Encrypt_15, 0x201, 40, 20, 0},
        {1, ZTIF_Encrypt_15, 0x201, 40, 0xFFFF, SDR_COMMFAIL},
        {1, ZTIF_Encrypt_15, 0x201, 40, 10, SDR_COMMFAIL},
        {1, ZTIF_Encrypt_15, 0x201, 39, 20, SDR_COMMFAIL},
        // _22 0x101 decryption: output at 48, 64 bytes in all
        {2, ZTIF_Decrypt_22, 0x101, 64, 16, 0},
        {2, ZTIF_Decrypt_22, 0x101, 64, 17, SDR_COMMFAIL},
    };
    for (int p = 0; p < 3; ++p) {
        Card card(Modules({p == 0 ? "class = 1" : p == 1 ? "class = 50" : "class = 121"}));
        for (const auto& c : cases) {
            if (c.card != p) continue;
            card.Reset();
            card.FakeReply(0, cardsim::kAnyCommand, c.padTo, 0x5A, c.lengthWord);
            const Bytes in(16, 0x31);
            Bytes out(16, 0xEE);
            uint32_t outLength = 0xEEEE;
            EXPECT_EQ(c.builder(card.session(), c.algorithm, 0, kKey.data(), 16, kIv.data(),
                                in.data(), 16, out.data(), &outLength, nullptr),
                      c.rc)
                << p << ": length word " << c.lengthWord << ", " << c.padTo << " bytes";
            EXPECT_EQ(outLength, c.rc == 0 ? 16u : 0xEEEEu);
            EXPECT_EQ(out, Bytes(16, c.rc == 0 ? 0x5A : 0xEE));
            if (c.rc != 0) {
                EXPECT_TRUE(card.Logged("->Invalid out length"));
            }
        }
    }
}

// Host-side CBC after the card's ECB decryption (every ECB output block is
// the fill 0x5A here): block 0 = D XOR IV, block i = D XOR ciphertext i - 1,
// the same whether the output is the input buffer or another one.
TEST(CipherReplies, CbcChainingInAndOutOfPlace) {
    const struct {
        int card;
        CipherBuilder builder;
        uint32_t algorithm;
        uint32_t block;
        uint32_t replyExtra;  // reply bytes beyond the data
        uint32_t wordSize;
    } cases[] = {
        {0, ZTIF_Decrypt_1113, 0x402, 16, 32, 4},
        {0, ZTIF_Decrypt_1113, 0x802, 8, 32, 4},
        {0, ZTIF_Decrypt_1113, 0x4002, 8, 32, 4},
        {0, ZTIF_Decrypt_1113, 0x202, 16, 16, 4},  // swapped back, then chained
        {1, ZTIF_Decrypt_15, 0x402, 16, 32, 2},
        {1, ZTIF_Decrypt_15, 0x802, 8, 32, 2},
        {1, ZTIF_Decrypt_15, 0x4002, 8, 32, 2},
    };
    const uint32_t n = 48;
    const Bytes cipher = Ramp(n, 0x40, 7);
    for (int p = 0; p < 2; ++p) {
        Card card(Modules({p == 0 ? "class = 1" : "class = 50"}));
        for (const auto& c : cases) {
            if (c.card != p) continue;
            Bytes expected(n);
            for (uint32_t i = 0; i < n; ++i)
                expected[i] = 0x5A ^ (i < c.block ? kIv[i] : cipher[i - c.block]);
            for (bool inPlace : {false, true}) {
                card.Reset();
                card.FakeReply(0, cardsim::kAnyCommand, n + c.replyExtra, 0x5A,
                               (n + c.replyExtra) / c.wordSize);
                Bytes buffer = cipher;
                Bytes separate(n, 0);
                uint8_t* out = inPlace ? buffer.data() : separate.data();
                uint32_t outLength = 0;
                ASSERT_EQ(c.builder(card.session(), c.algorithm, 0, kKey.data(), 16, kIv.data(),
                                    buffer.data(), n, out, &outLength, nullptr),
                          0u);
                EXPECT_EQ(outLength, n);
                EXPECT_EQ(inPlace ? buffer : separate, expected)
                    << p << ": 0x" << std::hex << c.algorithm << (inPlace ? " in place" : "");
            }
        }
    }
}

}  // namespace
}  // namespace ztkdm
