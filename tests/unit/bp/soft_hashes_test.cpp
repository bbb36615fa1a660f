// The software SHA-1 and SM3 tables: published vectors and OpenSSL over
// random splits, duplicates taken mid-stream, the value read twice, the
// size query, the handle rules (first handle 1, 1023 in use, lowest free
// index reused, 0 and 1024 refused), and allocation in two processes while
// a third holds the table's lock (the tables are per process, the lock is
// the machine's).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "soft/SoftHashes.h"
#include "platform/TableLock.h"
#include "child_process.h"
#include "hex_bytes.h"

namespace {

using namespace hexbytes;

struct Unit {
    const char* name;
    bool (*init)();
    bool (*create)(uint32_t*);
    bool (*duplicate)(uint32_t, uint32_t*);
    bool (*destroy)(uint32_t);
    bool (*data)(uint32_t, const uint8_t*, uint32_t);
    bool (*value)(uint32_t, uint8_t*, uint32_t*);
    uint32_t digestSize;
    const EVP_MD* (*md)();
    const char* lock;
};

const Unit kUnits[] = {
    {"SHA-1", SHA1_Init_, SHA1_CreateHash, SHA1_DuplicateHash, SHA1_DestroyHash, SHA1_HashData,
     SHA1_GetHashValue, 20, EVP_sha1, "SHA1Mutex"},
    {"SM3", SM3_Init, SM3_CreateHash, SM3_DuplicateHash, SM3_DestroyHash, SM3_HashData,
     SM3_GetHashValue, 32, EVP_sm3, "SM3Mutex"},
};

Bytes OpenSsl(const Unit& u, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, u.md(), nullptr);
    out.resize(n);
    return out;
}

Bytes Value(const Unit& u, uint32_t h) {
    Bytes out(u.digestSize);
    uint32_t length = u.digestSize;
    EXPECT_TRUE(u.value(h, out.data(), &length));
    EXPECT_EQ(length, u.digestSize);
    return out;
}

class SoftHash : public ::testing::TestWithParam<Unit> {};

TEST_P(SoftHash, PublishedVectorsAndOpenSslOverRandomSplits) {
    const Unit& u = GetParam();
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes abcDigest = Hex(
        u.digestSize == 20 ? "a9993e364706816aba3e25717850c26c9cd0d89d"
                           : "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    uint32_t h = 0;
    ASSERT_TRUE(u.create(&h));
    ASSERT_TRUE(u.data(h, abc.data(), 3));
    EXPECT_EQ(Value(u, h), abcDigest);
    EXPECT_TRUE(u.destroy(h));
    ASSERT_TRUE(u.create(&h));
    for (uint8_t c : abc) ASSERT_TRUE(u.data(h, &c, 1));
    EXPECT_EQ(Value(u, h), abcDigest);
    EXPECT_TRUE(u.destroy(h));
    if (u.digestSize == 20) {
        ASSERT_TRUE(u.create(&h));
        EXPECT_TRUE(u.data(h, nullptr, 0));
        EXPECT_EQ(Value(u, h), Hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
        EXPECT_TRUE(u.destroy(h));
    }

    std::mt19937 rng(11);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.push_back(4099);
    for (size_t n : lengths) {
        Bytes message(n);
        for (auto& b : message) b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(u.create(&h));
        for (size_t at = 0; at < n;) {
            const size_t piece = std::min<size_t>(n - at, rng() % 130);
            ASSERT_TRUE(u.data(h, message.data() + at, static_cast<uint32_t>(piece)));
            at += piece;
        }
        ASSERT_EQ(Value(u, h), OpenSsl(u, message)) << n;
        ASSERT_TRUE(u.destroy(h));
    }
}

TEST_P(SoftHash, DuplicatesValueReadsAndSizeQueries) {
    const Unit& u = GetParam();
    const Bytes head(100, 0x11), tail(77, 0x22);
    Bytes whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());

    uint32_t a = 0, b = 0;
    ASSERT_TRUE(u.create(&a));
    ASSERT_TRUE(u.data(a, head.data(), 100));
    ASSERT_TRUE(u.duplicate(a, &b));
    EXPECT_NE(a, b);
    // The size query leaves the hash open; a short buffer too.
    uint32_t length = 0;
    EXPECT_TRUE(u.value(a, nullptr, &length));
    EXPECT_EQ(length, u.digestSize);
    Bytes small(u.digestSize - 1);
    length = u.digestSize - 1;
    EXPECT_FALSE(u.value(a, small.data(), &length));
    EXPECT_EQ(length, u.digestSize);
    ASSERT_TRUE(u.data(a, tail.data(), 77));
    ASSERT_TRUE(u.data(b, tail.data(), 77));
    const Bytes expected = OpenSsl(u, whole);
    EXPECT_EQ(Value(u, a), expected);
    EXPECT_EQ(Value(u, b), expected);
    // Read again: the same digest; data after the value is refused.
    EXPECT_EQ(Value(u, a), expected);
    EXPECT_FALSE(u.data(a, tail.data(), 1));
    EXPECT_EQ(Value(u, a), expected);
    // A duplicate of a finished hash is finished too.
    uint32_t c = 0;
    ASSERT_TRUE(u.duplicate(a, &c));
    EXPECT_EQ(Value(u, c), expected);
    for (uint32_t h : {a, b, c}) EXPECT_TRUE(u.destroy(h));
    EXPECT_FALSE(u.destroy(a));
    EXPECT_FALSE(u.duplicate(a, &c));
}

// Tests in this binary leave no handle behind, so the table is empty here.
TEST_P(SoftHash, HandleRules) {
    const Unit& u = GetParam();
    uint8_t out[32];
    uint32_t length = 32, h = 7;
    for (uint32_t bad : {0u, 1024u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(u.data(bad, out, 1)) << bad;
        EXPECT_FALSE(u.value(bad, out, &length)) << bad;
        EXPECT_FALSE(u.duplicate(bad, &h)) << bad;
        EXPECT_FALSE(u.destroy(bad)) << bad;
    }
    EXPECT_EQ(h, 7u);
    // Used before any initialisation: the table resets itself, entry 0 reserved.
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < 1023; ++i) {
        ASSERT_TRUE(u.create(&h));
        handles.push_back(h);
    }
    EXPECT_EQ(handles.front(), 1u);
    EXPECT_EQ(handles.back(), 1023u);
    h = 9999;
    EXPECT_FALSE(u.create(&h));
    EXPECT_FALSE(u.duplicate(5, &h));
    EXPECT_EQ(h, 9999u);
    // Initialising again keeps them.
    EXPECT_TRUE(u.init());
    EXPECT_FALSE(u.create(&h));
    EXPECT_TRUE(u.destroy(700));
    EXPECT_TRUE(u.destroy(300));
    ASSERT_TRUE(u.create(&h));
    EXPECT_EQ(h, 300u);
    ASSERT_TRUE(u.duplicate(5, &h));
    EXPECT_EQ(h, 700u);
    for (uint32_t i = 1; i < 1024; ++i) ASSERT_TRUE(u.destroy(i)) << i;
}

// Two processes allocate while a third holds the lock: both wait and fail,
// then succeed once it is given back, each with handle 1 of its own table.
// The holder keeps the lock until both have failed, and the allocators try
// again only once the holder has ended.
TEST_P(SoftHash, AllocationWaitsForTheMachineWideLock) {
    const Unit& u = GetParam();
    ztkdm::test::HandShake held, failed, release, retry;
    ASSERT_TRUE(held.ok() && failed.ok() && release.ok() && retry.ok());
    ztkdm::test::ChildProcess holder([&] {
        bp::TableLock lock(u.lock);
        if (!lock.held()) return 1;
        if (!held.Send()) return 2;
        return release.Receive() < 0 ? 3 : 0;
    });
    ASSERT_EQ(held.Receive(), 1);
    auto allocator = [&] {
        uint32_t h = 0;
        if (u.create(&h)) return 4;  // the lock is held elsewhere
        if (!failed.Send() || retry.Receive() < 0) return 5;
        for (int tries = 0; tries < 20; ++tries) {
            if (u.create(&h)) return h == 1 ? 0 : 6;
        }
        return 7;
    };
    ztkdm::test::ChildProcess first(allocator), second(allocator);
    EXPECT_EQ(failed.Receive(), 1);
    EXPECT_EQ(failed.Receive(), 1);
    ASSERT_TRUE(release.Send());
    EXPECT_EQ(holder.Wait(), 0);
    ASSERT_TRUE(retry.Send() && retry.Send());
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Units, SoftHash, ::testing::ValuesIn(kUnits),
                         [](const auto& p) { return p.index == 0 ? "Sha1" : "Sm3"; });

}  // namespace
