// SM2 signatures through the exported functions against the stand-in, with
// OpenSSL's SM2 over the raw 32-byte digest as the oracle.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdf_card.h"
#include "sm2_oracle.h"

namespace ztkdm::test {
namespace {

using namespace sm2;

// Checks SM2 signing and verification in both directions: signatures made through the library are
// judged by OpenSSL, and one made by OpenSSL is judged by the library's verify calls. The fixture
// loads one key pair into the card and keeps the same pair as records, so external and internal
// calls can be held against one oracle key. The remaining tests bend the card's replies or pass
// bad digests, and clear injected faults after each case so that the next one meets a working
// card.
constexpr uint32_t kVerify = 0x522;
constexpr uint32_t kSign = 0x521;

// One 32-bit module holding the caller's pair as key index 1 (card key 1).
struct SignCard {
    SdfCard card{ProfileOfType(121)};
    // Must stay declared before pub and priv: members are initialized in declaration order, and
    // both records are built from this pair.
    Pair pair = NewPair();
    ECCrefPublicKey pub = PublicRecord(pair);
    ECCrefPrivateKey priv = PrivateRecord(pair);
    Bytes digest = Pattern(32, 9);

    SignCard() {
        card.sim().setEccKey(0, 1, SimPair(pair));
        // Takes the frames sent so far, so that a later Sent() shows only what the test itself
        // caused.
        card.Sent();
    }
    SGD_HANDLE s() const { return card.session(); }
    // The API takes a non-const pointer; this one points into the vector and holds only while
    // digest is not resized.
    unsigned char* e() { return digest.data(); }
};

TEST(Sm2Sign, LibrarySignaturesVerifyWithOpenSsl) {
    SignCard t;
    ECCSignature external = {}, internal = {}, ex = {}, general = {};
    // The external call signs with the private record, the other three with card key 1. Both hold
    // the same pair, so the loop below can verify the four signatures under t.pair.
    ASSERT_EQ(SDF_ExternalSign_ECC(t.s(), SGD_SM2_SIGN, &t.priv, t.e(), 32, &external), 0u);
    ASSERT_EQ(SDF_InternalSign_ECC(t.s(), 1, t.e(), 32, &internal), 0u);
    ASSERT_EQ(SDF_InternalSign_ECC_Ex(t.s(), 1, SGD_SM2_SIGN, t.e(), 32, &ex), 0u);
    ASSERT_EQ(SDF_InternalSign_ECC_General(t.s(), 1, t.e(), 32, &general), 0u);
    for (const ECCSignature* sig : {&external, &internal, &ex, &general}) {
        EXPECT_EQ(Oracle(t.pair, Op::Verify, t.digest, RecordToSig(*sig)), Bytes{1});
        Bytes other = t.digest;
        // One flipped bit must turn the oracle's answer from 1 to 0, which shows that it really
        // checks the digest and does not accept whatever it is given.
        other[0] ^= 1;
        EXPECT_EQ(Oracle(t.pair, Op::Verify, other, RecordToSig(*sig)), Bytes{0});
    }
}

// Every verify form, over one signature and digest.
using VerifyCall = std::function<uint32_t(SignCard&, unsigned char* digest, ECCSignature*)>;
// The lambdas capture nothing and get the card per call, so one table serves several tests, each
// with its own SignCard.
const std::pair<const char*, VerifyCall> kVerifiers[] = {
    {"External", [](SignCard& t, unsigned char* e, ECCSignature* sig) {
         return SDF_ExternalVerify_ECC(t.s(), SGD_SM2_SIGN, &t.pub, e, 32, sig);
     }},
    {"Internal", [](SignCard& t, unsigned char* e, ECCSignature* sig) {
         return SDF_InternalVerify_ECC(t.s(), 1, e, 32, sig);
     }},
    {"Ex", [](SignCard& t, unsigned char* e, ECCSignature* sig) {
         return SDF_InternalVerify_ECC_Ex(t.s(), 1, SGD_SM2_SIGN, e, 32, sig);
     }},
    {"General", [](SignCard& t, unsigned char* e, ECCSignature* sig) {
         return SDF_InternalVerify_ECC_General(t.s(), 1, e, 32, sig);
     }},
};

TEST(Sm2Sign, OpenSslSignaturesVerifyAndAnyFlippedByteFails) {
    SignCard t;
    // Signed outside the card, so a mistake shared by the library's signing and verifying could
    // not hide here.
    const ECCSignature good = SigToRecord(Oracle(t.pair, Op::Sign, t.digest));
    for (const auto& [name, verify] : kVerifiers) {
        SCOPED_TRACE(name);
        ECCSignature sig = good;
        EXPECT_EQ(verify(t, t.e(), &sig), 0u);
        // A byte of r, of s and of the digest, first and last of each.
        for (size_t at : {0u, 31u, 32u, 63u}) {
            // Starts from the good signature each time, so exactly one byte differs: at = 32
            // spoils only the first byte of s.
            sig = good;
            reinterpret_cast<uint8_t*>(&sig)[at] ^= 0x10;
            EXPECT_EQ(verify(t, t.e(), &sig), SDR_VERIFYERR) << at;
        }
        // The loop above leaves byte 63 flipped; without this reset the digest checks would fail
        // on the signature and prove nothing about the digest.
        sig = good;
        for (size_t at : {0u, 31u}) {
            Bytes e = t.digest;
            e[at] ^= 0x01;
            EXPECT_EQ(verify(t, e.data(), &sig), SDR_VERIFYERR) << at;
        }
    }
    EXPECT_NE(t.card.Log().find("SDF_InternalVerify_ECC->verify error"), std::string::npos);
}

// Replies that are not a clean verdict of 1: word 2 of 0, of another value,
// no word 2 at all; and a failed request, which keeps its own code.
TEST(Sm2Sign, VerifyRepliesOtherThanOneAreVerifyErrors) {
    SignCard t;
    ECCSignature sig = SigToRecord(Oracle(t.pair, Op::Sign, t.digest));
    // Words count from 0 and have 4 bytes, so word 2 is bytes 8 to 11. Cutting the reply to 8
    // bytes therefore keeps the status and loses just the verdict. The last argument of
    // injectExtend is the fill byte: 2 gives 0x02020202, which is nonzero and still must not pass
    // as 1.
    cardsim::Sim& sim = t.card.sim();
    struct Case {
        const char* name;
        std::function<void()> inject;
        uint32_t rc;
    } cases[] = {
        {"word 2 = 0", [&] { sim.injectStatus(0, kVerify, 0); sim.injectExtend(0, kVerify, 12, 1, 0); },
         SDR_VERIFYERR},
        {"word 2 = 0x02020202",
         [&] { sim.injectStatus(0, kVerify, 0); sim.injectExtend(0, kVerify, 12, 1, 2); },
         SDR_VERIFYERR},
        {"no word 2", [&] { sim.injectStatus(0, kVerify, 0); }, SDR_VERIFYERR},
        {"cut after the status", [&] { sim.injectTruncate(0, kVerify, 8); }, SDR_VERIFYERR},
        {"card status", [&] { sim.injectStatus(0, kVerify, 0x55); }, SDR_CARDBASE + 0x55},
    };
    for (const auto& [name, verify] : kVerifiers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            c.inject();
            EXPECT_EQ(verify(t, t.e(), &sig), c.rc);
            // A fault left armed could spoil the next case or the closing check that the same
            // signature still verifies.
            sim.clearFaults();
        }
        EXPECT_EQ(verify(t, t.e(), &sig), 0u) << "and the true verdict after";
    }
}

// Each signing and verifying function with a digest that is not 32 bytes or
// missing: SDR_FILESIZEERR and no frame.
TEST(Sm2Sign, DigestsOtherThan32BytesAreRefusedBeforeAnyRequest) {
    SignCard t;
    ECCSignature sig = {};
    using Call = std::function<uint32_t(unsigned char*, unsigned)>;
    const std::pair<const char*, Call> calls[] = {
        {"SDF_ExternalSign_ECC",
         [&](unsigned char* e, unsigned n) { return SDF_ExternalSign_ECC(t.s(), 0, &t.priv, e, n, &sig); }},
        {"SDF_InternalSign_ECC",
         [&](unsigned char* e, unsigned n) { return SDF_InternalSign_ECC(t.s(), 1, e, n, &sig); }},
        {"SDF_InternalSign_ECC_Ex",
         [&](unsigned char* e, unsigned n) { return SDF_InternalSign_ECC_Ex(t.s(), 1, SGD_SM2_SIGN, e, n, &sig); }},
        {"SDF_InternalSign_ECC_General",
         [&](unsigned char* e, unsigned n) { return SDF_InternalSign_ECC_General(t.s(), 1, e, n, &sig); }},
        {"SDF_ExternalVerify_ECC",
         [&](unsigned char* e, unsigned n) { return SDF_ExternalVerify_ECC(t.s(), 0, &t.pub, e, n, &sig); }},
        {"SDF_InternalVerify_ECC",
         [&](unsigned char* e, unsigned n) { return SDF_InternalVerify_ECC(t.s(), 1, e, n, &sig); }},
        {"SDF_InternalVerify_ECC_Ex",
         [&](unsigned char* e, unsigned n) { return SDF_InternalVerify_ECC_Ex(t.s(), 1, SGD_SM2_SIGN, e, n, &sig); }},
        {"SDF_InternalVerify_ECC_General",
         [&](unsigned char* e, unsigned n) { return SDF_InternalVerify_ECC_General(t.s(), 1, e, n, &sig); }},
    };
    // 33 bytes, so that even the longest length passed below stays inside the buffer.
    Bytes e = Pattern(33, 1);
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(e.data(), 31), SDR_FILESIZEERR);
        EXPECT_EQ(call(e.data(), 33), SDR_FILESIZEERR);
        EXPECT_EQ(call(e.data(), 0), SDR_FILESIZEERR);
        // The length is right here, so only the missing pointer can cause the refusal.
        EXPECT_EQ(call(nullptr, 32), SDR_FILESIZEERR);
        // The length is judged before the algorithm identifier.
        EXPECT_TRUE(t.card.Sent().empty());
        // The arrow directly after the name keeps SDF_InternalSign_ECC from matching an entry
        // logged by SDF_InternalSign_ECC_Ex.
        EXPECT_NE(t.card.Log().find(std::string(name) + "->Invalid Param Length"),
                  std::string::npos);
    }
    EXPECT_EQ(SDF_InternalSign_ECC_Ex(t.s(), 1, 0x20200, e.data(), 31, &sig), SDR_FILESIZEERR);
}

// A short signature reply fails and leaves the caller's record as it was.
TEST(Sm2Sign, ShortSignatureRepliesLeaveTheRecordUntouched) {
    SignCard t;
    cardsim::Sim& sim = t.card.sim();
    // The first two faults miss by the least amount: 79 is one byte under 20 words of 4 bytes, and
    // 19 is one word under 20. The third reports success but brings no signature.
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"cut to 79 bytes", [&] { sim.injectTruncate(0, kSign, 79); }},
        {"length word 19", [&] { sim.injectReplyLength(0, kSign, 19); }},
        {"status only", [&] { sim.injectStatus(0, kSign, 0); }},
    };
    for (const auto& [name, inject] : faults) {
        SCOPED_TRACE(name);
        ECCSignature sig;
        // A nonzero pattern also exposes a record that was cleared on failure, which a zeroed one
        // would hide.
        std::memset(&sig, 0xA5, sizeof sig);
        inject();
        EXPECT_EQ(SDF_InternalSign_ECC(t.s(), 1, t.e(), 32, &sig), SDR_COMMFAIL);
        // Compares the whole record, from its first byte to one past its last, so a partly copied
        // r or s would show as well.
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&sig), reinterpret_cast<uint8_t*>(&sig + 1)),
                  Bytes(64, 0xA5));
        sim.clearFaults();
    }
}

}  // namespace
}  // namespace ztkdm::test
