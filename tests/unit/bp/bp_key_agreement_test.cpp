// The BP API's key agreements against the driver stand-in: the checks that
// come before any node is opened, the context's container and the key index
// in the frame, each call on an S-channel node of its own, and the new key's
// tag.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/BP.h"
#include "api/BPKeyAgreement.h"
#include "das_fixture.h"
#include "fpgasim.h"
#include "hex_bytes.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"

namespace bp::test {
namespace {

using namespace hexbytes;

// A 104-byte SM2 key pair with d = 1, so its public key is the generator.
const Bytes kPair = Hex("00000100"
                        "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
                        "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"
                        "00000100"
                        "0000000000000000000000000000000000000000000000000000000000000001");
const Bytes kKeys(136, 0x11);
constexpr uint32_t kSAlg = 0x03000002;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class BpKeyAgreementTest : public ::testing::Test {
protected:
    void SetUp() override {
        fpgasim_reset();
        ASSERT_TRUE(BP_OnLoad());
        // Container 3 by number: container handle 4.
        ASSERT_TRUE(BP_AcquireContext(&context_, "UPIN=12345678;CONT=3", BP_ACQ_BYNUMBER));
        fpgasim_clear_log();
    }
    void TearDown() override {
        BP_ReleaseContext(context_);
        BP_OnUnload();
    }
    uint32_t context_ = 0;
};

// Refusals before any node is opened: a context not acquired (0, 20), a
// key index above 1, an algorithm of another channel.
TEST_F(BpKeyAgreementTest, RefusedBeforeAnyNodeOpens) {
    Bytes out(16);
    uint32_t length = 16, k = 0xDEADBEEF;
    const struct {
        const char* name;
        std::function<bool()> call;
        uint32_t error;
    } cases[] = {
        {"context 0", [&] {
             return BP_KeyAgreement(0, true, 0, nullptr, 0, kKeys.data(), 136, nullptr, 0, kSAlg,
                                    &k);
         }, kApiBadContext},
        {"context 20", [&] {
             return BP_KeyAgreementEx(20, true, 0, nullptr, 0, kKeys.data(), 136, nullptr, 0,
                                      out.data(), &length);
         }, kApiBadContext},
        {"key index 2", [&] {
             return BP_KeyAgreement(context_, true, 2, nullptr, 0, kKeys.data(), 136, nullptr, 0,
                                    kSAlg, &k);
         }, kApiBadKeyPairIndex},
        {"Ex key index 2", [&] {
             return BP_KeyAgreementEx(context_, false, 2, nullptr, 0, kKeys.data(), 136, nullptr,
                                      0, out.data(), &length);
         }, kApiBadKeyPairIndex},
        {"P-channel algorithm", [&] {
             return BP_KeyAgreement(context_, true, 0, nullptr, 0, kKeys.data(), 136, nullptr, 0,
                                    0x04000002, &k);
         }, kApiUnknownAlgorithmTag},
        {"I, P-channel algorithm", [&] {
             return BP_KeyAgreementI(context_, true, kPair.data(), 104, nullptr, 0, kKeys.data(),
                                     136, nullptr, 0, 0x04000002, &k);
         }, kApiUnknownAlgorithmTag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fpgasim_clear_log();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(DAS_GetError(), c.error);
        EXPECT_EQ(fpgasim_log_text(), "");
        EXPECT_EQ(k, 0xDEADBEEFu);
    }
}

// The context's container (handle 4: byte 3) and the key index go into the
// frame, on an S-channel node opened for the call and closed after it.
TEST_F(BpKeyAgreementTest, ContainerAndKeyIndexInTheFrame) {
    Bytes out(16);
    uint32_t length = 16;
    ASSERT_TRUE(BP_KeyAgreementEx(context_, true, 1, nullptr, 0, kKeys.data(), 136, nullptr, 0,
                                  out.data(), &length));
    EXPECT_EQ(length, 16u);
    uint32_t k = 0;
    ASSERT_TRUE(BP_KeyAgreement(context_, false, 0, nullptr, 0, kKeys.data(), 136, nullptr, 0,
                                kSAlg, &k));
    const std::vector<LoggedWrite> writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].request.substr(0, 16), "00b7008c03010000");
    EXPECT_EQ(writes[1].request.substr(0, 16), "00b6008c03000000");
    const std::string log = fpgasim_log_text();
    EXPECT_EQ(Count(log, "open /dev/QKDRS0040 "), 2u);
    EXPECT_EQ(Count(log, "close "), 2u);
    // The new key carries the S channel's tag over the driver's identifier.
    EXPECT_EQ(k >> 24, 3u);
    uint8_t object[60];
    EXPECT_EQ(fpgasim_key_object(k & 0xFFFFFF, object), 1);
}

// The I forms need no context; the new key is tagged, and an identifier
// beyond 24 bits is destroyed and refused, the caller's handle unchanged.
TEST_F(BpKeyAgreementTest, SuppliedPairAndWideIdentifiers) {
    uint32_t k = 0;
    ASSERT_TRUE(BP_KeyAgreementI(0, true, kPair.data(), 104, nullptr, 0, kKeys.data(), 136,
                                 nullptr, 0, kSAlg, &k));
    EXPECT_EQ(k >> 24, 3u);
    Bytes out(8);
    uint32_t length = 8;
    ASSERT_TRUE(BP_KeyAgreementExI(20, false, kPair.data(), 104, nullptr, 0, kKeys.data(), 136,
                                   nullptr, 0, out.data(), &length));
    EXPECT_EQ(length, 8u);

    const int objects = fpgasim_key_object_count();
    ASSERT_EQ(fpgasim_set_key_object_start(0x01000000), 0);
    k = 0xDEADBEEF;
    EXPECT_FALSE(BP_KeyAgreementI(0, true, kPair.data(), 104, nullptr, 0, kKeys.data(), 136,
                                  nullptr, 0, kSAlg, &k));
    EXPECT_EQ(DAS_GetError(), kApiUnknownKeyTag);
    EXPECT_EQ(k, 0xDEADBEEFu);
    EXPECT_EQ(fpgasim_key_object_count(), objects);
}

}  // namespace
}  // namespace bp::test
