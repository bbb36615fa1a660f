// The hash provider and the two hash layers against the driver stand-in:
// card MACs and keyed finishes against OpenSSL, the provider's table of MAC
// contexts, the refusals of the provider and the layers.
#include <sstream>
#include <string>
#include <vector>

#include "api/HSLayers.h"
#include "hash_fixture.h"
#include "platform/ServiceError.h"
#include "services/BHS.h"

namespace bp::test {
namespace {

using namespace hexbytes;

constexpr uint32_t kMacS = 0x82000000, kKeyedSha1S = 0x83000002, kKeyedSm3S = 0x87000001,
                   kMacP = 0x84000000, kKeyedSha1P = 0x85000003;

class HashProviderTest : public DasTest {
protected:
    // The requests of the writes in the driver's log, in hex.
    static std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        std::istringstream log(fpgasim_log_text());
        for (std::string line; std::getline(log, line);) {
            std::istringstream in(line);
            std::string word, fd, length, request;
            in >> word >> fd >> length >> request;
            if (word == "write") writes.push_back(request);
        }
        return writes;
    }
    uint32_t Create(uint32_t algorithm) {
        uint32_t hash = 0;
        EXPECT_TRUE(BHS_CreateHash(handle_, algorithm, &hash)) << std::hex << DAS_GetError();
        return hash;
    }
    bool Feed(uint32_t hash, const Bytes& data) {
        return BHS_HashData(handle_, hash, data.data(), static_cast<uint32_t>(data.size()));
    }
    Bytes Value(uint32_t hash, uint32_t capacity = 64) {
        Bytes out(capacity);
        uint32_t length = capacity;
        EXPECT_TRUE(BHS_GetHashValue(handle_, hash, out.data(), &length));
        out.resize(length);
        return out;
    }
};

// The card MAC is the same however the data is split (bytes left waiting
// across calls that fill no block among them), and equals OpenSSL's
// CBC-MAC over the padded data.
TEST_F(HashProviderTest, CardMacOfAnySplitMatchesOpenSsl) {
    const std::vector<std::vector<size_t>> splits = {
        {}, {32}, {5, 3}, {5, 3, 24}, {5, 20, 7}, {16, 16}, {0, 5, 0, 11}, {15, 1, 1}, {100},
        {5, 3 * 0x10000 + 11}};  // past the work copy's bound
    for (const auto& split : splits) {
        size_t total = 0;
        for (size_t n : split) total += n;
        const Bytes data = Counting(total);
        const uint32_t hash = Create(kMacS);
        EXPECT_EQ(hash >> 16, 0x20u);
        size_t at = 0;
        for (size_t n : split) {
            EXPECT_TRUE(Feed(hash, Bytes(data.begin() + static_cast<long>(at),
                                         data.begin() + static_cast<long>(at + n))));
            at += n;
        }
        EXPECT_EQ(Value(hash), CardMac(data)) << "split of " << total << " in " << split.size();
        EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
    }
    EXPECT_EQ(fpgasim_key_object_count(), 0);
}

// A MAC with the caller's IV and the P-channel family.
TEST_F(HashProviderTest, CardMacWithCallersIvAndOnThePChannel) {
    const Bytes iv = Counting(16, 0x40), data = Counting(37);
    uint32_t hash = 0;
    ASSERT_TRUE(BHS_CreateHashIV(handle_, kMacP | 0x7, 1, iv.data(), 16, &hash));
    EXPECT_EQ(hash >> 16, 0x47u);
    ASSERT_TRUE(Feed(hash, data));
    EXPECT_EQ(Value(hash), CardMac(data, iv));
    EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
}

// A duplicate taken after 5 bytes keeps the waiting bytes and the chaining
// value: both, fed the same rest, give the MAC of the whole.
TEST_F(HashProviderTest, DuplicateAfterFiveBytes) {
    const Bytes data = Counting(45);
    const uint32_t hash = Create(kMacS);
    ASSERT_TRUE(Feed(hash, Bytes(data.begin(), data.begin() + 21)));  // a block and 5 waiting
    uint32_t copy = 0;
    ASSERT_TRUE(BHS_DuplicateHash(handle_, hash, &copy));
    EXPECT_NE(copy, hash);
    EXPECT_EQ(copy >> 16, 0x20u);
    const Bytes rest(data.begin() + 21, data.end());
    ASSERT_TRUE(Feed(hash, rest));
    ASSERT_TRUE(Feed(copy, rest));
    EXPECT_EQ(Value(hash), CardMac(data));
    EXPECT_EQ(Value(copy), CardMac(data));
    EXPECT_EQ(fpgasim_key_object_count(), 2);
    EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
    EXPECT_TRUE(BHS_DestroyHash(handle_, copy));
    EXPECT_EQ(fpgasim_key_object_count(), 0);
}

// The requests written out by hand: the fixed session key loaded into the
// first card slot (card algorithm 0), nothing sent for 9 bytes, then one
// bulk encryption of the padded block, chained (mode 1) under the fixed IV.
TEST_F(HashProviderTest, GoldenFrames) {
    fpgasim_reset();
    fpgasim_clear_log();
    const uint32_t hash = Create(kMacS);
    ASSERT_TRUE(Feed(hash, Counting(9)));
    Value(hash);
    const std::vector<std::string> expected = {
        "0022" "0018" "00000000" "00000000" "3c597693b0cdea0724415e7b98b5d2ef",
        "0001" "0001" "00000024" "00000000" "c3ee19446f9ac5f01b46719cc7f21d48"
        "010203040506070809" "07070707070707",
    };
    EXPECT_EQ(Writes(), expected);
    EXPECT_TRUE(BHS_DestroyHash(handle_, hash));

    // The keyed finish of SHA-1 with card algorithm 2: the finish key loaded
    // into the next slot with card algorithm 1, then the padded digest of
    // bytes 1..70 encrypted in one unchained (mode 0) bulk frame.
    const uint32_t keyed = Create(kKeyedSha1S);
    ASSERT_TRUE(Feed(keyed, Counting(70)));
    fpgasim_clear_log();
    Value(keyed);
    const std::vector<std::string> keyedFrames = {
        "0022" "0018" "00000001" "00000001" "96cb00356a9fd4093e73a8dd12477cb1",
        "0001" "0000" "00000024" "00000001" "0b1dbf90394cd60b18353d62ee9f046605c8a37f"
        "0c0c0c0c0c0c0c0c0c0c0c0c",
    };
    EXPECT_EQ(Writes(), keyedFrames);
    EXPECT_TRUE(BHS_DestroyHash(handle_, keyed));
}

// The value is computed once: a second read gives the same block without
// card work, and data after it is refused.
TEST_F(HashProviderTest, ValueTwiceThenDataRefused) {
    const uint32_t hash = Create(kMacS);
    ASSERT_TRUE(Feed(hash, Counting(9)));
    const Bytes first = Value(hash);
    fpgasim_clear_log();
    EXPECT_EQ(Value(hash), first);
    EXPECT_EQ(LogLines("write"), 0u);
    EXPECT_FALSE(Feed(hash, Counting(1)));
    EXPECT_EQ(Value(hash), CardMac(Counting(9)));
    EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
}

// A size query and a 15-byte buffer answer 16 without finishing the MAC:
// nothing is sent, the buffer is left, and more data is still taken.
TEST_F(HashProviderTest, SizeQueryAndShortBufferLeaveTheMacOpen) {
    const uint32_t hash = Create(kMacS);
    ASSERT_TRUE(Feed(hash, Counting(5)));
    fpgasim_clear_log();
    uint32_t length = 0;
    EXPECT_TRUE(BHS_GetHashValue(handle_, hash, nullptr, &length));
    EXPECT_EQ(length, 16u);
    Bytes shortBuffer(15, 0xEE);
    length = 15;
    DAS_SetError(0);
    EXPECT_FALSE(BHS_GetHashValue(handle_, hash, shortBuffer.data(), &length));
    EXPECT_EQ(DAS_GetError(), kBhsBufferTooSmall);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(shortBuffer, Bytes(15, 0xEE));
    EXPECT_EQ(fpgasim_log_text(), "");
    ASSERT_TRUE(Feed(hash, Counting(27, 6)));
    EXPECT_EQ(Value(hash, 16), CardMac(Counting(32)));
    EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
}

// The table holds 1023 MACs (entry 0 is never handed out); the 1024th
// fails and gives its session key back; destroyed entries are free again.
TEST_F(HashProviderTest, ThousandAndTwentyThreeMacs) {
    std::vector<uint32_t> hashes;
    for (int i = 0; i < 1023; ++i) hashes.push_back(Create(kMacS));
    for (uint32_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i] & 0xFFFF, i + 1);
    uint32_t extra = 0x12345678;
    EXPECT_FALSE(BHS_CreateHash(handle_, kMacS, &extra));
    EXPECT_EQ(extra, 0x12345678u);
    EXPECT_EQ(fpgasim_key_object_count(), 1023);
    for (uint32_t hash : hashes) EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
    EXPECT_EQ(fpgasim_key_object_count(), 0);
    const uint32_t again = Create(kMacS);
    EXPECT_EQ(again & 0xFFFF, 1u);
    EXPECT_TRUE(BHS_DestroyHash(handle_, again));
}

// Slot 0, slots of 1024 and beyond and destroyed slots are refused by every
// card-MAC step.
TEST_F(HashProviderTest, BadSlotsAreRefused) {
    const uint32_t destroyed = Create(kMacS);
    ASSERT_TRUE(BHS_DestroyHash(handle_, destroyed));
    const uint8_t byte = 1;
    uint8_t out[16];
    for (uint32_t slot : {0u, 1024u, 0xFFFFu, destroyed & 0xFFFF}) {
        uint32_t length = 16, copy = 0;
        EXPECT_FALSE(_BHS_HashData(HashChannel::S, handle_, slot, &byte, 1)) << slot;
        EXPECT_FALSE(_BHS_GetHashValue(HashChannel::S, handle_, slot, out, &length)) << slot;
        EXPECT_FALSE(_BHS_DuplicateHash(HashChannel::S, handle_, slot, &copy)) << slot;
        EXPECT_FALSE(_BHS_DestroyHash(HashChannel::S, handle_, slot)) << slot;
        EXPECT_FALSE(BHS_HashData(handle_, 0x200000 | slot, &byte, 1)) << slot;
    }
    EXPECT_EQ(fpgasim_key_object_count(), 0);
}

struct KeyedCase {
    uint32_t algorithm;
    const EVP_MD* (*md)();
    uint32_t size;
};

// Keyed SHA-1 (S and P) and keyed SM3 against OpenSSL; the finish key
// lives only during the value call.
TEST_F(HashProviderTest, KeyedFinishMatchesOpenSsl) {
    const KeyedCase cases[] = {{kKeyedSha1S, EVP_sha1, 32},
                               {kKeyedSha1P, EVP_sha1, 32},
                               {kKeyedSm3S, EVP_sm3, 48}};
    for (const KeyedCase& c : cases) {
        const Bytes data = Counting(70);
        const uint32_t hash = Create(c.algorithm);
        EXPECT_EQ(hash >> 16, (c.algorithm >> 24 & 0xF) << 4 | (c.algorithm & 0xF));
        ASSERT_TRUE(Feed(hash, data));
        EXPECT_EQ(Value(hash), KeyedValue(c.md(), data)) << std::hex << c.algorithm;
        EXPECT_EQ(fpgasim_key_object_count(), 0);
        EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
    }
}

// The keyed finish's size query and a capacity one short send nothing and
// leave the caller's buffer; the hash stays open.
TEST_F(HashProviderTest, KeyedSizeQueryAndShortCapacitySendNothing) {
    for (const KeyedCase& c : {KeyedCase{kKeyedSha1S, EVP_sha1, 32},
                               KeyedCase{kKeyedSm3S, EVP_sm3, 48}}) {
        const uint32_t hash = Create(c.algorithm);
        ASSERT_TRUE(Feed(hash, Counting(3)));
        fpgasim_clear_log();
        uint32_t length = 0;
        EXPECT_TRUE(BHS_GetHashValue(handle_, hash, nullptr, &length));
        EXPECT_EQ(length, c.size);
        Bytes buffer(c.size - 1, 0xEE);
        length = c.size - 1;
        DAS_SetError(0);
        EXPECT_FALSE(BHS_GetHashValue(handle_, hash, buffer.data(), &length));
        EXPECT_EQ(DAS_GetError(), kBhsBufferTooSmall);
        EXPECT_EQ(length, c.size);
        EXPECT_EQ(buffer, Bytes(c.size - 1, 0xEE));
        EXPECT_EQ(fpgasim_log_text(), "");
        ASSERT_TRUE(Feed(hash, Counting(4, 4)));
        EXPECT_EQ(Value(hash, c.size), KeyedValue(c.md(), Counting(7)));
        EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
    }
}

// The provider's refusals: algorithms it does not serve and handles of no
// known type.
TEST_F(HashProviderTest, RefusedAlgorithmsAndHandles) {
    for (uint32_t algorithm : {0x81000000u, 0x86000000u, 0x80000000u, 0x88000000u, 0x92000000u,
                               0x02000000u}) {
        uint32_t hash = 7;
        DAS_SetError(0);
        EXPECT_FALSE(BHS_CreateHash(handle_, algorithm, &hash)) << std::hex << algorithm;
        EXPECT_EQ(DAS_GetError(), kBhsUnsupportedAlgorithm) << std::hex << algorithm;
        EXPECT_EQ(hash, 7u);
    }
    const uint8_t byte = 0;
    for (uint32_t hash : {0x000001u, 0x100001u, 0x600001u, 0x810001u, 0xF00001u}) {
        DAS_SetError(0);
        EXPECT_FALSE(BHS_HashData(handle_, hash, &byte, 1)) << std::hex << hash;
        EXPECT_EQ(DAS_GetError(), kBhsUnknownHandle) << std::hex << hash;
    }
}

struct LayerCase {
    bool (*create)(uint32_t, uint32_t, uint32_t*);
    bool (*createIv)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t*);
    uint32_t algorithm;
    bool iv;
    uint32_t error;  // 0: created
};

// Each layer's creations accept its own channel's tags; 0x86 passes the P
// layer's CreateHash and is refused by the provider.
TEST_F(HashProviderTest, LayersCheckTheTagOfCreations) {
    const LayerCase cases[] = {
        {BSHS_CreateHash, BSHS_CreateHashIV, 0x82000000, false, 0},
        {BSHS_CreateHash, BSHS_CreateHashIV, 0x83000000, false, 0},
        {BSHS_CreateHash, BSHS_CreateHashIV, 0x87000000, true, 0},
        {BSHS_CreateHash, BSHS_CreateHashIV, 0x84000000, false, 0x28080004},
        {BSHS_CreateHash, BSHS_CreateHashIV, 0x81000000, true, 0x28080004},
        {BPHS_CreateHash, BPHS_CreateHashIV, 0x84000000, true, 0},
        {BPHS_CreateHash, BPHS_CreateHashIV, 0x85000000, false, 0},
        {BPHS_CreateHash, BPHS_CreateHashIV, 0x86000000, false, 0x280A0004},
        {BPHS_CreateHash, BPHS_CreateHashIV, 0x86000000, true, 0x28090004},
        {BPHS_CreateHash, BPHS_CreateHashIV, 0x82000000, false, 0x28090004},
        {BPHS_CreateHash, BPHS_CreateHashIV, 0x87000000, true, 0x28090004},
    };
    const Bytes iv = kMacIv;
    for (const LayerCase& c : cases) {
        uint32_t hash = 0x5555;
        DAS_SetError(0);
        const bool ok = c.iv ? c.createIv(handle_, c.algorithm, 1, iv.data(), 16, &hash)
                             : c.create(handle_, c.algorithm, &hash);
        EXPECT_EQ(ok, c.error == 0) << std::hex << c.algorithm << " iv " << c.iv;
        if (ok) {
            EXPECT_TRUE(BHS_DestroyHash(handle_, hash));
        } else {
            EXPECT_EQ(DAS_GetError(), c.error) << std::hex << c.algorithm << " iv " << c.iv;
            EXPECT_EQ(hash, 0x5555u);
        }
    }
}

// Without a table every layer entry fails with its layer's code; a failed
// S-layer duplicate leaves 0xFFFFFFFF, a failed P-layer one the old value.
TEST_F(HashProviderTest, LayerWithoutTableAndFailedDuplicates) {
    uint32_t out = 9;
    const HSProvTable* saved = pBSHSProvTable;
    pBSHSProvTable = nullptr;
    DAS_SetError(0);
    EXPECT_FALSE(BSHS_Open(kSChannelDevice, 0, &out));
    EXPECT_EQ(DAS_GetError(), 0x28080003u);
    DAS_SetError(0);
    EXPECT_FALSE(BSHS_GetHashValue(handle_, 0x200001, nullptr, &out));
    EXPECT_EQ(DAS_GetError(), 0x28080003u);
    pBSHSProvTable = saved;
    const HSProvTable* savedP = pBPHSProvTable;
    pBPHSProvTable = nullptr;
    DAS_SetError(0);
    EXPECT_FALSE(BPHS_CreateHash(handle_, kMacP, &out));
    EXPECT_EQ(DAS_GetError(), 0x28090003u);
    pBPHSProvTable = savedP;

    out = 9;
    EXPECT_FALSE(BSHS_DuplicateHash(handle_, 0x200000 | 1000, &out));
    EXPECT_EQ(out, 0xFFFFFFFFu);
    out = 9;
    EXPECT_FALSE(BPHS_DuplicateHash(handle_, 0x400000 | 1000, &out));
    EXPECT_EQ(out, 9u);
}

// Both exported pointers name the provider's table.
TEST(HashProviderTables, PointersNameTheProvider) {
    EXPECT_EQ(pBSHSProvTable, &BHS_);
    EXPECT_EQ(pBPHSProvTable, &BHS_);
    EXPECT_EQ(BHS_.GetHashValue, &BHS_GetHashValue);
    EXPECT_EQ(BHS_.Open, &BHS_Open);
}

}  // namespace
}  // namespace bp::test
