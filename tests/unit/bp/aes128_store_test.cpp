// The software AES-128 key store: OpenSSL's AES-128-ECB (PKCS #7 for the
// final forms) as the oracle over many lengths, the length rules, key blobs
// out and back in (their check value and checksum written out here), a table
// of tampered blobs that leave the handle output alone and no key behind,
// stored keys, and the table's limits.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "soft/AES128.h"
#include "hex_bytes.h"

namespace {

using namespace hexbytes;

// The buffer has one block to spare because PKCS #7 always adds 1 to 16 bytes: 16 bytes in give 32
// out. Update reports n bytes and Final adds m more, so the result is cut to n + m. Without
// padding the input must be whole blocks, and m is then 0.
Bytes OpenSsl(const Bytes& key, const Bytes& in, bool encrypt, bool pad) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// The key bytes of a session key, read back through its KeyBlobEx.
Bytes KeyOf(uint32_t h) {
    // A KeyBlobEx is 4 bytes of tag, 4 of index and 16 of key, so the key starts at offset 8.
    Bytes blob(24);
    uint32_t length = 24;
    EXPECT_TRUE(AES128_BackupKeyEx(h, blob.data(), &length));
    return Bytes(blob.begin() + 8, blob.end());
}

// Returns an empty result when the call is refused. Zero bytes encrypted without the final flag
// also come back empty, so a caller that must tell the two apart cannot do it from the result.
Bytes Encrypt(uint32_t h, bool final, Bytes data) {
    uint32_t length = static_cast<uint32_t>(data.size());
    // The call encrypts in place, so the buffer gets room for a whole block of padding. The
    // capacity passed below is this enlarged size, while length still holds the size of the
    // plaintext.
    data.resize(data.size() + 16);
    if (!AES128_Encrypt(h, final, data.data(), &length, static_cast<uint32_t>(data.size())))
        return {};
    data.resize(length);
    return data;
}

// The handle the next session key gets (probed, then freed).
uint32_t NextHandle() {
    // Works because a freed handle is given out again: if a key has been left behind since an
    // earlier probe, it occupies that handle and this probe returns another.
    uint32_t h = 0;
    EXPECT_TRUE(AES128_GenKey(&h));
    EXPECT_TRUE(AES128_DestroyKey(h));
    return h;
}

TEST(Aes128Store, StoredKeyEncryptsTheFips197Example) {
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    EXPECT_FALSE(AES128_AddKey(0, key.data(), 16));  // reserved
    // Stored indexes run from 1 to 1023, and a key has to be exactly 16 bytes.
    EXPECT_FALSE(AES128_AddKey(1024, key.data(), 16));
    EXPECT_FALSE(AES128_AddKey(5, key.data(), 15));
    ASSERT_TRUE(AES128_AddKey(5, key.data(), 16));
    // An index in use is not overwritten by adding; replacing its key takes AES128_UpdateKey.
    EXPECT_FALSE(AES128_AddKey(5, key.data(), 16));
    uint32_t h = 0;
    ASSERT_TRUE(AES128_GetKey(5, &h));
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Encrypt(h, false, Hex("00112233445566778899aabbccddeeff")),
              Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // Its KeyBlobEx names index 5; restored, it is the stored key again.
    Bytes blob(24);
    uint32_t length = 24;
    ASSERT_TRUE(AES128_BackupKeyEx(h, blob.data(), &length));
    // The index is stored low byte first, so 5 becomes 05000000.
    EXPECT_EQ(blob, Hex("01000002") + Hex("05000000") + key);
    uint32_t again = 0;
    ASSERT_TRUE(AES128_RestoreKeyEx(blob.data(), 24, &again));
    EXPECT_EQ(Encrypt(again, false, Bytes(16, 7)), Encrypt(h, false, Bytes(16, 7)));
    // Updated and deleted.
    const Bytes other(16, 0x3C);
    ASSERT_TRUE(AES128_UpdateKey(5, other.data(), 16));
    uint32_t updated = 0;
    ASSERT_TRUE(AES128_GetKey(5, &updated));
    EXPECT_EQ(KeyOf(updated), other);
    ASSERT_TRUE(AES128_DelKey(5));
    EXPECT_FALSE(AES128_DelKey(5));
    EXPECT_FALSE(AES128_UpdateKey(5, other.data(), 16));
    // The refused call has to leave the handle in updated alone, since it is destroyed at the end.
    EXPECT_FALSE(AES128_GetKey(5, &updated));
    // A deleted index can be filled again. It is emptied once more so that later tests find it
    // free.
    EXPECT_TRUE(AES128_AddKey(5, key.data(), 16));
    EXPECT_TRUE(AES128_DelKey(5));
    // Session keys outlive the stored key they came from: index 5 is empty by now, yet each of the
    // three handles is still there to be destroyed.
    for (uint32_t k : {h, again, updated}) EXPECT_TRUE(AES128_DestroyKey(k));
}

TEST(Aes128Store, EncryptionAgainstOpenSsl) {
    uint32_t h = 0;
    ASSERT_TRUE(AES128_GenKey(&h));
    const Bytes key = KeyOf(h);
    std::mt19937 rng(3);
    // The lengths sit around the block boundary. With padding, 0 gives 16 bytes, 15 gives 16, 16
    // gives 32, 20 gives 32, 3000 gives 3008 and 4096 gives 4112.
    for (size_t n : {0, 15, 16, 20, 32, 3000, 4096}) {
        Bytes plain(n);
        for (auto& b : plain) b = static_cast<uint8_t>(rng());
        // Final: PKCS #7, then back.
        const Bytes cipher = Encrypt(h, true, plain);
        ASSERT_EQ(cipher, OpenSsl(key, plain, true, true)) << n;
        Bytes back = cipher;
        // On input this is the ciphertext length, on output the length with the padding removed.
        uint32_t length = static_cast<uint32_t>(back.size());
        ASSERT_TRUE(AES128_Decrypt(h, true, back.data(), &length));
        back.resize(length);
        EXPECT_EQ(back, plain);
        if (n % 16 != 0) {
            EXPECT_EQ(Encrypt(h, false, plain), Bytes{}) << n;  // whole blocks only
            continue;
        }
        const Bytes raw = Encrypt(h, false, plain);
        ASSERT_EQ(raw, OpenSsl(key, plain, true, false)) << n;
        Bytes rawBack = raw;
        length = static_cast<uint32_t>(n);
        ASSERT_TRUE(AES128_Decrypt(h, false, rawBack.data(), &length));
        EXPECT_EQ(length, n);
        EXPECT_EQ(rawBack, plain);
    }
    // Equal blocks give equal blocks (no chaining).
    const Bytes twice = Encrypt(h, false, Bytes(32, 9));
    EXPECT_EQ(Bytes(twice.begin(), twice.begin() + 16), Bytes(twice.begin() + 16, twice.end()));
    // The length rules.
    uint32_t length = 20;
    // A null buffer only asks for the size, so a capacity of 0 is no error: 20 bytes padded need
    // 32.
    EXPECT_TRUE(AES128_Encrypt(h, true, nullptr, &length, 0));
    EXPECT_EQ(length, 32u);
    Bytes room(31);
    length = 20;
    // One byte short of 32. The call fails but still reports the size needed.
    EXPECT_FALSE(AES128_Encrypt(h, true, room.data(), &length, 31));
    EXPECT_EQ(length, 32u);
    length = 16;
    EXPECT_TRUE(AES128_Encrypt(h, false, nullptr, &length, 0));
    EXPECT_EQ(length, 16u);
    length = 32;
    EXPECT_FALSE(AES128_Encrypt(h, false, room.data(), &length, 31));
    length = 15;
    EXPECT_FALSE(AES128_Decrypt(h, false, room.data(), &length));
    // A final block whose padding is wrong.
    Bytes bad = Encrypt(h, false, Bytes(16, 0));
    length = 16;
    EXPECT_FALSE(AES128_Decrypt(h, true, bad.data(), &length));
    EXPECT_TRUE(AES128_DestroyKey(h));
    length = 16;
    // Length and room would do for one block, so the destroyed handle is what gets refused.
    EXPECT_FALSE(AES128_Encrypt(h, false, room.data(), &length, 31));
}

TEST(Aes128Store, BlobsOutAndBackIn) {
    uint32_t h = 0;
    ASSERT_TRUE(AES128_GenKey(&h));
    const Bytes key = KeyOf(h);
    uint32_t length = 0;
    EXPECT_TRUE(AES128_BackupKey(h, nullptr, &length));
    // 4 bytes of tag, 4 of index, 16 of key, 4 of check value and 1 of checksum.
    EXPECT_EQ(length, 29u);
    Bytes blob(29);
    length = 28;
    EXPECT_FALSE(AES128_BackupKey(h, blob.data(), &length));
    EXPECT_EQ(length, 29u);
    EXPECT_TRUE(AES128_BackupKeyEx(h, nullptr, &length));
    EXPECT_EQ(length, 24u);
    length = 29;
    ASSERT_TRUE(AES128_BackupKey(h, blob.data(), &length));
    EXPECT_EQ(length, 29u);
    // Written out: tag, index 0, key, check value, sum.
    const Bytes check = OpenSsl(key, Bytes(16, 0), true, false);
    Bytes expected =
        Hex("01000002") + Hex("00000000") + key + Bytes(check.begin(), check.begin() + 4);
    // The checksum is the sum of the 28 bytes before it, modulo 256.
    uint8_t sum = 0;
    for (uint8_t b : expected) sum = static_cast<uint8_t>(sum + b);
    expected.push_back(sum);
    EXPECT_EQ(blob, expected);

    // Taken while only h is live. Each accepted blob's key is destroyed again, so this stays the
    // expected handle through the whole table below.
    const uint32_t next = NextHandle();
    uint32_t restored = 0xABCD;
    ASSERT_TRUE(AES128_RestoreKey(blob.data(), 29, &restored));
    EXPECT_EQ(restored, next);
    EXPECT_EQ(Encrypt(restored, true, Bytes(40, 1)), Encrypt(h, true, Bytes(40, 1)));
    EXPECT_TRUE(AES128_DestroyKey(restored));

    auto with = [&](std::function<void(Bytes&)> f) {
        Bytes b = blob;
        f(b);
        return b;
    };
    // Recomputes the checksum after a change; otherwise a tampered blob would already fail there
    // and its own check would go untested.
    auto resum = [](Bytes& b) {
        uint8_t s = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i) s = static_cast<uint8_t>(s + b[i]);
        b.back() = s;
    };
    struct Case {
        const char* name;
        Bytes blob;
        bool accepted;
    };
    const Case cases[] = {
        {"tag word", with([&](Bytes& b) {
             b[0] = 2;
             resum(b);
         }),
         false},
        {"checksum", with([](Bytes& b) { b[28] ^= 1; }), false},
        {"check value", with([&](Bytes& b) {
             // Offsets 24 to 27 hold the check value.
             b[25] ^= 1;
             resum(b);
         }),
         false},
        {"key byte", with([&](Bytes& b) {
             b[9] ^= 1;
             resum(b);
         }),
         false},
        {"length 28", Bytes(blob.begin(), blob.end() - 1), false},
        {"length 30", blob + Bytes{0}, false},
        {"length 3", Bytes(blob.begin(), blob.begin() + 3), false},
        {"length 0", Bytes{}, false},
        {"zero check value accepts any key", with([&](Bytes& b) {
             // The same key change as above, but four zero bytes as check value switch the
             // comparison off, so the altered key is accepted.
             b[9] ^= 1;
             std::memset(b.data() + 24, 0, 4);
             resum(b);
         }),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t out = 0xABCD;
        const uint8_t empty = 0;
        // An empty vector may give a null pointer; a real address makes the length 0 the only
        // thing wrong.
        const uint8_t* p = c.blob.empty() ? &empty : c.blob.data();
        EXPECT_EQ(AES128_RestoreKey(p, static_cast<uint32_t>(c.blob.size()), &out), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(AES128_DestroyKey(out));
            continue;
        }
        EXPECT_EQ(out, 0xABCDu);
        EXPECT_EQ(NextHandle(), next);  // no session key left behind
    }
    // KeyBlobEx: only 24 bytes with the tag.
    Bytes ex(24);
    length = 24;
    ASSERT_TRUE(AES128_BackupKeyEx(h, ex.data(), &length));
    uint32_t out = 0xABCD;
    EXPECT_FALSE(AES128_RestoreKeyEx(ex.data(), 23, &out));
    // Turns the tag 01000002 into 01000003.
    ex[3] = 3;
    EXPECT_FALSE(AES128_RestoreKeyEx(ex.data(), 24, &out));
    EXPECT_EQ(out, 0xABCDu);
    EXPECT_TRUE(AES128_DestroyKey(h));
}

TEST(Aes128Store, SessionTableLimits) {
    for (uint32_t bad : {0u, 1024u}) {
        uint32_t h = 5;
        EXPECT_FALSE(AES128_DestroyKey(bad));
        EXPECT_FALSE(AES128_DuplicateKey(bad, &h));
        EXPECT_EQ(h, 5u);
    }
    std::vector<uint32_t> handles;
    uint32_t h = 0;
    while (AES128_GenKey(&h)) handles.push_back(h);
    // Handles 1 to 1023 are all taken, which holds only if the tests run before this one destroyed
    // their session keys.
    ASSERT_EQ(handles.size(), 1023u);
    EXPECT_EQ(handles.front(), 1u);
    // Handle 1 is a valid source, so it is the full table that refuses.
    EXPECT_FALSE(AES128_DuplicateKey(1, &h));
    ASSERT_TRUE(AES128_DestroyKey(600));
    ASSERT_TRUE(AES128_DestroyKey(17));
    ASSERT_TRUE(AES128_DuplicateKey(1, &h));
    // 17 is given out before 600 although 600 was freed first.
    EXPECT_EQ(h, 17u);
    EXPECT_EQ(KeyOf(17), KeyOf(1));
    ASSERT_TRUE(AES128_GenKey(&h));
    EXPECT_EQ(h, 600u);
    EXPECT_TRUE(AES128_Init());  // again: keeps the keys
    EXPECT_EQ(KeyOf(17), KeyOf(1));
    // Each handle must still be live here, and the table is left empty for other tests.
    for (uint32_t i = 1; i < 1024; ++i) ASSERT_TRUE(AES128_DestroyKey(i)) << i;
}

}  // namespace
