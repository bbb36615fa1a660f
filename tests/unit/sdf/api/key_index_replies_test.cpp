// Key indexes whose card key number (2i - 1, 2i) does not fit are refused
// before any request, in every function that names a pair by index; and
// reply fields behind a short length word are never read: the SM2 verdict,
// the status of status-only replies, the slot word of an RSA unwrap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// Key numbers 1 to 4 make up pairs 1 (keys 1, 2) and 2 (keys 3, 4). The wrapping indexes used
// below land on these numbers, so a missing range check would address an existing key instead of
// failing for want of one.
const std::string kProfile =
    "[module]\nclass = 91\nfirmware = FW42.6.2\nsm2_keys = 1 2 3 4\nrsa_keys = 1 2 3 4\n";

// Each call with a good index (2: pairs 3 and 4) sends a request; with an
// index whose number wraps or is 0 it is refused with SDR_LIB_INVALIDARG
// and nothing reaches the card.
TEST(KeyIndexes, NumbersThatDoNotFitAreRefusedUnsent) {
    SdfCard card(kProfile);
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    // The inputs are placeholders of plausible size, not valid signatures or cryptograms. That is
    // enough because the good-index call is judged by whether a request goes out, not by its
    // return code.
    Bytes e = Pattern(32, 1), data = Pattern(8, 2), in(256, 0), id = Pattern(16, 3);
    Bytes out(512), envelope(64, 0x30);
    ECCrefPublicKey pub{}, tmpPub{};
    ECCrefPrivateKey tmpPriv{};
    ECCCipher c{};
    ECCSignature sig{};
    RSArefPublicKey rsaPub{};
    rsaPub.bits = 2048;
    rsaPub.m[0] = 0xC1;
    SGD_HANDLE h = nullptr;
    unsigned n = 0;
    // The length argument is both input and output, so a call may leave n changed. Going through
    // len() sets n back to the full 512 bytes of out before each use; a plain &n could carry a
    // shorter capacity into the next call and get it refused for the wrong reason.
    const auto len = [&] {
        n = static_cast<unsigned>(out.size());
        return &n;
    };
    struct Case {
        const char* name;
        std::function<uint32_t(unsigned)> call;
        // False for the enveloped key pair import, whose filler envelope leads to no request even
        // with index 2. In that row an empty Sent() proves nothing about the index, and the return
        // code carries the check.
        bool sendsWithGoodIndex;
        // 0x80000000 is listed for functions that use the even key: 2i is 2^32, which wraps to 0
        // in 32 bits, while the odd number 2i - 1 is 0xFFFFFFFF and still fits. With a 16-bit
        // field the limit comes sooner: 2 * 0x8000 = 0x10000, whose low 16 bits are 0.
        std::vector<unsigned> alsoRefused;  // beyond 0, 0x80000001, 0x80000002
    };
    // The lambdas capture the buffers above by reference, so rows share them and an output of one
    // call can be an input of a later one, as with sig and c.
    const Case cases[] = {
        {"SDF_ExportSignPublicKey_ECC", [&](unsigned i) { return SDF_ExportSignPublicKey_ECC(s, i, &pub); }, true, {}},
        {"SDF_ExportEncPublicKey_ECC", [&](unsigned i) { return SDF_ExportEncPublicKey_ECC(s, i, &pub); }, true, {0x80000000}},
        {"SDF_InternalSign_ECC", [&](unsigned i) { return SDF_InternalSign_ECC(s, i, e.data(), 32, &sig); }, true, {}},
        {"SDF_InternalVerify_ECC", [&](unsigned i) { return SDF_InternalVerify_ECC(s, i, e.data(), 32, &sig); }, true, {}},
        {"SDF_InternalSign_ECC_Ex enc", [&](unsigned i) { return SDF_InternalSign_ECC_Ex(s, i, SGD_SM2_ENC, e.data(), 32, &sig); }, true, {0x80000000}},
        {"SDF_InternalEncrypt_ECC", [&](unsigned i) { return SDF_InternalEncrypt_ECC(s, i, SGD_SM2_ENC, data.data(), 8, &c); }, true, {}},
        {"SDF_InternalDecrypt_ECC", [&](unsigned i) { return SDF_InternalDecrypt_ECC(s, i, SGD_SM2_SIGN, &c, out.data(), len()); }, true, {}},
        {"SDF_GenerateAgreementDataWithECC", [&](unsigned i) { return SDF_GenerateAgreementDataWithECC(s, i, 128, id.data(), 16, &pub, &tmpPub, &h); }, true, {}},
        {"SDIF_KeyAgreement_ECC", [&](unsigned i) { return SDIF_KeyAgreement_ECC(s, 0, i, &tmpPub, &tmpPriv, &pub, &pub, 128, 16, id.data(), 16, id.data(), out.data()); }, true, {}},
        {"SDF_ImportEncKeyPair_ECC", [&](unsigned i) { return SDF_ImportEncKeyPair_ECC(s, i, envelope.data(), 64); }, false, {0x80000000}},
        {"SDF_ExportSignPublicKey_RSA", [&](unsigned i) { RSArefPublicKey p; return SDF_ExportSignPublicKey_RSA(s, i, &p); }, true, {}},
        {"SDF_ExportEncPublicKey_RSA", [&](unsigned i) { RSArefPublicKey p; return SDF_ExportEncPublicKey_RSA(s, i, &p); }, true, {0x80000000}},
        {"SDF_InternalPrivateKeyOperation_RSA", [&](unsigned i) { return SDF_InternalPrivateKeyOperation_RSA(s, i, SGD_RSA_SIGN, in.data(), 256, out.data(), len()); }, true, {}},
        {"SDF_InternalPublicKeyOperation_RSA", [&](unsigned i) { return SDF_InternalPublicKeyOperation_RSA(s, i, SGD_RSA_ENC, in.data(), 256, out.data(), len()); }, true, {0x80000000}},
        // The RSA session keys carry 2i in 16 bits.
        {"SDF_GenerateKeyWithIPK_RSA", [&](unsigned i) { return SDF_GenerateKeyWithIPK_RSA(s, i, 128, out.data(), len(), &h); }, true, {0x8000, 0x80000000}},
        {"SDF_ImportKeyWithISK_RSA", [&](unsigned i) { return SDF_ImportKeyWithISK_RSA(s, i, in.data(), 256, &h); }, true, {0x8000}},
        {"SDF_ExchangeDigitEnvelopeBaseOnRSA", [&](unsigned i) { return SDF_ExchangeDigitEnvelopeBaseOnRSA(s, i, &rsaPub, in.data(), 256, out.data(), len()); }, true, {0x8000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Reading Sent() also empties the record, which the checks below depend on. This call
        // drops whatever was sent earlier, so the next read shows the requests of call(2) alone.
        card.Sent();
        k.call(2);
        EXPECT_EQ(!card.Sent().empty(), k.sendsWithGoodIndex);
        // Index 0 has no pair, as 2i - 1 would fall below zero. In 32 bits 2 * 0x80000001 wraps to
        // 2, giving keys 1 and 2, and 2 * 0x80000002 wraps to 4, giving keys 3 and 4.
        std::vector<unsigned> refused = {0, 0x80000001, 0x80000002};
        refused.insert(refused.end(), k.alsoRefused.begin(), k.alsoRefused.end());
        for (const unsigned index : refused) {
            SCOPED_TRACE(index);
            EXPECT_EQ(k.call(index), static_cast<uint32_t>(SDR_LIB_INVALIDARG));
            EXPECT_TRUE(card.Sent().empty());
        }
    }
}

// A field behind the reply's length word is stale: a verdict there is no
// verdict (SDR_VERIFYERR, the rule for a reply without word 2), a status
// there is no status and a slot there no slot (SDR_COMMFAIL).
TEST(ShortReplies, FieldsBehindTheLengthWordAreNotRead) {
    SdfCard card(kProfile);
    ASSERT_TRUE(card.ok());
    const SGD_HANDLE s = card.session();
    Bytes e = Pattern(32, 1);
    ECCSignature good{}, bad{};
    ASSERT_EQ(SDF_InternalSign_ECC(s, 1, e.data(), 32, &good), 0u);
    bad = good;
    // One flipped bit makes a signature that must not verify, so a result of SDR_OK for it could
    // come only from a stale verdict.
    bad.s[31] ^= 1;
    ECCrefCurveParam curve{};
    Bytes wrapped(256);
    // Holds the buffer's capacity going in and the cryptogram's length coming out; unwrap passes
    // it on. The cryptogram is made under pair 1, the same pair unwrap names, so the import
    // succeeds when the reply is whole.
    unsigned wrappedLength = 256;
    SGD_HANDLE key = nullptr;
    ASSERT_EQ(SDF_GenerateKeyWithIPK_RSA(s, 1, 128, wrapped.data(), &wrappedLength, &key), 0u);
    ASSERT_EQ(SDF_CreateFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>("f")), 1, 8),
              0u);

    struct Case {
        const char* name;
        uint32_t command;
        std::function<void()> fault;
        std::function<uint32_t()> call;
        uint32_t rc;
    };
    // Words count from 0: length 2 covers words 0 and 1 and leaves the verdict in word 2 behind
    // it, and length 1 leaves out the status as well. The returned lambda runs after this one has
    // ended, so it copies cmd and words; references to them would dangle.
    const auto length = [&](uint32_t cmd, uint32_t words) {
        return [&card, cmd, words] { card.sim().injectReplyLength(0, cmd, words); };
    };
    const auto verify = [&](ECCSignature* sig) {
        // The pointer sig is copied because the parameter is gone by the time the case runs, while
        // e lives in the test body and can be held by reference.
        return [s, &e, sig] { return SDF_InternalVerify_ECC(s, 1, e.data(), 32, sig); };
    };
    const auto storeCurve = [&] { return ZTCSM_ImportECCParam(s, 3, &curve); };
    const auto unwrap = [&] {
        SGD_HANDLE h = nullptr;
        const uint32_t rc = SDF_ImportKeyWithISK_RSA(s, 1, wrapped.data(), wrappedLength, &h);
        // A successful import yields a session key that this lambda owns, so it is released here
        // and does not pile up in the session across cases.
        if (rc == SDR_OK) SDF_DestroyKey(s, h);
        return rc;
    };
    const auto writeFile = [&] {
        uint8_t data[4] = {1, 2, 3, 4};
        return SDF_WriteFile(s, reinterpret_cast<unsigned char*>(const_cast<char*>("f")), 1, 0,
                             4, data);
    };
    // The whole-reply rows are controls: the same call without a fault succeeds, so the failures
    // in the other rows come from the shortened length. For verify, length 2 still covers the
    // status and gives SDR_VERIFYERR, while length 1 loses it and gives SDR_COMMFAIL.
    const Case cases[] = {
        {"verify, whole reply", 0x522, [] {}, verify(&good), SDR_OK},
        {"verify, length 2", 0x522, length(0x522, 2), verify(&good), SDR_VERIFYERR},
        {"verify, length 2, stale 1", 0x522,
         [&] {
             // Both faults are needed: word 2 is forced to 1, the value of a good verdict, and the
             // length then places it out of bounds. Code that ignored the length would accept the
             // bad signature.
             card.sim().injectReplyLength(0, 0x522, 2);
             card.sim().injectReplyWord(0, 0x522, 2, 1);
         },
         verify(&bad), SDR_VERIFYERR},
        {"verify, length 1, stale 1", 0x522,
         [&] {
             // With the status behind the length too, the missing status decides before the
             // verdict is considered, hence SDR_COMMFAIL and not SDR_VERIFYERR.
             card.sim().injectReplyLength(0, 0x522, 1);
             card.sim().injectReplyWord(0, 0x522, 2, 1);
         },
         verify(&bad), SDR_COMMFAIL},
        {"verify, length 0", 0x522, length(0x522, 0), verify(&good), SDR_COMMFAIL},
        {"store curve, whole reply", 0x513, [] {}, storeCurve, SDR_OK},
        {"store curve, length 1", 0x513, length(0x513, 1), storeCurve, SDR_COMMFAIL},
        {"store curve, length 0", 0x513, length(0x513, 0), storeCurve, SDR_COMMFAIL},
        {"write user data, whole reply", 0x109, [] {}, writeFile, SDR_OK},
        {"write user data, length 1", 0x109, length(0x109, 1), writeFile, SDR_COMMFAIL},
        {"write user data, length 0", 0x109, length(0x109, 0), writeFile, SDR_COMMFAIL},
        {"unwrap, whole reply", 0x207, [] {}, unwrap, SDR_OK},
        {"unwrap, slot word behind length 3", 0x207, length(0x207, 3), unwrap, SDR_COMMFAIL},
        {"unwrap, length 1", 0x207, length(0x207, 1), unwrap, SDR_COMMFAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults from the previous row must go before the new ones are set; otherwise a short
        // length for 0x522 could spill into the next verify row, and a control row, which injects
        // nothing, could inherit it.
        card.sim().clearFaults();
        c.fault();
        EXPECT_EQ(c.call(), c.rc);
    }
    SDF_DestroyKey(s, key);
}

}  // namespace
}  // namespace ztkdm::test
