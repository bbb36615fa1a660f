// The BP API's public-key functions: the order of their checks over every
// function that takes a context, and the edge cases of blocks, capacities,
// key pairs, agreement parameters and trust lists, each with what reached
// the card.
#include <functional>

#include "bp_asym_fixture.h"

namespace bp::test {
namespace {

enum class Needs { kEither, kRsa, kEcc };

// One function under the checks: call(context, kp, broken) with broken
// true passes a null buffer with a nonzero count (or a null length).
struct Row {
    const char* name;
    Needs needs;
    bool takesKp;
    bool takesBuffer;
    std::function<bool(uint32_t, uint32_t, bool)> call;
};

std::vector<Row> Rows() {
    static uint8_t buf[1024], out[1024], blob[1024];
    static uint32_t len;
    auto L = [](bool broken) -> uint32_t* {
        len = 1024;
        return broken ? nullptr : &len;
    };
    auto B = [](bool broken) -> const uint8_t* { return broken ? nullptr : blob; };
    auto O = [](bool broken) -> uint8_t* { return broken ? nullptr : buf; };
    const uint32_t hash = 0x81000001;
    return {
        {"GenKP", Needs::kEither, true, false, [](uint32_t c, uint32_t k, bool) { return BP_GenKP(c, k); }},
        {"SetKP", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SetKP(c, k, B(b), 588); }},
        {"SetPK", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SetPK(c, k, B(b), 140); }},
        {"GetKP", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_GetKP(c, k, out, L(b)); }},
        {"GetPK", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_GetPK(c, k, out, L(b)); }},
        {"DelKP", Needs::kEither, true, false, [](uint32_t c, uint32_t k, bool) { return BP_DelKP(c, k); }},
        {"SetCertificate", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SetCertificate(c, k, B(b), 10); }},
        {"GetCertificate", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_GetCertificate(c, k, out, L(b)); }},
        {"GenKPEx", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_GenKPEx(c, out, L(b)); }},
        {"SK", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SK(c, k, O(b)); }},
        {"PK", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_PK(c, k, O(b)); }},
        {"ISK", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_ISK(c, B(b), 588, buf); }},
        {"IPK", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_IPK(c, B(b), 140, buf); }},
        {"SKE", Needs::kRsa, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SKE(c, k, B(b), 20, out, &(len = 128)); }},
        {"PKE", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_PKE(c, k, B(b), 20, out, &(len = 128)); }},
        {"SKD", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SKD(c, k, B(b), 128, out, &(len = 128)); }},
        {"PKD", Needs::kRsa, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_PKD(c, k, B(b), 128, out, &(len = 128)); }},
        {"ISKE", Needs::kRsa, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_ISKE(c, B(b), 588, blob, 20, out, &(len = 128)); }},
        {"IPKE", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_IPKE(c, B(b), 140, blob, 20, out, &(len = 128)); }},
        {"ISKD", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_ISKD(c, B(b), 588, blob, 128, out, &(len = 128)); }},
        {"IPKD", Needs::kRsa, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_IPKD(c, B(b), 140, blob, 128, out, &(len = 128)); }},
        {"Sign", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_Sign(c, k, B(b), 20, out, &(len = 128)); }},
        {"SignEx", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_SignEx(c, B(b), 588, blob, 20, out, &(len = 128)); }},
        {"VerifyEx", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_VerifyEx(c, k, blob, 20, B(b), 128); }},
        {"Verify", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_Verify(c, B(b), 140, blob, 20, blob, 128); }},
        {"SignHash", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_SignHash(c, k, hash, out, L(b)); }},
        {"SignHashEx", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_SignHashEx(c, B(b), 588, hash, out, &(len = 128)); }},
        {"VerifySignatureEx", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_VerifySignatureEx(c, k, hash, B(b), 128); }},
        {"VerifySignature", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_VerifySignature(c, B(b), 140, hash, blob, 128); }},
        {"GenAP", Needs::kEcc, true, true, [=](uint32_t c, uint32_t k, bool b) {
             uint32_t t = 1024;
             return BP_GenAP(c, k, B(b), 16, buf, &t, out, &(len = 1024));
         }},
        {"GenAPEx", Needs::kEcc, false, true, [=](uint32_t c, uint32_t, bool b) {
             uint32_t t = 1024;
             return BP_GenAPEx(c, B(b), 68, blob, 16, buf, &t, out, &(len = 1024));
         }},
        {"ImportKey", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { uint32_t h = 0; return BP_ImportKey(c, k, B(b), 128, &h); }},
        {"ImportKeyIV", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { uint32_t h = 0; return BP_ImportKeyIV(c, k, B(b), 128, 0, nullptr, 0, &h); }},
        {"ImportKeyEx", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { uint32_t h = 0; return BP_ImportKeyEx(c, B(b), 588, blob, 128, &h); }},
        {"ImportKeyExIV", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { uint32_t h = 0; return BP_ImportKeyExIV(c, B(b), 588, blob, 128, 0, nullptr, 0, &h); }},
        {"ExportKeyEx", Needs::kEither, true, true, [=](uint32_t c, uint32_t k, bool b) { return BP_ExportKeyEx(c, k, 0x02000001, out, L(b)); }},
        {"ExportKey", Needs::kEither, false, true, [=](uint32_t c, uint32_t, bool b) { return BP_ExportKey(c, B(b), 140, 0x02000001, out, &(len = 128)); }},
    };
}

// Context (20, 0, released; the other family), then key pair (2), then
// lengths: each refusal comes first when everything after it is wrong too,
// and nothing reaches the card.
TEST_F(BpAsymTest, ChecksComeInOrderBeforeAnyCardWork) {
    const uint32_t released = Acquire(5);
    ASSERT_TRUE(BP_ReleaseContext(released));
    for (const Row& r : Rows()) {
        SCOPED_TRACE(r.name);
        const uint32_t good = r.needs == Needs::kEcc ? ecc_ : rsa_;
        const uint32_t other = r.needs == Needs::kRsa ? ecc_ : rsa_;
        const uint32_t kp = r.takesKp ? 2 : 0;
        struct Stage {
            const char* what;
            uint32_t context, kp;
            bool broken;
            uint32_t error;
        };
        std::vector<Stage> stages = {
            {"context 20", 20, kp, true, kApiBadContext},
            {"context 0", 0, kp, true, kApiBadContext},
            {"released", released, kp, true, kApiBadContext},
        };
        if (r.needs != Needs::kEither) stages.push_back({"family", other, kp, true, kApiBadContext});
        if (r.takesKp) stages.push_back({"key pair 2", good, 2, true, kApiBadKeyPairIndex});
        if (r.takesBuffer) stages.push_back({"length", good, 0, true, kApiBadLength});
        for (const Stage& s : stages) {
            SCOPED_TRACE(s.what);
            fpgasim_clear_log();
            DAS_SetError(0);
            EXPECT_FALSE(r.call(s.context, s.kp, s.broken));
            EXPECT_EQ(DAS_GetError(), s.error) << std::hex << DAS_GetError();
            EXPECT_EQ(Commands(), "");
        }
    }
}

// The edge cases of blocks and capacities, one row each: the result, the
// code, the length reported and the frames the card saw.
TEST_F(BpAsymTest, EdgeCases) {
    const Bytes rsaPub = PublicKey(rsa_), eccPub = PublicKey(ecc_);
    ASSERT_EQ(rsaPub.size(), 140u);
    ASSERT_EQ(eccPub.size(), 68u);
    const Bytes data(256, 0x42);
    const Bytes hash20(20, 0x20), hash32(32, 0x32);
    const Bytes blob268(268, 0), blob100(100, 0), blob200(200, 0), priv528(528, 0),
        priv1168(1168, 0);
    Bytes out(512, 0xEE);
    struct Case {
        const char* name;
        uint32_t capacity;
        std::function<bool(uint32_t*)> call;
        bool ok;
        uint32_t error;    // when it fails
        uint32_t length;   // the length after the call
        const char* sent;  // the command codes the card saw
    };
    const Case cases[] = {
        {"SM2 PKE room 127", 127, [&](uint32_t* n) { return BP_PKE(ecc_, 0, data.data(), 28, out.data(), n); }, false, kApiCapacityTooSmall, 128, "b9"},
        {"SM2 PKE room 128", 128, [&](uint32_t* n) { return BP_PKE(ecc_, 0, data.data(), 28, out.data(), n); }, true, 0, 128, "b9 b1"},
        {"SM2 PKE data 29", 128, [&](uint32_t* n) { return BP_PKE(ecc_, 0, data.data(), 29, out.data(), n); }, false, kApiBadLength, 128, "b9"},
        {"RSA IPKE 140-byte key", 200, [&](uint32_t* n) { return BP_IPKE(rsa_, rsaPub.data(), 140, data.data(), 20, out.data(), n); }, true, 0, 128, "a0"},
        {"RSA PKE data 125", 128, [&](uint32_t* n) { return BP_PKE(rsa_, 0, data.data(), 125, out.data(), n); }, false, kApiBadLength, 128, "ae"},
        {"IPKE 268-byte key", 256, [&](uint32_t* n) { return BP_IPKE(rsa_, blob268.data(), 268, data.data(), 20, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"IPKE 100-byte key", 256, [&](uint32_t* n) { return BP_IPKE(ecc_, blob100.data(), 100, data.data(), 20, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"IPKE 200-byte key", 256, [&](uint32_t* n) { return BP_IPKE(rsa_, blob200.data(), 200, data.data(), 20, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"IPKE SM2 key on RSA side", 256, [&](uint32_t* n) { return BP_IPKE(rsa_, eccPub.data(), 68, data.data(), 20, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"ISKE 528-byte key", 256, [&](uint32_t* n) { return BP_ISKE(rsa_, priv528.data(), 528, hash20.data(), 20, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"ISKE 1168-byte key", 256, [&](uint32_t* n) { return BP_ISKE(rsa_, priv1168.data(), 1168, hash20.data(), 20, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"SKE room 127", 127, [&](uint32_t* n) { return BP_SKE(rsa_, 0, hash20.data(), 20, out.data(), n); }, false, kApiCapacityTooSmall, 128, "ae"},
        {"SKD 127 bytes", 128, [&](uint32_t* n) { return BP_SKD(rsa_, 0, data.data(), 127, out.data(), n); }, false, kApiBadLength, 128, ""},
        {"SKD 129 bytes", 128, [&](uint32_t* n) { return BP_SKD(rsa_, 0, data.data(), 129, out.data(), n); }, false, kApiBadLength, 128, ""},
        {"SM2 SKD 224 bytes", 128, [&](uint32_t* n) { return BP_SKD(ecc_, 0, data.data(), 224, out.data(), n); }, false, kApiBadLength, 128, ""},
        {"ISKD 256 bytes", 256, [&](uint32_t* n) { Bytes c(256, 1); return BP_ISKD(rsa_, priv528.data(), 528, c.data(), 256, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"PKD 256 bytes", 256, [&](uint32_t* n) { Bytes c(256, 1); return BP_PKD(rsa_, 0, c.data(), 256, out.data(), n); }, false, kApiBadLength, 256, ""},
        {"SM2 sign of 20 bytes", 64, [&](uint32_t* n) { return BP_Sign(ecc_, 0, hash20.data(), 20, out.data(), n); }, false, 0x28040002, 64, ""},
        {"SM2 sign room 63", 63, [&](uint32_t* n) { return BP_Sign(ecc_, 0, hash32.data(), 32, out.data(), n); }, false, kApiCapacityTooSmall, 64, ""},
        {"SM2 sign room 64", 64, [&](uint32_t* n) { return BP_Sign(ecc_, 0, hash32.data(), 32, out.data(), n); }, true, 0, 64, "b3"},
        {"SM2 SignEx 20 bytes", 64, [&](uint32_t* n) { return BP_SignEx(ecc_, data.data(), 36, hash20.data(), 20, out.data(), n); }, false, 0x28120002, 64, ""},
        {"DelKP kp 1 none", 0, [&](uint32_t*) { return BP_DelKP(ecc_, 1); }, false, kApiUnknownKeyTag, 0, ""},
        {"GenKPEx size query", 0, [&](uint32_t* n) { return BP_GenKPEx(ecc_, nullptr, n); }, true, 0, 104, "c0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpgasim_clear_log();
        DAS_SetError(0);
        uint32_t n = c.capacity;
        EXPECT_EQ(c.call(&n), c.ok) << std::hex << DAS_GetError();
        if (!c.ok) {
            EXPECT_EQ(DAS_GetError(), c.error) << std::hex << DAS_GetError();
        }
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(Commands(), c.sent);
    }
}

// Decryptions and extractions report the length their output needs.
TEST_F(BpAsymTest, DecryptionCapacityIsTheCallers) {
    const Pkey own = ContainerKey(kRsaContainer);
    const Bytes m = RandomBytes(117, 4);
    const Bytes c = RsaOracle::Encrypt(own.get(), m);
    Bytes out(128, 0xEE);
    uint32_t n = 116;
    EXPECT_FALSE(BP_SKD(rsa_, 0, c.data(), 128, out.data(), &n));
    EXPECT_EQ(DAS_GetError(), kApiCapacityTooSmall);
    EXPECT_EQ(n, 117u);
    EXPECT_EQ(out, Bytes(128, 0xEE));
    n = 117;
    EXPECT_TRUE(BP_SKD(rsa_, 0, c.data(), 128, out.data(), &n));
    EXPECT_EQ(Slice(out, 0, 117), m);

    const Bytes digest = RandomBytes(20, 5);
    const Bytes sig = RsaOracle::SignSha1(own.get(), digest);
    n = 19;
    EXPECT_FALSE(BP_PKD(rsa_, 0, sig.data(), 128, out.data(), &n));
    EXPECT_EQ(DAS_GetError(), kApiCapacityTooSmall);
    EXPECT_EQ(n, 20u);

    // A type-2 block without its zero fails without a code of its own.
    Bytes noZero(128, 0x33);
    noZero[0] = 0;
    noZero[1] = 2;
    const Bytes c2 = ztkdm::test::OpenSslRsa(own.get(), false, RSA_NO_PADDING, noZero);
    ASSERT_EQ(c2.size(), 128u);
    DAS_SetError(0x77);
    n = 128;
    EXPECT_FALSE(BP_SKD(rsa_, 0, c2.data(), 128, out.data(), &n));
    EXPECT_EQ(DAS_GetError(), 0x77u);
    EXPECT_EQ(n, 128u);
}

// The raw operations: RSA 128 bytes both ways; SM2 decryption leaves 32
// bytes and 96 zeros.
TEST_F(BpAsymTest, RawOperations) {
    const Pkey own = ContainerKey(kEccContainer);
    const Bytes block = RandomBytes(32, 6);
    Bytes data = Sm2Oracle::Encrypt(own.get(), block);
    ASSERT_TRUE(BP_SK(ecc_, 0, data.data())) << std::hex << DAS_GetError();
    EXPECT_EQ(data, sm2::Cat({block, Bytes(96, 0)}));

    Bytes value = RandomBytes(128, 7);
    value[0] = 0x01;
    const Bytes before = value;
    ASSERT_TRUE(BP_SK(rsa_, 0, value.data()));
    ASSERT_TRUE(BP_PK(rsa_, 0, value.data()));
    EXPECT_EQ(value, before);
    const Bytes pair = NewPair(rsa_);
    ASSERT_TRUE(BP_ISK(rsa_, pair.data(), 588, value.data()));
    ASSERT_TRUE(BP_IPK(rsa_, pair.data(), 140, value.data()));
    EXPECT_EQ(value, before);
}

// Key pairs: generate, set, read back, delete; the context keeps the
// handle of the pair it set.
TEST_F(BpAsymTest, KeyPairsOfTheContext) {
    const Bytes pair = NewPair(ecc_);
    ASSERT_TRUE(BP_SetKP(ecc_, 1, pair.data(), 104)) << std::hex << DAS_GetError();
    Bytes read(104);
    uint32_t n = 0;
    ASSERT_TRUE(BP_GetKP(ecc_, 1, nullptr, &n));
    EXPECT_EQ(n, 104u);
    n = 103;
    EXPECT_FALSE(BP_GetKP(ecc_, 1, read.data(), &n));
    EXPECT_EQ(n, 104u);
    n = 104;
    ASSERT_TRUE(BP_GetKP(ecc_, 1, read.data(), &n));
    EXPECT_EQ(read, pair);
    EXPECT_EQ(PublicKey(ecc_, 1), Slice(pair, 0, 68));
    ASSERT_TRUE(BP_DelKP(ecc_, 1));
    EXPECT_FALSE(BP_GetPK(ecc_, 1, nullptr, &n));

    const Bytes cert = RandomBytes(700, 8);
    ASSERT_TRUE(BP_SetCertificate(rsa_, 0, cert.data(), 700));
    Bytes got(700);
    n = 700;
    ASSERT_TRUE(BP_GetCertificate(rsa_, 0, got.data(), &n));
    EXPECT_EQ(got, cert);
}

// The parameter block: own point, temporary point, 8 * n big-endian and
// the data; the temporary pair handed out whole is a key of its point.
TEST_F(BpAsymTest, AgreementParameters) {
    const Bytes own = PublicKey(ecc_);
    const Bytes data = RandomBytes(16, 10);
    Bytes tmp(1024), block(148, 0xEE);
    uint32_t tn = 1024, bn = 147;
    fpgasim_clear_log();
    EXPECT_FALSE(BP_GenAP(ecc_, 0, data.data(), 16, tmp.data(), &tn, block.data(), &bn));
    EXPECT_EQ(DAS_GetError(), kApiCapacityTooSmall);
    EXPECT_EQ(bn, 148u);
    EXPECT_EQ(tn, 1024u);
    EXPECT_EQ(block, Bytes(148, 0xEE));
    EXPECT_EQ(Commands(), "");

    bn = 148;
    ASSERT_TRUE(BP_GenAP(ecc_, 0, data.data(), 16, tmp.data(), &tn, block.data(), &bn))
        << std::hex << DAS_GetError();
    EXPECT_EQ(bn, 148u);
    ASSERT_EQ(tn, 104u);
    tmp.resize(104);
    EXPECT_EQ(Slice(block, 0, 64), Slice(own, 4, 64));
    EXPECT_EQ(Slice(block, 64, 64), Slice(tmp, 4, 64));
    EXPECT_EQ(Slice(block, 128, 4), (Bytes{0, 0, 0, 0x80}));
    EXPECT_EQ(Slice(block, 132, 16), data);
    // The temporary pair signs what its point verifies.
    const Pkey pair = BlobKey(tmp);
    const Pkey point = BlobKey(Slice(tmp, 0, 68));
    const Bytes hash = RandomBytes(32, 11);
    EXPECT_TRUE(Sm2Oracle::Verify(point.get(), hash, Sm2Oracle::Sign(pair.get(), hash)));

    // The Ex form with the own key supplied, and its refusals.
    Bytes block2(132);
    uint32_t bn2 = 132, tn2 = 104;
    ASSERT_TRUE(BP_GenAPEx(ecc_, own.data(), 68, nullptr, 0, tmp.data(), &tn2, block2.data(), &bn2));
    EXPECT_EQ(bn2, 132u);
    EXPECT_EQ(Slice(block2, 0, 64), Slice(own, 4, 64));
    EXPECT_EQ(Slice(block2, 128, 4), (Bytes{0, 0, 0, 0}));
    tn2 = 104;
    EXPECT_FALSE(BP_GenAPEx(ecc_, own.data(), 67, nullptr, 0, tmp.data(), &tn2, block2.data(), &bn2));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
    bn2 = 0xFFFFFFFF;
    EXPECT_FALSE(BP_GenAPEx(ecc_, own.data(), 68, data.data(), 0x20000000, tmp.data(), &tn2,
                            block2.data(), &bn2));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
    // A temporary pair that does not fit its room is refused with the
    // external-key service's code and its length, in both forms.
    for (bool ex : {false, true}) {
        SCOPED_TRACE(ex);
        tn2 = 103;
        bn2 = 132;
        EXPECT_FALSE(ex ? BP_GenAPEx(ecc_, own.data(), 68, nullptr, 0, tmp.data(), &tn2,
                                     block2.data(), &bn2)
                        : BP_GenAP(ecc_, 0, nullptr, 0, tmp.data(), &tn2, block2.data(), &bn2));
        EXPECT_EQ(DAS_GetError(), kAxsBufferTooSmall);
        EXPECT_EQ(tn2, 104u);
    }
    // An own key the card answers short is a bad answer.
    ASSERT_EQ(fpgasim_inject(0xB9, FPGASIM_REPLY_LENGTH, 60, 1), 0);
    bn = 148;
    tn = 104;
    EXPECT_FALSE(BP_GenAP(ecc_, 0, data.data(), 16, tmp.data(), &tn, block.data(), &bn));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0));
    fpgasim_clear_faults();
}

// Trust lists belong to the card, whatever the context.
TEST_F(BpAsymTest, TrustListsTakeAnyContext) {
    const Bytes list = RandomBytes(600, 12);
    for (uint32_t context : {0u, 20u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(context);
        ASSERT_TRUE(BP_SetCTL(context, 3, list.data(), 600)) << std::hex << DAS_GetError();
        Bytes got(600);
        uint32_t n = 600;
        ASSERT_TRUE(BP_GetCTL(context, 3, got.data(), &n));
        EXPECT_EQ(got, list);
    }
    EXPECT_FALSE(BP_SetCTL(20, 3, nullptr, 5));
    EXPECT_EQ(DAS_GetError(), kApiBadLength);
}

}  // namespace
}  // namespace bp::test
