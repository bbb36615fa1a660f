// The builders' output against OpenSSL computing the stand-in's ciphers
// (SM4; SM1 as AES, SSF33 as ARIA-128, 0x2000 as Camellia-128, 0x800 as
// two-key and 0x4000 as three-key triple DES with K3 = K1 XOR K2): every
// identifier of every generation's tables, the swaps undone, the card's and
// the builder's CBC, decryption in and out of place, keys in the request and
// in a card slot.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "backend_fixture.h"
#include "cipher_oracle.h"
#include "backends/cipher_requests.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::Card;
using test::Modules;
using test::Ramp;
using test::Zeros;
using test::operator+;

// The builders' ECB and CBC identifiers against the oracle.
Bytes OracleEncrypt(uint32_t algorithm, const Bytes& key, const Bytes& iv, const Bytes& in) {
    const test::Mode mode = (algorithm & 0xFF) == 2 ? test::Mode::Cbc : test::Mode::Ecb;
    return test::OracleEncrypt(algorithm & ~0xFFu, mode, key, iv, in);
}

enum Has : uint8_t { Enc = 1, Dec = 2, Both = 3 };

struct Generation {
    const char* name;
    const char* profile;
    CipherBuilder encrypt, decrypt;
    std::vector<std::pair<uint32_t, Has>> identifiers;
};

const Generation kGenerations[] = {
    {"_1113", "class = 1", ZTIF_Encrypt_1113, ZTIF_Decrypt_1113,
     {{0x101, Both}, {0x102, Both}, {0x201, Both}, {0x202, Both}, {0x401, Both}, {0x402, Dec},
      {0x801, Both}, {0x802, Dec}, {0x4001, Both}, {0x4002, Dec}, {0x2001, Both},
      {0x2002, Both}}},
    {"_15", "class = 50", ZTIF_Encrypt_15, ZTIF_Decrypt_15,
     {{0x101, Both}, {0x102, Both}, {0x201, Both}, {0x202, Both}, {0x401, Both}, {0x402, Dec},
      {0x801, Both}, {0x802, Dec}, {0x4001, Both}, {0x4002, Dec}}},
    {"_22", "class = 121", ZTIF_Encrypt_22, ZTIF_Decrypt_22,
     {{0x101, Both}, {0x102, Both}, {0x2001, Both}, {0x2002, Both}}},
};

constexpr uint32_t kSlot = 300;

TEST(CipherOutput, EveryIdentifierAgainstOpenSsl) {
    const Bytes key32 = Ramp(32, 0x21, 3);
    const Bytes iv = Ramp(16, 0xC0, 5);
    // Decryptions use one lent work room, left dirty from call to call.
    Bytes room(CipherWorkSize(3 * 16), 0xA5);
    CipherWork work{room.data(), room.size()};
    for (const Generation& g : kGenerations) {
        Card card(Modules({g.profile}));
        for (const auto& [identifier, has] : g.identifiers) {
            const uint32_t algorithm = identifier;  // a lambda may not capture a binding
            const uint32_t block = (algorithm & 0x4800) != 0 ? 8 : 16;
            const bool sm1 = (algorithm & ~0xFFu) == 0x100;
            for (const size_t keyLength : sm1 ? std::vector<size_t>{16, 32} : std::vector<size_t>{16}) {
                const Bytes key(key32.begin(), key32.begin() + long(keyLength));
                card.sim().setSlot(0, kSlot, key);
                for (const uint32_t blocks : {1u, 3u}) {
                    for (const uint32_t keyId : {0u, kSlot}) {
                        SCOPED_TRACE(std::string(g.name) + " 0x" + [&] {
                            char b[64];
                            std::snprintf(b, sizeof b, "%x key %zu, %u blocks, key id %u",
                                          algorithm, keyLength, blocks, keyId);
                            return std::string(b);
                        }());
                        const uint32_t n = blocks * block;
                        const Bytes plain = Ramp(n, 0x10, 11);
                        const Bytes cipher = OracleEncrypt(algorithm, key, iv, plain);
                        const auto length = static_cast<uint32_t>(keyLength);
                        uint32_t outLength = 0;
                        if (has & Enc) {
                            Bytes out(n);
                            ASSERT_EQ(g.encrypt(card.session(), algorithm, keyId, key.data(),
                                                length, iv.data(), plain.data(), n, out.data(),
                                                &outLength, nullptr),
                                      0u);
                            EXPECT_EQ(outLength, n);
                            EXPECT_EQ(out, cipher);
                        }
                        if (has & Dec) {
                            Bytes out(n);
                            ASSERT_EQ(g.decrypt(card.session(), algorithm, keyId, key.data(),
                                                length, iv.data(), cipher.data(), n, out.data(),
                                                &outLength, &work),
                                      0u);
                            EXPECT_EQ(out, plain);
                            Bytes buffer = cipher;  // in place
                            ASSERT_EQ(g.decrypt(card.session(), algorithm, keyId, key.data(),
                                                length, iv.data(), buffer.data(), n,
                                                buffer.data(), &outLength, &work),
                                      0u);
                            EXPECT_EQ(buffer, plain);
                        }
                    }
                }
            }
        }
    }
}

// SM1 keys of 24 bytes: the _1113 field takes their first 16 bytes (one
// block's words reversed), the _15 field all 24 (AES-256 over the key and 8
// zero bytes); _22 refuses them (see the refusal table).
TEST(CipherOutput, Sm1KeysOfOtherLengths) {
    const Bytes key = Ramp(24, 0x41, 7);
    const Bytes plain = Ramp(32, 0x03, 13);
    const Bytes iv(16, 0);
    const struct {
        const char* profile;
        CipherBuilder encrypt;
        Bytes oracleKey;
    } cases[] = {
        {"class = 1", ZTIF_Encrypt_1113, Bytes(key.begin(), key.begin() + 16)},
        {"class = 50", ZTIF_Encrypt_15, key + Zeros(8)},
    };
    for (const auto& c : cases) {
        Card card(Modules({c.profile}));
        Bytes out(plain.size());
        uint32_t outLength = 0;
        ASSERT_EQ(c.encrypt(card.session(), 0x101, 0, key.data(), 24, nullptr, plain.data(), 32,
                            out.data(), &outLength, nullptr),
                  0u);
        EXPECT_EQ(out, OracleEncrypt(0x101, c.oracleKey, iv, plain)) << c.profile;
    }
}

// A real reply whose length word the card inflates is refused.
TEST(CipherOutput, InflatedLengthOfARealReply) {
    Card card(Modules({"class = 1"}));
    const Bytes key = Ramp(16, 1);
    const Bytes plain = Ramp(32, 2);
    for (const uint32_t word : {17u, 0x4000u, 0xFFFFFFFFu}) {
        card.sim().injectReplyLength(0, 0x414, word);
        Bytes out(32, 0xEE);
        uint32_t outLength = 0xEEEE;
        EXPECT_EQ(ZTIF_Encrypt_1113(card.session(), 0x401, 0, key.data(), 16, nullptr,
                                    plain.data(), 32, out.data(), &outLength),
                  static_cast<uint32_t>(SDR_COMMFAIL))
            << word;
        EXPECT_EQ(out, Bytes(32, 0xEE));
        EXPECT_EQ(outLength, 0xEEEEu);
    }
}

}  // namespace
}  // namespace ztkdm
