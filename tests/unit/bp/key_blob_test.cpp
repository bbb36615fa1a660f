// The key-blob codec: KeyBlobEx lengths and fields against bytes written
// out by hand, the size rule of the writers, the sealed KeyBlob's sum, and
// every outcome of a KeyBlob restore (what reaches the key maker, which keys
// are discarded, when the caller's handle changes).
#include "soft/KeyBlob.h"

#include <gtest/gtest.h>

#include <vector>

#include "hex_bytes.h"

namespace bp::test {
namespace {

using namespace hexbytes;

// The layout is an 8-byte head, two little-endian 32-bit numbers, followed by the key: 02 01 00 04
// reads as 0x04000102 and 07 00 00 00 as 7. With 16 key bytes the whole is 24.
TEST(KeyBlob, KeyBlobExFields) {
    const Bytes blob = Hex("02010004 07000000 000102030405060708090a0b0c0d0e0f");
    KeyBlobFields f;
    ASSERT_TRUE(ReadKeyBlobEx(blob.data(), 24, &f));
    EXPECT_EQ(f.word, 0x04000102u);
    EXPECT_EQ(f.index, 7u);
    ASSERT_EQ(f.key.size(), 16u);
    // The key is a view into the blob, not a copy, so the blob must outlive the fields read from
    // it.
    EXPECT_EQ(f.key.data(), blob.data() + 8);
    // 8 to 24 bytes: no key bytes up to 16 of them.
    EXPECT_TRUE(ReadKeyBlobEx(blob.data(), 8, &f));
    EXPECT_EQ(f.key.size(), 0u);
    // One byte past 8 + 16, then one byte short of the head: the nearest lengths outside the
    // accepted range.
    Bytes longer = blob + Bytes{0};
    EXPECT_FALSE(ReadKeyBlobEx(longer.data(), 25, &f));
    EXPECT_FALSE(ReadKeyBlobEx(blob.data(), 7, &f));
    EXPECT_FALSE(ReadKeyBlobEx(nullptr, 24, &f));

    Bytes out(24, 0xEE);
    EXPECT_TRUE(WriteKeyBlobEx(0x04000102, 7, blob.data() + 8, 16, out.data(), 24));
    EXPECT_EQ(out, blob);
    Bytes room(23, 0xEE);
    // Head and key need 24 bytes. With 23 the writer must refuse before its first store, which the
    // untouched 0xEE filling shows.
    EXPECT_FALSE(WriteKeyBlobEx(0x04000102, 7, blob.data() + 8, 16, room.data(), 23));
    EXPECT_EQ(room, Bytes(23, 0xEE));
    // The claimed room of 64 leaves the 17-byte key as the only ground for refusal. The buffer
    // really has 24 bytes, so the key length must be checked before anything is written.
    EXPECT_FALSE(WriteKeyBlobEx(1, 0, blob.data(), 17, out.data(), 64));
}

TEST(KeyBlob, RoomAndSeal) {
    uint8_t out[29] = {};
    uint32_t length = 0;
    EXPECT_EQ(CheckBlobRoom(29, nullptr, &length), BlobRoom::kQuery);
    EXPECT_EQ(length, 29u);
    length = 28;
    EXPECT_EQ(CheckBlobRoom(29, out, &length), BlobRoom::kTooSmall);
    EXPECT_EQ(length, 29u);
    // Ample room leaves the caller's length at 64; it is not lowered to the 29 needed.
    length = 64;
    EXPECT_EQ(CheckBlobRoom(29, out, &length), BlobRoom::kWrite);
    EXPECT_EQ(length, 64u);

    const Bytes ex = Hex("01000006 00000000 ffffffffffffffffffffffffffffffff");
    std::copy(ex.begin(), ex.end(), out);
    // Sealing appends in place: the callback fills bytes 24 to 27, and the sum over those 28 bytes
    // goes into byte 28. Here the total is 4363 = 17 * 256 + 11, hence 0b.
    ASSERT_TRUE(SealKeyBlob(out, 24, [](uint8_t* check) {
        const uint8_t value[4] = {0x12, 0x34, 0x56, 0x78};
        std::copy(value, value + 4, check);
        return true;
    }));
    // The sum: 0x01 + 0x06 + 16 * 0xFF + 0x12 + 0x34 + 0x56 + 0x78, mod 256.
    EXPECT_EQ(Bytes(out, out + 29), ex + Hex("12345678 0b"));
    EXPECT_FALSE(SealKeyBlob(out, 24, [](uint8_t*) { return false; }));
}

TEST(KeyBlob, RestoreOutcomes) {
    const Bytes ex = Hex("01000006 00000000 000102030405060708090a0b0c0d0e0f");
    // Builds a sealed blob by hand, independent of SealKeyBlob; a sumOffset other than 0 spoils
    // just the last byte. For a1b2c3d4 the 28 bytes add up to 873, which leaves 0x69.
    const auto blob = [&](const Bytes& check, int sumOffset) {
        Bytes b = ex + check;
        uint8_t sum = 0;
        for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
        b.push_back(static_cast<uint8_t>(sum + sumOffset));
        return b;
    };
    const Bytes checked = blob(Hex("a1b2c3d4"), 0);
    struct Case {
        const char* what;
        Bytes blob;
        uint32_t minLength;
        bool makes;   // the key maker accepts
        int check;    // 0: check value a1b2c3d4, 1: another, 2: cannot compute
        BlobRestore result;
        bool discarded;
    };
    // The rows with minLength 0 keep the caller's minimum from causing the refusal. Twelve zero
    // bytes even carry a matching sum, so only their length can fail. In "unchecked" the check
    // callback would report failure, yet the restore succeeds: a zero check value means there is
    // nothing to compare.
    const Case cases[] = {
        {"checked", checked, 29, true, 0, BlobRestore::kRestored, false},
        {"unchecked", blob(Hex("00000000"), 0), 29, true, 2, BlobRestore::kRestored, false},
        {"sum off by one", blob(Hex("a1b2c3d4"), 1), 29, true, 0, BlobRestore::kBadSum, false},
        {"short", Bytes(checked.begin(), checked.end() - 1), 29, true, 0, BlobRestore::kBadLength,
         false},
        {"below 13", Bytes(12), 0, true, 0, BlobRestore::kBadLength, false},
        {"above 29", checked + Bytes{0}, 0, true, 0, BlobRestore::kBadLength, false},
        {"maker refuses", checked, 29, false, 0, BlobRestore::kNotRestored, false},
        {"other check value", checked, 29, true, 1, BlobRestore::kCheckMismatch, true},
        {"check not computed", checked, 29, true, 2, BlobRestore::kCheckFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 99 marks a handle the restore has not touched.
        uint32_t handle = 99, seenLength = 0;
        std::vector<uint32_t> discarded;
        const BlobRestore result = RestoreKeyBlob(
            c.blob.data(), static_cast<uint32_t>(c.blob.size()), c.minLength, 29, &handle,
            [&](const uint8_t* part, uint32_t n, uint32_t* made) {
                // The maker gets the blob without its 4 check bytes and its sum: 29 - 5 = 24.
                seenLength = n;
                EXPECT_EQ(Bytes(part, part + 8), Bytes(ex.begin(), ex.begin() + 8));
                *made = 7;
                return c.makes;
            },
            [&](uint32_t made, uint8_t* out) {
                EXPECT_EQ(made, 7u);
                // The wrong value differs in its last byte only, so a comparison of fewer than
                // four bytes would miss it.
                const Bytes value = c.check == 0 ? Hex("a1b2c3d4") : Hex("a1b2c3d5");
                std::copy(value.begin(), value.end(), out);
                return c.check != 2;
            },
            [&](uint32_t made) { discarded.push_back(made); });
        EXPECT_EQ(result, c.result);
        // The maker stores 7 even when it refuses, so this also shows that an unaccepted key never
        // reaches the caller.
        EXPECT_EQ(handle, result == BlobRestore::kRestored ? 7u : 99u);
        // A made key that fails its check is discarded exactly once; after a refusal by the maker
        // there is no key to discard.
        EXPECT_EQ(discarded, c.discarded ? std::vector<uint32_t>{7} : std::vector<uint32_t>{});
        if (result != BlobRestore::kBadLength && result != BlobRestore::kBadSum) {
            EXPECT_EQ(seenLength, 24u);
        }
    }
    // A null handle is answered with kBadLength, although the blob is valid and the callbacks
    // would accept it.
    EXPECT_EQ(RestoreKeyBlob(
                  checked.data(), 29, 29, 29, nullptr, [](const uint8_t*, uint32_t, uint32_t*) { return true; },
                  [](uint32_t, uint8_t*) { return true; }, [](uint32_t) {}),
              BlobRestore::kBadLength);
}

}  // namespace
}  // namespace bp::test
