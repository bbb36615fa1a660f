// Hash routing: the BP hash functions route each tag to its family (the
// software tables, the S- and P-channel layers on a fresh node handle), with
// OpenSSL as the oracle; the refusals; the keyed start and key derivation
// over given key steps and through key routing.
#include <functional>
#include <vector>

#include "api/BPHash.h"
#include "api/BPKeys.h"
#include "api/HashDerive.h"
#include "api/KeyedHash.h"
#include "bes_fixture.h"
#include "hash_fixture.h"
#include "platform/ServiceError.h"

namespace bp::test {
namespace {

using namespace hexbytes;

class BpHashTest : public DasTest {
protected:
    static uint32_t Create(uint32_t algorithm, uint32_t hKey = 0) {
        uint32_t hash = 0;
        EXPECT_TRUE(BP_CreateHash(1, algorithm, hKey, &hash)) << std::hex << DAS_GetError();
        return hash;
    }
    static bool Feed(uint32_t hash, const Bytes& data) {
        return BP_HashData(1, hash, data.data(), static_cast<uint32_t>(data.size()));
    }
    static Bytes Value(uint32_t hash) {
        Bytes out(64);
        uint32_t length = 64;
        EXPECT_TRUE(BP_GetHashValue(1, hash, out.data(), &length)) << std::hex << DAS_GetError();
        out.resize(length);
        return out;
    }
};

struct RouteCase {
    uint32_t algorithm;
    Bytes (*expected)(const Bytes&);
};

// Every family through the BP functions, fed in two pieces and duplicated
// between them: the tag stays on both handles, the values are the oracle's,
// and every node a call opened is closed again.
TEST_F(BpHashTest, EachTagReachesItsFamily) {
    const RouteCase cases[] = {
        {0x81000000, [](const Bytes& d) { return Digest(EVP_sha1(), d); }},
        {0x87000000, [](const Bytes& d) { return Digest(EVP_sm3(), d); }},
        {0x82000000, [](const Bytes& d) { return CardMac(d); }},
        {0x84000000, [](const Bytes& d) { return CardMac(d); }},
        {0x83000001, [](const Bytes& d) { return KeyedValue(EVP_sha1(), d); }},
        {0x85000002, [](const Bytes& d) { return KeyedValue(EVP_sha1(), d); }},
    };
    const Bytes data = Counting(77);
    for (const RouteCase& c : cases) {
        fpgasim_clear_log();
        const uint32_t hash = Create(c.algorithm);
        EXPECT_EQ(hash >> 24, c.algorithm >> 24);
        ASSERT_TRUE(Feed(hash, Bytes(data.begin(), data.begin() + 5)));
        uint32_t copy = 0;
        ASSERT_TRUE(BP_DuplicateHash(1, hash, &copy));
        EXPECT_EQ(copy >> 24, c.algorithm >> 24);
        EXPECT_NE(copy, hash);
        const Bytes rest(data.begin() + 5, data.end());
        ASSERT_TRUE(Feed(hash, rest));
        ASSERT_TRUE(Feed(copy, rest));
        EXPECT_EQ(Value(hash), c.expected(data)) << std::hex << c.algorithm;
        EXPECT_EQ(Value(copy), c.expected(data)) << std::hex << c.algorithm;
        EXPECT_TRUE(BP_DestroyHash(1, hash));
        EXPECT_TRUE(BP_DestroyHash(1, copy));
        EXPECT_EQ(LogLines("open"), LogLines("close")) << std::hex << c.algorithm;
        EXPECT_EQ(fpgasim_key_object_count(), 0);
    }
}

// The card families' nodes: S channel for 0x82, P channel for 0x84.
TEST_F(BpHashTest, CardFamiliesOpenTheirChannelsNode) {
    for (auto [algorithm, node] : {std::pair{0x82000000u, "/dev/QKDRS0040"},
                                   std::pair{0x84000000u, "/dev/QKDR0"}}) {
        fpgasim_clear_log();
        const uint32_t hash = Create(algorithm);
        EXPECT_NE(fpgasim_log_text().find(std::string("open ") + node + " "), std::string::npos);
        EXPECT_TRUE(BP_DestroyHash(1, hash));
    }
}

// Unknown tags of algorithms and of handles; null data with a length; the
// caller's variable kept on every failure.
TEST_F(BpHashTest, Refusals) {
    for (uint32_t algorithm : {0x86000000u, 0x80000000u, 0x88000000u, 0x02000000u}) {
        uint32_t hash = 0xABCDEF01;
        DAS_SetError(0);
        EXPECT_FALSE(BP_CreateHash(1, algorithm, 0, &hash));
        EXPECT_EQ(DAS_GetError(), kApiUnknownAlgorithmTag) << std::hex << algorithm;
        EXPECT_EQ(hash, 0xABCDEF01u);
        EXPECT_FALSE(BP_CanHashWith(1, algorithm));
    }
    const uint8_t byte = 0;
    uint8_t out[32];
    for (uint32_t handle : {0x86000001u, 0x80000001u, 0x00000001u, 0xFF000001u}) {
        uint32_t length = 32, copy = 5;
        DAS_SetError(0);
        EXPECT_FALSE(BP_HashData(1, handle, &byte, 1));
        EXPECT_EQ(DAS_GetError(), kApiUnknownHashTag) << std::hex << handle;
        DAS_SetError(0);
        EXPECT_FALSE(BP_GetHashValue(1, handle, out, &length));
        EXPECT_EQ(DAS_GetError(), kApiUnknownHashTag);
        EXPECT_FALSE(BP_DuplicateHash(1, handle, &copy));
        EXPECT_EQ(copy, 5u);
        EXPECT_FALSE(BP_DestroyHash(1, handle));
    }
    const uint32_t mac = Create(0x82000000);
    fpgasim_clear_log();
    DAS_SetError(0);
    EXPECT_FALSE(BP_HashData(1, mac, nullptr, 5));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
    EXPECT_EQ(fpgasim_log_text(), "");
    EXPECT_TRUE(BP_HashData(1, mac, nullptr, 0));
    EXPECT_EQ(Value(mac), CardMac({}));
    // Null pointers come before the tags: a hash of no known tag with a null
    // output gives the bad-argument code; so does a null IV with a length
    // that the card MAC would read.
    const std::function<bool()> nulls[] = {
        [&] { return BP_GetHashValue(1, 0x00000001, out, nullptr); },
        [] { return BP_DuplicateHash(1, 0x00000001, nullptr); },
        [] {
            uint32_t made = 0x5A5A5A5A;
            return BP_CreateHashIV(1, 0x82000000, 0, 1, nullptr, 16, &made) || made != 0x5A5A5A5A;
        },
    };
    fpgasim_clear_log();
    for (const auto& call : nulls) {
        DAS_SetError(0);
        EXPECT_FALSE(call());
        EXPECT_EQ(DAS_GetError(), kApiBadLength);
    }
    EXPECT_EQ(fpgasim_log_text(), "");
    EXPECT_TRUE(BP_DestroyHash(1, mac));
}

// CanHashWith makes and destroys: nothing is left behind.
TEST_F(BpHashTest, CanHashWithLeavesNothing) {
    for (uint32_t algorithm : {0x81000000u, 0x82000000u, 0x83000000u, 0x84000000u, 0x87000000u})
        EXPECT_TRUE(BP_CanHashWith(1, algorithm)) << std::hex << algorithm;
    EXPECT_EQ(fpgasim_key_object_count(), 0);
    const uint32_t next = Create(0x81000000);
    const uint32_t after = Create(0x81000000);
    EXPECT_EQ(after, next + 1);  // the first free entries: none was kept
    EXPECT_TRUE(BP_DestroyHash(1, next));
    EXPECT_TRUE(BP_DestroyHash(1, after));
}

// A cipher standing in for key routing: the block XOR the key's low byte.
bool XorCipher(uint32_t, uint32_t hKey, uint32_t hHash, bool final, uint8_t* data,
               uint32_t* length, uint32_t capacity) {
    EXPECT_EQ(hHash, 0u);
    EXPECT_FALSE(final);
    EXPECT_EQ(*length, 64u);
    EXPECT_EQ(capacity, 64u);
    for (uint32_t i = 0; i < *length; ++i) data[i] ^= static_cast<uint8_t>(hKey);
    return true;
}
bool FailingCipher(uint32_t, uint32_t, uint32_t, bool, uint8_t*, uint32_t*, uint32_t) {
    DAS_SetError(0x280D0002);
    return false;
}

// With a key the hash starts with the fixed block encrypted under it; 0 and
// 0xFFFFFFFF hash nothing first; a failing key step destroys the new hash
// and keeps the caller's variable; a key of no known tag is refused.
TEST_F(BpHashTest, KeyedStart) {
    const Bytes block = Hex(
        "17222d38434e59646f7a85909ba6b1bcc7d2dde8f3fe09141f2a35404b56616c"
        "77828d98a3aeb9c4cfdae5f0fb06111c27323d48535e69747f8a95a0abb6c1cc");
    const Bytes data = Text("abc");
    for (uint32_t none : {0u, 0xFFFFFFFFu}) {
        const uint32_t hash = Create(0x81000000, none);
        ASSERT_TRUE(Feed(hash, data));
        EXPECT_EQ(Value(hash), Digest(EVP_sha1(), data));
        EXPECT_TRUE(BP_DestroyHash(1, hash));
    }
    uint32_t hash = 0;
    ASSERT_TRUE(CreateHashWith(XorCipher, 1, 0x87000000, 0x0200005A, false, 0, nullptr, 0, &hash));
    ASSERT_TRUE(Feed(hash, data));
    Bytes encrypted = block;
    for (uint8_t& b : encrypted) b ^= 0x5A;
    EXPECT_EQ(Value(hash), Digest(EVP_sm3(), encrypted + data));
    EXPECT_TRUE(BP_DestroyHash(1, hash));

    const uint32_t probe = Create(0x82000000);  // the next free MAC entry
    ASSERT_TRUE(BP_DestroyHash(1, probe));
    hash = 0x11223344;
    EXPECT_FALSE(CreateHashWith(FailingCipher, 1, 0x82000000, 7, false, 0, nullptr, 0, &hash));
    EXPECT_EQ(DAS_GetError(), 0x280D0002u);
    EXPECT_EQ(hash, 0x11223344u);
    EXPECT_EQ(fpgasim_key_object_count(), 0);
    EXPECT_EQ(Create(0x82000000), probe);  // its entry was given back
    EXPECT_TRUE(BP_DestroyHash(1, probe));

    EXPECT_FALSE(BP_CreateHash(1, 0x81000000, 0x05000001, &hash));
    EXPECT_EQ(DAS_GetError(), kApiUnknownKeyTag);
    EXPECT_EQ(hash, 0x11223344u);
}

const Bytes kKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");

// A key of the family, holding kKey.
uint32_t KeyOfFamily(uint32_t alg) {
    uint32_t hKey = 0;
    EXPECT_TRUE(BP_RestoreKeyEx(1, BlobEx(alg, 0, kKey).data(), 24, &hKey))
        << std::hex << DAS_GetError();
    return hKey;
}

// Through key routing: the hash starts with the fixed block encrypted under
// the caller's key (AES-128-ECB in the software store, and in the stand-in
// for the card channels and the host store), then the data.
TEST_F(BpHashTest, KeyedStartThroughKeyRouting) {
    const Bytes block = Hex(
        "17222d38434e59646f7a85909ba6b1bcc7d2dde8f3fe09141f2a35404b56616c"
        "77828d98a3aeb9c4cfdae5f0fb06111c27323d48535e69747f8a95a0abb6c1cc");
    const Bytes data = Text("abc");
    const Bytes encrypted = Aes(EVP_aes_128_ecb(), kKey, nullptr, block);
    struct Case {
        uint32_t keyAlg;
        uint32_t algorithm;
        const EVP_MD* md;
    };
    for (const Case& c : {Case{0x02000001, 0x81000000, EVP_sha1()},
                          Case{0x02000001, 0x87000000, EVP_sm3()},
                          Case{0x03000001, 0x81000000, EVP_sha1()},
                          Case{0x04000001, 0x81000000, EVP_sha1()},
                          Case{0x06000001, 0x81000000, EVP_sha1()}}) {
        const uint32_t hKey = KeyOfFamily(c.keyAlg);
        const uint32_t hash = Create(c.algorithm, hKey);
        ASSERT_TRUE(Feed(hash, data));
        EXPECT_EQ(Value(hash), Digest(c.md, encrypted + data)) << std::hex << c.keyAlg;
        EXPECT_TRUE(BP_DestroyHash(1, hash));
        EXPECT_TRUE(BP_DestroyKey(1, hKey));
    }
    EXPECT_EQ(fpgasim_key_object_count(), 0);
}

// A derived key holds the first 16 bytes of the SHA-1 digest, in the
// family of the algorithm (CBC with the IV form on a card channel); the
// temporary key is gone afterwards.
TEST_F(BpHashTest, DeriveKeyHoldsTheDigest) {
    const Bytes data = Text("derive me"), iv = Counting(16, 0x40), plain = Counting(32);
    const Bytes digest = Digest(EVP_sha1(), data);
    const Bytes key(digest.begin(), digest.begin() + 16);
    for (uint32_t alg : {0x02000001u, 0x03000001u, 0x04000001u, 0x06000001u}) {
        for (bool withIv : {false, true}) {
            uint32_t probe = 0;
            ASSERT_TRUE(BP_GenKey(1, alg, &probe));  // the next free key
            ASSERT_TRUE(BP_DestroyKey(1, probe));
            const uint32_t hash = Create(0x81000000);
            ASSERT_TRUE(Feed(hash, data));
            uint32_t hKey = 0;
            ASSERT_TRUE(withIv ? BP_DeriveKeyIV(1, alg, hash, 1, iv.data(), 16, &hKey)
                               : BP_DeriveKey(1, alg, hash, &hKey))
                << std::hex << DAS_GetError();
            EXPECT_EQ(hKey >> 24, alg >> 24);
            Bytes blob(24);
            uint32_t length = 24;
            ASSERT_TRUE(BP_BackupKeyEx(1, hKey, blob.data(), &length));
            EXPECT_EQ(blob, BlobEx(alg, 0, key));
            Bytes text = plain;
            length = 32;
            ASSERT_TRUE(BP_Encrypt(1, hKey, 0, false, text.data(), &length, 32));
            const bool cbc = withIv && alg >> 24 != 2 && alg >> 24 != 6;
            EXPECT_EQ(text, cbc ? Aes(EVP_aes_128_cbc(), key, &iv, plain)
                                : Aes(EVP_aes_128_ecb(), key, nullptr, plain))
                << std::hex << alg << " " << withIv;
            EXPECT_TRUE(BP_DestroyKey(1, hKey));
            EXPECT_TRUE(BP_DestroyHash(1, hash));
            EXPECT_EQ(fpgasim_key_object_count(), 0);
            uint32_t after = 0;
            ASSERT_TRUE(BP_GenKey(1, alg, &after));
            EXPECT_TRUE(BP_DestroyKey(1, after));
            if (alg >> 24 == 2 || alg >> 24 == 6) {
                EXPECT_EQ(after, probe) << std::hex << alg;
            }
        }
    }
}

// Key steps standing in for key routing, recording what they were given.
struct Recorder {
    std::vector<uint8_t> restored;
    std::vector<uint32_t> destroyed;
    int failAt = 0;  // 1 gen, 2 backup, 4 restore
} g;

bool Gen(uint32_t, uint32_t algorithm, uint32_t* hKey) {
    if (g.failAt == 1) return false;
    EXPECT_EQ(algorithm, 0x04000002u);
    *hKey = 0x04000077;
    return true;
}
bool Backup(uint32_t, uint32_t hKey, uint8_t* out, uint32_t* length) {
    EXPECT_EQ(hKey, 0x04000077u);
    EXPECT_EQ(*length, 64u);
    if (g.failAt == 2) return false;
    const Bytes blob = Hex("02000004 05000000") + Bytes(16, 0xAA);
    std::copy(blob.begin(), blob.end(), out);
    *length = 24;
    return true;
}
bool Restore(uint32_t, const uint8_t* blob, uint32_t length, uint32_t* hKey) {
    g.restored.assign(blob, blob + length);
    if (g.failAt == 4) return false;
    *hKey = 0x04000078;
    return true;
}
bool RestoreIv(uint32_t c, const uint8_t* blob, uint32_t length, uint32_t mode, const uint8_t*,
               uint32_t ivLength, uint32_t* hKey) {
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(ivLength, 16u);
    return Restore(c, blob, length, hKey);
}
bool Destroy(uint32_t, uint32_t hKey) {
    g.destroyed.push_back(hKey);
    return true;
}
constexpr DeriveKeySteps kSteps = {Gen, Backup, Restore, RestoreIv, Destroy};

// A derived key is the temporary key's blob with the first 16 bytes of the
// hash value as key; the temporary key goes in every case, *hKey changes
// only on success.
TEST_F(BpHashTest, DeriveKeyOverKeySteps) {
    const Bytes data = Text("derive");
    const Bytes digest = Digest(EVP_sha1(), data);
    struct Case {
        int failAt;
        bool withIv;
        bool ok;
        size_t destroyed;
    };
    const Bytes iv(16, 0x33);
    for (const Case& c : {Case{0, false, true, 1}, Case{0, true, true, 1}, Case{1, false, false, 0},
                          Case{2, false, false, 1}, Case{4, true, false, 1}}) {
        g = Recorder{};
        g.failAt = c.failAt;
        const uint32_t hash = Create(0x81000000);
        ASSERT_TRUE(Feed(hash, data));
        uint32_t key = 0x99;
        EXPECT_EQ(DeriveKeyWith(kSteps, 1, 0x04000002, hash, c.withIv, 1, iv.data(), 16, &key),
                  c.ok);
        EXPECT_EQ(key, c.ok ? 0x04000078u : 0x99u);
        EXPECT_EQ(g.destroyed.size(), c.destroyed);
        if (c.destroyed != 0) {
            EXPECT_EQ(g.destroyed[0], 0x04000077u);
        }
        if (c.ok || c.failAt == 4) {
            EXPECT_EQ(g.restored,
                      Hex("02000004 05000000") + Bytes(digest.begin(), digest.begin() + 16));
        }
        EXPECT_TRUE(BP_DestroyHash(1, hash));
    }
    // A hash that gives no value: the temporary key is still destroyed.
    g = Recorder{};
    uint32_t key = 0x99;
    EXPECT_FALSE(DeriveKeyWith(kSteps, 1, 0x04000002, 0x81000000 | 1000, false, 0, nullptr, 0,
                               &key));
    EXPECT_EQ(key, 0x99u);
    EXPECT_EQ(g.destroyed.size(), 1u);
    EXPECT_TRUE(g.restored.empty());
}

}  // namespace
}  // namespace bp::test
