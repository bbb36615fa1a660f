// Published known-answer vectors and the library's own behaviour of the
// software hashes; needs no oracle, so it runs on every build.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/md_buffer.h"
#include "runtime/bytes.h"
#include "hash_path.h"
#include "hashes_under_test.h"

namespace ztkdm::testing {
namespace {

// 56 characters, one more than fits in a 64-byte block beside the 0x80 byte and the 8-byte length,
// so the padding spills into a second block. k896 does the same to SHA-384 and SHA-512 with 112
// characters, a 128-byte block and a 16-byte length.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

Bytes Repeat(const std::string& text, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += text;
    return FromText(s);
}

// `hash` is the name that HashNamed looks up. `digest` is compared as text with ToHex's output, so
// it has to be written in lower case.
struct Vector {
    const char* hash;
    Bytes message;
    const char* digest;
};

// Built at start-up from k448 and k896, which must stay above it: objects in one source file are
// initialised in the order they are defined.
const Vector kVectors[] = {
    // GB/T 32905 examples and the empty message.
    {"SM3", FromText("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {"SM3", Repeat("abcd", 16),
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    {"SM3", {}, "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    // FIPS 180 examples.
    {"SHA1", FromText("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA1", FromText(k448), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"SHA1", Bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA224", FromText("abc"), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"SHA224", FromText(k448), "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"SHA256", FromText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA256", FromText(k448), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA256", Bytes(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA384", FromText("abc"),
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA384", FromText(k896),
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {"SHA512", FromText("abc"),
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"SHA512", FromText(k896),
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    // RFC 1321 test suite.
    {"MD5", {}, "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5", FromText("a"), "0cc175b9c0f1b6a831c399e269772661"},
    {"MD5", FromText("abc"), "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5", FromText("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
    {"MD5", FromText("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
    {"MD5", FromText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"MD5",
     FromText("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Lengths summing to total, with empty pieces mixed in.
std::vector<size_t> RandomPieces(size_t total, std::mt19937& rng) {
    std::vector<size_t> pieces;
    std::uniform_int_distribution<size_t> kind(0, 9), small(1, 9), large(1, 200);
    while (total != 0) {
        const size_t k = kind(rng);
        // Of ten equally likely kinds one gives an empty piece, four give 1 to 9 bytes and five
        // give 1 to 200. Small pieces leave a block partly filled, while large ones can finish it
        // and run over further blocks in one update.
        size_t n = k == 0 ? 0 : k < 5 ? small(rng) : large(rng);
        // Cutting the last piece to what is left makes the sum exact and keeps the subtraction
        // from wrapping below zero.
        if (n > total) n = total;
        pieces.push_back(n);
        total -= n;
    }
    // The list ends with an empty piece even when total is 0, so an update of no bytes just before
    // the final is covered and the list is never empty.
    pieces.push_back(0);
    return pieces;
}

class KnownAnswers : public HashPathTest {};

TEST_P(KnownAnswers, PublishedVectorsWholeAndInPieces) {
    // The fixed seed makes the same pieces come up on each run with a given standard library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    for (const auto& v : kVectors) {
        const auto& h = HashNamed(v.hash);
        SCOPED_TRACE(std::string(v.hash) + " of " + std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(ToHex(Digest(h, v.message)), v.digest);
        EXPECT_EQ(ToHex(DigestInPieces(h, v.message, RandomPieces(v.message.size(), rng))),
                  v.digest);
    }
}

// Every length through two block sizes and a half, whole and in random
// pieces (the padding paths at 55/56/59/60/63 and 111/112/119/120/127).
TEST_P(KnownAnswers, PiecesGiveTheSameDigestAsOneUpdate) {
    std::mt19937 rng(11);
    Bytes data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const auto& h : kHashes) {
        // The bound is inclusive, so lengths 0 and 300 are both tested. With 64-byte blocks, 55
        // bytes plus 0x80 and an 8-byte length fill one block exactly, and 56 bytes need a second.
        for (size_t length = 0; length <= data.size(); ++length) {
            const Bytes message(data.begin(), data.begin() + static_cast<long>(length));
            // This compares the library with itself, so it shows only that splitting does not
            // matter; the published vectors show that the digests are right. ASSERT stops at the
            // first difference instead of reporting hundreds.
            ASSERT_EQ(DigestInPieces(h, message, RandomPieces(length, rng)), Digest(h, message))
                << h.name << " length " << length;
        }
    }
}

// Tests written with TEST_P run only once their suite is instantiated, so this line has to stay.
ZT_INSTANTIATE_HASH_PATHS(KnownAnswers);

TEST(SoftHashContexts, FinalsOfSm3AndMd5LeaveOnlyZeros) {
    const Bytes message(77, 0x5A);
    const Bytes zeros(sizeof(AnyContext), 0);
    for (const char* name : {"SM3", "MD5"}) {
        const auto& h = HashNamed(name);
        AnyContext ctx;
        // Filled before init, so that a context byte written by neither init nor update still
        // holds 0xEE after the final unless the final clears it.
        std::memset(&ctx, 0xEE, sizeof ctx);
        h.init(&ctx);
        h.update(&ctx, message.data(), static_cast<uint32_t>(message.size()));
        uint8_t digest[64];
        h.final(&ctx, digest);
        // Only the hash's own context is compared, since AnyContext has room for other contexts
        // too and the bytes beyond need not be cleared.
        const size_t size = std::string(name) == "SM3" ? sizeof(Sm3SoftContext) : sizeof(Md5SoftContext);
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&ctx), reinterpret_cast<uint8_t*>(&ctx) + size),
                  Bytes(size, 0))
            << name;
    }
}

TEST(SoftHashContexts, EndWritesAtMostTheStateLength) {
    Sha256SoftContext c256;
    SHA256_Soft_Init(&c256);
    uint8_t out[80];
    std::memset(out, 0xEE, sizeof out);
    // Asks for 80 bytes although the state has 32. The digest is that of the empty message, as no
    // update was made, and the 48 bytes behind it must keep their 0xEE.
    SHA256_Soft_End(out, &c256, 80);
    EXPECT_EQ(ToHex(Bytes(out, out + 32)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Bytes(out + 32, out + 80), Bytes(48, 0xEE));

    Sha512SoftContext c512;
    SHA384_Soft_Init(&c512);
    std::memset(out, 0xEE, sizeof out);
    SHA512_Soft_End(out, &c512, 20);  // a truncated SHA-384
    EXPECT_EQ(ToHex(Bytes(out, out + 20)), "38b060a751ac96384cd9327eb1b1e36a21fdb711");
    EXPECT_EQ(Bytes(out + 20, out + 80), Bytes(60, 0xEE));
}

// The single-block compression functions agree with the streaming path.
TEST(SoftHashContexts, CompressFunctionsMatchTheUpdates) {
    // 128 bytes are one SHA-512 block; the hashes with 64-byte blocks use the first half.
    Bytes block(128);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);

    Sm3SoftContext s, t;
    ASSERT_TRUE(SM3_Soft_Init(&s, nullptr, nullptr, 0));
    ASSERT_TRUE(SM3_Soft_Init(&t, nullptr, nullptr, 0));
    EXPECT_EQ(t.T[0], 0x79cc4519u);
    // The table holds the round constants unrotated. Had each been rotated by its round number,
    // T[63] would be 0x3d43cec5.
    EXPECT_EQ(t.T[63], 0x7a879d8au);
    SM3_Soft_Update(&s, block.data(), 64);
    SM3_Soft_Compress(&t, t.T, block.data());
    // Holds only if an update compresses a full block at once; one that kept it back until the
    // final would leave s.V at its initial value.
    EXPECT_EQ(0, std::memcmp(s.V, t.V, sizeof s.V));

    Md5SoftContext m, n;
    MD5_Soft_Init(&m);
    MD5_Soft_Init(&n);
    MD5_Soft_Update(&m, block.data(), 64);
    MD5_Soft_Compress(&n, block.data());
    EXPECT_EQ(0, std::memcmp(m.state, n.state, sizeof m.state));

    Sha1SoftContext a, b;
    SHA1_Soft_Init(&a);
    SHA1_Soft_Init(&b);
    SHA1_Soft_Update(block.data(), 64, &a);
    // Unlike the SM3 and MD5 functions, the SHA ones take no block pointer: the caller must first
    // load the block into W as big-endian words. Only the first 16 words are set here.
    for (int i = 0; i < 16; ++i) b.W[i] = LoadBe32(block.data() + 4 * i);
    SHA1_Soft_Compress(&b);
    EXPECT_EQ(0, std::memcmp(a.H, b.H, sizeof a.H));

    Sha256SoftContext c, d;
    SHA256_Soft_Init(&c);
    SHA256_Soft_Init(&d);
    SHA256_Soft_Update(block.data(), 64, &c);
    for (int i = 0; i < 16; ++i) d.W[i] = LoadBe32(block.data() + 4 * i);
    SHA256_Soft_Compress(&d);
    EXPECT_EQ(0, std::memcmp(c.H, d.H, sizeof c.H));

    Sha512SoftContext e, f;
    SHA512_Soft_Init(&e);
    SHA512_Soft_Init(&f);
    SHA512_Soft_Update(block.data(), 128, &e);
    for (int i = 0; i < 16; ++i)
        f.W[i] = uint64_t{LoadBe32(block.data() + 8 * i)} << 32 | LoadBe32(block.data() + 8 * i + 4);
    SHA512_Soft_Compress(&f);
    EXPECT_EQ(0, std::memcmp(e.H, f.H, sizeof e.H));
}

// The two-word counters carry where a 32-bit word wraps: the bit count of
// SM3 and MD5 at 2^29 bytes, the byte count of SHA-1/SHA-2 at 2^32 bytes.
TEST(SoftHashCounters, CarryIntoTheHighWord) {
    // Word 0 is the low half. The length is in bytes and the counter in bits, so the product alone
    // can exceed 32 bits: 0xFFFFFFFF bytes are 0x7FFFFFFF8 bits, and with the 8 already counted
    // that is 0x800000000, or {0, 8}. The last case adds both a high part and a carry: 7 + 1 + 1 =
    // 9.
    const struct {
        uint32_t before[2];
        uint32_t length;
        uint32_t after[2];
    } bits[] = {
        {{0xFFFFFFF8u, 0}, 1, {0, 1}},
        {{0xFFFFFFF0u, 0}, 1, {0xFFFFFFF8u, 0}},
        {{0, 0}, 0x20000000u, {0, 1}},           // exactly 512 MiB in one update
        {{8, 0}, 0xFFFFFFFFu, {0, 8}},           // 2^35 - 8 bits more
        {{0xFFFFFFF8u, 7}, 0x20000001u, {0, 9}},
    };
    for (const auto& c : bits) {
        uint32_t count[2] = {c.before[0], c.before[1]};
        hash::AddBits(count, c.length);
        EXPECT_EQ(count[0], c.after[0]) << c.length;
        EXPECT_EQ(count[1], c.after[1]) << c.length;
    }
    uint32_t bytes[2] = {0xFFFFFFFFu, 2};
    hash::AddBytes(bytes, 1);
    EXPECT_EQ(bytes[0], 0u);
    EXPECT_EQ(bytes[1], 3u);
    // The same carry with 64-bit words: 2^64 - 2 plus 3 is 2^64 + 1, so both words become 1.
    uint64_t wide[2] = {~uint64_t{0} - 1, 0};
    hash::AddBytes(wide, 3);
    EXPECT_EQ(wide[0], 1u);
    EXPECT_EQ(wide[1], 1u);
}

// --- SM2 Z value -----------------------------------------------------------

ECCrefPublicKey SomeKey() {
    ECCrefPublicKey key{};
    key.bits = 256;
    // The coordinates are plain byte patterns and not a generated key; Z only hashes them, and the
    // tests below need SM2_ComputeZ to accept them.
    for (int i = 0; i < 32; ++i) {
        key.x[i] = static_cast<uint8_t>(0x11 * i + 1);
        key.y[i] = static_cast<uint8_t>(0xA5 ^ i);
    }
    return key;
}

// Z computed the long way: the message in one buffer, hashed at once.
Bytes ZByHand(const ECCrefPublicKey& key, const Bytes& id) {
    Bytes message;
    // The identifier's length goes in as bits, in two big-endian bytes: 16 bytes give 128, written
    // 00 80. From 8192 bytes on the value no longer fits, so callers must stay below that.
    const uint32_t entl = static_cast<uint32_t>(id.size()) * 8;
    message.push_back(static_cast<uint8_t>(entl >> 8));
    message.push_back(static_cast<uint8_t>(entl));
    message.insert(message.end(), id.begin(), id.end());
    // Relies on kSm2Curve holding a, b and the base point's x and y as 32 bytes each, in that
    // order and without gaps, as they are hashed.
    const auto* curve = reinterpret_cast<const uint8_t*>(&kSm2Curve);
    message.insert(message.end(), curve, curve + 128);
    message.insert(message.end(), key.x, key.x + 32);
    message.insert(message.end(), key.y, key.y + 32);
    EXPECT_EQ(message.size(), 194 + id.size());
    return Digest(HashNamed("SM3"), message);
}

Bytes Z(const ECCrefPublicKey& key, const Bytes& id, bool* ok) {
    // Prefilled so that a caller can tell a refused call, which must leave the output alone, from
    // one that wrote to it.
    Bytes z(32, 0xEE);
    *ok = SM2_ComputeZ(&key, id.empty() ? nullptr : id.data(), static_cast<uint32_t>(id.size()),
                       z.data());
    return z;
}

TEST(Sm2Z, MatchesTheMessageHashedInOneBuffer) {
    const ECCrefPublicKey key = SomeKey();
    // The hashed message is 194 bytes plus the identifier, so 62 makes exactly four blocks of 64
    // and 63 goes one byte over. 8191 is the longest that fits: 65528 bits, or 0xFFF8.
    for (size_t idLength : {size_t{0}, size_t{1}, size_t{16}, size_t{62}, size_t{63},
                            size_t{1000}, size_t{8191}}) {
        Bytes id(idLength);
        for (size_t i = 0; i < idLength; ++i) id[i] = static_cast<uint8_t>(i * 13 + 5);
        bool ok = false;
        EXPECT_EQ(Z(key, id, &ok), ZByHand(key, id)) << idLength;
        EXPECT_TRUE(ok);
    }
}

TEST(Sm2Z, RefusesWhatTheSixteenBitLengthCannotHold) {
    const ECCrefPublicKey key = SomeKey();
    bool ok = true;
    EXPECT_EQ(Z(key, Bytes(8192, 'i'), &ok), Bytes(32, 0xEE));
    EXPECT_FALSE(ok);
    uint8_t z[32];
    EXPECT_FALSE(SM2_ComputeZ(nullptr, DEFAULT_SM2_ID, 16, z));
    // A null identifier with a non-zero length is refused here, whereas SM3_Soft_Init takes it as
    // a request for the default one.
    EXPECT_FALSE(SM2_ComputeZ(&key, nullptr, 16, z));

    Sm3SoftContext ctx;
    std::memset(&ctx, 0xEE, sizeof ctx);
    const Bytes id(8192, 'i');
    // A refused start must leave the whole context zero; the 0xEE fill above shows that the
    // function does the clearing.
    EXPECT_FALSE(SM3_Soft_Init(&ctx, &key, id.data(), 8192));
    const Bytes zeros(sizeof ctx, 0);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&ctx), reinterpret_cast<uint8_t*>(&ctx) + sizeof ctx),
              zeros);
}

Bytes Sm3WithKey(const ECCrefPublicKey& key, const uint8_t* id, uint32_t idLength,
                 const Bytes& message) {
    Sm3SoftContext ctx;
    EXPECT_TRUE(SM3_Soft_Init(&ctx, &key, id, idLength));
    SM3_Soft_Update(&ctx, message.data(), static_cast<uint32_t>(message.size()));
    Bytes out(32);
    SM3_Soft_Final(&ctx, out.data());
    return out;
}

TEST(Sm2Z, StartWithAKeyAbsorbsZFirstAndDefaultsTheIdentifier) {
    const ECCrefPublicKey key = SomeKey();
    const Bytes message = FromText("message digest");
    const Bytes defaultId(DEFAULT_SM2_ID, DEFAULT_SM2_ID + 16);
    EXPECT_EQ(ToHex(defaultId), "31323334353637383132333435363738");

    // The expected digest is SM3 over Z followed by the message, so the start with a key must
    // absorb the 32 bytes of Z before the first update.
    Bytes zm = ZByHand(key, defaultId);
    zm.insert(zm.end(), message.begin(), message.end());
    const Bytes expected = Digest(HashNamed("SM3"), zm);

    EXPECT_EQ(Sm3WithKey(key, DEFAULT_SM2_ID, 16, message), expected);
    // A null pointer or a length of 0 is enough to select the default identifier, and with a null
    // pointer the length, 55 below, is ignored. An empty identifier can therefore be hashed only
    // through SM2_ComputeZ.
    EXPECT_EQ(Sm3WithKey(key, nullptr, 0, message), expected);
    EXPECT_EQ(Sm3WithKey(key, nullptr, 55, message), expected);
    EXPECT_EQ(Sm3WithKey(key, DEFAULT_SM2_ID, 0, message), expected);
    const uint8_t other[] = "ALICE123@YAHOO.COM";
    // 18 leaves out the string's closing zero byte. The check shows that a given identifier is
    // really used and not replaced by the default.
    EXPECT_NE(Sm3WithKey(key, other, 18, message), expected);
}

}  // namespace
}  // namespace ztkdm::testing
