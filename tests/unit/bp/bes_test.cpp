// The card block-encryption provider's key objects, blobs and short frames
// against the driver stand-in: the driver calls and card commands each
// function makes (read from the driver's log), what a failure leaves
// behind, and the key commands' frames written out by hand.
#include <tuple>

#include "bes_fixture.h"

namespace bp::test {
namespace {

using namespace hexbytes;

const Bytes kKey = Hex("000102030405060708090a0b0c0d0e0f");

// Each way of making a key object: allocate (locked), read, the load
// command, write back, unlock.
TEST_F(BesTest, CreationCalls) {
    const Bytes blob = BlobEx(kAlg, 0, kKey);
    fpgasim_set_stored_key(3, kKey.data());
    uint32_t k = 0;
    for (const auto& [name, make, load] : {
             std::tuple{
                 "GenKey",
                 +[](uint32_t h, const Bytes&, uint32_t*out) { return BES_GenKey(h, kAlg, out); },
                 "w21"},
             std::tuple{"GetKey",
                        +[](uint32_t h, const Bytes&, uint32_t*out) {
                            return BES_GetKey(h, 3, kAlg, out);
                        },
                        "w27"},
             std::tuple{"RestoreKeyEx",
                        +[](uint32_t h, const Bytes&b, uint32_t*out) {
                            return BES_RestoreKeyEx(h, b.data(), 24, out);
                        },
                        "w22"},
         }) {
        SCOPED_TRACE(name);
        fpgasim_clear_log();
        ASSERT_TRUE(make(handle_, blob, &k));
        EXPECT_EQ(Calls(), std::string("0x81 0x83 ") + load + " 0x84 0x86");
        const KeyObject o = ObjectOf(k);
        EXPECT_EQ(o.algorithm, kAlg);
        EXPECT_EQ(o.keyLength, 16u);
        Bytes slotKey(16);
        uint32_t cardAlg = 0;
        ASSERT_EQ(fpgasim_slot_key(o.slot, slotKey.data(), &cardAlg), 1);
        EXPECT_EQ(cardAlg, 1u);  // the low byte minus 1
        // The slot holds the object's key, or for GetKey stored key 3 (kKey).
        EXPECT_EQ(slotKey, std::string(name) == "GetKey" ? kKey : KeyOf(k));
    }
    EXPECT_TRUE(BES_DestroyKey(handle_, k));
    EXPECT_EQ(fpgasim_key_object_count(), 2);
}

// A refused load frees the new object and leaves the caller's handle as it
// was; so does a failed driver call after the allocation.
TEST_F(BesTest, FailedCreationFreesTheObject) {
    ASSERT_EQ(fpgasim_inject(0x21, FPGASIM_STATUS, 0x6A80, 1), 0);
    uint32_t k = 0xDEADBEEF;
    EXPECT_FALSE(BES_GenKey(handle_, kAlg, &k));
    EXPECT_EQ(DAS_GetError(), 0x28006A80u);
    EXPECT_EQ(k, 0xDEADBEEFu);
    EXPECT_EQ(Calls(), "0x81 0x83 w21 0x82");
    EXPECT_EQ(fpgasim_key_object_count(), 0);

    ASSERT_EQ(fpgasim_inject_control(0x84, EIO, 1), 0);
    fpgasim_clear_log();
    EXPECT_FALSE(BES_GenKey(handle_, kAlg, &k));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EIO));
    EXPECT_EQ(k, 0xDEADBEEFu);
    EXPECT_EQ(Calls(), "0x81 0x83 w21 0x84 0x82");
    EXPECT_EQ(fpgasim_key_object_count(), 0);
}

// A duplicate has the source's key, mode and current IV in its own slot.
TEST_F(BesTest, DuplicateCopiesKeyModeAndIv) {
    const Bytes iv = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const uint32_t k = Restore(kKey, 1, iv);
    Bytes data(32, 0x5A);
    ASSERT_TRUE(BES_Encrypt(handle_, k, data.data(), 32));  // advances the IV
    uint32_t copy = 0;
    fpgasim_clear_log();
    ASSERT_TRUE(BES_DuplicateKey(handle_, k, &copy));
    EXPECT_EQ(Calls(), "0x81 0x83 0x83 w22 0x84 0x86");
    const KeyObject source = ObjectOf(k), dup = ObjectOf(copy);
    EXPECT_NE(dup.slot, source.slot);
    EXPECT_EQ(dup.mode, 1u);
    EXPECT_EQ(dup.ivLength, 16u);
    EXPECT_EQ(Bytes(dup.iv, dup.iv + 16), Bytes(source.iv, source.iv + 16));
    EXPECT_EQ(Bytes(dup.iv, dup.iv + 16), Bytes(data.end() - 16, data.end()));
    Bytes slotKey(16);
    ASSERT_EQ(fpgasim_slot_key(dup.slot, slotKey.data(), nullptr), 1);
    EXPECT_EQ(slotKey, kKey);
    EXPECT_EQ(KeyOf(copy), kKey);
}

// The blob lengths; a capacity too small; a key that is not exportable.
TEST_F(BesTest, BackupLengthsAndRefusals) {
    const uint32_t k = Restore(kKey, 0, {});
    uint32_t length = 0;
    EXPECT_TRUE(BES_BackupKeyEx(handle_, k, nullptr, &length));
    EXPECT_EQ(length, 24u);
    EXPECT_TRUE(BES_BackupKey(handle_, k, nullptr, &length));
    EXPECT_EQ(length, 29u);
    Bytes out(29);
    length = 28;
    EXPECT_FALSE(BES_BackupKey(handle_, k, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kBesBufferTooSmall);
    EXPECT_EQ(length, 29u);
    length = 23;
    EXPECT_FALSE(BES_BackupKeyEx(handle_, k, out.data(), &length));
    EXPECT_EQ(length, 24u);
    length = 24;
    ASSERT_TRUE(BES_BackupKeyEx(handle_, k, out.data(), &length));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 24), BlobEx(kAlg, 0, kKey));

    ASSERT_EQ(fpgasim_set_key_object_exportable(k, 0), 0);
    for (auto backup : {BES_BackupKey, BES_BackupKeyEx}) {
        length = 29;
        EXPECT_FALSE(backup(handle_, k, out.data(), &length));
        EXPECT_EQ(DAS_GetError(), kBesNotExportable);
    }
}

// A KeyBlob out and back in: the check value is the key's encryption of a
// zero block, the last byte the sum; the restored key encrypts alike.
TEST_F(BesTest, KeyBlobRoundTrip) {
    const uint32_t k = Restore(kKey, 0, {});
    Bytes blob(29);
    uint32_t length = 29;
    ASSERT_TRUE(BES_BackupKey(handle_, k, blob.data(), &length));
    // AES-128 of a zero block under 00 01 .. 0f begins c6 a1 3b 37.
    EXPECT_EQ(blob, Blob(BlobEx(kAlg, 0, kKey), Hex("c6a13b37")));
    uint32_t back = 0;
    fpgasim_clear_log();
    ASSERT_TRUE(BES_RestoreKey(handle_, blob.data(), 29, &back));
    EXPECT_EQ(Calls(), "0x81 0x83 w22 0x84 0x86 0x85 0x83 w01 0x84 0x86");
    EXPECT_EQ(KeyOf(back), kKey);
}

// Blobs that are refused, and what each leaves behind.
TEST_F(BesTest, RestoreRefusals) {
    const Bytes good = Blob(BlobEx(kAlg, 0, kKey), Hex("c6a13b37"));
    Bytes offByOne = good;
    offByOne.back() = static_cast<uint8_t>(offByOne.back() + 1);
    uint32_t k = 0xDEADBEEF;
    EXPECT_FALSE(BES_RestoreKey(handle_, offByOne.data(), 29, &k));
    EXPECT_EQ(DAS_GetError(), kBesCheckMismatch);
    EXPECT_EQ(Calls(), "");  // nothing allocated

    // A check value that does not match: the new object is freed.
    const Bytes wrong = Blob(BlobEx(kAlg, 0, kKey), Hex("c6a13b38"));
    EXPECT_FALSE(BES_RestoreKey(handle_, wrong.data(), 29, &k));
    EXPECT_EQ(DAS_GetError(), kBesCheckMismatch);
    EXPECT_EQ(k, 0xDEADBEEFu);
    EXPECT_EQ(fpgasim_key_object_count(), 0);

    // A key part longer than 16 bytes, an IV longer than 16 bytes: refused
    // before anything is allocated.
    const Bytes longKey = BlobEx(kAlg, 0, kKey + Hex("10"));
    const Bytes iv(17, 1);
    fpgasim_clear_log();
    EXPECT_FALSE(BES_RestoreKeyEx(handle_, longKey.data(), 25, &k));
    EXPECT_EQ(DAS_GetError(), kBesBadLength);
    EXPECT_FALSE(BES_RestoreKeyExIV(handle_, good.data(), 24, 1, iv.data(), 17, &k));
    EXPECT_EQ(DAS_GetError(), kBesBadLength);
    EXPECT_FALSE(BES_GenKeyIV(handle_, kAlg, 1, iv.data(), 17, &k));
    EXPECT_EQ(DAS_GetError(), kBesBadLength);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(k, 0xDEADBEEFu);
}

// A zero check value restores without the zero-block test; a nonzero
// stored index loads the stored key and ignores the blob's key bytes.
TEST_F(BesTest, RestoreOfUncheckedAndStoredBlobs) {
    const Bytes unchecked = Blob(BlobEx(kAlg, 0, kKey), Hex("00000000"));
    uint32_t k = 0;
    ASSERT_TRUE(BES_RestoreKey(handle_, unchecked.data(), 29, &k));
    EXPECT_EQ(Calls(), "0x81 0x83 w22 0x84 0x86");

    const Bytes stored = Hex("ffeeddccbbaa99887766554433221100");
    ASSERT_EQ(fpgasim_set_stored_key(7, stored.data()), 0);
    const Bytes blob = BlobEx(kAlg, 7, kKey);
    fpgasim_clear_log();
    ASSERT_TRUE(BES_RestoreKeyEx(handle_, blob.data(), 24, &k));
    EXPECT_EQ(Calls(), "0x81 0x83 w27 0x84 0x86");
    const KeyObject o = ObjectOf(k);
    EXPECT_EQ(o.storedIndex, 7u);
    EXPECT_EQ(Bytes(o.key, o.key + 16), Bytes(16, 0));
    Bytes slotKey(16);
    ASSERT_EQ(fpgasim_slot_key(o.slot, slotKey.data(), nullptr), 1);
    EXPECT_EQ(slotKey, stored);
    // Its KeyBlobEx names the stored key.
    EXPECT_EQ(KeyOf(k), Bytes(16, 0));
}

// The key commands' frames as they go to the card, after fresh allocations
// (slots 0, 1, ...).
TEST_F(BesTest, KeyCommandFrames) {
    const Bytes key = kKey;
    ASSERT_EQ(fpgasim_set_stored_key(0x0A0B0C0D, key.data()), 0);
    uint32_t k = 0;
    const Bytes blob = BlobEx(0x03000005, 0, key);
    ASSERT_TRUE(BES_GenKey(handle_, 0x03000005, &k));              // slot 0, alg 4
    ASSERT_TRUE(BES_RestoreKeyEx(handle_, blob.data(), 24, &k));   // slot 1
    ASSERT_TRUE(BES_GetKey(handle_, 0x0A0B0C0D, 0x03000003, &k));  // slot 2, alg 2
    ASSERT_TRUE(BES_SetKey(handle_, 0x01020304, key.data(), 16));
    ASSERT_TRUE(BES_AddKey(handle_, 0x11121314, key.data(), 16));
    ASSERT_TRUE(BES_UpdateKey(handle_, 0x11121314, key.data(), 16));
    ASSERT_TRUE(BES_DelKey(handle_, 0x0A0B0C0D));
    const std::vector<LoggedWrite> writes = LoggedWrites();
    const std::vector<std::pair<size_t, std::string>> expected = {
        {20, "0021 0008 00000000 00000004 0000000000000000"},
        {28, "0022 0018 00000001 00000004 000102030405060708090a0b0c0d0e0f"},
        {16, "0027 000c 00000002 0a0b0c0d 00000002"},
        {24, "0023 0014 01020304 000102030405060708090a0b0c0d0e0f"},
        {24, "0024 0014 11121314 000102030405060708090a0b0c0d0e0f"},
        {24, "0026 0014 11121314 000102030405060708090a0b0c0d0e0f"},
        {8, "0025 0004 0a0b0c0d"},
    };
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i].length, expected[i].first) << i;
        EXPECT_EQ(Hex(writes[i].request), Hex(expected[i].second)) << i;
    }
    Bytes out(16);
    EXPECT_EQ(fpgasim_stored_key(0x01020304, out.data()), 1);
    EXPECT_EQ(fpgasim_stored_key(0x0A0B0C0D, out.data()), 0);
}

// A stored key of another length than 16 is refused before anything is sent.
TEST_F(BesTest, StoredKeyLengths) {
    const Bytes key(17, 1);
    for (uint32_t length : {0u, 15u, 17u}) {
        EXPECT_FALSE(BES_SetKey(handle_, 1, key.data(), length));
        EXPECT_EQ(DAS_GetError(), kBesBadLength);
        EXPECT_FALSE(BES_AddKey(handle_, 1, key.data(), length));
        EXPECT_EQ(DAS_GetError(), kBesBadLength);
        EXPECT_FALSE(BES_UpdateKey(handle_, 1, key.data(), length));
        EXPECT_EQ(DAS_GetError(), kBesBadLength);
    }
    EXPECT_EQ(Calls(), "");
    // A refusal of the card comes through as its status.
    EXPECT_FALSE(BES_DelKey(handle_, 99));
    EXPECT_EQ(DAS_GetError(), 0x28006A88u);
}

}  // namespace
}  // namespace bp::test
