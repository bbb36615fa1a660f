// DES and triple DES on published known answers, the identities between
// them (two- and three-key triple DES with equal keys is single DES), ECB
// block independence, round trips and the wiped schedule.
#include "soft/DES.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using namespace hexbytes;

// One block per row: each string holds 16 hexadecimal digits, which Hex turns into 8 bytes.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Single DES known answers (FIPS 46-3 worked example, SP 800-17 tables).
const Vector kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
};

// Single DES is run in both directions; the two-key form is checked on encryption and the
// three-key form on decryption, so both triple-DES inits and both directions are met by each
// vector.
TEST(Des, SingleDesKnownAnswersInEveryForm) {
    for (const Vector& v : kDesVectors) {
        const Bytes key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
        Bytes two = key, three = key;
        two.insert(two.end(), key.begin(), key.end());  // K1 = K2
        // The 8-byte key followed by the 16 bytes of the doubled key gives 24 bytes with K1 = K2 =
        // K3.
        three.insert(three.end(), two.begin(), two.end());
        Bytes out(8);

        DesEncryptInit(key.data(), 0);
        EXPECT_EQ(DesEncrypt(8, plain.data(), out.data()), 8u);
        EXPECT_EQ(out, cipher) << v.key;
        DesEncryptInit(key.data(), 1);
        EXPECT_EQ(DesEncrypt(8, cipher.data(), out.data()), 8u);
        EXPECT_EQ(out, plain) << v.key;

        TriDesEncryptInit_128(two.data(), 0);
        EXPECT_EQ(TriDesEncrypt(8, plain.data(), out.data()), 8);
        EXPECT_EQ(out, cipher) << v.key;
        TriDesEncryptInit_192(three.data(), 1);
        EXPECT_EQ(TriDesEncrypt(8, cipher.data(), out.data()), 8);
        EXPECT_EQ(out, plain) << v.key;
    }
}

TEST(Des, TwoKeyEcbBlocksAndRoundTrip) {
    const Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes block = Hex("0123456789ABCDEF");
    Bytes in = block;
    in.insert(in.end(), block.begin(), block.end());
    // The input is two equal blocks and a different third, 24 bytes in all.
    in.insert(in.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    // The 0xEE fill marks bytes not yet written: after 16 bytes are processed, out[16] must still
    // hold it.
    Bytes out(24, 0xEE);
    TriDesEncryptInit_128(key.data(), 0);
    ASSERT_EQ(TriDesEncrypt(16, in.data(), out.data()), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Hex("1A4D672DCA6CB335"));
    // Equal plaintext blocks give equal ciphertext blocks, which chaining would break.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(out.begin() + 8, out.begin() + 16));
    EXPECT_EQ(out[16], 0xEE);

    // No new init is needed here: processing data leaves the schedule usable for further calls.
    ASSERT_EQ(TriDesEncrypt(24, in.data(), out.data()), 24);
    Bytes back = out;
    TriDesEncryptInit_128(key.data(), 1);
    // Input and output are the same buffer, so a block must be read in full before its result is
    // stored.
    ASSERT_EQ(TriDesEncrypt(24, back.data(), back.data()), 24);  // in place
    EXPECT_EQ(back, in);

    // Only whole blocks are processed.
    EXPECT_EQ(TriDesEncrypt(15, in.data(), out.data()), 8);
    // A negative length counts as no blocks; taken as unsigned it would become a huge size.
    EXPECT_EQ(TriDesEncrypt(-8, in.data(), out.data()), 0);
    EXPECT_EQ(DesEncrypt(7, in.data(), out.data()), 0u);
}

TEST(Des, WipedScheduleProcessesNothing) {
    // The 24 bytes serve both inits, single DES using the first 8.
    const Bytes key(24, 0x5C);
    const Bytes in(8, 0x11);
    Bytes out(8, 0xEE);
    TriDesEncryptInit_192(key.data(), 0);
    DesEncryptInit(key.data(), 0);
    // One call clears the single and the triple schedule, so both functions below return 0.
    DesWipeSchedule();
    EXPECT_EQ(TriDesEncrypt(8, in.data(), out.data()), 0);
    EXPECT_EQ(DesEncrypt(8, in.data(), out.data()), 0u);
    // A return of 0 also means the output was left alone.
    EXPECT_EQ(out, Bytes(8, 0xEE));
    // The wipe is not final: a new init makes processing work again.
    TriDesEncryptInit_192(key.data(), 0);
    EXPECT_EQ(TriDesEncrypt(8, in.data(), out.data()), 8);
}

}  // namespace
