// The maintenance interface with the provider loaded: every function by
// every card selector (the channel's descriptor reached, the software store,
// or 0x28110009 with nothing sent), stored keys in the software AES-128
// store against OpenSSL, the backup's size query, raw frames sent as they
// stand, the bridge's random bytes on the S channel while the P channel is
// closed, a KBK block write failing in its second chunk, and a call held in
// flight by the driver stand-in.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/BP.h"
#include "api/BPContext.h"
#include "api/BPMaintenance.h"
#include "fpgasim.h"
#include "hex_bytes.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/PMS.h"
#include "soft/AES128.h"
#include "temp_dir.h"

namespace bp::test {
namespace {

using namespace hexbytes;

constexpr uint32_t kRefusedSelector = 0x28110009;

// One call on a node as the stand-in logged it.
struct NodeCall {
    std::string kind;  // "write" or "ioctl"
    int fd;
    std::string request;  // writes: the frame as it came
    std::string reply;    // writes: the frame as the driver left it
    std::string code() const { return request.substr(2, 2); }
};

std::vector<NodeCall> NodeCalls() {
    std::vector<NodeCall> calls;
    std::istringstream log(fpgasim_log_text());
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream in(line);
        NodeCall c{};
        in >> c.kind >> c.fd;
        if (c.kind == "write") {
            std::string length, arrow, result;
            in >> length >> c.request >> arrow >> result >> c.reply;
        } else if (c.kind != "ioctl") {
            continue;
        }
        calls.push_back(c);
    }
    return calls;
}

size_t Count(const std::vector<NodeCall>& calls, const std::string& code) {
    size_t n = 0;
    for (const NodeCall& c : calls) n += c.kind == "write" && c.code() == code;
    return n;
}

Bytes Aes128Ecb(const Bytes& key, const Bytes& in) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes out(in.size());
    int n = 0;
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(c);
    return out;
}

// The stand-in reset, the current directory (where trace files go) a fresh
// one, the provider loaded with every service open.
class MaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fpgasim_reset();
        ASSERT_TRUE(BP_OnLoad());
        loaded_ = true;
        ASSERT_NE(ServiceHandle(Service::BPS), kNoHandle);
        ASSERT_NE(ServiceHandle(Service::BSS), kNoHandle);
        fpgasim_clear_log();
    }
    void TearDown() override {
        fpgasim_release();
        if (loaded_) {
            EXPECT_TRUE(BP_OnUnload());
        }
    }

    ztkdm::test::WorkingDir dir_;  // the current directory, where trace files go
    bool loaded_ = false;
};

TEST_F(MaintenanceTest, EverySelectorOfEveryFunction) {
    const Bytes param(72, 0x11);
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    struct Row {
        const char* name;
        std::function<bool(uint8_t card)> call;
        bool softStore = false;  // selector 2 reaches the software AES store
    };
    const Row rows[] = {
        {"BP_PMS_InitKey", [](uint8_t c) { return BP_PMS_InitKey(c); }},
        {"BP_PMS_BackupKey",
         [&](uint8_t c) {
             uint32_t length = 0;
             return BP_PMS_BackupKey(c, param.data(), nullptr, &length);
         }},
        {"BP_PMS_RestoreKey",
         [&](uint8_t c) { return BP_PMS_RestoreKey(c, param.data(), 72); }},
        {"BP_PMS_Suicide", [](uint8_t c) { return BP_PMS_Suicide(c, 0); }},
        {"BP_PMS_Switch", [](uint8_t c) { return BP_PMS_Switch(c); }},
        {"BP_PMS_Get",
         [](uint8_t c) {
             uint32_t state = 0;
             return BP_PMS_Get(c, kPmsCardState, &state, 4);
         }},
        {"BP_PMS_Set",
         [](uint8_t c) {
             const uint8_t on = 1;
             return BP_PMS_Set(c, kPmsLed1, &on, 1);
         }},
        {"BP_PMS_Read",
         [](uint8_t c) {
             uint8_t buffer[8];
             uint32_t n = 8;
             return BP_PMS_Read(c, kPmsJbmy | 3, buffer, 0, &n);
         }},
        {"BP_PMS_Write",
         [&](uint8_t c) {
             uint32_t n = 16;
             return BP_PMS_Write(c, kPmsJbmy | 3, key.data(), 0, &n);
         }},
        {"BP_DO_Read",
         [](uint8_t c) {
             uint8_t buffer[8];
             uint32_t n = 8;
             return BP_DO_Read(c, buffer, 0, &n);
         }},
        {"BP_DO_Write",
         [&](uint8_t c) {
             uint32_t n = 16;
             return BP_DO_Write(c, key.data(), 16, &n);
         }},
        {"BP_ID_Get",
         [](uint8_t c) {
             uint32_t id = 0;
             return BP_ID_Get(c, &id) && id == 0x58434701u;
         }},
        {"BP_RGS_GenRandom",
         [](uint8_t c) {
             uint8_t buffer[16];
             return BP_RGS_GenRandom(c, buffer, sizeof buffer);
         }},
        {"BP_SSS_GetSerial",
         [](uint8_t c) {
             uint8_t buffer[5];
             return BP_SSS_GetSerial(c, 1, 2, 3, buffer, 2, 5);
         }},
        {"BP_SSS_SEDEncrypt",
         [](uint8_t c) {
             uint8_t block[15] = {};
             return BP_SSS_SEDEncrypt(c, block);
         }},
        {"BP_SSS_Decode24b",
         [](uint8_t c) {
             DAS_SetError(0);
             const uint32_t value = BP_SSS_Decode24b(c, 0x123456);
             return value != 0 || DAS_GetError() == 0;
         }},
        {"BP_SSS_Read",
         [](uint8_t c) {
             uint8_t buffer[12];
             return BP_SSS_Read(c, buffer, 500, sizeof buffer);
         }},
        {"BP_SSS_Write", [&](uint8_t c) { return BP_SSS_Write(c, key.data(), 496, 16); }},
        {"BP_DAS_Reset", [](uint8_t c) { return BP_DAS_Reset(c); }},
        {"BP_DAS_Exist", [](uint8_t c) { return BP_DAS_Exist(c); }},
        {"BP_BES_SetKey", [&](uint8_t c) { return BP_BES_SetKey(c, 40 + c, key.data(), 16); }},
        {"BP_BES_AddKey", [&](uint8_t c) { return BP_BES_AddKey(c, 50 + c, key.data(), 16); },
         true},
        {"BP_BES_UpdateKey",
         [&](uint8_t c) { return BP_BES_UpdateKey(c, 50 + c, key.data(), 16); }, true},
        {"BP_BES_DelKey", [](uint8_t c) { return BP_BES_DelKey(c, 50 + c); }, true},
    };
    const uint32_t channel[2] = {ServiceHandle(Service::BPS), ServiceHandle(Service::BSS)};
    for (const uint8_t card : std::vector<uint8_t>{0, 1, 2, 3, 0xFF}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << row.name << ", card " << int{card});
            fpgasim_clear_log();
            DAS_SetError(0);
            const bool ok = row.call(card);
            const auto calls = NodeCalls();
            if (card < 2) {
                EXPECT_TRUE(ok) << std::hex << DAS_GetError();
                ASSERT_FALSE(calls.empty());
                for (const NodeCall& c : calls) EXPECT_EQ(c.fd, static_cast<int>(channel[card]));
            } else if (card == 2 && row.softStore) {
                EXPECT_TRUE(ok);
                EXPECT_TRUE(calls.empty());
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(DAS_GetError(), kRefusedSelector);
                EXPECT_TRUE(calls.empty());
            }
        }
    }
}

TEST_F(MaintenanceTest, RawDriverAccessOnEachServiceHandle) {
    struct Row {
        Service service;
        bool (*control)(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*, void*);
        bool (*write)(void*, uint32_t, uint32_t*, void*);
    };
    const Row rows[] = {
        {Service::BPS, BP_DAS_IO4BPS, BP_DAS_WR4BPS},
        {Service::BSS, BP_DAS_IO4BSS, BP_DAS_WR4BSS},
        {Service::ACS, BP_DAS_IO4ACS, BP_DAS_WR4ACS},
        {Service::AMS, BP_DAS_IO4AMS, BP_DAS_WR4AMS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.service));
        const int fd = static_cast<int>(ServiceHandle(row.service));
        fpgasim_clear_log();
        uint32_t returned = 99;
        EXPECT_TRUE(row.control(static_cast<uint32_t>(DriverCode::Exist), nullptr, 0, nullptr, 0,
                                &returned, nullptr));
        EXPECT_EQ(returned, 0u);
        // The caller's own frame, as no service of the provider builds it:
        // the identifier query with a data length field of 2 and two data
        // bytes in its 8-byte write, which the card refuses. It goes out as
        // it stands and comes back with the card's answer in it.
        Bytes frame = Hex("00510002 abcd0000");
        uint32_t written = 0;
        EXPECT_TRUE(row.write(frame.data(), 8, &written, nullptr));
        EXPECT_EQ(written, 8u);
        const auto calls = NodeCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, "ioctl");
        EXPECT_EQ(calls[1].request, "00510002abcd0000");
        EXPECT_EQ(Hex(calls[1].reply), frame);
        for (const NodeCall& c : calls) EXPECT_EQ(c.fd, fd);
        // A well-formed one is answered as any other.
        frame = Hex("00510000 00000000");
        EXPECT_TRUE(row.write(frame.data(), 8, nullptr, nullptr));
        EXPECT_EQ(frame, Hex("00000004 58434701"));
    }
    // Nothing traced: the frame is the caller's, not a command of ours.
    EXPECT_FALSE(std::filesystem::exists("QKDRCMD.txt"));
    DAS_SetError(0);
    EXPECT_FALSE(BP_DAS_WR4BSS(nullptr, 8, nullptr, nullptr));
    EXPECT_EQ(DAS_GetError(), static_cast<uint32_t>(EINVAL));
}

TEST_F(MaintenanceTest, SoftwareStoreTakesStoredKeysLikeOpenSsl) {
    const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes other = Hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51");
    constexpr uint32_t kIndex = 77;
    auto encrypted = [&](Bytes* out) {
        uint32_t h = 0;
        if (!AES128_GetKey(kIndex, &h)) return false;
        *out = plain;
        uint32_t length = static_cast<uint32_t>(out->size());
        const bool ok = AES128_Encrypt(h, false, out->data(), &length, length);
        AES128_DestroyKey(h);
        return ok;
    };
    ASSERT_TRUE(BP_BES_AddKey(2, kIndex, key.data(), 16));
    Bytes out;
    ASSERT_TRUE(encrypted(&out));
    EXPECT_EQ(out, Aes128Ecb(key, plain));
    ASSERT_TRUE(BP_BES_UpdateKey(2, kIndex, other.data(), 16));
    ASSERT_TRUE(encrypted(&out));
    EXPECT_EQ(out, Aes128Ecb(other, plain));
    ASSERT_TRUE(BP_BES_DelKey(2, kIndex));
    EXPECT_FALSE(encrypted(&out));
    // The card's stored-key write has no software form.
    DAS_SetError(0);
    EXPECT_FALSE(BP_BES_SetKey(2, kIndex, key.data(), 16));
    EXPECT_EQ(DAS_GetError(), kRefusedSelector);
    EXPECT_FALSE(encrypted(&out));
    // None of it reached the card, whose store stays empty.
    EXPECT_TRUE(NodeCalls().empty());
    uint8_t stored[16];
    EXPECT_EQ(fpgasim_stored_key(kIndex, stored), 0);
}

TEST_F(MaintenanceTest, BackupSizeQueryThenTheRecord) {
    const Bytes param(72, 0x5A);
    uint32_t length = 0;
    ASSERT_TRUE(BP_PMS_BackupKey(1, param.data(), nullptr, &length));
    EXPECT_EQ(length, 81u);  // the stand-in's record: 9 bytes, then the parameters
    Bytes out(length);
    ASSERT_TRUE(BP_PMS_BackupKey(1, param.data(), out.data(), &length));
    EXPECT_EQ(length, 81u);
    EXPECT_EQ(Bytes(out.begin() + 9, out.end()), param);
    // An unknown selector leaves the length alone.
    length = 5;
    EXPECT_FALSE(BP_PMS_BackupKey(7, param.data(), nullptr, &length));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(DAS_GetError(), kRefusedSelector);
}

TEST_F(MaintenanceTest, GenRandomFallsBackToTheSChannel) {
    Bytes random(1024);
    ASSERT_TRUE(BP_GenRandom(0, random.data(), 1024));
    auto calls = NodeCalls();
    ASSERT_EQ(calls.size(), 2u);  // 1020 and 4 bytes
    for (const NodeCall& c : calls) EXPECT_EQ(c.fd, static_cast<int>(ServiceHandle(Service::BPS)));

    // The provider loaded again with the P channel's node missing.
    ASSERT_TRUE(BP_OnUnload());
    loaded_ = false;
    ASSERT_EQ(fpgasim_set_node_error("/dev/QKDR0", ENOENT), 0);
    ASSERT_TRUE(BP_OnLoad());
    loaded_ = true;
    ASSERT_EQ(ServiceHandle(Service::BPS), kNoHandle);
    fpgasim_clear_log();
    random.assign(1024, 0);
    ASSERT_TRUE(BP_GenRandom(12345, random.data(), 1024));
    EXPECT_NE(random, Bytes(1024, 0));
    calls = NodeCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const NodeCall& c : calls) {
        EXPECT_EQ(c.fd, static_cast<int>(ServiceHandle(Service::BSS)));
        EXPECT_EQ(c.code(), "20");
    }
    // The selector names its channel and does not fall back.
    fpgasim_clear_log();
    EXPECT_FALSE(BP_RGS_GenRandom(0, random.data(), 16));
    EXPECT_EQ(DAS_GetError(), kDasNotOpen);
    EXPECT_TRUE(NodeCalls().empty());
    fpgasim_set_node_error("/dev/QKDR0", 0);
}

// The KBK block is 48 area writes, then the import of its first 512 bytes;
// a write refused in the second chunk stops the run before the import.
// An earlier fault takes the first write (a delay of 0 ms): the fault on
// the second occurrence still lands on the second write.
TEST_F(MaintenanceTest, KbkBlockFailingInItsSecondChunkSendsNoImport) {
    Bytes block(kPmsKbkBlockSize, 0x3C);
    ASSERT_EQ(fpgasim_inject(0x5B, FPGASIM_DELAY, 0, 1), 0);
    ASSERT_EQ(fpgasim_inject_nth(0x5B, 2, FPGASIM_STATUS, 0x6581), 0);
    EXPECT_FALSE(BP_PMS_Set(0, kPmsKbkBlock, block.data(), kPmsKbkBlockSize));
    EXPECT_EQ(DAS_GetError(), 0x28006581u);
    auto calls = NodeCalls();
    EXPECT_EQ(Count(calls, "5b"), 2u);
    EXPECT_EQ(Count(calls, "59"), 0u);

    // The fault that counts only the writes reaching it lands one later.
    fpgasim_clear_log();
    ASSERT_EQ(fpgasim_inject(0x5B, FPGASIM_DELAY, 0, 1), 0);
    ASSERT_EQ(fpgasim_inject_after(0x5B, 1, FPGASIM_STATUS, 0x6581, 1), 0);
    EXPECT_FALSE(BP_PMS_Set(0, kPmsKbkBlock, block.data(), kPmsKbkBlockSize));
    calls = NodeCalls();
    EXPECT_EQ(Count(calls, "5b"), 3u);
    EXPECT_EQ(fpgasim_inject_nth(0x5B, 0, FPGASIM_STATUS, 1), -1);

    // Without faults the whole block goes, the import last.
    fpgasim_clear_log();
    ASSERT_TRUE(BP_PMS_Set(0, kPmsKbkBlock, block.data(), kPmsKbkBlockSize));
    calls = NodeCalls();
    EXPECT_EQ(Count(calls, "5b"), 48u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().code(), "59");
}

// A random run of three chunks held by the driver in its second: the call
// is in flight (one chunk answered, not returned) while another call on the
// S channel is answered; released, it completes.
TEST_F(MaintenanceTest, HeldAnswerShowsTheCallInFlight) {
    ASSERT_EQ(fpgasim_inject_nth(0x20, 2, FPGASIM_HOLD, 10000), 0);
    std::atomic<bool> returned{false};
    bool ok = false;
    Bytes random(2041);
    std::thread caller([&] {
        ok = BP_GenRandom(0, random.data(), 2041);
        returned = true;
    });
    const int held = fpgasim_wait_held(10000);
    EXPECT_EQ(held, 1);
    EXPECT_FALSE(returned);
    EXPECT_EQ(Count(NodeCalls(), "20"), 1u);  // the held write is not answered yet
    uint32_t id = 0;
    EXPECT_TRUE(BP_ID_Get(1, &id));
    EXPECT_EQ(id, 0x58434701u);
    EXPECT_EQ(fpgasim_release(), held);
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(Count(NodeCalls(), "20"), 3u);

    // Never released: the hold ends at its bound and the write goes on.
    ASSERT_EQ(fpgasim_inject(0x51, FPGASIM_HOLD, 20, 1), 0);
    EXPECT_TRUE(BP_ID_Get(1, &id));
    EXPECT_NE(fpgasim_log_text().find("hold expired\n"), std::string::npos);
    EXPECT_EQ(fpgasim_wait_held(0), 0);
}

}  // namespace
}  // namespace bp::test
