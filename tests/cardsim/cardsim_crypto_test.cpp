// The stand-in's key store, random source and cipher commands, spoken to
// with raw frames written out by hand from the request layouts. Expected
// ciphertexts are published test vectors or OpenSSL computing the stand-in
// cipher that cardsim/README.md names for the family.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <utility>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using cardsim::test::cat;
using cardsim::test::hx;
using cardsim::test::zeros;

// Little-endian words of either family.
Bytes w32(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

Bytes w16(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (std::uint32_t w : words) {
        out.push_back(static_cast<std::uint8_t>(w));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

// The bytes of every 16-bit pair exchanged.
Bytes swap16(Bytes b) {
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

// The four 32-bit words of each 16-byte block in reverse order.
Bytes reverseWords(const Bytes& b) {
    Bytes out(b.size());
    for (std::size_t blk = 0; blk + 16 <= b.size(); blk += 16) {
        for (std::size_t w = 0; w < 4; ++w) {
            std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(blk + 4 * w), 4,
                        out.begin() + static_cast<std::ptrdiff_t>(blk + 12 - 4 * w));
        }
    }
    return out;
}

Bytes xorBytes(Bytes a, const Bytes& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// n bytes 0x00, 0x01, ... offset by seed.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

// OpenSSL over whole blocks, no padding; iv empty for ECB.
Bytes openssl(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in,
              bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size());
    int n = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        static_cast<std::size_t>(n) == in.size();
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : Bytes{};
}

// The 0x4000 family's stand-in: three-key triple DES with K3 = K1 XOR K2.
Bytes tdes3Key(const Bytes& key16) {
    return cat({key16, xorBytes(slice(key16, 0, 8), slice(key16, 8, 8))});
}

// One module of each generation: _1113 (class 1), _15 (class 50), _22 (class 121).
constexpr const char* kGenerations = "[module]\nclass = 1\n[module]\nclass = 50\n[module]\nclass = 121\n";
constexpr int k1113 = 0, k15 = 1, k22 = 2;

struct Case {
    const char* what;
    int module;
    Bytes request;
    Bytes reply;
};

void exchangeAll(cardsim::Sim& sim, const std::vector<Case>& cases) {
    std::vector<cardsim::Connection> c;
    for (int m = 0; m < sim.moduleCount(); ++m) c.push_back(sim.connect(m));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_FALSE(k.reply.empty());
        EXPECT_EQ(c[static_cast<std::size_t>(k.module)].exchange(k.request), k.reply);
    }
}

// Published vectors: SM4 (GB/T 32907), AES (FIPS-197), ARIA (RFC 5794),
// Camellia (RFC 3713).
const Bytes kSm4Key = hx("0123456789abcdeffedcba9876543210");
const Bytes kSm4Cipher = hx("681edf34d206965e86b3e94f536e4246");
const Bytes kAesPlain = hx("00112233445566778899aabbccddeeff");
const Bytes kAes128Key = hx("000102030405060708090a0b0c0d0e0f");
const Bytes kAes128Cipher = hx("69c4e0d86a7b0430d8cdb78070b4c55a");
const Bytes kAes256Key = hx("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kAes256Cipher = hx("8ea2b7ca516745bfeafc49904b496089");
const Bytes kAriaCipher = hx("d718fbd6ab644c739da95f3be6451778");
const Bytes kCamelliaCipher = hx("67673138549669730857065648eabe43");

TEST(CardsimCipher, GenerationFollowsTheClassOrTheProfile) {
    cardsim::Sim sim(R"([module]
class = 1
[module]
class = 50
[module]
class = 91
[module]
class = 121
[module]
class = 121
generation = 1113
[module]
class = 1
family = 16
)");
    const unsigned expected[] = {1113, 15, 1113, 22, 1113, 15};
    for (int m = 0; m < 6; ++m) EXPECT_EQ(sim.node(m).generation, expected[m]) << m;
    // The overridden class-121 module reads the SM1 key in the _1113 layout.
    cardsim::Connection c = sim.connect(4);
    EXPECT_EQ(c.exchange(cat({w32({16, 8, 0x405, 0}), reverseWords(kAes128Key), zeros(16), kAesPlain})),
              cat({w32({8, 0}), zeros(8), kAes128Cipher}));
    for (const char* bad : {"[module]\nclass = 50\ngeneration = 22\n",
                            "[module]\nclass = 121\ngeneration = 15\nfamily = 32\n",
                            "[module]\ngeneration = 16\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(cardsim::Sim{bad}, cardsim::Error);
    }
}

TEST(CardsimCipher, Sm4EcbInEveryGeneration) {
    cardsim::Sim sim(kGenerations);
    // 32-bit 0x414/0x415: key at 16, data at 32, output at 32 (n + 32 bytes).
    // 16-bit 0x412: direction u16 at byte 8 (1 encrypt, 0 decrypt), key at
    // 16, data at 32, output at 32.
    std::vector<Case> cases = {
        {"_1113 encrypt", k1113, cat({w32({12, 12, 0x414, 0}), kSm4Key, kSm4Key}),
         cat({w32({12, 0}), zeros(24), kSm4Cipher})},
        {"_1113 decrypt", k1113, cat({w32({12, 12, 0x415, 0}), kSm4Key, kSm4Cipher}),
         cat({w32({12, 0}), zeros(24), kSm4Key})},
        {"_22 encrypt", k22, cat({w32({12, 12, 0x414, 0}), kSm4Key, kSm4Key}),
         cat({w32({12, 0}), zeros(24), kSm4Cipher})},
        {"_15 encrypt", k15, cat({w16({24, 24, 0x412, 0, 1, 0, 0, 0}), kSm4Key, kSm4Key}),
         cat({w16({24, 0}), zeros(28), kSm4Cipher})},
        {"_15 decrypt", k15, cat({w16({24, 24, 0x412, 0, 0, 0, 0, 0}), kSm4Key, kSm4Cipher}),
         cat({w16({24, 0}), zeros(28), kSm4Key})},
        {"_1113 empty input", k1113, cat({w32({8, 8, 0x414, 0}), kSm4Key}), w32({8, 0, 0, 0, 0, 0, 0, 0})},
    };
    // Several blocks at once, against OpenSSL SM4-ECB.
    const Bytes key = pattern(16, 3);
    const Bytes plain = pattern(80, 11);
    const Bytes cipher = openssl(EVP_sm4_ecb(), key, {}, plain, true);
    cases.push_back({"_1113 five blocks", k1113, cat({w32({28, 28, 0x414, 0}), key, plain}),
                     cat({w32({28, 0}), zeros(24), cipher})});
    cases.push_back({"_15 five blocks", k15, cat({w16({56, 56, 0x412, 0, 1, 0, 0, 0}), key, plain}),
                     cat({w16({56, 0}), zeros(28), cipher})});
    exchangeAll(sim, cases);
}

TEST(CardsimCipher, Sm1KeyPositionOfEachGeneration) {
    cardsim::Sim sim(kGenerations);
    exchangeAll(sim, {
        // _1113 0x405: 32-byte key field at 16 with the words of each half
        // reversed, data at 48, output at 16 (n + 16 bytes).
        {"_1113 16-byte key", k1113,
         cat({w32({16, 8, 0x405, 0}), reverseWords(kAes128Key), zeros(16), kAesPlain}),
         cat({w32({8, 0}), zeros(8), kAes128Cipher})},
        {"_1113 32-byte key", k1113, cat({w32({16, 8, 0x405, 0}), reverseWords(kAes256Key), kAesPlain}),
         cat({w32({8, 0}), zeros(8), kAes256Cipher})},
        {"_1113 decrypt", k1113, cat({w32({16, 8, 0x406, 0}), reverseWords(kAes256Key), kAes256Cipher}),
         cat({w32({8, 0}), zeros(8), kAesPlain})},
        // _15 0x405: key field 32 at 8, data at 40, output at 40; all swapped.
        {"_15 16-byte key", k15,
         cat({w16({28, 28, 0x405, 0}), swap16(kAes128Key), zeros(16), swap16(kAesPlain)}),
         cat({w16({28, 0}), zeros(36), swap16(kAes128Cipher)})},
        {"_15 32-byte key", k15, cat({w16({28, 28, 0x405, 0}), swap16(kAes256Key), swap16(kAesPlain)}),
         cat({w16({28, 0}), zeros(36), swap16(kAes256Cipher)})},
        // _22 0x405: key field 32 at 16 as is, a 16-byte key in its second
        // half; data at 48, output at 48.
        {"_22 16-byte key", k22, cat({w32({16, 16, 0x405, 0}), zeros(16), kAes128Key, kAesPlain}),
         cat({w32({16, 0}), zeros(40), kAes128Cipher})},
        {"_22 32-byte key", k22, cat({w32({16, 16, 0x405, 0}), kAes256Key, kAesPlain}),
         cat({w32({16, 0}), zeros(40), kAes256Cipher})},
        {"_22 decrypt", k22, cat({w32({16, 16, 0x406, 0}), zeros(16), kAes128Key, kAes128Cipher}),
         cat({w32({16, 0}), zeros(40), kAesPlain})},
    });
}

TEST(CardsimCipher, SwappedSsf33Layouts) {
    cardsim::Sim sim(kGenerations);
    const Bytes key = kAes128Key;  // the ARIA vector's key and plaintext
    const Bytes iv = pattern(16, 40);
    const Bytes plain = pattern(32, 5);
    const Bytes cbc = openssl(EVP_aria_128_cbc(), key, iv, plain, true);
    exchangeAll(sim, {
        // _1113 0x401: key 16 at 16, data at 32, both swapped; output at 16
        // swapped back.
        {"_1113 ECB", k1113, cat({w32({12, 8, 0x401, 0}), swap16(key), swap16(kAesPlain)}),
         cat({w32({8, 0}), zeros(8), swap16(kAriaCipher)})},
        {"_1113 ECB decrypt", k1113, cat({w32({12, 8, 0x402, 0}), swap16(key), swap16(kAriaCipher)}),
         cat({w32({8, 0}), zeros(8), swap16(kAesPlain)})},
        // _1113 0x403: the host folds the IV into the first block at 64; the
        // card chains the rest; bytes 32..63 are not read; output at 48.
        {"_1113 CBC", k1113,
         cat({w32({24, 20, 0x403, 0}), swap16(key), zeros(32),
              swap16(cat({xorBytes(slice(plain, 0, 16), iv), slice(plain, 16, 16)}))}),
         cat({w32({20, 0}), zeros(40), swap16(cbc)})},
        // _15 0x401: key at 8, data at 24, output at 24; 0x403/0x404: IV at
        // 24, data at 40, output at 40; all swapped.
        {"_15 ECB", k15, cat({w16({20, 20, 0x401, 0}), swap16(key), swap16(kAesPlain)}),
         cat({w16({20, 0}), zeros(20), swap16(kAriaCipher)})},
        {"_15 CBC", k15, cat({w16({36, 36, 0x403, 0}), swap16(key), swap16(iv), swap16(plain)}),
         cat({w16({36, 0}), zeros(36), swap16(cbc)})},
        {"_15 CBC decrypt", k15, cat({w16({36, 36, 0x404, 0}), swap16(key), swap16(iv), swap16(cbc)}),
         cat({w16({36, 0}), zeros(36), swap16(plain)})},
    });
}

TEST(CardsimCipher, CardSideCbcOfSm1AndThe2000FamilyAgainstOpenSsl) {
    cardsim::Sim sim(kGenerations);
    const Bytes k16 = pattern(16, 1), k32 = pattern(32, 2), iv = pattern(16, 9);
    const Bytes plain = pattern(64, 77);
    const Bytes aes128 = openssl(EVP_aes_128_cbc(), k16, iv, plain, true);
    const Bytes aes256 = openssl(EVP_aes_256_cbc(), k32, iv, plain, true);
    const Bytes camellia = openssl(EVP_camellia_128_cbc(), k16, iv, plain, true);
    exchangeAll(sim, {
        // SM1 CBC 0x407/0x408. _1113: key 32 at 16 words reversed, IV at 48,
        // data at 64, output at 16 (n + 16).
        {"_1113 SM1", k1113, cat({w32({32, 20, 0x407, 0}), reverseWords(k16), zeros(16), iv, plain}),
         cat({w32({20, 0}), zeros(8), aes128})},
        {"_1113 SM1 decrypt", k1113, cat({w32({32, 20, 0x408, 0}), reverseWords(k32), iv, aes256}),
         cat({w32({20, 0}), zeros(8), plain})},
        // _15: key 32 at 8, IV at 40, data at 56, output at 56, all swapped.
        {"_15 SM1", k15, cat({w16({60, 60, 0x407, 0}), swap16(k32), swap16(iv), swap16(plain)}),
         cat({w16({60, 0}), zeros(52), swap16(aes256)})},
        {"_15 SM1 decrypt", k15,
         cat({w16({60, 60, 0x408, 0}), swap16(k16), zeros(16), swap16(iv), swap16(aes128)}),
         cat({w16({60, 0}), zeros(52), swap16(plain)})},
        // _22: key 32 at 16 (16-byte key in the second half), IV at 48, data
        // at 64, output at 64.
        {"_22 SM1", k22, cat({w32({32, 32, 0x407, 0}), zeros(16), k16, iv, plain}),
         cat({w32({32, 0}), zeros(56), aes128})},
        {"_22 SM1 decrypt", k22, cat({w32({32, 32, 0x408, 0}), k32, iv, aes256}),
         cat({w32({32, 0}), zeros(56), plain})},
        // 0x2000 family 0x423/0x424: key at 16, IV at 32, data at 48; output
        // at 32 in _1113 (n + 32), at 48 in _22 (n + 48).
        {"_1113 0x2000", k1113, cat({w32({28, 24, 0x423, 0}), k16, iv, plain}),
         cat({w32({24, 0}), zeros(24), camellia})},
        {"_1113 0x2000 decrypt", k1113, cat({w32({28, 24, 0x424, 0}), k16, iv, camellia}),
         cat({w32({24, 0}), zeros(24), plain})},
        {"_22 0x2000", k22, cat({w32({28, 28, 0x423, 0}), k16, iv, plain}),
         cat({w32({28, 0}), zeros(40), camellia})},
        {"_22 0x2000 decrypt", k22, cat({w32({28, 28, 0x424, 0}), k16, iv, camellia}),
         cat({w32({28, 0}), zeros(40), plain})},
        {"_22 0x2000 ECB", k22, cat({w32({12, 12, 0x421, 0}), kSm4Key, kSm4Key}),
         cat({w32({12, 0}), zeros(24), kCamelliaCipher})},
    });
}

TEST(CardsimCipher, EightByteFamiliesInBothFrameFamilies) {
    cardsim::Sim sim(kGenerations);
    const Bytes key = pattern(16, 21);
    const Bytes plain = pattern(24, 50);  // three 8-byte blocks
    const Bytes ede = openssl(EVP_des_ede_ecb(), key, {}, plain, true);
    const Bytes ede3 = openssl(EVP_des_ede3_ecb(), tdes3Key(key), {}, plain, true);
    ASSERT_NE(ede, ede3);
    exchangeAll(sim, {
        // 32-bit: 0x412/0x413 the 0x800 family, 0x410/0x411 the 0x4000
        // family; key at 16, data at 32, output at 32.
        {"0x800 encrypt", k1113, cat({w32({14, 14, 0x412, 0}), key, plain}), cat({w32({14, 0}), zeros(24), ede})},
        {"0x800 decrypt", k1113, cat({w32({14, 14, 0x413, 0}), key, ede}), cat({w32({14, 0}), zeros(24), plain})},
        {"0x4000 encrypt", k22, cat({w32({14, 14, 0x410, 0}), key, plain}), cat({w32({14, 0}), zeros(24), ede3})},
        {"0x4000 decrypt", k1113, cat({w32({14, 14, 0x411, 0}), key, ede3}), cat({w32({14, 0}), zeros(24), plain})},
        // 16-bit 0x410: direction u16 at 8, family u16 at 10 (0: 0x800, 1: 0x4000).
        {"16-bit 0x800", k15, cat({w16({28, 28, 0x410, 0, 1, 0, 0, 0}), key, plain}),
         cat({w16({28, 0}), zeros(28), ede})},
        {"16-bit 0x4000", k15, cat({w16({28, 28, 0x410, 0, 1, 1, 0, 0}), key, plain}),
         cat({w16({28, 0}), zeros(28), ede3})},
        {"16-bit 0x4000 decrypt", k15, cat({w16({28, 28, 0x410, 0, 0, 1, 0, 0}), key, ede3}),
         cat({w16({28, 0}), zeros(28), plain})},
    });
}

TEST(CardsimCipher, RefusedCipherRequests) {
    cardsim::Sim sim(kGenerations);
    const Bytes key = pattern(16, 0);
    exchangeAll(sim, {
        {"data not whole blocks", k1113, cat({w32({11, 11, 0x414, 0}), key, zeros(12)}), w32({2, 0x0F06})},
        {"8-byte data for a 16-byte block", k15, cat({w16({20, 20, 0x412, 0, 1, 0, 0, 0}), key, zeros(8)}),
         w16({2, 0x0F06})},
        {"shorter than its data offset", k1113, cat({w32({6, 8, 0x414, 0}), zeros(8)}), w32({2, 0x0F09})},
        {"no 0x404 in 32-bit generations", k22, cat({w32({12, 12, 0x404, 0}), key, key}), w32({2, 0x0F01})},
        {"no 0x414 in the 16-bit generation", k15, cat({w16({24, 24, 0x414, 0}), zeros(8), key, key}),
         w16({2, 0x0F01})},
        {"direction word 2", k15, cat({w16({24, 24, 0x412, 0, 2, 0, 0, 0}), key, key}), w16({2, 0x0F06})},
        {"family word 2", k15, cat({w16({24, 24, 0x410, 0, 1, 2, 0, 0}), key, key}), w16({2, 0x0F06})},
        {"capacity one word short", k1113, cat({w32({12, 11, 0x414, 0}), key, key}), w32({2, 0x0F09})},
        {"KEK 9 not stored", k1113, cat({w32({12, 12, 0x414, 9}), zeros(32)}), w32({2, 0x0F05})},
        {"slot 101 not loaded", k15, cat({w16({24, 24, 0x412, 101, 1, 0, 0, 0}), zeros(32)}), w16({2, 0x0F05})},
    });
}

// The key store's commands in one frame family; module `m` is _1113 (32-bit)
// or _15 (16-bit).
void keyStoreRoundTrip(cardsim::Sim& sim, int m) {
    const bool w16bit = m == k15;
    auto words = [&](std::initializer_list<std::uint32_t> w) { return w16bit ? w16(w) : w32(w); };
    // 0x20E: {L, 3, 0x20E, slot} + 32-byte key field at 16 (32-bit, 48
    // bytes) or at 8 (16-bit, 40 bytes); reply {3, 0, slot}.
    auto put = [&](std::uint32_t slot, const Bytes& key) {
        const Bytes field = cat({key, zeros(32 - key.size())});
        return w16bit ? cat({w16({20, 3, 0x20E, slot}), field}) : cat({w32({12, 3, 0x20E, slot}), field});
    };
    auto cmd = [&](std::uint32_t code, std::uint32_t param) { return words({4, 2, code, param}); };
    // SM4 ECB of one block with a stored key (key field zero).
    auto sm4 = [&](std::uint32_t keyId, const Bytes& block) {
        return w16bit ? cat({w16({24, 24, 0x412, keyId, 1, 0, 0, 0}), zeros(16), block})
                      : cat({w32({12, 12, 0x414, keyId}), zeros(16), block});
    };
    auto sm4Reply = [&](const Bytes& block) {
        return w16bit ? cat({w16({24, 0}), zeros(28), block}) : cat({w32({12, 0}), zeros(24), block});
    };
    const Bytes ok = words({2, 0});
    auto status = [&](std::uint32_t s) { return words({2, s}); };

    const Bytes kek = pattern(16, 0x70), session = pattern(24, 0x30), block = pattern(16, 0x55);
    cardsim::Connection c = sim.connect(m);
    EXPECT_EQ(c.exchange(put(0, session)), words({3, 0, 101}));  // the card chooses from 101
    EXPECT_EQ(c.exchange(put(0, kek)), words({3, 0, 102}));
    EXPECT_EQ(c.exchange(put(7, kek)), words({3, 0, 7}));        // a requested slot is used
    EXPECT_EQ(c.exchange(put(60000, session)), words({3, 0, 60000}));
    EXPECT_EQ(sim.slots(m), (std::vector<std::uint32_t>{7, 101, 102, 60000}));
    EXPECT_EQ(sim.slotKey(m, 101), cat({session, zeros(8)}));
    EXPECT_EQ(sim.slotKey(m, 8), std::nullopt);

    // A key id above 100 names a slot: SM4 under its first 16 bytes.
    EXPECT_EQ(c.exchange(sm4(101, block)),
              sm4Reply(openssl(EVP_sm4_ecb(), slice(session, 0, 16), {}, block, true)));
    // Key id 7 names KEK 7, not slot 7: none yet.
    EXPECT_EQ(c.exchange(sm4(7, block)), status(0x0F05));

    // 0x20D moves slot 7 into KEK 7.
    EXPECT_EQ(c.exchange(cmd(0x20D, 7)), ok);
    EXPECT_EQ(sim.kek(m, 7), cat({kek, zeros(16)}));
    EXPECT_EQ(sim.slotKey(m, 7), std::nullopt);
    EXPECT_EQ(sim.keks(m), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(c.exchange(sm4(7, block)), sm4Reply(openssl(EVP_sm4_ecb(), kek, {}, block, true)));
    EXPECT_EQ(c.exchange(cmd(0x20D, 8)), status(0x0F05));    // slot 8 holds nothing
    EXPECT_EQ(c.exchange(cmd(0x20D, 0)), status(0x0F06));    // not a KEK index
    EXPECT_EQ(c.exchange(cmd(0x20D, 101)), status(0x0F06));

    // 0x226 class 3: count 100, one byte per KEK index.
    const std::size_t at = w16bit ? 8 : 16;
    Bytes kekStatus = w16bit ? cat({w16({204, 0, 100, 0}), zeros(400)})
                             : cat({w32({104, 0, 100, 0}), zeros(400)});
    kekStatus[at + 6] = 1;
    const Bytes statusRequest = w16bit ? w16({4, 204, 0x226, 3}) : w32({4, 104, 0x226, 3});
    EXPECT_EQ(c.exchange(statusRequest), kekStatus);

    // 0x20F deletes a slot, or for 1..100 with no such slot the KEK.
    EXPECT_EQ(c.exchange(cmd(0x20F, 101)), ok);
    EXPECT_EQ(c.exchange(cmd(0x20F, 101)), status(0x0F05));
    EXPECT_EQ(c.exchange(cmd(0x20F, 7)), ok);
    EXPECT_EQ(sim.keks(m), std::vector<std::uint32_t>{});
    kekStatus[at + 6] = 0;
    EXPECT_EQ(c.exchange(statusRequest), kekStatus);
    EXPECT_EQ(c.exchange(cmd(0x20F, 0)), status(0x0F06));
    // The next chosen slot is the lowest free one again.
    EXPECT_EQ(c.exchange(put(0, kek)), words({3, 0, 101}));

    // A refused store changes nothing: the injected status replaces it.
    EXPECT_EQ(c.exchange(put(9, kek)), words({3, 0, 9}));
    sim.injectStatus(m, 0x20D, 0x77);
    EXPECT_EQ(c.exchange(cmd(0x20D, 9)), status(0x77));
    EXPECT_EQ(sim.kek(m, 9), std::nullopt);
    EXPECT_EQ(sim.slotKey(m, 9), cat({kek, zeros(16)}));
    EXPECT_EQ(c.exchange(cmd(0x20F, 9)), ok);  // the cleanup a library sends
    EXPECT_EQ(sim.slots(m), (std::vector<std::uint32_t>{101, 102, 60000}));

    // Too short for the command: not the layout's length.
    EXPECT_EQ(c.exchange(words({3, 2, 0x20D})), status(0x0F09));
    EXPECT_EQ(c.exchange(words({4, 3, 0x20E, 0})), status(0x0F09));
}

TEST(CardsimKeys, PutStoreDeleteAndStatusIn32BitFrames) {
    cardsim::Sim sim(kGenerations);
    keyStoreRoundTrip(sim, k1113);
    // Slots go up to 65535 only.
    cardsim::Connection c = sim.connect(k1113);
    EXPECT_EQ(c.exchange(cat({w32({12, 3, 0x20E, 65536}), zeros(32)})), w32({2, 0x0F06}));
    EXPECT_EQ(sim.slots(k15), std::vector<std::uint32_t>{});  // modules are apart
}

TEST(CardsimKeys, PutStoreDeleteAndStatusIn16BitFrames) {
    cardsim::Sim sim(kGenerations);
    keyStoreRoundTrip(sim, k15);
}

TEST(CardsimKeys, BackDoorSetsKeysAndKeyStatusEntries) {
    cardsim::Sim sim(kGenerations);
    const Bytes k = pattern(16, 0x42), block = pattern(16, 1);
    sim.setKek(k15, 100, k);
    sim.setSlot(k1113, 4000, k);
    EXPECT_EQ(sim.kek(k15, 100), cat({k, zeros(16)}));
    EXPECT_EQ(sim.keks(k15), std::vector<std::uint32_t>{100});
    EXPECT_THROW(sim.setKek(k15, 101, k), cardsim::Error);
    EXPECT_THROW(sim.setSlot(k15, 0, k), cardsim::Error);
    EXPECT_THROW(sim.setKek(k15, 1, pattern(33, 0)), cardsim::Error);

    const Bytes sm4 = openssl(EVP_sm4_ecb(), k, {}, block, true);
    cardsim::Connection c15 = sim.connect(k15);
    cardsim::Connection c1 = sim.connect(k1113);
    EXPECT_EQ(c15.exchange(cat({w16({24, 24, 0x412, 100, 1, 0, 0, 0}), zeros(16), block})),
              cat({w16({24, 0}), zeros(28), sm4}));
    EXPECT_EQ(c1.exchange(cat({w32({12, 12, 0x414, 4000}), zeros(16), block})),
              cat({w32({12, 0}), zeros(24), sm4}));

    // Classes 0 (RSA), 2 (ECC): words of the family, by default the pairs
    // stored at card key numbers 1..100 (count 100); class 1: bytes. Once set,
    // the count word is sent as set, even beyond the elements.
    EXPECT_EQ(c1.exchange(w32({4, 104, 0x226, 0})), cat({w32({104, 0, 100, 0}), zeros(400)}));
    cardsim::EccKeyPair pair;
    pair.d[31] = 7;
    sim.setEccKey(k1113, 3, pair);
    EXPECT_EQ(c1.exchange(w32({4, 104, 0x226, 2})),
              cat({w32({104, 0, 100, 0, 0, 0, 256}), zeros(388)}));
    sim.setKeyStatus(k1113, cardsim::kKeyStatusRsa, 3, {1, 0, 0x10203});
    sim.setKeyStatus(k15, cardsim::kKeyStatusEcc, 150, {0xFFFF, 2});
    sim.setKeyStatus(k15, cardsim::kKeyStatusBytes, 2, {7, 9});
    EXPECT_EQ(c1.exchange(w32({4, 104, 0x226, 0})),
              cat({w32({104, 0, 3, 0, 1, 0, 0x10203}), zeros(388)}));
    EXPECT_EQ(c15.exchange(w16({4, 204, 0x226, 2})), cat({w16({204, 0, 150, 0, 0xFFFF, 2}), zeros(396)}));
    EXPECT_EQ(c15.exchange(w16({4, 204, 0x226, 1})), cat({w16({204, 0, 2, 0}), hx("0709"), zeros(398)}));
    EXPECT_EQ(c15.exchange(w16({4, 204, 0x226, 4})), w16({2, 0x0F06}));
    EXPECT_EQ(c1.exchange(w32({4, 103, 0x226, 3})), w32({2, 0x0F09}));
    EXPECT_THROW(sim.setKeyStatus(k15, cardsim::kKeyStatusEcc, 1, {0x10000}), cardsim::Error);
    EXPECT_THROW(sim.setKeyStatus(k1113, cardsim::kKeyStatusRsa, 1, std::vector<std::uint32_t>(101, 1)),
                 cardsim::Error);
    EXPECT_THROW(sim.setKeyStatus(k1113, 3, 1, {}), cardsim::Error);

    sim.clearKeys();
    EXPECT_EQ(sim.keks(k15), std::vector<std::uint32_t>{});
    EXPECT_EQ(sim.slots(k1113), std::vector<std::uint32_t>{});
    EXPECT_EQ(c1.exchange(w32({4, 104, 0x226, 0})), cat({w32({104, 0, 100, 0}), zeros(400)}));
}

TEST(CardsimRandom, ReplyLayoutInBothFamilies) {
    cardsim::Sim sim(kGenerations);
    cardsim::Connection c1 = sim.connect(k1113);
    cardsim::Connection c15 = sim.connect(k15);
    // 5 bytes: 32-bit parameter 2 words, capacity 24 bytes; 16-bit parameter
    // 3 words, capacity 14 bytes. The reply fills the capacity exactly.
    const Bytes a = c1.exchange(w32({4, 6, 0x102, 2}));
    ASSERT_EQ(a.size(), 24u);
    EXPECT_EQ(slice(a, 0, 16), w32({6, 0, 0, 0}));
    const Bytes b = c15.exchange(w16({4, 7, 0x102, 3}));
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(slice(b, 0, 8), w16({7, 0, 0, 0}));
    // Fresh bytes each time: 4000 bytes twice are not equal.
    const Bytes x = c1.exchange(w32({4, 1004, 0x102, 1000}));
    const Bytes y = c1.exchange(w32({4, 1004, 0x102, 1000}));
    ASSERT_EQ(x.size(), 4016u);
    EXPECT_NE(slice(x, 16, 4000), slice(y, 16, 4000));
    EXPECT_NE(slice(x, 16, 4000), zeros(4000));
    EXPECT_EQ(c1.exchange(w32({4, 4, 0x102, 0})), w32({4, 0, 0, 0}));
    // The capacity must be the one the count gives: 4 + w words.
    EXPECT_EQ(c15.exchange(w16({4, 6, 0x102, 3})), w16({2, 0x0F09}));
    EXPECT_EQ(c1.exchange(w32({4, 0xFFFFFFFF, 0x102, 0x40000000})), w32({2, 0x0F09}));
    // At most 65536 bytes, asked with the capacity that matches.
    EXPECT_EQ(c1.exchange(w32({4, 0x40000004, 0x102, 0x40000000})), w32({2, 0x0F06}));
    EXPECT_EQ(c1.exchange(w32({4, 16389, 0x102, 16385})), w32({2, 0x0F06}));
    EXPECT_EQ(c1.exchange(w32({4, 16388, 0x102, 16384}), 70000).size(), 65552u);
    EXPECT_EQ(c15.exchange(w16({4, 32772, 0x102, 32768}), 70000).size(), 65544u);
    EXPECT_EQ(c15.exchange(w16({4, 32773, 0x102, 32769})), w16({2, 0x0F06}));
}

TEST(CardsimFaults, ReplyShapingAppliesToTheNewCommands) {
    cardsim::Sim sim(kGenerations);
    cardsim::Connection c = sim.connect(k1113);
    const Bytes request = cat({w32({12, 12, 0x414, 0}), kSm4Key, kSm4Key});
    const Bytes reply = cat({w32({12, 0}), zeros(24), kSm4Cipher});

    sim.injectReplyLength(k1113, 0x414, 0x4000);  // an inflated length word
    EXPECT_EQ(c.exchange(request), cat({w32({0x4000, 0}), zeros(24), kSm4Cipher}));
    sim.injectTruncate(k1113, 0x414, 40);  // a short reply
    EXPECT_EQ(c.exchange(request), slice(reply, 0, 40));
    sim.injectReplyLength(k1113, 0x226, 0xFFFF);
    const Bytes status = c.exchange(w32({4, 104, 0x226, 3}));
    EXPECT_EQ(slice(status, 0, 12), w32({0xFFFF, 0, 100}));
    sim.injectTruncate(k1113, 0x102, 20);
    EXPECT_EQ(c.exchange(w32({4, 6, 0x102, 2})).size(), 20u);
    // An injected status stops the command: nothing is loaded.
    sim.injectStatus(k1113, 0x20E, 0x1234);
    EXPECT_EQ(c.exchange(cat({w32({12, 3, 0x20E, 0}), zeros(32)})), w32({2, 0x1234}));
    EXPECT_EQ(sim.slots(k1113), std::vector<std::uint32_t>{});
    EXPECT_EQ(c.exchange(request), reply);
}

}  // namespace
