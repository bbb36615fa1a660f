// The encryption-service layers over the real providers, against the
// driver stand-in (whose cipher is AES-128: ECB for mode 0, CBC otherwise)
// and OpenSSL with its own block padding: ciphertext of each layer, CBC in
// two calls as in one, each entry reaching the card (the driver's log and
// back door) or the host store (read back through the store itself), and
// the key-tag and padding refusals on the real card.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "api/ESLayers.h"
#include "random_bytes.h"
#include "services/BXS.h"
#include "bes_fixture.h"

namespace bp::test {
namespace {

using namespace hexbytes;

// OpenSSL's AES-128 with its PKCS #7 padding: ECB without an IV, else CBC.
Bytes PaddedAes(const Bytes& key, const Bytes& iv, const Bytes& in) {
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, iv.empty() ? EVP_aes_128_ecb() : EVP_aes_128_cbc(),
                                       nullptr, key.data(), iv.empty() ? nullptr : iv.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// True when every write of the log went to the descriptor h.
bool AllWritesOn(uint32_t h) {
    std::istringstream log(fpgasim_log_text());
    std::string line;
    bool any = false;
    while (std::getline(log, line)) {
        if (line.rfind("write ", 0) != 0) continue;
        if (line.rfind("write " + std::to_string(h) + " ", 0) != 0) return false;
        any = true;
    }
    return any;
}

struct CardLayer {
    const char* name;
    bool (*open)(int, int, uint32_t*);
    bool (*close)(uint32_t);
    bool (*genKeyIV)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t*);
    bool (*backupKeyEx)(uint32_t, uint32_t, uint8_t*, uint32_t*);
    bool (*restoreKeyExIV)(uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint32_t,
                           uint32_t*);
    bool (*destroyKey)(uint32_t, uint32_t);
    bool (*encrypt)(uint32_t, uint32_t, bool, uint8_t*, uint32_t*, uint32_t);
    bool (*decrypt)(uint32_t, uint32_t, bool, uint8_t*, uint32_t*);
    int type;
    const char* node;
    uint32_t alg;
    bool chains;      // the provider has modes with an IV
    uint32_t errors;  // 0x28SS0000
};

void PrintTo(const CardLayer& layer, std::ostream* os) { *os << layer.name; }

#define CARD_LAYER(prefix, type, node, alg, chains, errors)                                        \
    CardLayer {                                                                                    \
        #prefix, prefix##Open, prefix##Close, prefix##GenKeyIV, prefix##BackupKeyEx,               \
            prefix##RestoreKeyExIV, prefix##DestroyKey, prefix##Encrypt, prefix##Decrypt, type,    \
            node, alg, chains, errors                                                              \
    }

const CardLayer kCardLayers[] = {
    CARD_LAYER(BPES_, 1024, "/dev/QKDR0", 0x04000002, true, 0x280D0000),
    CARD_LAYER(BSES_, 7, "/dev/QKDRS0040", 0x03000002, true, 0x280C0000),
    CARD_LAYER(BXES_, 7, "/dev/QKDRS0040", 0x06000001, false, 0x28130000),
};

class CardLayerTest : public DasTest, public ::testing::WithParamInterface<CardLayer> {
protected:
    void SetUp() override {
        DasTest::SetUp();
        ASSERT_TRUE(GetParam().open(GetParam().type, 0, &h_));
    }
    void TearDown() override {
        if (h_ != kNoHandle) {
            EXPECT_TRUE(GetParam().close(h_));
        }
        DasTest::TearDown();
    }
    Bytes KeyOf(uint32_t k) {
        Bytes blob(24);
        uint32_t length = 24;
        EXPECT_TRUE(GetParam().backupKeyEx(h_, k, blob.data(), &length));
        EXPECT_EQ(length, 24u);
        return Bytes(blob.begin() + 8, blob.end());
    }
    uint32_t h_ = kNoHandle;
};

// The layer's node is opened, and a generated key encrypts with the final
// padding as OpenSSL does; the decryption removes it again.
TEST_P(CardLayerTest, PaddedEcbAgainstOpenSsl) {
    const CardLayer& layer = GetParam();
    EXPECT_NE(fpgasim_log_text().find(std::string("open ") + layer.node + " -> " +
                                      std::to_string(h_) + "\n"),
              std::string::npos);
    uint32_t k = 0;
    ASSERT_TRUE(layer.genKeyIV(h_, layer.alg, 0, nullptr, 0, &k));
    const Bytes key = KeyOf(k);
    for (size_t n : {0, 16, 37}) {
        SCOPED_TRACE(n);
        const Bytes plain = Random(n);
        Bytes data = plain;
        data.resize(n / 16 * 16 + 16);
        uint32_t length = static_cast<uint32_t>(n);
        fpgasim_clear_log();
        ASSERT_TRUE(layer.encrypt(h_, k, true, data.data(), &length,
                                  static_cast<uint32_t>(data.size())));
        EXPECT_EQ(length, data.size());
        EXPECT_EQ(data, PaddedAes(key, {}, plain));
        EXPECT_TRUE(AllWritesOn(h_)) << fpgasim_log_text();
        ASSERT_TRUE(layer.decrypt(h_, k, true, data.data(), &length));
        EXPECT_EQ(length, n);
        data.resize(length);
        EXPECT_EQ(data, plain);
    }
    // The card layers' bulk frame, after the larger frames above: 00 01, mode
    // 0, length 4 + 16, the card slot, the padded block, nothing more.
    if (layer.chains) {
        uint8_t object[60];
        ASSERT_EQ(fpgasim_key_object(k, object), 1);
        uint32_t slot = 0;
        std::memcpy(&slot, object + 56, 4);
        Bytes five = Hex("6162636465");
        five.resize(16);
        uint32_t n = 5;
        fpgasim_clear_log();
        ASSERT_TRUE(layer.encrypt(h_, k, true, five.data(), &n, 16));
        const std::vector<LoggedWrite> writes = LoggedWrites();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].length, 28u);
        const Bytes slotBytes = {0, 0, 0, static_cast<uint8_t>(slot)};
        EXPECT_EQ(Hex(writes[0].request),
                  Hex("0001 0000 00000014") + slotBytes + Hex("6162636465 0b0b0b0b0b0b0b0b0b0b0b"));
    }
    // A block whose last byte is 0 is decrypted, then refused as padding.
    Bytes zero = Bytes(15, 0x61) + Bytes{0x00};
    const Bytes block = zero;
    uint32_t length = 16;
    ASSERT_TRUE(layer.encrypt(h_, k, false, zero.data(), &length, 16));
    EXPECT_FALSE(layer.decrypt(h_, k, true, zero.data(), &length));
    EXPECT_EQ(DAS_GetError(), layer.errors | 5);
    EXPECT_EQ(zero, block);
    EXPECT_EQ(length, 16u);
    EXPECT_TRUE(layer.destroyKey(h_, k));
}

std::string LayerName(const ::testing::TestParamInfo<CardLayer>& info) {
    return std::string(info.param.name, 4);
}

INSTANTIATE_TEST_SUITE_P(Layers, CardLayerTest, ::testing::ValuesIn(kCardLayers), LayerName);

// The layers that chain blocks: the host store's (BXES_) is ECB only.
std::vector<CardLayer> ChainingLayers() {
    std::vector<CardLayer> layers;
    for (const CardLayer& layer : kCardLayers)
        if (layer.chains) layers.push_back(layer);
    return layers;
}

class ChainingLayerTest : public CardLayerTest {};

// CBC in two calls (the IV carried in the key object) gives what one call
// gives, and what OpenSSL gives.
TEST_P(ChainingLayerTest, CbcInTwoCallsAsInOne) {
    const CardLayer& layer = GetParam();
    const Bytes iv = Random(16);
    uint32_t k = 0;
    ASSERT_TRUE(layer.genKeyIV(h_, layer.alg, 1, iv.data(), 16, &k));
    Bytes blob(24);
    uint32_t blobLength = 24;
    ASSERT_TRUE(layer.backupKeyEx(h_, k, blob.data(), &blobLength));
    uint32_t one = 0, two = 0;
    ASSERT_TRUE(layer.restoreKeyExIV(h_, blob.data(), 24, 1, iv.data(), 16, &one));
    ASSERT_TRUE(layer.restoreKeyExIV(h_, blob.data(), 24, 1, iv.data(), 16, &two));
    const Bytes key(blob.begin() + 8, blob.end());
    const Bytes plain = Random(75);

    Bytes whole = plain;
    whole.resize(80);
    uint32_t length = 75;
    ASSERT_TRUE(layer.encrypt(h_, one, true, whole.data(), &length, 80));
    EXPECT_EQ(length, 80u);
    EXPECT_EQ(whole, PaddedAes(key, iv, plain));

    Bytes parts = plain;
    parts.resize(80);
    length = 32;
    ASSERT_TRUE(layer.encrypt(h_, two, false, parts.data(), &length, 32));
    EXPECT_EQ(length, 32u);
    length = 43;
    ASSERT_TRUE(layer.encrypt(h_, two, true, parts.data() + 32, &length, 48));
    EXPECT_EQ(length, 48u);
    EXPECT_EQ(parts, whole);

    // Decrypted in two calls too, on a fresh copy of the key.
    uint32_t three = 0;
    ASSERT_TRUE(layer.restoreKeyExIV(h_, blob.data(), 24, 1, iv.data(), 16, &three));
    length = 48;
    ASSERT_TRUE(layer.decrypt(h_, three, false, parts.data(), &length));
    length = 32;
    ASSERT_TRUE(layer.decrypt(h_, three, true, parts.data() + 48, &length));
    EXPECT_EQ(length, 27u);
    parts.resize(75);
    EXPECT_EQ(parts, plain);
    for (uint32_t key_ : {k, one, two, three}) EXPECT_TRUE(layer.destroyKey(h_, key_));
}

INSTANTIATE_TEST_SUITE_P(Layers, ChainingLayerTest, ::testing::ValuesIn(ChainingLayers()),
                         LayerName);

// Each entry of the two card layers reaches the card: the driver's log, its
// key objects and its key store show what the entry did.
class CardChannelTest : public DasTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CardChannelTest, EveryEntryReachesTheCard) {
    const bool p = GetParam();
    const auto pick = [p](auto pEntry, auto sEntry) { return p ? pEntry : sEntry; };
    const uint32_t alg = p ? 0x04000002 : 0x03000002;
    const Bytes k1 = Random(16), k2 = Random(16), iv = Random(16);
    uint32_t h = kNoHandle;
    ASSERT_TRUE(pick(BPES_Open, BSES_Open)(p ? 1024 : 7, 0, &h));
    EXPECT_NE(fpgasim_log_text().find(std::string("open ") + (p ? "/dev/QKDR0" : "/dev/QKDRS0040") +
                                      " -> " + std::to_string(h)),
              std::string::npos);

    // The card's key store.
    uint8_t stored[16];
    ASSERT_TRUE(pick(BPES_SetKey, BSES_SetKey)(h, 7, k1.data(), 16));
    ASSERT_EQ(fpgasim_stored_key(7, stored), 1);
    EXPECT_EQ(Bytes(stored, stored + 16), k1);
    ASSERT_TRUE(pick(BPES_AddKey, BSES_AddKey)(h, 8, k1.data(), 16));
    EXPECT_FALSE(pick(BPES_AddKey, BSES_AddKey)(h, 8, k1.data(), 16));
    EXPECT_EQ(DAS_GetError(), 0x28006A89u);
    ASSERT_TRUE(pick(BPES_UpdateKey, BSES_UpdateKey)(h, 8, k2.data(), 16));
    ASSERT_EQ(fpgasim_stored_key(8, stored), 1);
    EXPECT_EQ(Bytes(stored, stored + 16), k2);
    ASSERT_TRUE(pick(BPES_DelKey, BSES_DelKey)(h, 8));
    EXPECT_EQ(fpgasim_stored_key(8, stored), 0);

    // Key objects: a stored key (0x27), generated ones (0x21), a duplicate.
    uint32_t got = 0, gotIv = 0, gen = 0, genIv = 0, dup = 0;
    fpgasim_clear_log();
    ASSERT_TRUE(pick(BPES_GetKey, BSES_GetKey)(h, 7, alg, &got));
    EXPECT_EQ(Calls(), "0x81 0x83 w27 0x84 0x86");
    EXPECT_EQ(ObjectOf(got).storedIndex, 7u);
    ASSERT_TRUE(pick(BPES_GetKeyIV, BSES_GetKeyIV)(h, 7, alg, 1, iv.data(), 16, &gotIv));
    const KeyObject withIv = ObjectOf(gotIv);
    EXPECT_EQ(withIv.mode, 1u);
    EXPECT_EQ(Bytes(withIv.iv, withIv.iv + 16), iv);
    fpgasim_clear_log();
    ASSERT_TRUE(pick(BPES_GenKey, BSES_GenKey)(h, alg, &gen));
    EXPECT_EQ(Calls(), "0x81 0x83 w21 0x84 0x86");
    ASSERT_TRUE(pick(BPES_GenKeyIV, BSES_GenKeyIV)(h, alg, 1, iv.data(), 16, &genIv));
    EXPECT_EQ(ObjectOf(genIv).algorithm, alg);
    ASSERT_TRUE(pick(BPES_DuplicateKey, BSES_DuplicateKey)(h, gen, &dup));
    const KeyObject copy = ObjectOf(dup), source = ObjectOf(gen);
    EXPECT_EQ(Bytes(copy.key, copy.key + 16), Bytes(source.key, source.key + 16));
    EXPECT_NE(copy.slot, source.slot);

    // Blobs out and back in.
    Bytes blob(29), blobEx(24);
    uint32_t length = 29, lengthEx = 24;
    ASSERT_TRUE(pick(BPES_BackupKey, BSES_BackupKey)(h, gen, blob.data(), &length));
    EXPECT_EQ(length, 29u);
    ASSERT_TRUE(pick(BPES_BackupKeyEx, BSES_BackupKeyEx)(h, gen, blobEx.data(), &lengthEx));
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 24), blobEx);
    // The check value was made in ECB: chained from a zero IV it is the same.
    const Bytes zeroIv(16);
    uint32_t r[4] = {};
    ASSERT_TRUE(pick(BPES_RestoreKey, BSES_RestoreKey)(h, blob.data(), 29, &r[0]));
    ASSERT_TRUE(pick(BPES_RestoreKeyIV, BSES_RestoreKeyIV)(h, blob.data(), 29, 1, zeroIv.data(),
                                                          16, &r[1]));
    ASSERT_TRUE(pick(BPES_RestoreKeyEx, BSES_RestoreKeyEx)(h, blobEx.data(), 24, &r[2]));
    ASSERT_TRUE(pick(BPES_RestoreKeyExIV, BSES_RestoreKeyExIV)(h, blobEx.data(), 24, 1, iv.data(),
                                                              16, &r[3]));
    for (uint32_t k : r) {
        const KeyObject restored = ObjectOf(k);
        EXPECT_EQ(Bytes(restored.key, restored.key + 16), Bytes(blobEx.begin() + 8, blobEx.end()));
    }
    EXPECT_EQ(ObjectOf(r[1]).mode, 1u);
    // Without a handle output the blob is refused by the layer before a key
    // object is made.
    const int before = fpgasim_key_object_count();
    EXPECT_FALSE(pick(BPES_RestoreKey, BSES_RestoreKey)(h, blob.data(), 29, nullptr));
    EXPECT_EQ(DAS_GetError(), p ? 0x280D0002u : 0x280C0002u);
    EXPECT_EQ(fpgasim_key_object_count(), before);

    // Another channel's key tag is refused before the card sees it; the
    // channel's own tag reaches it.
    const uint32_t other = p ? 0x03000001 : 0x04000001;
    fpgasim_clear_log();
    uint32_t refused = 12345;
    EXPECT_FALSE(pick(BPES_GenKey, BSES_GenKey)(h, other, &refused));
    EXPECT_EQ(DAS_GetError(), p ? 0x280D0004u : 0x280C0004u);
    EXPECT_EQ(refused, 12345u);
    EXPECT_EQ(fpgasim_log_text(), "");

    const int objects = fpgasim_key_object_count();
    for (uint32_t k : {got, gotIv, gen, genIv, dup, r[0], r[1], r[2], r[3]}) {
        ASSERT_TRUE(pick(BPES_DestroyKey, BSES_DestroyKey)(h, k));
        uint8_t object[60];
        EXPECT_EQ(fpgasim_key_object(k, object), 0);
    }
    EXPECT_EQ(fpgasim_key_object_count(), objects - 9);
    EXPECT_TRUE(pick(BPES_Close, BSES_Close)(h));
}

INSTANTIATE_TEST_SUITE_P(Channels, CardChannelTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "P" : "S"; });

// Each entry of the host-key-store layer reaches the store: read back
// through the store's own functions.
TEST_F(DasTest, HostLayerReachesTheStore) {
    uint32_t h = kNoHandle;
    ASSERT_TRUE(BXES_Open(7, 0, &h));
    const Bytes k1 = Random(16), k2 = Random(16);
    const auto keyOf = [&](uint32_t k) {
        Bytes blob(24);
        uint32_t length = 24;
        EXPECT_TRUE(BXS_BackupKeyEx(h, k, blob.data(), &length));
        return blob;
    };
    EXPECT_FALSE(BXES_SetKey(h, 5, k1.data(), 16));
    EXPECT_EQ(DAS_GetError(), 0x28140001u);
    ASSERT_TRUE(BXES_AddKey(h, 5, k1.data(), 16));
    uint32_t got = 0;
    ASSERT_TRUE(BXS_GetKey(h, 5, 0, &got));
    EXPECT_EQ(keyOf(got), Hex("01000006 05000000") + k1);
    ASSERT_TRUE(BXES_UpdateKey(h, 5, k2.data(), 16));
    uint32_t viaLayer = 0, viaLayerIv = 0;
    ASSERT_TRUE(BXES_GetKey(h, 5, 0x06000001, &viaLayer));
    EXPECT_EQ(keyOf(viaLayer), Hex("01000006 05000000") + k2);
    ASSERT_TRUE(BXES_GetKeyIV(h, 5, 0x06000001, 1, nullptr, 0, &viaLayerIv));
    EXPECT_EQ(keyOf(viaLayerIv), keyOf(viaLayer));
    ASSERT_TRUE(BXES_DelKey(h, 5));
    EXPECT_FALSE(BXS_GetKey(h, 5, 0, &got));

    uint32_t gen = 0, genIv = 0, dup = 0;
    ASSERT_TRUE(BXES_GenKey(h, 0x06000001, &gen));
    ASSERT_TRUE(BXES_GenKeyIV(h, 0x06000001, 1, nullptr, 0, &genIv));
    EXPECT_NE(keyOf(gen), keyOf(genIv));
    ASSERT_TRUE(BXES_DuplicateKey(h, gen, &dup));
    EXPECT_EQ(keyOf(dup), keyOf(gen));
    EXPECT_FALSE(BXES_GenKey(h, 0x04000001, &got));
    EXPECT_EQ(DAS_GetError(), 0x28130004u);

    Bytes blob(29), blobEx(24);
    uint32_t length = 29, lengthEx = 24;
    ASSERT_TRUE(BXES_BackupKey(h, gen, blob.data(), &length));
    ASSERT_TRUE(BXES_BackupKeyEx(h, gen, blobEx.data(), &lengthEx));
    EXPECT_EQ(blobEx, keyOf(gen));
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 24), blobEx);
    uint32_t r[4] = {};
    ASSERT_TRUE(BXES_RestoreKey(h, blob.data(), 29, &r[0]));
    ASSERT_TRUE(BXES_RestoreKeyIV(h, blob.data(), 29, 1, nullptr, 0, &r[1]));
    ASSERT_TRUE(BXES_RestoreKeyEx(h, blobEx.data(), 24, &r[2]));
    ASSERT_TRUE(BXES_RestoreKeyExIV(h, blobEx.data(), 24, 1, nullptr, 0, &r[3]));
    for (uint32_t k : r) EXPECT_EQ(keyOf(k), blobEx);

    // The cipher: one exchange per block on the layer's handle.
    fpgasim_clear_log();
    Bytes data(48, 0x5A);
    uint32_t n = 48;
    ASSERT_TRUE(BXES_Encrypt(h, gen, false, data.data(), &n, 48));
    const std::vector<LoggedWrite> writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 3u);
    for (const LoggedWrite& w : writes) EXPECT_EQ(w.request.substr(0, 8), "00640020");

    for (uint32_t k : {got, viaLayer, viaLayerIv, gen, genIv, dup, r[0], r[1], r[2], r[3]}) {
        ASSERT_TRUE(BXES_DestroyKey(h, k));
        Bytes unused(24);
        uint32_t l = 24;
        EXPECT_FALSE(BXS_BackupKeyEx(h, k, unused.data(), &l));
    }
    EXPECT_TRUE(BXES_Close(h));
}

}  // namespace
}  // namespace bp::test
