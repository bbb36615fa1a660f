// The hash functions on a software-SM3 device, without a card: known
// answers, the running-hash state machine, refused arguments. Runs on every
// build (Windows ones under Wine too).
#include <gtest/gtest.h>

#include <cstring>

#include "api/hash.h"
#include "hash_cases.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::FromHex;
using test::kHashCases;
using test::Text;

// Builds the device and session contexts by hand and calls the internal functions directly, so no
// device is opened and no handle is looked up. Just the type, the firmware text and the session's
// device pointer are filled in, and everything else starts as zero.
class HashState : public ::testing::Test {
protected:
    HashState() {
        device_.deviceType = DEVTYPE_KV22_XP;
        std::strcpy(device_.firmwareVersion, "FW42.5.9");
        session_.device = &device_;
    }
    // Some tests end with a hash still running, for example the last accepted Init of the
    // identifier test, and nothing else here would release it.
    ~HashState() override { EndHash(&session_); }

    uint32_t Init(uint32_t alg) { return HashInit(&session_, alg, nullptr, nullptr, 0); }
    uint32_t Update(const Bytes& b) {
        return HashUpdate(&session_, b.data(), static_cast<uint32_t>(b.size()));
    }
    Bytes Final(uint32_t* rc = nullptr) {
        uint8_t out[64];
        uint32_t length = 0;
        const uint32_t r = HashFinal(&session_, out, &length);
        if (rc != nullptr) *rc = r;
        return r == SDR_OK ? Bytes(out, out + length) : Bytes{};
    }
    bool Running() const { return session_.hash != nullptr; }

    // session_ points at this member, so it is declared first and destroyed last.
    DeviceContext device_{};
    SessionContext session_{};
};

TEST_F(HashState, KnownAnswersOfEveryAlgorithmInPieces) {
    // Guards the premise of the whole fixture: if this type and firmware chose the card, the SM3
    // calls would need one.
    ASSERT_FALSE(CardRunsSm3(device_));
    for (const auto& c : kHashCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Init(c.algId), SDR_OK);
        EXPECT_EQ(Update(Text("a")), SDR_OK);
        // An empty piece in the middle must succeed and leave the digest as it was.
        EXPECT_EQ(Update({}), SDR_OK);
        EXPECT_EQ(Update(Text("bc")), SDR_OK);
        // Starts at a non-zero value, so success is seen only if Final really reported it.
        uint32_t rc = 1;
        const Bytes digest = Final(&rc);
        EXPECT_EQ(rc, SDR_OK);
        EXPECT_EQ(digest, FromHex(c.abc));
        EXPECT_EQ(digest.size(), c.digestLength);
        EXPECT_FALSE(Running());
    }
}

TEST_F(HashState, UnknownIdentifiersAreRefusedAndLeaveNoHashRunning) {
    for (uint32_t alg : {0u, 3u, 0x40u, 0x81u, 0x100u}) {
        SCOPED_TRACE(alg);
        // A valid hash is started first, so the check below shows that a refused Init also ends
        // the hash that was running before it.
        ASSERT_EQ(Init(SGD_SHA256), SDR_OK);
        EXPECT_EQ(Init(alg), static_cast<uint32_t>(SDR_ALGNOTSUPPORT));
        EXPECT_FALSE(Running());
        uint8_t mac[64];
        uint32_t length = 0;
        // Null with length 0 is a valid empty key and message, which leaves the identifier as the
        // one reason for the refusal.
        EXPECT_EQ(CalculateHMAC(&session_, alg, nullptr, 0, nullptr, 0, mac, &length),
                  static_cast<uint32_t>(SDR_ALGNOTSUPPORT));
    }
}

TEST_F(HashState, UpdateAndFinalWithoutARunningHashAreStepErrors) {
    uint32_t rc = 0;
    // None started, the last one finished, the last one failed.
    EXPECT_EQ(Update(Text("x")), static_cast<uint32_t>(SDR_STEPERR));
    Final(&rc);
    EXPECT_EQ(rc, static_cast<uint32_t>(SDR_STEPERR));
    ASSERT_EQ(Init(SGD_MD5), SDR_OK);
    Final(&rc);
    ASSERT_EQ(rc, SDR_OK);
    EXPECT_EQ(Update(Text("x")), static_cast<uint32_t>(SDR_STEPERR));
    Final(&rc);
    EXPECT_EQ(rc, static_cast<uint32_t>(SDR_STEPERR));
    ASSERT_EQ(Init(SGD_MD5), SDR_OK);
    // A null pointer with a non-zero length is refused, unlike the empty piece. The refusal also
    // ends the hash, so the correct update after it is a step error.
    EXPECT_EQ(HashUpdate(&session_, nullptr, 1), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
    EXPECT_EQ(Update(Text("x")), static_cast<uint32_t>(SDR_STEPERR));
}

TEST_F(HashState, InitReplacesTheRunningHash) {
    ASSERT_EQ(Init(SGD_SHA1), SDR_OK);
    // If any of this input or the SHA-1 state survived the next Init, the digest of "abc" below
    // would differ.
    ASSERT_EQ(Update(Text("something else")), SDR_OK);
    ASSERT_EQ(Init(SGD_SM3), SDR_OK);
    ASSERT_EQ(Update(Text("abc")), SDR_OK);
    EXPECT_EQ(Final(), FromHex(kHashCases[0].abc));
}

TEST_F(HashState, NullOutputsAreRefusedAndEndTheHash) {
    uint8_t out[64];
    uint32_t length = 0;
    // Each round leaves out one output: the digest buffer first, then the length.
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(Init(SGD_SHA256), SDR_OK);
        EXPECT_EQ(HashFinal(&session_, which == 0 ? nullptr : out, which == 0 ? &length : nullptr),
                  static_cast<uint32_t>(SDR_LIB_INVALIDARG));
        EXPECT_FALSE(Running());
    }
    const uint8_t key[4] = {1, 2, 3, 4};
    // Each row has exactly one forbidden null, so no other argument can account for its refusal.
    struct {
        const uint8_t* key;
        uint32_t keyLength;
        const uint8_t* data;
        uint32_t dataLength;
        uint8_t* mac;
        uint32_t* macLength;
    } const refused[] = {
        {nullptr, 4, key, 4, out, &length},
        {key, 4, nullptr, 4, out, &length},
        {key, 4, key, 4, nullptr, &length},
        {key, 4, key, 4, out, nullptr},
    };
    for (const auto& r : refused) {
        // Started anew for every row, to show that even a refused HMAC ends the running hash.
        ASSERT_EQ(Init(SGD_SHA256), SDR_OK);
        EXPECT_EQ(CalculateHMAC(&session_, SGD_SHA256, r.key, r.keyLength, r.data, r.dataLength,
                                r.mac, r.macLength),
                  static_cast<uint32_t>(SDR_LIB_INVALIDARG));
        EXPECT_FALSE(Running());
    }
    // Null with a length of 0 is an empty key or message.
    EXPECT_EQ(CalculateHMAC(&session_, SGD_SHA256, nullptr, 0, nullptr, 0, out, &length), SDR_OK);
    EXPECT_EQ(length, 32u);
}

TEST_F(HashState, HmacKnownAnswerLeavesNoHashRunning) {
    // RFC 4231 test case 2.
    const Bytes key = Text("Jefe"), data = Text("what do ya want for nothing?");
    // The running hash uses another algorithm than the HMAC. It must neither affect the result nor
    // be running afterwards.
    ASSERT_EQ(Init(SGD_SM3), SDR_OK);
    uint8_t mac[64];
    uint32_t length = 0;
    ASSERT_EQ(CalculateHMAC(&session_, SGD_SHA256, key.data(), 4, data.data(),
                            static_cast<uint32_t>(data.size()), mac, &length),
              SDR_OK);
    EXPECT_EQ(Bytes(mac, mac + length),
              FromHex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_FALSE(Running());
}

TEST_F(HashState, IdentifierOf8192BytesIsRefused) {
    ECCrefPublicKey key{};
    key.bits = 256;
    const Bytes id(8192, 'A');
    // 8192 bytes are 65536 bits, one more than the 16-bit length in Z can hold. 8191 bytes are
    // 65528 bits and are accepted below.
    EXPECT_EQ(HashInit(&session_, SGD_SM3, &key, id.data(), 8192),
              static_cast<uint32_t>(SDR_UNKNOWERR));
    EXPECT_FALSE(Running());
    EXPECT_EQ(HashInit(&session_, SGD_SM3, &key, id.data(), 8191), SDR_OK);
    // A null identifier of any length is the default one.
    EXPECT_EQ(HashInit(&session_, SGD_SM3, &key, nullptr, 100000), SDR_OK);
}

TEST(HashExports, RefuseHandlesThatAreNotLiveSessions) {
    // A real context object that no open call has registered. It is not null, so it can be refused
    // only because the handle is looked up among the live sessions.
    SessionContext notRegistered{};
    uint8_t out[64];
    unsigned length = 0;
    for (SGD_HANDLE h : {static_cast<SGD_HANDLE>(nullptr), static_cast<SGD_HANDLE>(&notRegistered)}) {
        EXPECT_EQ(SDF_HashInit(h, SGD_SM3, nullptr, nullptr, 0), SDR_LIB_INVALIDARG);
        EXPECT_EQ(SDF_HashUpdate(h, out, 1), SDR_LIB_INVALIDARG);
        EXPECT_EQ(SDF_HashFinal(h, out, &length), SDR_LIB_INVALIDARG);
        EXPECT_EQ(SDF_CalculateHMAC(h, SGD_SM3, out, 1, out, 1, out, &length), SDR_LIB_INVALIDARG);
    }
    // The calls must not have started a hash in an object they refused.
    EXPECT_EQ(notRegistered.hash, nullptr);
}

}  // namespace
}  // namespace ztkdm
