// Key routing against the driver stand-in, OpenSSL the oracle: every key
// tag (2 software AES-128, 3 S channel, 4 P channel, 6 host key store; the
// stand-in's cipher is AES-128, ECB for mode 0, CBC otherwise) by every way
// of making a key, the blobs' fields, the refusals before anything is
// sent, identifiers past 24 bits, nothing left behind by a failure, and the
// hashes fed by BP_Encrypt and BP_Decrypt.
#include <openssl/rand.h>

#include <cerrno>
#include <functional>

#include "api/BPHash.h"
#include "random_bytes.h"
#include "api/BPKeys.h"
#include "api/ESLayers.h"
#include "soft/AES128.h"
#include "bes_fixture.h"
#include "hash_fixture.h"

namespace bp::test {
namespace {

using namespace hexbytes;

const Bytes kZeroBlock(16, 0);

// AES-128 with the block padding: CBC with an IV, ECB without.
Bytes Expected(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    return iv.empty() ? Aes(EVP_aes_128_ecb(), key, nullptr, Pad16(plain))
                      : Aes(EVP_aes_128_cbc(), key, &iv, Pad16(plain));
}
Bytes Ecb(const Bytes& key, const Bytes& block) {
    return Aes(EVP_aes_128_ecb(), key, nullptr, block);
}
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

struct Family {
    uint32_t tag;
    uint32_t alg;      // also the blob's first word
    const char* node;  // the node each call opens; null for none
    bool chains;       // honours mode and IV
};

const Family kFamilies[] = {
    {2, 0x02000001, nullptr, false},
    {3, 0x03000001, "/dev/QKDRS0040", true},
    {4, 0x04000001, "/dev/QKDR0", true},
    {6, 0x06000001, "/dev/QKDRS0040", false},
};

class BpKeysTest : public DasTest {
protected:
    void SetUp() override {
        DasTest::SetUp();
        nodes_ = fpgasim_open_node_count();
        for (const Family& f : kFamilies) free_[f.tag] = NextFree(f);
        fpgasim_clear_log();
    }
    void TearDown() override {
        EXPECT_EQ(fpgasim_key_object_count(), 0);
        EXPECT_EQ(fpgasim_open_node_count(), nodes_);
        DasTest::TearDown();
    }

    // The handle the family's next key gets (a key made and destroyed).
    static uint32_t NextFree(const Family& f) {
        uint32_t k = 0;
        EXPECT_TRUE(BP_GenKey(0, f.alg, &k)) << std::hex << DAS_GetError();
        EXPECT_TRUE(BP_DestroyKey(0, k));
        return k;
    }
    // No key of any family is left: the software stores hand out the same
    // first free handle as before, the driver holds no object, and every
    // node a call opened was closed.
    void NothingLeft() {
        EXPECT_EQ(fpgasim_key_object_count(), 0);
        EXPECT_EQ(fpgasim_open_node_count(), nodes_);
        for (const Family& f : kFamilies)
            if (!f.chains) {
                EXPECT_EQ(NextFree(f), free_[f.tag]) << "tag " << f.tag;
            }
    }

    static Bytes BackupEx(uint32_t k) {
        Bytes blob(64);
        uint32_t length = 64;
        EXPECT_TRUE(BP_BackupKeyEx(0, k, blob.data(), &length)) << std::hex << DAS_GetError();
        blob.resize(length);
        return blob;
    }
    static Bytes Backup(uint32_t k) {
        Bytes blob(64);
        uint32_t length = 64;
        EXPECT_TRUE(BP_BackupKey(0, k, blob.data(), &length)) << std::hex << DAS_GetError();
        blob.resize(length);
        return blob;
    }
    static Bytes Encrypt(uint32_t k, const Bytes& plain, uint32_t hash = 0) {
        Bytes data = plain;
        data.resize(plain.size() / 16 * 16 + 16);
        uint32_t length = static_cast<uint32_t>(plain.size());
        EXPECT_TRUE(BP_Encrypt(0, k, hash, true, data.data(), &length,
                               static_cast<uint32_t>(data.size())))
            << std::hex << DAS_GetError();
        EXPECT_EQ(length, data.size());
        return data;
    }
    static Bytes Decrypt(uint32_t k, Bytes data, uint32_t hash = 0) {
        uint32_t length = static_cast<uint32_t>(data.size());
        EXPECT_TRUE(BP_Decrypt(0, k, hash, true, data.data(), &length))
            << std::hex << DAS_GetError();
        data.resize(length);
        return data;
    }
    static uint32_t Sha1() {
        uint32_t hash = 0;
        EXPECT_TRUE(BP_CreateHash(0, 0x81000000, 0, &hash));
        return hash;
    }
    static Bytes Value(uint32_t hash) {
        Bytes out(64);
        uint32_t length = 64;
        EXPECT_TRUE(BP_GetHashValue(0, hash, out.data(), &length)) << std::hex << DAS_GetError();
        out.resize(length);
        EXPECT_TRUE(BP_DestroyHash(0, hash));
        return out;
    }
    // Stores a key under the family's stored index (the card's key store
    // through the back door, the software stores directly).
    void Store(const Family& f, uint32_t index, const Bytes& key) {
        if (f.tag == 2) {
            ASSERT_TRUE(AES128_AddKey(index, key.data(), 16));
        } else if (f.tag == 6) {
            ASSERT_TRUE(BXES_AddKey(handle_, index, key.data(), 16));
        } else {
            ASSERT_EQ(fpgasim_set_stored_key(index, key.data()), 0);
        }
    }
    void Unstore(const Family& f, uint32_t index) {
        if (f.tag == 2) {
            EXPECT_TRUE(AES128_DelKey(index));
        } else if (f.tag == 6) {
            EXPECT_TRUE(BXES_DelKey(handle_, index));
        }
    }

    int nodes_ = 0;
    uint32_t free_[7] = {};
};

enum class Making { kGenerate, kStored, kBlob, kBlobUnchecked, kBlobEx, kDuplicate };
const char* const kMakingNames[] = {"generate", "stored key", "KeyBlob", "KeyBlob, no check",
                                    "KeyBlobEx", "duplicate"};

// Every tag by every making, without and with mode 1 and an IV: the new
// handle carries the tag; the call opened the family's node (none for the
// software store) and closed it; the key encrypts as OpenSSL does (CBC only
// where the family chains) and a copy decrypts; the KeyBlobEx holds the
// family's word, the stored index and the key (zero for a card object that
// refers to a stored key); the KeyBlob adds the check value and the sum,
// and restores to a key of the same family that encrypts alike.
TEST_F(BpKeysTest, EveryTagByEveryMaking) {
    constexpr uint32_t kIndex = 77;
    for (const Family& f : kFamilies) {
        for (Making making : {Making::kGenerate, Making::kStored, Making::kBlob,
                              Making::kBlobUnchecked, Making::kBlobEx, Making::kDuplicate}) {
            for (bool withIv : {false, true}) {
                SCOPED_TRACE(testing::Message() << "tag " << f.tag << ", "
                                                << kMakingNames[static_cast<int>(making)]
                                                << (withIv ? ", IV" : ""));
                const Bytes key = Random(16), iv = Random(16);
                const uint32_t mode = withIv ? 1 : 0;
                const uint8_t* ivp = withIv ? iv.data() : nullptr;
                const uint32_t ivLength = withIv ? 16 : 0;
                uint32_t source = 0, k = 0;
                const Bytes check = making == Making::kBlob ? Head(Ecb(key, kZeroBlock), 4)
                                                            : Bytes(4, 0);
                const Bytes blob = Blob(BlobEx(f.alg, 0, key), check);
                fpgasim_clear_log();
                bool made = false;
                switch (making) {
                    case Making::kGenerate:
                        made = BP_GenKeyIV(0, f.alg, mode, ivp, ivLength, &k);
                        break;
                    case Making::kStored:
                        Store(f, kIndex, key);
                        fpgasim_clear_log();
                        made = withIv ? BP_GetKeyIV(0, kIndex, f.alg, mode, ivp, ivLength, &k)
                                      : BP_GetKey(0, kIndex, f.alg, &k);
                        break;
                    case Making::kBlob:
                    case Making::kBlobUnchecked:
                        // A chained card key checks its value in CBC: unchecked with an IV.
                        made = withIv ? BP_RestoreKeyIV(0, Blob(BlobEx(f.alg, 0, key), Bytes(4, 0)).data(),
                                                        29, mode, ivp, ivLength, &k)
                                      : BP_RestoreKey(0, blob.data(), 29, &k);
                        break;
                    case Making::kBlobEx:
                        made = withIv ? BP_RestoreKeyExIV(0, blob.data(), 24, mode, ivp, ivLength, &k)
                                      : BP_RestoreKeyEx(0, blob.data(), 24, &k);
                        break;
                    case Making::kDuplicate:
                        EXPECT_TRUE(BP_RestoreKeyExIV(0, blob.data(), 24, mode, ivp, ivLength,
                                                      &source));
                        made = BP_DuplicateKey(0, source, &k);
                        break;
                }
                ASSERT_TRUE(made) << std::hex << DAS_GetError();
                EXPECT_EQ(k >> 24, f.tag);
                if (f.node == nullptr) {
                    EXPECT_EQ(LogLines("open"), 0u);
                } else {
                    EXPECT_NE(fpgasim_log_text().find(std::string("open ") + f.node + " "),
                              std::string::npos);
                }
                EXPECT_EQ(LogLines("open"), LogLines("close"));

                const Bytes ex = BackupEx(k);
                ASSERT_EQ(ex.size(), 24u);
                const bool stored = making == Making::kStored;
                const Bytes usedKey = making == Making::kGenerate ? Bytes(ex.begin() + 8, ex.end())
                                                                  : key;
                const Bytes keyField = stored && f.chains ? Bytes(16, 0) : usedKey;
                EXPECT_EQ(ex, BlobEx(f.alg, stored ? kIndex : 0, keyField));

                const bool cbc = withIv && f.chains;
                uint32_t copy = 0;
                ASSERT_TRUE(BP_DuplicateKey(0, k, &copy));
                EXPECT_EQ(copy >> 24, f.tag);
                const Bytes plain = Random(37);
                const Bytes cipher = Encrypt(k, plain);
                EXPECT_EQ(cipher, Expected(usedKey, cbc ? iv : Bytes(), plain));
                EXPECT_EQ(Decrypt(copy, cipher), plain);

                // The check value is the key's encryption of a zero block,
                // chained on the current IV (the last ciphertext block).
                const Bytes next = cbc ? Bytes(cipher.end() - 16, cipher.end()) : kZeroBlock;
                const Bytes full = Backup(k);
                EXPECT_EQ(full, Blob(ex, Head(Ecb(usedKey, next), 4)));
                if (!cbc) {
                    uint32_t back = 0;
                    ASSERT_TRUE(BP_RestoreKey(0, full.data(), 29, &back)) << std::hex
                                                                          << DAS_GetError();
                    EXPECT_EQ(back >> 24, f.tag);
                    EXPECT_EQ(Encrypt(back, plain), Expected(usedKey, {}, plain));
                    EXPECT_TRUE(BP_DestroyKey(0, back));
                }
                EXPECT_TRUE(BP_DestroyKey(0, k));
                EXPECT_TRUE(BP_DestroyKey(0, copy));
                if (source != 0) {
                    EXPECT_TRUE(BP_DestroyKey(0, source));
                }
                if (stored) Unstore(f, kIndex);
                NothingLeft();
            }
        }
    }
}

// Each refusal comes before any node is opened or frame written, with its
// code, and leaves the caller's variable as it was.
TEST_F(BpKeysTest, Refusals) {
    const Bytes blob5 = BlobEx(0x05000001, 0, Bytes(16, 1));
    const Bytes blob4 = BlobEx(0x04000001, 0, Bytes(16, 1));
    const Bytes ok29 = Blob(blob4, Bytes(4, 0));
    Bytes data(32, 0);
    uint32_t length = 16;
    struct Case {
        const char* name;
        std::function<bool(uint32_t*)> call;
        uint32_t code;
    };
    const Case cases[] = {
        {"GenKey tag 5", [](uint32_t* k) { return BP_GenKey(0, 0x05000001, k); },
         kApiUnknownAlgorithmTag},
        {"GenKey tag 0", [](uint32_t* k) { return BP_GenKey(0, 0x00000001, k); },
         kApiUnknownAlgorithmTag},
        {"GenKeyIV tag 0x81",
         [](uint32_t* k) { return BP_GenKeyIV(0, 0x81000001, 0, nullptr, 0, k); },
         kApiUnknownAlgorithmTag},
        {"GetKey tag 1", [](uint32_t* k) { return BP_GetKey(0, 5, 0x01000001, k); },
         kApiUnknownAlgorithmTag},
        {"GetKeyIV tag 5",
         [](uint32_t* k) { return BP_GetKeyIV(0, 5, 0x05000001, 0, nullptr, 0, k); },
         kApiUnknownAlgorithmTag},
        {"CanCryptWith tag 5", [](uint32_t*) { return BP_CanCryptWith(0, 0x05000001); },
         kApiUnknownAlgorithmTag},
        {"DuplicateKey tag 5", [](uint32_t* k) { return BP_DuplicateKey(0, 0x05000001, k); },
         kApiUnknownKeyTag},
        {"DestroyKey tag 5", [](uint32_t*) { return BP_DestroyKey(0, 0x05000001); },
         kApiUnknownKeyTag},
        {"BackupKey tag 0",
         [&](uint32_t*) { return BP_BackupKey(0, 0x00000001, data.data(), &length); },
         kApiUnknownKeyTag},
        {"BackupKeyEx tag 7",
         [&](uint32_t*) { return BP_BackupKeyEx(0, 0x07000001, data.data(), &length); },
         kApiUnknownKeyTag},
        {"Encrypt tag 5",
         [&](uint32_t*) { return BP_Encrypt(0, 0x05000001, 0, false, data.data(), &length, 32); },
         kApiUnknownKeyTag},
        {"Decrypt tag 1",
         [&](uint32_t*) { return BP_Decrypt(0, 0x01000001, 0, false, data.data(), &length); },
         kApiUnknownKeyTag},
        {"RestoreKeyEx tag 5",
         [&](uint32_t* k) { return BP_RestoreKeyEx(0, blob5.data(), 24, k); },
         kApiUnknownBlobTag},
        {"RestoreKey tag 5",
         [&](uint32_t* k) { return BP_RestoreKey(0, Blob(blob5, Bytes(4, 0)).data(), 29, k); },
         kApiUnknownBlobTag},
        {"RestoreKeyEx length 3",
         [&](uint32_t* k) { return BP_RestoreKeyEx(0, blob4.data(), 3, k); }, kApiBadLength},
        {"RestoreKeyExIV length 0",
         [&](uint32_t* k) { return BP_RestoreKeyExIV(0, blob4.data(), 0, 0, nullptr, 0, k); },
         kApiBadLength},
        {"RestoreKey null blob",
         [](uint32_t* k) { return BP_RestoreKey(0, nullptr, 29, k); }, kApiBadLength},
        {"RestoreKeyIV null blob",
         [](uint32_t* k) { return BP_RestoreKeyIV(0, nullptr, 29, 0, nullptr, 0, k); },
         kApiBadLength},
        {"RestoreKeyEx null blob",
         [](uint32_t* k) { return BP_RestoreKeyEx(0, nullptr, 24, k); }, kApiBadLength},
        {"RestoreKeyExIV null blob",
         [](uint32_t* k) { return BP_RestoreKeyExIV(0, nullptr, 24, 1, nullptr, 0, k); },
         kApiBadLength},
        {"RestoreKey null handle",
         [&](uint32_t*) { return BP_RestoreKey(0, ok29.data(), 29, nullptr); }, kApiBadLength},
        {"GenKey null handle", [](uint32_t*) { return BP_GenKey(0, 0x04000001, nullptr); },
         kApiBadLength},
        {"Encrypt null length",
         [&](uint32_t*) { return BP_Encrypt(0, 0x04000001, 0, true, data.data(), nullptr, 32); },
         kApiBadLength},
        // A null IV with a length where the family reads it (the card
        // channels); a tag of no family reads none and keeps its refusal.
        {"GenKeyIV null IV",
         [](uint32_t* k) { return BP_GenKeyIV(0, 0x04000001, 1, nullptr, 16, k); },
         kApiBadLength},
        {"GetKeyIV null IV, tag 5",
         [](uint32_t* k) { return BP_GetKeyIV(0, 5, 0x05000001, 1, nullptr, 16, k); },
         kApiUnknownAlgorithmTag},
        {"RestoreKeyIV null IV",
         [&](uint32_t* k) { return BP_RestoreKeyIV(0, ok29.data(), 29, 1, nullptr, 16, k); },
         kApiBadLength},
        {"RestoreKeyExIV null IV",
         [&](uint32_t* k) { return BP_RestoreKeyExIV(0, blob4.data(), 24, 1, nullptr, 16, k); },
         kApiBadLength},
        {"BackupKey null length, tag 0",
         [&](uint32_t*) { return BP_BackupKey(0, 0x00000001, data.data(), nullptr); },
         kApiBadLength},
    };
    for (const Case& c : cases) {
        fpgasim_clear_log();
        DAS_SetError(0);
        uint32_t k = 0x5A5A5A5A;
        EXPECT_FALSE(c.call(&k)) << c.name;
        EXPECT_EQ(DAS_GetError(), c.code) << c.name;
        EXPECT_EQ(k, 0x5A5A5A5Au) << c.name;
        EXPECT_EQ(fpgasim_log_text(), "") << c.name;
    }
    NothingLeft();
}

// A card key object whose identifier does not fit in 24 bits would name
// another key once tagged: each making destroys and refuses it, the
// caller's variable unchanged. The last identifier that fits is handed out.
TEST_F(BpKeysTest, IdentifierPast24Bits) {
    for (const Family& f : kFamilies) {
        if (!f.chains) continue;
        const Bytes own = BlobEx(f.alg, 0, Random(16));
        ASSERT_EQ(fpgasim_set_key_object_start(0xFFFFFF), 0);
        uint32_t last = 0;
        ASSERT_TRUE(BP_RestoreKeyEx(0, own.data(), 24, &last));
        EXPECT_EQ(last, f.tag << 24 | 0xFFFFFF);
        const std::function<bool(uint32_t*)> makings[] = {
            [&](uint32_t* k) { return BP_GenKey(0, f.alg, k); },
            [&](uint32_t* k) { return BP_RestoreKeyEx(0, own.data(), 24, k); },
            [&](uint32_t* k) {
                return BP_RestoreKey(0, Blob(own, Bytes(4, 0)).data(), 29, k);
            },
            [&](uint32_t* k) { return BP_DuplicateKey(0, last, k); },
            [&](uint32_t* k) { return BP_GetKey(0, 9, f.alg, k); },
        };
        ASSERT_EQ(fpgasim_set_stored_key(9, Random(16).data()), 0);
        for (size_t i = 0; i < std::size(makings); ++i) {
            uint32_t k = 0x12345678;
            DAS_SetError(0);
            EXPECT_FALSE(makings[i](&k)) << "tag " << f.tag << " making " << i;
            EXPECT_EQ(DAS_GetError(), kApiUnknownKeyTag);
            EXPECT_EQ(k, 0x12345678u);
            EXPECT_EQ(fpgasim_key_object_count(), 1) << "tag " << f.tag << " making " << i;
        }
        EXPECT_TRUE(BP_DestroyKey(0, last));
    }
    NothingLeft();
}

// CanCryptWith makes a key and destroys it; failures leave no key, table
// entry or node behind: a refused generation, a node that does not open, a
// check value that does not match (each family), and the caller's variable
// stays.
TEST_F(BpKeysTest, NothingLeftBehind) {
    for (const Family& f : kFamilies) EXPECT_TRUE(BP_CanCryptWith(0, f.alg)) << f.tag;
    NothingLeft();

    uint32_t k = 0x77;
    ASSERT_EQ(fpgasim_inject(0x21, FPGASIM_STATUS, 0x6A80, 1), 0);
    EXPECT_FALSE(BP_GenKey(0, 0x04000001, &k));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6A80));
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", EACCES), 0);
    EXPECT_FALSE(BP_CanCryptWith(0, 0x04000001));
    EXPECT_FALSE(BP_GenKey(0, 0x04000001, &k));
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", 0), 0);
    for (const Family& f : kFamilies) {
        const Bytes blob = Blob(BlobEx(f.alg, 0, Random(16)), Bytes{1, 2, 3, 4});
        EXPECT_FALSE(BP_RestoreKey(0, blob.data(), 29, &k)) << f.tag;
        EXPECT_FALSE(BP_RestoreKeyIV(0, blob.data(), 29, 0, nullptr, 0, &k)) << f.tag;
    }
    EXPECT_EQ(k, 0x77u);
    NothingLeft();
}

struct FeedCase {
    uint32_t algorithm;
    Bytes (*expected)(const Bytes&);
};
const FeedCase kFeeds[] = {
    {0x81000000, [](const Bytes& d) { return Digest(EVP_sha1(), d); }},
    {0x83000001, [](const Bytes& d) { return KeyedValue(EVP_sha1(), d); }},
    {0x84000000, [](const Bytes& d) { return CardMac(d); }},
};

// The hashes BP_Encrypt and BP_Decrypt feed cover the plaintext without its
// padding, over calls that are not final and the final one, for every key
// family and the hash families they serve.
TEST_F(BpKeysTest, HashesFedByEncryptAndDecrypt) {
    for (const Family& f : kFamilies) {
        for (const FeedCase& feed : kFeeds) {
            SCOPED_TRACE(testing::Message() << "tag " << f.tag << ", hash " << std::hex
                                            << feed.algorithm);
            const Bytes key = Random(16), plain = Random(37);
            uint32_t k = 0, copy = 0, sealing = 0, opening = 0;
            ASSERT_TRUE(BP_RestoreKeyEx(0, BlobEx(f.alg, 0, key).data(), 24, &k));
            ASSERT_TRUE(BP_DuplicateKey(0, k, &copy));
            ASSERT_TRUE(BP_CreateHash(0, feed.algorithm, 0, &sealing));
            ASSERT_TRUE(BP_CreateHash(0, feed.algorithm, 0, &opening));

            Bytes data = plain;
            data.resize(48);
            uint32_t length = 32;
            ASSERT_TRUE(BP_Encrypt(0, k, sealing, false, data.data(), &length, 32));
            length = 5;
            ASSERT_TRUE(BP_Encrypt(0, k, sealing, true, data.data() + 32, &length, 16));
            EXPECT_EQ(length, 16u);
            EXPECT_EQ(data, Expected(key, {}, plain));

            length = 32;
            ASSERT_TRUE(BP_Decrypt(0, copy, opening, false, data.data(), &length));
            length = 16;
            ASSERT_TRUE(BP_Decrypt(0, copy, opening, true, data.data() + 32, &length));
            EXPECT_EQ(length, 5u);
            data.resize(37);
            EXPECT_EQ(data, plain);

            EXPECT_EQ(Value(sealing), feed.expected(plain));
            EXPECT_EQ(Value(opening), feed.expected(plain));
            EXPECT_TRUE(BP_DestroyKey(0, k));
            EXPECT_TRUE(BP_DestroyKey(0, copy));
        }
    }
    NothingLeft();
}

// A hash of another tag (0x87 software SM3 too) is refused, yet the data
// are encrypted; a size query hashes nothing; 0 and 0xFFFFFFFF ask for no
// hash; a decryption that fails still feeds its hash, and the result keeps
// the first failure's code.
TEST_F(BpKeysTest, HashRefusedAndSkipped) {
    const Bytes key = Random(16), plain = Text("hello");
    uint32_t k = 0;
    ASSERT_TRUE(BP_RestoreKeyEx(0, BlobEx(0x04000001, 0, key).data(), 24, &k));
    uint32_t sm3 = 0;
    ASSERT_TRUE(BP_CreateHash(0, 0x87000000, 0, &sm3));
    for (uint32_t hash : {sm3, 0x80000001u, 0x86000001u}) {
        Bytes data = plain;
        data.resize(16);
        uint32_t length = 5;
        DAS_SetError(0);
        EXPECT_FALSE(BP_Encrypt(0, k, hash, true, data.data(), &length, 16));
        EXPECT_EQ(DAS_GetError(), kApiUnknownHashTag);
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(data, Expected(key, {}, plain));
        length = 16;
        DAS_SetError(0);
        EXPECT_FALSE(BP_Decrypt(0, k, hash, true, data.data(), &length));
        EXPECT_EQ(DAS_GetError(), kApiUnknownHashTag);
        EXPECT_EQ(length, 5u);
    }
    EXPECT_EQ(Value(sm3), Digest(EVP_sm3(), {}));  // nothing was fed

    const uint32_t sha = Sha1();
    uint32_t length = 20;
    EXPECT_TRUE(BP_Encrypt(0, k, sha, true, nullptr, &length, 0));
    EXPECT_EQ(length, 32u);
    length = 32;
    EXPECT_TRUE(BP_Encrypt(0, k, sha, false, nullptr, &length, 0));
    for (uint32_t none : {0u, 0xFFFFFFFFu}) {
        Bytes data = plain;
        data.resize(16);
        length = 5;
        EXPECT_TRUE(BP_Encrypt(0, k, none, true, data.data(), &length, 16));
        EXPECT_TRUE(BP_Decrypt(0, k, none, true, data.data(), &length));
        EXPECT_EQ(length, 5u);
    }
    EXPECT_EQ(Value(sha), Digest(EVP_sha1(), {}));

    // A block whose padding byte is 0: decrypted, refused, and hashed.
    Bytes block = Random(16);
    block[15] = 0;
    Bytes data = block;
    length = 16;
    ASSERT_TRUE(BP_Encrypt(0, k, 0, false, data.data(), &length, 16));
    const uint32_t fed = Sha1();
    DAS_SetError(0);
    EXPECT_FALSE(BP_Decrypt(0, k, fed, true, data.data(), &length));
    EXPECT_EQ(DAS_GetError(), 0x280D0005u);
    EXPECT_EQ(data, block);
    EXPECT_EQ(Value(fed), Digest(EVP_sha1(), block));
    // Both steps failing: the hash's code, which came first.
    DAS_SetError(0);
    length = 5;
    EXPECT_FALSE(BP_Encrypt(0, 0x05000001, 0x87000001, true, data.data(), &length, 16));
    EXPECT_EQ(DAS_GetError(), kApiUnknownHashTag);
    EXPECT_TRUE(BP_DestroyKey(0, k));
    NothingLeft();
}

}  // namespace
}  // namespace bp::test
