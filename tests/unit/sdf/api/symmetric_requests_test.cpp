// What SDF_Encrypt, SDF_Decrypt and SDF_CalculateMAC send: chunks by card
// type with the IV carried from chunk to chunk, one request per block in
// counter mode and software CBC, and what they refuse before sending
// anything (abilities, identifiers, lengths, arguments, dead handles).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "sdf.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

constexpr uint32_t kFullAbility = 0x6F13;

// Data bytes of a request whose data starts at dataOffset (32-bit words).
uint32_t DataBytes(const Bytes& frame, uint32_t dataOffset) {
    // The frame's first word is its length in 32-bit words. A frame of 80 bytes holds 20 there, so
    // with data at 32 the result is 20 * 4 - 32 = 48.
    return Word32(frame, 0) * 4 - dataOffset;
}

// Returns a copy with the bytes of each pair exchanged, {1, 2, 3, 4} giving {2, 1, 4, 3}; the
// frame itself is left alone. Swapping twice restores the input, so this undoes the card layout's
// swap. With an odd n the last byte stays in place.
Bytes Unswap16(const uint8_t* p, size_t n) {
    Bytes b(p, p + n);
    for (size_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

TEST(SymmetricChunks, LongInputsAreCutByCardType) {
    const struct {
        uint32_t type;
        uint32_t algorithm;
        uint32_t length;
        uint32_t encryptCommand, decryptCommand;
        // Bytes before the data in this request layout; DataBytes subtracts it from the frame
        // length.
        uint32_t dataOffset;
        // Data bytes of each request in order, the same for both directions. They add up to
        // length: 3200 is 1536 + 1536 + 128, and an exact multiple such as 16000 must not be
        // followed by an empty request.
        std::vector<uint32_t> chunks;
    } cases[] = {
        {1, SGD_SM1_ECB, 16000 + 48, 0x405, 0x406, 48, {8000, 8000, 48}},
        {121, SGD_SM1_ECB, 16000 + 48, 0x405, 0x406, 48, {16000, 48}},
        {1, SGD_SM1_ECB, 16000, 0x405, 0x406, 48, {8000, 8000}},
        {121, SGD_ALG2000_CBC, 32000 + 16, 0x423, 0x424, 48, {16000, 16000, 16}},
        {1, SGD_SSF33_ECB, 3200, 0x401, 0x402, 32, {1536, 1536, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " identifier " +
                     std::to_string(c.algorithm));
        SdfCard card(ProfileOfType(c.type));
        ASSERT_TRUE(card.ok());
        SGD_HANDLE h = card.Import(Pattern(16, 3));
        Bytes iv = Pattern(16, 9);
        const Bytes plain = Pattern(c.length, 1);
        Bytes out(c.length), back(c.length);
        unsigned length = 0;
        ASSERT_EQ(SDF_Encrypt(card.session(), h, c.algorithm, iv.data(),
                              const_cast<uint8_t*>(plain.data()), c.length, out.data(), &length),
                  0u);
        EXPECT_EQ(length, c.length);
        // The first pass looks at the encryption already done above; the second decrypts first and
        // then looks at its own frames. Decrypting before the first read would mix both sets and
        // double the count.
        for (const bool encrypt : {true, false}) {
            if (!encrypt) {
                ASSERT_EQ(SDF_Decrypt(card.session(), h, c.algorithm, iv.data(), out.data(),
                                      c.length, back.data(), &length),
                          0u);
                EXPECT_EQ(back, plain);
            }
            const std::vector<Bytes> sent = card.Sent();
            ASSERT_EQ(sent.size(), c.chunks.size());
            for (size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(CommandOf(sent[i]), encrypt ? c.encryptCommand : c.decryptCommand);
                EXPECT_EQ(DataBytes(sent[i], c.dataOffset), c.chunks[i]) << "chunk " << i;
            }
        }
        SDF_DestroyKey(card.session(), h);
    }
}

// SSF33 CBC outside the 16-bit family: chunks of 1536 bytes, each started
// from the last ciphertext block of the one before. A request of several
// blocks (0x403) carries IV XOR the first block, byte pairs swapped, at 64.
TEST(SymmetricChunks, Ssf33CbcCarriesTheIvAcrossChunks) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    const Bytes key = Pattern(16, 0x44);
    SGD_HANDLE h = card.Import(key);
    const Bytes iv = Pattern(16, 0x70);
    Bytes ivCopy = iv;
    const Bytes plain = Pattern(3200, 5);
    Bytes out(plain.size());
    unsigned length = 0;
    ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_SSF33_CBC, ivCopy.data(),
                          const_cast<uint8_t*>(plain.data()), 3200, out.data(), &length),
              0u);
    EXPECT_EQ(length, 3200u);
    const std::vector<Bytes> sent = card.Sent();
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t starts[] = {0, 1536, 3072}, sizes[] = {1536, 1536, 128};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(CommandOf(sent[i]), 0x403u);
        EXPECT_EQ(DataBytes(sent[i], 64), sizes[i]);
        // The request holds P0 ^ IV with its byte pairs swapped. Undoing the swap and then XORing
        // the chunk's first plaintext block leaves the IV the library used for this chunk; in the
        // other order the bytes would not line up.
        Bytes chunkIv = Unswap16(sent[i].data() + 64, 16);
        for (size_t b = 0; b < 16; ++b) chunkIv[b] ^= plain[starts[i] + b];
        const Bytes expected =
            i == 0 ? iv : Bytes(out.begin() + starts[i] - 16, out.begin() + starts[i]);
        // The first chunk must start from the caller's IV, a later one from the 16 ciphertext
        // bytes just before it: chunk 1 starts at 1536, so its IV is out[1520] to out[1535].
        EXPECT_EQ(chunkIv, expected);
    }
    // The chaining value moves on inside the library only; encryption leaves the caller's buffer
    // as it was.
    EXPECT_EQ(ivCopy, iv);

    // The whole is one CBC encryption, and its MAC is the last block (also
    // written over the IV).
    Bytes mac(16), macIv = iv;
    // The same key, IV and plaintext as the encryption above, so out serves as the reference.
    // macIv is a separate copy because this call changes it.
    ASSERT_EQ(SDF_CalculateMAC(card.session(), h, SGD_SSF33_MAC, macIv.data(),
                               const_cast<uint8_t*>(plain.data()), 3200, mac.data(), &length),
              0u);
    EXPECT_EQ(mac, Bytes(out.end() - 16, out.end()));
    EXPECT_EQ(macIv, mac);
    // Counts the MAC's requests alone, as the encryption's frames were already taken: 3200 bytes
    // are cut into the same three chunks.
    EXPECT_EQ(card.Sent().size(), 3u);

    // On the 16-bit family the same input is one request.
    SdfCard card16(ProfileOfType(50));
    ASSERT_TRUE(card16.ok());
    // The same key on a second card, so the two ciphertexts can be compared directly although one
    // was built from three requests and the other from one.
    SGD_HANDLE h16 = card16.Import(key);
    Bytes out16(plain.size());
    ASSERT_EQ(SDF_Encrypt(card16.session(), h16, SGD_SSF33_CBC, ivCopy.data(),
                          const_cast<uint8_t*>(plain.data()), 3200, out16.data(), &length),
              0u);
    EXPECT_EQ(out16, out);
    const std::vector<Bytes> sent16 = card16.Sent();
    ASSERT_EQ(sent16.size(), 1u);
    // This generation's frames have 16-bit fields, so the command is read with Word16 and not with
    // CommandOf.
    EXPECT_EQ(Word16(sent16[0], 2), 0x403u);
    SDF_DestroyKey(card.session(), h);
    SDF_DestroyKey(card16.session(), h16);
}

// Counter mode: the counter blocks of a chunk in one ECB request; software
// CBC: one ECB request per block, with the chained block as its data
// (32-bit ECB requests: data at 32).
TEST(SymmetricChunks, CounterBlocksInEcbChunksAndCbcBlockByBlock) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    const Bytes key = Pattern(16, 0x21);
    SGD_HANDLE h = card.Import(key);
    // The 0xFF in the eighth byte makes an 8-byte counter carry on its first step, from 7, 0xFF to
    // 8, 0x00. The nines behind it belong only to a 16-byte counter and must not show up in the
    // 8-byte requests.
    const Bytes iv = {1, 2, 3, 4, 5, 6, 7, 0xFF, 9, 9, 9, 9, 9, 9, 9, 9};
    Bytes ivCopy = iv;
    unsigned length = 0;

    // 0x820: 8-byte counters; 17 bytes take three counter blocks, one request.
    const Bytes plain17 = Pattern(17, 2);
    Bytes out17(17);
    ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_ALG800_ECB | SGD_MODE_CTR, ivCopy.data(),
                          const_cast<uint8_t*>(plain17.data()), 17, out17.data(), &length),
              0u);
    EXPECT_EQ(length, 17u);
    std::vector<Bytes> sent = card.Sent();
    const Bytes counters = {1, 2, 3, 4, 5, 6, 7, 0xFF, 1, 2, 3, 4, 5, 6, 8, 0x00,
                            1, 2, 3, 4, 5, 6, 8, 0x01};
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(CommandOf(sent[0]), 0x412u);
    // Compared up to the end of the frame, so the request must carry 24 counter bytes, the 17
    // rounded up to whole blocks, and nothing after them. The plaintext is not sent; it is XORed
    // with the answer.
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].end()), counters);
    EXPECT_EQ(ivCopy, iv);

    // An 8-byte counter wraps at its own width: eight 0xFF bytes are
    // followed by eight zeros, whatever the IV holds after them.
    Bytes ivAllOnes = iv;
    // Only the eight counter bytes are set. The nines after them stay, so a carry or a copy that
    // reached past the counter's width would change the expected blocks.
    std::fill(ivAllOnes.begin(), ivAllOnes.begin() + 8, 0xFF);
    ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_ALG800_ECB | SGD_MODE_CTR, ivAllOnes.data(),
                          const_cast<uint8_t*>(plain17.data()), 17, out17.data(), &length),
              0u);
    sent = card.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes wrapped = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                           0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 1};
    // Three blocks: all ones, zero, one. The carry out of the top byte is dropped.
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].end()), wrapped);

    // The counter's width follows the family, whatever other mode bits the
    // identifier carries: 0x4021 counts 8-byte blocks as 0x4020 does.
    Bytes outA(17), outB(17);
    ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_ALG4000_ECB | SGD_MODE_CTR, ivCopy.data(),
                          const_cast<uint8_t*>(plain17.data()), 17, outA.data(), &length),
              0u);
    ASSERT_EQ(SDF_Encrypt(card.session(), h, 0x4020, ivCopy.data(),
                          const_cast<uint8_t*>(plain17.data()), 17, outB.data(), &length),
              0u);
    EXPECT_EQ(outA, outB);
    sent = card.Sent();
    // Sent() was not read between the two encryptions, so it holds one frame from each.
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(CommandOf(sent[i]), 0x410u);
        EXPECT_EQ(Bytes(sent[i].begin() + 32, sent[i].end()), counters);
    }

    // A long input: chunks of the ECB request size (8000 bytes on type 1),
    // the counter running on across them, the card released in between.
    const Bytes plainLong = Pattern(2 * 8000 + 40, 5);
    Bytes outLong(plainLong.size());
    ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_SM4_ECB | SGD_MODE_CTR, ivCopy.data(),
                          const_cast<uint8_t*>(plainLong.data()),
                          static_cast<unsigned>(plainLong.size()), outLong.data(), &length),
              0u);
    EXPECT_EQ(length, plainLong.size());
    sent = card.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // 16040 bytes need 1003 counter blocks: 500, 500 and 3. The last request therefore has 48 data
    // bytes for the 40 that remain.
    const size_t dataBytes[] = {8000, 8000, 48};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i].size(), 32 + dataBytes[i]) << i;
    // The second request starts at counter IV + 500 (8000 / 16 blocks).
    const Bytes iv500 = {1, 2, 3, 4, 5, 6, 7, 0xFF, 9, 9, 9, 9, 9, 9, 0x0A, 0xFD};
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].begin() + 48), iv);
    // 500 is 0x1F4, and the IV ends in 0x0909; the sum 0x0AFD gives the last two bytes without a
    // further carry. A counter restarted for each chunk would show the IV here again.
    EXPECT_EQ(Bytes(sent[1].begin() + 32, sent[1].begin() + 48), iv500);

    // 0x402: P0 ^ IV, then P1 ^ C0, each through the SM4 ECB request.
    const Bytes plain = Pattern(32, 6);
    Bytes out(32);
    ASSERT_EQ(SDF_Encrypt(card.session(), h, SGD_SM4_CBC, ivCopy.data(),
                          const_cast<uint8_t*>(plain.data()), 32, out.data(), &length),
              0u);
    sent = card.Sent();
    // One request per block, because the second block's input needs the first block's ciphertext.
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        Bytes mixed(plain.begin() + 16 * i, plain.begin() + 16 * i + 16);
        // out[b] is the first ciphertext block, which is the right chaining value for i == 1, the
        // only other pass.
        for (size_t b = 0; b < 16; ++b) mixed[b] ^= i == 0 ? iv[b] : out[b];
        // The card sees the SM4 ECB command although the caller asked for CBC; the chaining is
        // done before the request is built.
        EXPECT_EQ(CommandOf(sent[i]), 0x414u);
        EXPECT_EQ(Bytes(sent[i].begin() + 32, sent[i].end()), mixed);
    }
    SDF_DestroyKey(card.session(), h);
}

enum class Op { Encrypt, Decrypt, Mac };

// One call and the code it must return. The row sets up the card, the operation and the input; the
// test fills in key, IV and data itself.
struct Refusal {
    const char* name;
    uint32_t type;
    // Written to the card's profile. The rows use kFullAbility or that word with one family's bit
    // cleared: 0x6F13 without 0x400 is 0x6B13, without 0x800 is 0x6713 and without 0x100 is
    // 0x6E13.
    uint32_t ability;
    Op op;
    // Family bits joined with mode bits: 0x420 is family 0x400 with the counter bit 0x20, 0x810 is
    // family 0x800 with the MAC bit 0x10.
    uint32_t algorithm;
    uint32_t length;
    // Zero marks an accepted call. The code for a missing ability depends on generation and
    // direction: type 1 gives 0x1000002 for encryption and 0x100000A for decryption, type 50 gives
    // 0x1000009 for both.
    uint32_t rc;
};

// Makes GoogleTest show the row's name in place of a dump of its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Abilities (the builders' own codes), identifiers no builder of the
// generation knows, and lengths that are not whole blocks; a few accepted
// neighbours show where the line runs.
const Refusal kRefusals[] = {
    {"1113 encryption without SM4 ability", 1, 0x6B13, Op::Encrypt, 0x401, 16, 0x1000002},
    {"1113 decryption without SM4 ability", 1, 0x6B13, Op::Decrypt, 0x401, 16, 0x100000A},
    {"1113 software CBC without SM4 ability", 1, 0x6B13, Op::Encrypt, 0x402, 16, 0x1000002},
    {"1113 counter mode without SM4 ability", 1, 0x6B13, Op::Encrypt, 0x420, 16, 0x1000002},
    {"1113 MAC without 0x800 ability", 1, 0x6713, Op::Mac, 0x810, 8, 0x1000002},
    {"15 encryption without SM1 ability", 50, 0x6E13, Op::Encrypt, 0x101, 16, 0x1000009},
    {"15 decryption without SM1 ability", 50, 0x6E13, Op::Decrypt, 0x102, 16, 0x1000009},
    {"22 encryption without SM1 ability", 121, 0x6E13, Op::Encrypt, 0x101, 16, 0x1000002},
    {"22 decryption without SM1 ability", 121, 0x6E13, Op::Decrypt, 0x101, 16, 0x100000A},
    {"22 has no SM4 CBC", 121, kFullAbility, Op::Encrypt, 0x402, 16, 0x1000009},
    {"22 has no SM4 CBC decryption", 121, kFullAbility, Op::Decrypt, 0x402, 16, 0x1000009},
    {"22 has no SM4 counter mode", 121, kFullAbility, Op::Encrypt, 0x420, 16, 0x1000009},
    {"22 has no SM4 MAC", 121, kFullAbility, Op::Mac, 0x410, 16, 0x1000009},
    {"22 has no 0x800 family", 121, kFullAbility, Op::Encrypt, 0x801, 8, 0x1000009},
    {"15 has no 0x2000 family", 50, kFullAbility, Op::Encrypt, 0x2001, 16, 0x1000009},
    {"1113 has 0x2000 family", 1, kFullAbility, Op::Encrypt, 0x2001, 16, 0},
    {"no such identifier", 1, kFullAbility, Op::Encrypt, 0x403, 16, 0x1000009},
    {"MAC of a CBC identifier", 1, kFullAbility, Op::Mac, 0x402, 16, 0x1000009},
    {"MAC in counter mode", 1, kFullAbility, Op::Mac, 0x420, 16, 0x1000009},
    {"22 empty counter mode sends nothing", 121, kFullAbility, Op::Encrypt, 0x420, 0, 0},
    {"22 empty software CBC sends nothing", 121, kFullAbility, Op::Encrypt, 0x402, 0, 0},
    {"software CBC of 24 bytes", 1, kFullAbility, Op::Encrypt, 0x402, 24, 0x1000002},
    {"software CBC of 12 bytes, 8-byte blocks", 1, kFullAbility, Op::Encrypt, 0x802, 12, 0x1000002},
    {"software CBC of 4 bytes, 0x4002", 50, kFullAbility, Op::Encrypt, 0x4002, 4, 0x1000002},
    {"SM4 ECB of 24 bytes", 1, kFullAbility, Op::Encrypt, 0x401, 24, 0x1000002},
    {"0x801 of 24 bytes", 1, kFullAbility, Op::Encrypt, 0x801, 24, 0},
    {"SM4 CBC decryption of 24 bytes", 50, kFullAbility, Op::Decrypt, 0x402, 24, 0x1000002},
    {"counter mode of 17 bytes", 50, kFullAbility, Op::Encrypt, 0x420, 17, 0},
    {"MAC of 24 bytes", 1, kFullAbility, Op::Mac, 0x410, 24, 0x1000002},
    {"MAC of 8 bytes, 16-byte blocks", 1, kFullAbility, Op::Mac, 0x410, 8, SDR_LIB_INVALIDARG},
    {"MAC of nothing", 1, kFullAbility, Op::Mac, 0x2010, 0, SDR_LIB_INVALIDARG},
    {"MAC of 8 bytes, 8-byte blocks", 1, kFullAbility, Op::Mac, 0x4010, 8, 0},
};

class SymmetricRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SymmetricRefusals, GiveTheirCodeBeforeAnyRequest) {
    const Refusal& r = GetParam();
    // std::to_string writes the ability in decimal, so 0x6F13 goes into the profile as 28435.
    SdfCard card(ProfileOfType(r.type, "sym_ability=" + std::to_string(r.ability) + "\n"));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE h = card.Import(Pattern(16, 7));
    Bytes iv = Pattern(16, 8);
    const Bytes in = Pattern(r.length, 9);
    // The 16 extra bytes give rows of length 0 a real output pointer, and leave room for a MAC
    // whatever the input length.
    Bytes out(r.length + 16);
    // A marker no call here would produce, so a refused call that still wrote the length is
    // noticed.
    unsigned length = 0xDEAD;
    uint32_t rc = 0;
    switch (r.op) {
        case Op::Encrypt:
            rc = SDF_Encrypt(card.session(), h, r.algorithm, iv.data(),
                             const_cast<uint8_t*>(in.data()), r.length, out.data(), &length);
            break;
        case Op::Decrypt:
            rc = SDF_Decrypt(card.session(), h, r.algorithm, iv.data(),
                             const_cast<uint8_t*>(in.data()), r.length, out.data(), &length);
            break;
        case Op::Mac:
            rc = SDF_CalculateMAC(card.session(), h, r.algorithm, iv.data(),
                                  const_cast<uint8_t*>(in.data()), r.length, out.data(), &length);
            break;
    }
    EXPECT_EQ(rc, r.rc) << card.Log();
    // Accepted rows are held to the return code only, as a successful call may set the length,
    // send requests and, for a MAC, change the IV.
    if (r.rc != 0) {
        EXPECT_EQ(length, 0xDEADu);
        EXPECT_TRUE(card.Sent().empty());
        EXPECT_EQ(iv, Pattern(16, 8));
    }
    SDF_DestroyKey(card.session(), h);
}

// The rows' own names contain spaces and commas, which GoogleTest does not allow in test names, so
// the index is used.
INSTANTIATE_TEST_SUITE_P(Table, SymmetricRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// Missing buffers, missing IVs and handles that are not live are refused
// with SDR_LIB_INVALIDARG, and nothing is sent.
TEST(SymmetricArguments, AreRefusedBeforeAnyRequest) {
    SdfCard card(ProfileOfType(1));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE s = card.session();
    SGD_HANDLE h = card.Import(Pattern(16, 1));
    // A handle that was valid once: it is destroyed at once, so the "destroyed key" row passes a
    // value the library itself had issued.
    SGD_HANDLE gone = card.Import(Pattern(16, 2));
    ASSERT_EQ(SDF_DestroyKey(s, gone), 0u);
    // Readable memory that the library never handed out as a handle.
    uint8_t foreign[64] = {};
    // Whole blocks and buffers of full size, so the length gives no reason for a refusal.
    Bytes iv(16), in(32), out(32);
    unsigned length = 0;
    uint8_t* I = in.data();
    uint8_t* O = out.data();
    const struct {
        const char* name;
        // The lambdas capture the locals by reference and run later in this same test, while the
        // handles and buffers still exist.
        std::function<uint32_t()> call;
    } cases[] = {
        {"CBC without IV", [&] { return SDF_Encrypt(s, h, 0x402, nullptr, I, 32, O, &length); }},
        {"card CBC without IV",
         [&] { return SDF_Encrypt(s, h, 0x102, nullptr, I, 32, O, &length); }},
        {"counter mode without IV",
         [&] { return SDF_Encrypt(s, h, 0x420, nullptr, I, 32, O, &length); }},
        {"CBC decryption without IV",
         [&] { return SDF_Decrypt(s, h, 0x402, nullptr, I, 32, O, &length); }},
        {"counter decryption without IV",
         [&] { return SDF_Decrypt(s, h, 0x820, nullptr, I, 32, O, &length); }},
        {"MAC without IV",
         [&] { return SDF_CalculateMAC(s, h, 0x410, nullptr, I, 32, O, &length); }},
        {"no output length", [&] { return SDF_Encrypt(s, h, 0x401, nullptr, I, 32, O, nullptr); }},
        {"no output", [&] { return SDF_Decrypt(s, h, 0x401, nullptr, I, 32, nullptr, &length); }},
        {"no input", [&] { return SDF_Encrypt(s, h, 0x401, nullptr, nullptr, 32, O, &length); }},
        {"no MAC buffer",
         [&] { return SDF_CalculateMAC(s, h, 0x410, iv.data(), I, 32, nullptr, &length); }},
        {"no MAC length",
         [&] { return SDF_CalculateMAC(s, h, 0x410, iv.data(), I, 32, O, nullptr); }},
        {"destroyed key", [&] { return SDF_Encrypt(s, gone, 0x401, nullptr, I, 32, O, &length); }},
        {"foreign key", [&] { return SDF_Decrypt(s, foreign, 0x401, nullptr, I, 32, O, &length); }},
        {"no key", [&] { return SDF_Encrypt(s, nullptr, 0x401, nullptr, I, 32, O, &length); }},
        {"no session", [&] { return SDF_Encrypt(nullptr, h, 0x401, nullptr, I, 32, O, &length); }},
        {"key as session", [&] { return SDF_Encrypt(h, h, 0x401, nullptr, I, 32, O, &length); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), SDR_LIB_INVALIDARG) << c.name;
        // Read after every call, so a request sent by mistake is reported under the row that
        // caused it.
        EXPECT_TRUE(card.Sent().empty()) << c.name;
    }
    // The key must still be live after the refused calls, including the one that passed it as the
    // session.
    EXPECT_EQ(SDF_DestroyKey(s, h), 0u);
}

// The fronts' failure lines name the callee after "->" and the front unit.
TEST(SymmetricLog, FailuresNameTheCallee) {
    SdfCard card(ProfileOfType(121));
    ASSERT_TRUE(card.ok());
    SGD_HANDLE h = card.Import(Pattern(16, 1));
    // 24 bytes are not whole 16-byte blocks. Software CBC checks the length first, so the first
    // call fails on that even though type 121 has no SM4 at all.
    Bytes iv(16), data(24);
    unsigned length = 0;
    EXPECT_EQ(
        SDF_Encrypt(card.session(), h, 0x402, iv.data(), data.data(), 24, data.data(), &length),
        0x1000002u);
    // The counter-mode call has a valid length and gets as far as the request builder, which does
    // not know the identifier. Counter decryption runs through SDF_Encrypt, so this one call logs
    // a line for the inner function and one for SDF_Decrypt.
    EXPECT_EQ(
        SDF_Decrypt(card.session(), h, 0x420, iv.data(), data.data(), 16, data.data(), &length),
        0x1000009u);
    const std::string log = card.Log();
    // The first line comes from the CBC call, the other two from the counter call. Each is
    // searched for up to the unit name, so what follows it in the log, and the order of the lines,
    // do not matter.
    for (const char* line : {"[0x01000002]SDF_Encrypt->Invalid input data length(ztsdf:",
                             "[0x01000009]SDF_Encrypt->ZTIF_Encrypt_22->return(ztsdf:",
                             "[0x01000009]SDF_Decrypt->SDF_Encrypt (CTR Mode)->return(ztsdf:"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    SDF_DestroyKey(card.session(), h);
}

}  // namespace
}  // namespace ztkdm::test
