// The natives' work below the JNI glue, against the stand-in: every
// argument refusal comes before anything is sent (arguments are exact-size
// heap buffers, so under AddressSanitizer a record read past its array
// fails the test), the closed state, a second open, key handles dying with
// the close, the key-status buffer, the composites' codes, and the RetVal
// layout.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/handles.h"
#include "backup_image.h"
#include "binding.h"
#include "cardsim_client.h"
#include "rsa_openssl.h"
#include "sdf_environment.h"
#include "session_guard.h"

namespace ztkdm::test {
namespace {

using device::Arg;
using device::Reply;
using Bytes = std::vector<uint8_t>;

Arg A(const Bytes& b) { return Arg{b.data(), static_cast<uint32_t>(b.size()), true}; }
const Arg kNull{};
Bytes N(size_t n, uint8_t fill = 0x11) { return Bytes(n, fill); }
Bytes DataOf(const Reply& r) { return Bytes(r.data.begin(), r.data.end()); }
Bytes RetVal(const Reply& r) {
    const device::RetValParts p = device::RetValOf(r);
    Bytes b(p.code, p.code + 4);
    b.insert(b.end(), p.data, p.data + p.dataSize);
    return b;
}

const Bytes kKek(16, 0x42);

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.setKek(0, 5, kKek);
        ASSERT_EQ(device::OpenSharedDevice(), 0u) << env_.Log();
        sim_.clearTranscript();
    }
    void TearDown() override { device::CloseSharedDevice(); }

    size_t Sent() { return sim_.transcript(0).size(); }

    cardsim::Sim sim_{"[module]\nclass=91\nsm2_keys=1 2\n"};
    SdfEnvironment env_{sim_, "", 1};
};

struct Refusal {
    const char* name;
    std::function<Reply()> call;
    uint32_t code = SDR_LIB_INVALIDARG;
};

TEST_F(Binding, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    const Bytes hash = N(32), iv16 = N(16), iv15 = N(15), iv7 = N(7), in = N(32);
    const Bytes pub = N(68), pri = N(36), cipher = N(236), sig = N(64);
    const Bytes rsaPub = N(516), rsaPri = N(1412);
    const Bytes shortHandle = N(sizeof(void*) - 1);
    const Refusal rows[] = {
        {"login 21 bytes", [&] { return device::Login(A(N(21))); }},
        {"login null", [&] { return device::Login(kNull); }},
        {"initPassword 21 bytes", [&] { return device::InitPassword(A(N(21))); }},
        {"random -1", [&] { return device::GenerateRandom(-1); }},
        {"random beyond a RetVal", [&] { return device::GenerateRandom(INT32_MAX); }},
        {"importKey null", [&] { return device::ImportKey(kNull); }},
        {"inputKEK null key", [&] { return device::InputKek(7, kNull); }},
        {"destroyKey short handle", [&] { return device::DestroyKey(A(shortHandle)); }},
        {"destroyKey null", [&] { return device::DestroyKey(kNull); }},
        {"encrypt short handle",
         [&] { return device::Encrypt(A(shortHandle), SGD_SM4_ECB, A(iv16), A(in)); }},
        {"decrypt null input", [&] { return device::Decrypt(A(N(8)), SGD_SM4_ECB, A(iv16), kNull); }},
        {"SM4-CBC IV of 15", [&] { return device::InternalEncrypt(5, SGD_SM4_CBC, A(iv15), A(in)); }},
        {"SM4 counter IV of 15", [&] { return device::InternalEncrypt(5, 0x421, A(iv15), A(in)); }},
        {"0x802 IV of 7", [&] { return device::InternalEncrypt(5, 0x802, A(iv7), A(in)); }},
        {"0x4002 IV of 7", [&] { return device::InternalDecrypt(5, 0x4002, A(iv7), A(in)); }},
        {"ECB null IV", [&] { return device::InternalEncrypt(5, SGD_SM4_ECB, kNull, A(in)); }},
        {"input of 8193", [&] { return device::ExternalEncrypt(A(kKek), SGD_SM4_ECB, A(iv16), A(N(8193))); }},
        {"external null key", [&] { return device::ExternalDecrypt(kNull, SGD_SM4_ECB, A(iv16), A(in)); }},
        {"RSA public record 515",
         [&] { return device::RsaExternalPublicKeyOperation(A(N(515)), A(N(128))); }},
        {"RSA private record 1411",
         [&] { return device::RsaExternalPrivateKeyOperation(A(N(1411)), A(N(128))); }},
        {"RSA internal null input",
         [&] { return device::RsaInternalPrivateKeyOperation(1, 0, kNull); }},
        {"SM2 cipher 235", [&] { return device::Sm2InternalDecrypt(1, 1, A(N(235))); }},
        {"SM2 signature 63", [&] { return device::Sm2InternalVerify(1, 0, A(hash), A(N(63))); }},
        {"SM2 internal sign null", [&] { return device::Sm2InternalSign(1, 0, kNull); }},
        {"SM2 public 67", [&] { return device::Sm2ExternalEncrypt(A(N(67)), A(in)); }},
        {"SM2 private 35", [&] { return device::Sm2ExternalDecrypt(A(N(35)), A(cipher)); }},
        {"SM2 external cipher 235", [&] { return device::Sm2ExternalDecrypt(A(pri), A(N(235))); }},
        {"SM2 sign private 35", [&] { return device::Sm2ExternalSign(A(N(35)), A(hash)); }},
        {"SM2 verify public 67", [&] { return device::Sm2ExternalVerify(A(N(67)), A(hash), A(sig)); }},
        {"SM2 verify signature 63",
         [&] { return device::Sm2ExternalVerify(A(pub), A(hash), A(N(63))); }},
        {"import SM2 public 67", [&] { return device::ImportKeyPair(1, 0, A(N(67)), A(pri)); }},
        {"import RSA private 1411", [&] { return device::ImportKeyPair(1, 0, A(rsaPub), A(N(1411))); }},
        {"import RSA public 515", [&] { return device::ImportKeyPair(1, 0, A(N(515)), A(rsaPri)); }},
        {"import null private", [&] { return device::ImportKeyPair(1, 0, A(pub), kNull); }},
        {"agreement own public 67",
         [&] { return device::KeyAgreementEcc(0, 1, A(N(67)), A(pri), A(pub), A(pub), 128, A(N(16)), A(N(16))); }},
        {"agreement own private 35",
         [&] { return device::KeyAgreementEcc(0, 1, A(pub), A(N(35)), A(pub), A(pub), 128, A(N(16)), A(N(16))); }},
        {"agreement null peer ID",
         [&] { return device::KeyAgreementEcc(0, 1, A(pub), A(pri), A(pub), A(pub), 128, A(N(16)), kNull); }},
        {"agreement 0 bits",
         [&] { return device::KeyAgreementEcc(0, 1, A(pub), A(pri), A(pub), A(pub), 0, A(N(16)), A(N(16))); },
         SDR_FILESIZEERR},
        {"agreement 1601 bits",
         [&] { return device::KeyAgreementEcc(1, 1, A(pub), A(pri), A(pub), A(pub), 1601, A(N(16)), A(N(16))); },
         SDR_FILESIZEERR},
        {"backup null password", [&] { return device::Backup(kNull); }},
        {"recovery image above the buffer",
         [&] { return device::Recovery(A(N(device::kImageBufferSize + 1)), A(N(8))); }},
        {"recovery null image", [&] { return device::Recovery(kNull, A(N(8))); }},
    };
    for (const Refusal& row : rows) {
        const Reply r = row.call();
        EXPECT_EQ(r.code, row.code) << row.name;
        EXPECT_EQ(RetVal(r).size(), 4u) << row.name;
    }
    EXPECT_EQ(Sent(), 0u);
}

// Key indexes without a card key number: 0 names no pair, and one whose 2i
// does not fit 32 bits would wrap onto another index's pairs (0x80000001
// onto keys 1 and 2, 0x80000002 onto 3 and 4). The card's pairs stay.
TEST_F(Binding, IndexesWithoutACardKeyNumberAreRefusedBeforeAnythingIsSent) {
    const Bytes sm2Pub = N(68), sm2Pri = N(36), rsaPub = N(516), rsaPri = N(1412);
    const int32_t indexes[] = {0, INT32_MIN + 1, INT32_MIN + 2, INT32_MIN, -1};
    for (const int32_t index : indexes) {
        for (const int32_t type : {0, 1, 2}) {
            const Reply replies[] = {
                device::GenerateSm2KeyPair(index, type),
                device::GenerateRsaKeyPair(index, type, 1024),
                device::ImportKeyPair(index, type, A(sm2Pub), A(sm2Pri)),
                device::ImportKeyPair(index, type, A(rsaPub), A(rsaPri)),
            };
            for (const Reply& r : replies) EXPECT_EQ(r.code, SDR_LIB_INVALIDARG) << index << "/" << type;
        }
    }
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(sim_.eccKeys(0), (std::vector<uint32_t>{1, 2}));
}

// On a card of 16-bit frames (type 50) the RSA key-pair store carries the
// card key number in a 16-bit word: an index whose 2i or 2i - 1 is above
// 0xFFFF (0x8003: 0x10006 and 0x10005, which cut to 16 bits name 6 and 5)
// is refused with nothing sent, and the pairs there stay; index 0x8000
// signing (0xFFFF) goes out whole. SM2 pairs travel in 32-bit frames on
// every card: there the same index reaches the card, number whole.
TEST(Binding16, RsaPairNumbersBeyondTheWordAreRefusedUnsent) {
    cardsim::Sim sim("[module]\nclass=50\nrsa_keys=5 6\n");
    SdfEnvironment env(sim, "", 1);
    ASSERT_EQ(device::OpenSharedDevice(), 0u) << env.Log();
    struct Closer {
        ~Closer() { device::CloseSharedDevice(); }
    } closer;
    const auto five = sim.rsaKey(0, 5), six = sim.rsaKey(0, 6);
    ASSERT_TRUE(five.has_value() && six.has_value());
    const Pkey key = GenerateRsa(1024);
    const RSArefPrivateKey record = RecordOf(key.get());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    const Bytes pri(bytes, bytes + sizeof record), pub(bytes, bytes + sizeof(RSArefPublicKey));
    sim.clearTranscript();
    for (const int32_t index : {0x8001, 0x8003, INT32_MAX}) {
        for (const int32_t type : {0, 1, 2}) {
            EXPECT_EQ(device::GenerateRsaKeyPair(index, type, 1024).code, SDR_LIB_INVALIDARG)
                << index << "/" << type;
            EXPECT_EQ(device::ImportKeyPair(index, type, A(pub), A(pri)).code, SDR_LIB_INVALIDARG)
                << index << "/" << type;
        }
    }
    EXPECT_TRUE(sim.transcript(0).empty());
    EXPECT_EQ(sim.rsaKeys(0), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(sim.rsaKey(0, 5)->n, five->n);
    EXPECT_EQ(sim.rsaKey(0, 6)->n, six->n);

    // Request word 3, the card key number: a u16 here, a u32 in SM2 frames.
    const auto word3 = [&sim](bool word16) {
        const auto frames = sim.transcript(0);
        sim.clearTranscript();
        if (frames.empty()) return uint64_t{1} << 32;
        const Bytes& f = frames.back().bytes;
        uint64_t w = 0;
        const size_t size = word16 ? 2 : 4;
        for (size_t i = 0; i < size && 3 * size + i < f.size(); ++i)
            w |= uint64_t{f[3 * size + i]} << (8 * i);
        return w;
    };
    device::GenerateRsaKeyPair(0x8000, 0, 1024);
    EXPECT_EQ(word3(true), 0xFFFFu);
    device::ImportKeyPair(0x8000, 0, A(pub), A(pri));
    EXPECT_EQ(word3(true), 0xFFFFu);
    device::GenerateSm2KeyPair(0x8003, 1);  // the stand-in holds no such number: its refusal
    EXPECT_EQ(word3(false), 0x10006u);
}

TEST_F(Binding, LimitsThemselvesAreAccepted) {
    // 20 password bytes, 8192 bytes of input, an IV of exactly the block,
    // 1600 agreed bits: each reaches the card (whatever it answers).
    EXPECT_NE(device::Login(A(N(20, '1'))).code, SDR_LIB_INVALIDARG);
    const Reply c = device::InternalEncrypt(5, SGD_SM4_CBC, A(N(16)), A(N(8192)));
    EXPECT_EQ(c.code, 0u);
    EXPECT_EQ(c.data.size(), 8192u);
    EXPECT_EQ(device::InternalEncrypt(5, 0x802, A(N(8)), A(N(16))).code, 0u);
    EXPECT_GT(Sent(), 0u);
}

TEST_F(Binding, ClosedDeviceRefusesSessionNatives) {
    device::CloseSharedDevice();
    EXPECT_EQ(device::CloseSharedDevice(), 0u);  // closing twice is fine
    const Bytes hash = N(32);
    const std::function<Reply()> natives[] = {
        [] { return device::GetDeviceInfo(); },
        [] { return device::Login(A(N(8, '1'))); },
        [] { return device::InitDevice(0); },
        [] { return device::GenerateRandom(8); },
        [] { return device::GetKeyStatus(1); },
        [] { return device::GetSymmKeyHandle(5); },
        [] { return device::ImportKey(A(kKek)); },
        [] { return device::InputKek(7, A(kKek)); },
        [] { return device::InternalEncrypt(5, SGD_SM4_ECB, A(N(16)), A(N(16))); },
        [] { return device::RsaGenerateKeyPair(1024); },
        [&] { return device::Sm2InternalSign(1, 0, A(hash)); },
        [] { return device::Sm2GenerateKeyPair(256); },
        [] { return device::Backup(A(N(8))); },
    };
    for (const auto& call : natives) EXPECT_EQ(call().code, SDR_LIB_INVALIDARG);
    EXPECT_EQ(Sent(), 0u);
    // Natives that need no session still answer.
    EXPECT_EQ(RetVal(device::GetVersion()).size(), 89u);
    EXPECT_EQ(RetVal(device::DeleteKey(kNull)), (Bytes{1, 0, 0, 0}));
}

TEST_F(Binding, SecondOpenKeepsThePairAndCloseEndsKeyHandles) {
    const Reply handle = device::ImportKey(A(kKek));
    ASSERT_EQ(handle.code, 0u);
    ASSERT_EQ(handle.data.size(), sizeof(void*));
    EXPECT_EQ(device::OpenSharedDevice(), 0u);
    EXPECT_EQ(device::Encrypt(A(DataOf(handle)), SGD_SM4_ECB, A(N(16)), A(N(16))).code, 0u);

    device::CloseSharedDevice();
    ASSERT_EQ(device::OpenSharedDevice(), 0u);
    // The handle belonged to the closed session: refused by the library.
    EXPECT_EQ(device::Encrypt(A(DataOf(handle)), SGD_SM4_ECB, A(N(16)), A(N(16))).code,
              SDR_LIB_INVALIDARG);
    // Forged handle bytes too.
    EXPECT_EQ(device::DestroyKey(A(N(sizeof(void*), 0x77))).code, SDR_LIB_INVALIDARG);
}

// The session cannot be opened: its code, the device closed again, and the
// natives still refuse as closed.
SGD_HANDLE g_openedDevice = nullptr;
SGD_HANDLE g_closedDevice = nullptr;

TEST_F(Binding, FailedSessionClosesTheDeviceAgain) {
    device::CloseSharedDevice();
    const device::DeviceOpenCalls failingSession{
        [](SGD_HANDLE* d) { return SDF_OpenDevice(d) == 0 ? (g_openedDevice = *d, 0u) : 1u; },
        [](SGD_HANDLE, SGD_HANDLE*) { return unsigned{SDR_OPENSESSION}; },
        [](SGD_HANDLE d) {
            g_closedDevice = d;
            return SDF_CloseDevice(d);
        }};
    EXPECT_EQ(device::OpenSharedDevice(failingSession), SDR_OPENSESSION);
    EXPECT_NE(g_openedDevice, nullptr);
    EXPECT_EQ(g_closedDevice, g_openedDevice);
    EXPECT_EQ(device::GenerateRandom(8).code, SDR_LIB_INVALIDARG);
    // The real open works afterwards.
    EXPECT_EQ(device::OpenSharedDevice(), 0u);
    EXPECT_EQ(device::GenerateRandom(8).code, 0u);
}

TEST_F(Binding, KeyStatusCarriesCountEntriesOfWhichOnlyTheCardsBytesAreSet) {
    sim_.setKek(0, 3, kKek);
    const Reply r = device::GetKeyStatus(KEYSTATUS_KEK);
    ASSERT_EQ(r.code, 0u);
    // 100 KEK entries are 100 status bytes, carried as 400 bytes: the rest
    // of the cleared buffer, never stack bytes.
    ASSERT_EQ(r.data.size(), 400u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(r.data[i], (i == 2 || i == 4) ? 1 : 0) << i;
    for (size_t i = 100; i < 400; ++i) ASSERT_EQ(r.data[i], 0) << i;
}

TEST_F(Binding, CompositesReturnTheFirstFailureAndLeaveNoHandle) {
    SGD_HANDLE session = nullptr;
    {
        device::SessionUse use;
        session = use.session();
    }
    sim_.injectStatus(0, cardsim::kAnyCommand, 0x77);
    EXPECT_EQ(device::InternalDecrypt(5, SGD_SM4_ECB, A(N(16)), A(N(32))).code, SDR_CARDBASE + 0x77);
    sim_.injectStatus(0, cardsim::kAnyCommand, 0x78);
    EXPECT_EQ(device::ExternalEncrypt(A(kKek), SGD_SM4_ECB, A(N(16)), A(N(32))).code,
              SDR_CARDBASE + 0x78);
    // A failed handle creation: nothing after it.
    EXPECT_EQ(device::InternalEncrypt(0, SGD_SM4_ECB, A(N(16)), A(N(32))).code, SDR_KEYNOTEXIST);
    // Each temporary handle was destroyed whatever happened.
    EXPECT_TRUE(ztkdm::TakeHandlesOwnedBy(ztkdm::HandleKind::Key, session).empty());
}

// inputKEK (a native of the Windows DLL): the caller's key stored as the
// KEK of the index, which the KEK handle then encrypts with; the card's own
// refusal passed through as four bytes.
TEST_F(Binding, InputKekStoresTheKeyTheIndexThenUses) {
    const Bytes key(16, 0x5A), block = N(16, 0x33);
    Bytes stored = key;  // the card's 32-byte KEK field
    stored.resize(32, 0);
    EXPECT_EQ(RetVal(device::InputKek(7, A(key))), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(sim_.kek(0, 7), std::optional<std::vector<uint8_t>>(stored));
    const Reply internal = device::InternalEncrypt(7, SGD_SM4_ECB, A(N(16)), A(block));
    const Reply external = device::ExternalEncrypt(A(key), SGD_SM4_ECB, A(N(16)), A(block));
    ASSERT_EQ(internal.code, 0u);
    EXPECT_EQ(DataOf(internal), DataOf(external));

    // Indexes outside 1..100 and a length not a multiple of 8: the library's codes.
    const struct {
        int32_t index;
        Bytes key;
        uint32_t code;
    } refused[] = {{0, key, SDR_KEYNOTEXIST}, {101, key, SDR_KEYNOTEXIST},
                   {7, N(15), SDR_FILESIZEERR}};
    for (const auto& row : refused) {
        const Reply r = device::InputKek(row.index, A(row.key));
        EXPECT_EQ(r.code, row.code) << row.index << "/" << row.key.size();
        EXPECT_EQ(RetVal(r).size(), 4u);
    }
    EXPECT_EQ(sim_.kek(0, 7), std::optional<std::vector<uint8_t>>(stored)) << "kept";
}

TEST(RetVal, CodeLittleEndianThenDataOnlyAfterZero) {
    EXPECT_EQ(RetVal(Reply::Code(0x01020304)), (Bytes{4, 3, 2, 1}));
    Reply partial = Reply::Data("abc", 3);
    partial.code = SDR_UNKNOWERR;  // a failure after partial output: four bytes
    EXPECT_EQ(RetVal(partial), (Bytes{1, 0, 0, 1}));
    EXPECT_EQ(RetVal(Reply::Data("ab", 2)), (Bytes{0, 0, 0, 0, 'a', 'b'}));
    const Bytes version = RetVal(device::GetVersion());
    ASSERT_EQ(version.size(), 89u);
    EXPECT_EQ(version[88], 0);
    EXPECT_EQ(std::string(version.begin() + 4, version.end() - 1),
              "\njni implement info\n\nversion: v0.0.0.1\ncompany: velora\n   time: 2012-8-3\n"
              "     by: XX");
}

}  // namespace
}  // namespace ztkdm::test
