// The card's key agreements through the block-encryption provider against
// the driver stand-in: the frames written out by hand, the refusals before
// anything is sent, the agreed value and the agreed key's cipher
// recomputed with OpenSSL (the stand-in agrees on SM3-KDF over the request
// data before their last word, and its cipher is AES-128).
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "bes_fixture.h"
#include "cipher_oracle.h"
#include "sm2_openssl.h"

namespace bp::test {
namespace {

using namespace hexbytes;
using ztkdm::test::sm2::Kdf;

// Two 68-byte public-key records; byte i is i, so the x values sent are
// bytes 4-35 (04..23) and 72-103 (48..67).
Bytes Keys() {
    Bytes keys(136);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint8_t>(i);
    return keys;
}

// A 104-byte SM2 key pair with d = 1, so its public key is the generator.
const Bytes kPair = Hex("00000100"
                        "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
                        "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"
                        "00000100"
                        "0000000000000000000000000000000000000000000000000000000000000001");

const std::string kX1 = "0405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223";
const std::string kX2 = "48494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f6061626364656667";

// The request data before the last word, over which the stand-in agrees.
Bytes Agreed(const LoggedWrite& w, size_t bytes) {
    const Bytes request = Hex(w.request);
    return Kdf(Bytes(request.begin() + 4, request.end() - 4), static_cast<uint32_t>(bytes * 8));
}

class BesAgreementTest : public BesTest {
protected:
    const Bytes keys_ = Keys();
};

// Slot 20: container handle 3 and key index 1 go as bytes 2 and 1, then
// the two x values, the first field's bit length and the field padded to 64
// bytes, the second field, and the bit length asked for; the write is the
// request's own length, and the reply is the agreed value.
TEST_F(BesAgreementTest, ValueByContainerFrame) {
    const Bytes data1 = Hex("aabbcc"), data2 = Hex("0102");
    Bytes out(16);
    uint32_t length = 16;
    ASSERT_TRUE(BES_KeyAgreementEx(handle_, 3, true, 1, data1.data(), 3, keys_.data(), 136,
                                   data2.data(), 2, out.data(), &length));
    const std::vector<LoggedWrite> writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 146u);
    EXPECT_EQ(Hex(writes[0].request), Hex("00b7 008e 02010000" + kX1 + kX2 + "00000018" +
                                          "aabbcc" + std::string(122, '0') + "0102 00000080"));
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(out, Agreed(writes[0], 16));
}

// Slot 23: the supplied pair's x, y and d stand in place of the container
// bytes; the last word is the new object's card slot, where the agreed key
// goes. The object is allocated first and holds no key of its own.
TEST_F(BesAgreementTest, KeyByPairFrame) {
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(BES_GenKey(handle_, kAlg, &first));   // slot 0
    ASSERT_TRUE(BES_GenKey(handle_, kAlg, &second));  // slot 1
    fpgasim_clear_log();
    uint32_t k = 0;
    ASSERT_TRUE(BES_KeyAgreementI(handle_, false, kPair.data(), 104, nullptr, 0, keys_.data(), 136,
                                  nullptr, 0, kAlg, &k));
    EXPECT_EQ(Calls(), "0x81 0x83 wc6 0x84 0x86");
    const std::vector<LoggedWrite> writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 236u);
    EXPECT_EQ(Hex(writes[0].request),
              Hex("00c6 00e8"
                  "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
                  "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"
                  "0000000000000000000000000000000000000000000000000000000000000001" +
                  kX1 + kX2 + "00000000" + std::string(128, '0') + "00000002"));

    const KeyObject o = ObjectOf(k);
    EXPECT_EQ(o.slot, 2u);
    EXPECT_EQ(o.storedIndex, 0u);
    EXPECT_EQ(o.keyLength, 0u);
    EXPECT_EQ(o.algorithm, 0u);  // not stored
    const Bytes key = Agreed(writes[0], 16);
    Bytes slotKey(16);
    ASSERT_EQ(fpgasim_slot_key(2, slotKey.data(), nullptr), 1);
    EXPECT_EQ(slotKey, key);
    // The object encrypts under the agreed key (the stand-in's AES-128, ECB).
    const Bytes plain = Hex("00112233445566778899aabbccddeeff" "0f0e0d0c0b0a09080706050403020100");
    Bytes data = plain;
    ASSERT_TRUE(BES_Encrypt(handle_, k, data.data(), 32));
    EXPECT_EQ(data, ztkdm::test::Evp(EVP_aes_128_ecb(), key, nullptr, plain, true));
}

// Each form and role sends its command; both roles agree on the same data.
TEST_F(BesAgreementTest, CommandOfEachFormAndRole) {
    const Bytes data1 = Hex("01020304");
    using Call = std::function<bool(bool initiator, uint8_t* out, uint32_t* length, uint32_t* k)>;
    const struct {
        const char* name;
        Call call;
        std::string initiator, responder;
        bool value;
    } forms[] = {
        {"Ex",
         [&](bool i, uint8_t* out, uint32_t* n, uint32_t*) {
             return BES_KeyAgreementEx(handle_, 20, i, 0, data1.data(), 4, keys_.data(), 136,
                                       nullptr, 0, out, n);
         },
         "b7", "b8", true},
        {"Key",
         [&](bool i, uint8_t*, uint32_t*, uint32_t* k) {
             return BES_KeyAgreement(handle_, 1, i, 1, data1.data(), 4, keys_.data(), 136,
                                     nullptr, 0, 0, k);
         },
         "b5", "b6", false},
        {"ExI",
         [&](bool i, uint8_t* out, uint32_t* n, uint32_t*) {
             return BES_KeyAgreementExI(handle_, i, kPair.data(), 104, data1.data(), 4,
                                        keys_.data(), 136, nullptr, 0, out, n);
         },
         "c7", "c8", true},
        {"I",
         [&](bool i, uint8_t*, uint32_t*, uint32_t* k) {
             return BES_KeyAgreementI(handle_, i, kPair.data(), 104, data1.data(), 4,
                                      keys_.data(), 136, nullptr, 0, 0, k);
         },
         "c5", "c6", false},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        Bytes agreed[2];
        for (bool initiator : {true, false}) {
            fpgasim_clear_log();
            Bytes out(32);
            uint32_t length = 32, k = 0;
            ASSERT_TRUE(form.call(initiator, out.data(), &length, &k));
            const std::vector<LoggedWrite> writes = LoggedWrites();
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].code(), initiator ? form.initiator : form.responder);
            if (form.value) {
                EXPECT_EQ(out, Agreed(writes[0], 32));
                agreed[initiator] = out;
            } else {
                Bytes slotKey(16);
                ASSERT_EQ(fpgasim_slot_key(ObjectOf(k).slot, slotKey.data(), nullptr), 1);
                EXPECT_EQ(slotKey, Agreed(writes[0], 16));
                agreed[initiator] = slotKey;
                EXPECT_TRUE(BES_DestroyKey(handle_, k));
            }
        }
        EXPECT_EQ(agreed[0], agreed[1]);
    }
}

// The bounds: each refused case fails with 0x280E0002 before anything is
// allocated or sent; its neighbour at the bound goes through.
TEST_F(BesAgreementTest, Bounds) {
    const Bytes big(1024, 0x5A);
    const uint8_t* d = big.data();
    const uint8_t* keys = keys_.data();
    Bytes out(1024);
    uint32_t k = 0;
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool ok;
    };
    auto ex = [&](uint32_t container, uint32_t index, uint32_t l1, uint32_t kl, uint32_t l2,
                  uint32_t outLength) {
        return [=, this, &out] {
            uint32_t n = outLength;
            return BES_KeyAgreementEx(handle_, container, true, index, d, l1, keys, kl, d, l2,
                                      out.data(), &n);
        };
    };
    auto key = [&](uint32_t container, uint32_t index, uint32_t l1, uint32_t kl, uint32_t l2) {
        return [=, this, &k] {
            return BES_KeyAgreement(handle_, container, false, index, d, l1, keys, kl, d, l2, 0,
                                    &k);
        };
    };
    auto exI = [&](uint32_t pl, uint32_t l2, uint32_t outLength) {
        return [=, this, &out] {
            uint32_t n = outLength;
            return BES_KeyAgreementExI(handle_, true, kPair.data(), pl, d, 64, keys, 136, d, l2,
                                       out.data(), &n);
        };
    };
    auto keyI = [&](uint32_t pl, uint32_t l1, uint32_t kl, uint32_t l2) {
        return [=, this, &k] {
            return BES_KeyAgreementI(handle_, true, kPair.data(), pl, d, l1, keys, kl, d, l2, 0,
                                     &k);
        };
    };
    const Case cases[] = {
        {"length2 880", ex(1, 0, 64, 136, 880, 1020), true},
        {"length2 881", ex(1, 0, 64, 136, 881, 16), false},
        {"key length2 880", key(20, 1, 64, 136, 880), true},
        {"key length2 881", key(20, 1, 64, 136, 881), false},
        {"length1 65", ex(1, 0, 65, 136, 0, 16), false},
        {"key length1 65", key(1, 0, 65, 136, 0), false},
        {"keysLength 135", ex(1, 0, 0, 135, 0, 16), false},
        {"key keysLength 135", key(1, 0, 0, 135, 0), false},
        {"outLength 1021", ex(1, 0, 0, 136, 880, 1021), false},
        {"container 0", ex(0, 0, 0, 136, 0, 16), false},
        {"container 21", key(21, 0, 0, 136, 0), false},
        {"key index 2", ex(1, 2, 0, 136, 0, 16), false},
        {"key key index 2", key(1, 2, 0, 136, 0), false},
        {"pair length2 788", exI(104, 788, 16), true},
        {"pair length2 789", exI(104, 789, 16), false},
        {"pair key length2 788", keyI(104, 64, 136, 788), true},
        {"pair key length2 789", keyI(104, 64, 136, 789), false},
        {"keyPairLength 103", exI(103, 0, 16), false},
        {"key keyPairLength 103", keyI(103, 0, 136, 0), false},
        {"pair length1 65", keyI(104, 65, 136, 0), false},
        {"pair keysLength 135", keyI(104, 0, 135, 0), false},
        {"null data1", [&] {
             uint32_t n = 16;
             return BES_KeyAgreementEx(handle_, 1, true, 0, nullptr, 1, keys, 136, nullptr, 0,
                                       out.data(), &n);
         }, false},
        {"null data2", [&] {
             return BES_KeyAgreementI(handle_, true, kPair.data(), 104, nullptr, 0, keys, 136,
                                      nullptr, 1, 0, &k);
         }, false},
        {"null keys", [&] {
             return BES_KeyAgreement(handle_, 1, true, 0, nullptr, 0, nullptr, 136, nullptr, 0, 0,
                                     &k);
         }, false},
        {"null key pair", [&] {
             uint32_t n = 16;
             return BES_KeyAgreementExI(handle_, true, nullptr, 104, nullptr, 0, keys, 136,
                                        nullptr, 0, out.data(), &n);
         }, false},
        {"null outLength", [&] {
             return BES_KeyAgreementEx(handle_, 1, true, 0, nullptr, 0, keys, 136, nullptr, 0,
                                       out.data(), nullptr);
         }, false},
        {"null hKey", [&] {
             return BES_KeyAgreementI(handle_, true, kPair.data(), 104, nullptr, 0, keys, 136,
                                      nullptr, 0, 0, nullptr);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpgasim_clear_log();
        const int objects = fpgasim_key_object_count();
        if (c.ok) {
            EXPECT_TRUE(c.call());
            const std::vector<LoggedWrite> writes = LoggedWrites();
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_LE(writes[0].length, 1024u);
        } else {
            DAS_SetError(0);
            EXPECT_FALSE(c.call());
            EXPECT_EQ(DAS_GetError(), kBesBadLength);
            EXPECT_EQ(fpgasim_log_text(), "");
            EXPECT_EQ(fpgasim_key_object_count(), objects);
        }
    }
}

// The agreed value's length: a null out reports what the card answered;
// a reply longer than the capacity stores its length and fails.
TEST_F(BesAgreementTest, ValueLengthAndCapacity) {
    const Bytes keys = keys_;
    uint32_t length = 40;
    ASSERT_TRUE(BES_KeyAgreementExI(handle_, true, kPair.data(), 104, nullptr, 0, keys.data(),
                                    136, nullptr, 0, nullptr, &length));
    EXPECT_EQ(length, 40u);
    ASSERT_EQ(fpgasim_inject(0xC7, FPGASIM_REPLY_LENGTH, 20, 1), 0);
    Bytes out(16, 0xEE);
    length = 16;
    EXPECT_FALSE(BES_KeyAgreementExI(handle_, true, kPair.data(), 104, nullptr, 0, keys.data(),
                                     136, nullptr, 0, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), kBesBufferTooSmall);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    // A card refusal is the card's status.
    ASSERT_EQ(fpgasim_inject(0xB8, FPGASIM_STATUS, 0x6A82, 1), 0);
    length = 16;
    EXPECT_FALSE(BES_KeyAgreementEx(handle_, 20, false, 1, nullptr, 0, keys.data(), 136, nullptr,
                                    0, out.data(), &length));
    EXPECT_EQ(DAS_GetError(), 0x28006A82u);
}

// A refused agreement writes the object back, frees it and leaves the
// caller's handle as it was.
TEST_F(BesAgreementTest, RefusedAgreementFreesTheObject) {
    ASSERT_EQ(fpgasim_inject(0xB5, FPGASIM_STATUS, 0x6A80, 1), 0);
    uint32_t k = 0xDEADBEEF;
    EXPECT_FALSE(BES_KeyAgreement(handle_, 1, true, 0, nullptr, 0, keys_.data(), 136, nullptr, 0,
                                  0, &k));
    EXPECT_EQ(DAS_GetError(), 0x28006A80u);
    EXPECT_EQ(k, 0xDEADBEEFu);
    EXPECT_EQ(Calls(), "0x81 0x83 wb5 0x84 0x82");
    EXPECT_EQ(fpgasim_key_object_count(), 0);
    // A reply with data is no agreement either.
    ASSERT_EQ(fpgasim_inject(0xB5, FPGASIM_REPLY_LENGTH, 4, 1), 0);
    EXPECT_FALSE(BES_KeyAgreement(handle_, 1, true, 0, nullptr, 0, keys_.data(), 136, nullptr, 0,
                                  0, &k));
    EXPECT_EQ(k, 0xDEADBEEFu);
    EXPECT_EQ(fpgasim_key_object_count(), 0);
}

// The agreed key is only in its card slot: a backup, a duplicate and a
// reload after the slot went elsewhere are refused, not done with the
// empty key field.
TEST_F(BesAgreementTest, AgreedKeyStaysInItsSlot) {
    uint32_t k = 0;
    ASSERT_TRUE(BES_KeyAgreement(handle_, 5, true, 0, nullptr, 0, keys_.data(), 136, nullptr, 0, 0,
                                 &k));
    Bytes blob(29);
    uint32_t length = 29;
    EXPECT_FALSE(BES_BackupKeyEx(handle_, k, blob.data(), &length));
    EXPECT_EQ(DAS_GetError(), kBesNotExportable);
    length = 0;
    EXPECT_FALSE(BES_BackupKey(handle_, k, nullptr, &length));
    EXPECT_EQ(DAS_GetError(), kBesNotExportable);
    uint32_t copy = 0xDEADBEEF;
    EXPECT_FALSE(BES_DuplicateKey(handle_, k, &copy));
    EXPECT_EQ(DAS_GetError(), kBesBadLength);
    EXPECT_EQ(copy, 0xDEADBEEFu);
    EXPECT_EQ(fpgasim_key_object_count(), 1);

    Bytes data(16);
    EXPECT_TRUE(BES_Encrypt(handle_, k, data.data(), 16));
    ASSERT_EQ(fpgasim_force_reload(k), 0);
    fpgasim_clear_log();
    EXPECT_FALSE(BES_Encrypt(handle_, k, data.data(), 16));
    EXPECT_EQ(DAS_GetError(), kBesBadLength);
    EXPECT_EQ(Calls(), "0x85 0x83 0x86");  // nothing loaded, nothing encrypted
}

// The stand-in's own checks of the layout, on frames written directly.
TEST_F(BesAgreementTest, StandInRefusals) {
    const auto frame = [](uint8_t code, const Bytes& head, uint32_t last) {
        Bytes data = head + Bytes(64, 0x11) + Hex("00000000") + Bytes(64) +
                     Bytes{static_cast<uint8_t>(last >> 24), static_cast<uint8_t>(last >> 16),
                           static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last)};
        return Bytes{0, code, static_cast<uint8_t>(data.size() >> 8),
                     static_cast<uint8_t>(data.size())} + data;
    };
    Bytes wrongPair = kPair;
    wrongPair[103] = 2;  // d = 2 with the public key of d = 1
    const Bytes pairPart = Bytes(kPair.begin() + 4, kPair.begin() + 68) +
                           Bytes(wrongPair.begin() + 72, wrongPair.end());
    const struct {
        const char* name;
        Bytes request;
        size_t write;  // 0: the request's own length
        uint16_t status;
    } cases[] = {
        {"good", frame(0xB7, Hex("13010000"), 128), 0, 0x0000},
        {"container 20", frame(0xB7, Hex("14010000"), 128), 0, 0x6A82},
        {"key index 2", frame(0xB8, Hex("00020000"), 128), 0, 0x6A86},
        {"pad byte", frame(0xB5, Hex("00000100"), 0), 0, 0x6A86},
        {"slot 8", frame(0xB6, Hex("00000000"), 8), 0, 0x6A80},
        {"bits not whole bytes", frame(0xB7, Hex("00000000"), 129), 0, 0x6A80},
        {"whole frame written", frame(0xB7, Hex("00000000"), 128), 1024, 0x6700},
        {"pair not d*G", frame(0xC7, pairPart, 128), 0, 0x6A80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = c.request;
        buffer.resize(1024);
        const uint32_t write = static_cast<uint32_t>(c.write != 0 ? c.write : c.request.size());
        uint32_t written = 0;
        ASSERT_TRUE(DAS_WR(handle_, buffer.data(), write, &written, nullptr));
        EXPECT_EQ(buffer[0] << 8 | buffer[1], c.status);
        EXPECT_EQ(buffer[2] << 8 | buffer[3], c.status == 0 ? 16 : 0);
    }
}

// The byte tokens of a trace line after its mark, date and time (21
// characters; the time may hold spaces).
std::vector<std::string> TraceBytes(const std::string& line) {
    std::istringstream in(line.size() > 21 ? line.substr(21) : "");
    std::vector<std::string> tokens;
    std::string token;
    while (in >> token) tokens.push_back(token);
    return tokens;
}

// A failed agreement's trace, in the file and on standard output, shows
// the request's first 12 bytes at most and none of the reply's data: the
// key pair, the keys, the data fields and the agreed bytes stay masked.
TEST_F(BesAgreementTest, TracesMaskTheAgreement) {
    const Bytes data1(64, 0x77);
    Bytes out(64);
    uint32_t k = 0;
    const struct {
        uint8_t code;
        std::function<bool()> call;
    } cases[] = {
        {0xB7, [&] {
             uint32_t n = 64;
             return BES_KeyAgreementEx(handle_, 2, true, 1, data1.data(), 64, keys_.data(), 136,
                                       nullptr, 0, out.data(), &n);
         }},
        {0xB6, [&] {
             return BES_KeyAgreement(handle_, 2, false, 1, data1.data(), 64, keys_.data(), 136,
                                     nullptr, 0, 0, &k);
         }},
        {0xC8, [&] {
             uint32_t n = 64;
             return BES_KeyAgreementExI(handle_, false, kPair.data(), 104, data1.data(), 64,
                                        keys_.data(), 136, nullptr, 0, out.data(), &n);
         }},
        {0xC5, [&] {
             return BES_KeyAgreementI(handle_, true, kPair.data(), 104, data1.data(), 64,
                                      keys_.data(), 136, nullptr, 0, 0, &k);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::filesystem::remove("QKDRCMD.txt");
        // The card runs; a reply length that does not fit the write makes
        // the trace show the whole frame as the card left it.
        ASSERT_EQ(fpgasim_inject(c.code, FPGASIM_REPLY_LENGTH, 0x3FF, 1), 0);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(c.call());
        const std::string console = ::testing::internal::GetCapturedStdout();
        const std::string trace = Trace("QKDRCMD.txt");
        std::istringstream lines(trace + console);
        std::string line;
        size_t requests = 0, replies = 0;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            const bool request = line.rfind("{{+", 0) == 0;
            (request ? requests : replies) += 1;
            const std::vector<std::string> bytes = TraceBytes(line);
            ASSERT_GE(bytes.size(), 4u) << line;
            for (size_t i = request ? 12 : 4; i < bytes.size(); ++i)
                EXPECT_EQ(bytes[i], "**") << line;
        }
        EXPECT_EQ(requests, 1u);
        EXPECT_EQ(replies, 2u);  // the file's and the console's
    }
}

}  // namespace
}  // namespace bp::test
