// The encryption-service layers over a recording provider table: every
// entry of each layer reaches its own slot with its arguments unchanged; a
// missing table or slot, a foreign key tag and a null pointer with a length
// are refused before the provider is reached, but for a null IV of the host
// key store, which is handed on as none; the padding arithmetic of
// Encrypt and Decrypt, its wrap at 0xFFFFFFF0 included. Also: the provider
// tables hold the providers' functions slot by slot.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "api/ESLayers.h"
#include "platform/DAS.h"
#include "services/BES.h"
#include "services/BXS.h"
#include "hex_bytes.h"

namespace bp::test {
namespace {

using hexbytes::Bytes;
using hexbytes::operator+;

// What the recording table was called with: the slot, each argument as a
// number (pointers by address), and the data an Encrypt or Decrypt got.
struct Recorded {
    int slot;
    std::vector<uint64_t> args;
    Bytes data;
};
std::vector<Recorded> g_calls;

template <class T>
uint64_t Word(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else {
        return static_cast<uint64_t>(value);
    }
}

template <int Slot, class... Args>
bool Record(Args... args) {
    g_calls.push_back({Slot, {Word(args)...}, {}});
    return true;
}

// Encrypt and Decrypt: recorded with their data, which they leave as it is.
template <int Slot>
bool RecordCipher(uint32_t h, uint32_t hKey, uint8_t* data, uint32_t length) {
    g_calls.push_back({Slot, {h, hKey, Word(data), length},
                       data == nullptr ? Bytes{} : Bytes(data, data + length)});
    return true;
}

const ESProvTable kRecording = {
    .Open = Record<0>,
    .Close = Record<1>,
    .SetKey = Record<2>,
    .AddKey = Record<3>,
    .DelKey = Record<4>,
    .UpdateKey = Record<5>,
    .GetKey = Record<6>,
    .GetKeyIV = Record<7>,
    .GenKey = Record<8>,
    .GenKeyIV = Record<9>,
    .DuplicateKey = Record<10>,
    .DestroyKey = Record<11>,
    .BackupKey = Record<12>,
    .BackupKeyEx = Record<13>,
    .RestoreKey = Record<14>,
    .RestoreKeyIV = Record<15>,
    .RestoreKeyEx = Record<16>,
    .RestoreKeyExIV = Record<17>,
    .Encrypt = RecordCipher<18>,
    .Decrypt = RecordCipher<19>,
    .KeyAgreementEx = Record<20>,
    .KeyAgreement = Record<21>,
    .KeyAgreementExI = Record<22>,
    .KeyAgreementI = Record<23>,
};

using EncryptEntry = bool (*)(uint32_t, uint32_t, bool, uint8_t*, uint32_t*, uint32_t);
using DecryptEntry = bool (*)(uint32_t, uint32_t, bool, uint8_t*, uint32_t*);

// A layer as the tests see it: its exported pointer, its entries (slots 0 to
// 17 in a table of the same shape), its key tag and its error base 0x28SS0000.
struct Layer {
    const char* name;
    const ESProvTable** pointer;
    ESProvTable entries;
    EncryptEntry encrypt;
    DecryptEntry decrypt;
    uint32_t tag;
    uint32_t errors;
};

#define LAYER(prefix, pointer, tag, errors)                                                     \
    Layer {                                                                                     \
        #prefix, &pointer,                                                                      \
            {prefix##Open,         prefix##Close,        prefix##SetKey,       prefix##AddKey,  \
             prefix##DelKey,       prefix##UpdateKey,    prefix##GetKey,       prefix##GetKeyIV, \
             prefix##GenKey,       prefix##GenKeyIV,     prefix##DuplicateKey, prefix##DestroyKey, \
             prefix##BackupKey,    prefix##BackupKeyEx,  prefix##RestoreKey,   prefix##RestoreKeyIV, \
             prefix##RestoreKeyEx, prefix##RestoreKeyExIV, nullptr,            nullptr,         \
             nullptr,              nullptr,              nullptr,              nullptr},        \
            prefix##Encrypt, prefix##Decrypt, tag, errors                                       \
    }

const Layer kLayers[] = {
    LAYER(BPES_, pBPESProvTable, 4, 0x280D0000),
    LAYER(BSES_, pBSESProvTable, 3, 0x280C0000),
    LAYER(BXES_, pBXESProvTable, 6, 0x28130000),
};
const Layer& kP = kLayers[0];
const Layer& kS = kLayers[1];
const Layer& kX = kLayers[2];

// Puts a table behind every layer for one test and the real ones back after.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Layer& layer : kLayers) {
            saved_.push_back(*layer.pointer);
            *layer.pointer = &kRecording;
        }
        g_calls.clear();
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kLayers); ++i) *kLayers[i].pointer = saved_[i];
    }
    std::vector<const ESProvTable*> saved_;
};

uint8_t g_key[16], g_iv[16], g_blob[29], g_out[64];
uint32_t g_handle, g_length;

// A call of one pass-through entry with distinct argument values, and the
// words the slot must receive.
struct PassCase {
    int slot;
    std::function<bool(const Layer&)> call;
    std::function<std::vector<uint64_t>(const Layer&)> args;
};

uint32_t Alg(const Layer& l) { return l.tag << 24 | 0x0102; }

std::vector<PassCase> PassCases() {
    const uint64_t key = Word(g_key), iv = Word(g_iv), blob = Word(g_blob), out = Word(g_out),
                   handle = Word(&g_handle), length = Word(&g_length);
    using W = std::vector<uint64_t>;
    return {
        {0, [](const Layer& l) { return l.entries.Open(7, 3, &g_handle); },
         [=](const Layer&) { return W{7, 3, handle}; }},
        {1, [](const Layer& l) { return l.entries.Close(21); }, [](const Layer&) { return W{21}; }},
        {2, [](const Layer& l) { return l.entries.SetKey(21, 5, g_key, 16); },
         [=](const Layer&) { return W{21, 5, key, 16}; }},
        {3, [](const Layer& l) { return l.entries.AddKey(21, 6, g_key, 16); },
         [=](const Layer&) { return W{21, 6, key, 16}; }},
        {4, [](const Layer& l) { return l.entries.DelKey(21, 7); },
         [](const Layer&) { return W{21, 7}; }},
        {5, [](const Layer& l) { return l.entries.UpdateKey(21, 8, g_key, 15); },
         [=](const Layer&) { return W{21, 8, key, 15}; }},
        {6, [](const Layer& l) { return l.entries.GetKey(21, 9, Alg(l), &g_handle); },
         [=](const Layer& l) { return W{21, 9, Alg(l), handle}; }},
        {7, [](const Layer& l) { return l.entries.GetKeyIV(21, 9, Alg(l), 1, g_iv, 16, &g_handle); },
         [=](const Layer& l) { return W{21, 9, Alg(l), 1, iv, 16, handle}; }},
        {8, [](const Layer& l) { return l.entries.GenKey(21, Alg(l), &g_handle); },
         [=](const Layer& l) { return W{21, Alg(l), handle}; }},
        {9, [](const Layer& l) { return l.entries.GenKeyIV(21, Alg(l), 2, g_iv, 8, &g_handle); },
         [=](const Layer& l) { return W{21, Alg(l), 2, iv, 8, handle}; }},
        {10, [](const Layer& l) { return l.entries.DuplicateKey(21, 33, &g_handle); },
         [=](const Layer&) { return W{21, 33, handle}; }},
        {11, [](const Layer& l) { return l.entries.DestroyKey(21, 34); },
         [](const Layer&) { return W{21, 34}; }},
        {12, [](const Layer& l) { return l.entries.BackupKey(21, 35, g_out, &g_length); },
         [=](const Layer&) { return W{21, 35, out, length}; }},
        {13, [](const Layer& l) { return l.entries.BackupKeyEx(21, 36, nullptr, &g_length); },
         [=](const Layer&) { return W{21, 36, 0, length}; }},
        {14, [](const Layer& l) { return l.entries.RestoreKey(21, g_blob, 29, &g_handle); },
         [=](const Layer&) { return W{21, blob, 29, handle}; }},
        {15,
         [](const Layer& l) { return l.entries.RestoreKeyIV(21, g_blob, 29, 3, g_iv, 16, &g_handle); },
         [=](const Layer&) { return W{21, blob, 29, 3, iv, 16, handle}; }},
        {16, [](const Layer& l) { return l.entries.RestoreKeyEx(21, g_blob, 24, &g_handle); },
         [=](const Layer&) { return W{21, blob, 24, handle}; }},
        {17,
         [](const Layer& l) {
             return l.entries.RestoreKeyExIV(21, g_blob, 24, 4, nullptr, 0, &g_handle);
         },
         [=](const Layer&) { return W{21, blob, 24, 4, 0, 0, handle}; }},
        {18,
         [](const Layer& l) {
             g_length = 32;
             return l.encrypt(21, 37, false, g_out, &g_length, 48);
         },
         [=](const Layer&) { return W{21, 37, out, 32}; }},
        {19,
         [](const Layer& l) {
             g_length = 48;
             return l.decrypt(21, 38, false, g_out, &g_length);
         },
         [=](const Layer&) { return W{21, 38, out, 48}; }},
    };
}

TEST_F(LayerTest, EveryEntryReachesItsSlot) {
    for (const Layer& layer : kLayers) {
        for (const PassCase& c : PassCases()) {
            SCOPED_TRACE(std::string(layer.name) + " slot " + std::to_string(c.slot));
            g_calls.clear();
            EXPECT_TRUE(c.call(layer));
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].slot, c.slot);
            EXPECT_EQ(g_calls[0].args, c.args(layer));
        }
    }
}

// Without a table, or with a table whose slot is empty, every entry fails
// with 0x28SS0003.
TEST_F(LayerTest, MissingTableOrSlot) {
    const ESProvTable empty{};
    for (const ESProvTable* table : {static_cast<const ESProvTable*>(nullptr), &empty}) {
        for (const Layer& layer : kLayers) {
            *layer.pointer = table;
            for (const PassCase& c : PassCases()) {
                SCOPED_TRACE(std::string(layer.name) + " slot " + std::to_string(c.slot));
                DAS_SetError(0);
                EXPECT_FALSE(c.call(layer));
                EXPECT_EQ(DAS_GetError(), layer.errors | 3);
            }
            uint32_t length = 20;
            EXPECT_FALSE(layer.encrypt(1, 1, true, nullptr, &length, 0));  // not even a size query
            EXPECT_EQ(DAS_GetError(), layer.errors | 3);
            EXPECT_EQ(length, 20u);
        }
    }
    EXPECT_TRUE(g_calls.empty());
}

// The S channel's key agreements reach slots 20 to 23; while the slots are
// empty (a provider without agreement) they fail with 0x280C0003.
TEST_F(LayerTest, KeyAgreementSlots) {
    uint8_t d1[64] = {}, keys[136] = {}, d2[16] = {}, pair[104] = {}, out[32] = {};
    uint32_t outLength = 32, hKey = 0;
    const auto calls = [&] {
        return std::vector<bool>{
            BSES_KeyAgreementEx(21, 3, true, 1, d1, 64, keys, 136, d2, 16, out, &outLength),
            BSES_KeyAgreement(21, 4, false, 0, d1, 64, keys, 136, d2, 16, 0x03000002, &hKey),
            BSES_KeyAgreementExI(21, true, pair, 104, d1, 64, keys, 136, d2, 16, out, &outLength),
            BSES_KeyAgreementI(21, false, pair, 104, d1, 64, keys, 136, d2, 16, 0x03000002, &hKey),
        };
    };
    EXPECT_EQ(calls(), std::vector<bool>(4, true));
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].slot, 20);
    EXPECT_EQ(g_calls[0].args, (std::vector<uint64_t>{21, 3, 1, 1, Word(d1), 64, Word(keys), 136,
                                                      Word(d2), 16, Word(out), Word(&outLength)}));
    EXPECT_EQ(g_calls[1].slot, 21);
    EXPECT_EQ(g_calls[1].args, (std::vector<uint64_t>{21, 4, 0, 0, Word(d1), 64, Word(keys), 136,
                                                      Word(d2), 16, 0x03000002, Word(&hKey)}));
    EXPECT_EQ(g_calls[2].slot, 22);
    EXPECT_EQ(g_calls[2].args,
              (std::vector<uint64_t>{21, 1, Word(pair), 104, Word(d1), 64, Word(keys), 136,
                                     Word(d2), 16, Word(out), Word(&outLength)}));
    EXPECT_EQ(g_calls[3].slot, 23);
    EXPECT_EQ(g_calls[3].args,
              (std::vector<uint64_t>{21, 0, Word(pair), 104, Word(d1), 64,
                                     Word(keys), 136, Word(d2), 16, 0x03000002, Word(&hKey)}));

    // A null input with a length goes no further.
    g_calls.clear();
    EXPECT_FALSE(BSES_KeyAgreementEx(21, 3, true, 1, d1, 64, nullptr, 136, d2, 16, out, &outLength));
    EXPECT_EQ(DAS_GetError(), 0x280C0002u);
    EXPECT_FALSE(BSES_KeyAgreementI(21, true, nullptr, 104, d1, 64, keys, 136, d2, 16, 1, &hKey));
    EXPECT_EQ(DAS_GetError(), 0x280C0002u);
    EXPECT_TRUE(g_calls.empty());

    ESProvTable noAgreement = kRecording;
    noAgreement.KeyAgreementEx = nullptr;
    noAgreement.KeyAgreement = nullptr;
    noAgreement.KeyAgreementExI = nullptr;
    noAgreement.KeyAgreementI = nullptr;
    pBSESProvTable = &noAgreement;
    DAS_SetError(0);
    for (bool ok : calls()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(DAS_GetError(), 0x280C0003u);
    }
    EXPECT_TRUE(g_calls.empty());
}

// Refusals before the provider: a key tag of another layer (0x28SS0004), a
// null key or blob with a length (0x28SS0002); a null IV below.
TEST_F(LayerTest, RefusedBeforeTheProvider) {
    struct Case {
        const char* what;
        std::function<bool(const Layer&, uint32_t otherAlg)> call;
        uint16_t reason;
    };
    const Case cases[] = {
        {"GetKey other tag", [](const Layer& l, uint32_t a) { return l.entries.GetKey(1, 1, a, &g_handle); }, 4},
        {"GetKeyIV other tag",
         [](const Layer& l, uint32_t a) { return l.entries.GetKeyIV(1, 1, a, 1, g_iv, 16, &g_handle); }, 4},
        {"GenKey other tag", [](const Layer& l, uint32_t a) { return l.entries.GenKey(1, a, &g_handle); }, 4},
        {"GenKeyIV other tag",
         [](const Layer& l, uint32_t a) { return l.entries.GenKeyIV(1, a, 1, g_iv, 16, &g_handle); }, 4},
        {"SetKey null key", [](const Layer& l, uint32_t) { return l.entries.SetKey(1, 1, nullptr, 16); }, 2},
        {"AddKey null key", [](const Layer& l, uint32_t) { return l.entries.AddKey(1, 1, nullptr, 16); }, 2},
        {"UpdateKey null key", [](const Layer& l, uint32_t) { return l.entries.UpdateKey(1, 1, nullptr, 1); }, 2},
        {"RestoreKey null blob",
         [](const Layer& l, uint32_t) { return l.entries.RestoreKey(1, nullptr, 29, &g_handle); }, 2},
        {"RestoreKeyIV null blob",
         [](const Layer& l, uint32_t) { return l.entries.RestoreKeyIV(1, nullptr, 29, 1, g_iv, 16, &g_handle); }, 2},
        {"RestoreKeyEx null blob",
         [](const Layer& l, uint32_t) { return l.entries.RestoreKeyEx(1, nullptr, 24, &g_handle); }, 2},
        {"RestoreKeyExIV null blob",
         [](const Layer& l, uint32_t) { return l.entries.RestoreKeyExIV(1, nullptr, 24, 1, g_iv, 16, &g_handle); }, 2},
    };
    for (const Layer& layer : kLayers) {
        // The tag of the next layer; 0 and 0xFF as well for GenKey.
        const uint32_t other = (&layer == &kX ? kP.tag : (&layer)[1].tag) << 24 | 0x0102;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layer.name) + " " + c.what);
            DAS_SetError(0);
            EXPECT_FALSE(c.call(layer, other));
            EXPECT_EQ(DAS_GetError(), layer.errors | c.reason);
        }
        for (uint32_t alg : {0x00000102u, 0xFF000102u, layer.tag << 16 | 0x02u}) {
            EXPECT_FALSE(layer.entries.GenKey(1, alg, &g_handle)) << std::hex << alg;
        }
    }
    EXPECT_TRUE(g_calls.empty());

    // Without a length a null pointer is the provider's to judge.
    EXPECT_TRUE(kS.entries.RestoreKeyEx(1, nullptr, 0, &g_handle));
    EXPECT_TRUE(kS.entries.GenKeyIV(1, Alg(kS), 0, nullptr, 0, &g_handle));
    EXPECT_EQ(g_calls.size(), 2u);
}

// A null IV with a length: the card channels read the IV and refuse it
// (0x28SS0002) before the provider; the host key store never reads it, and
// its slot gets the call with no IV (null, length 0), the rest unchanged.
TEST_F(LayerTest, NullIvRefusedWhereRead) {
    const uint64_t blob = Word(g_blob), handle = Word(&g_handle);
    using W = std::vector<uint64_t>;
    const PassCase cases[] = {
        {7, [](const Layer& l) { return l.entries.GetKeyIV(21, 9, Alg(l), 1, nullptr, 16, &g_handle); },
         [=](const Layer& l) { return W{21, 9, Alg(l), 1, 0, 0, handle}; }},
        {9, [](const Layer& l) { return l.entries.GenKeyIV(21, Alg(l), 2, nullptr, 1, &g_handle); },
         [=](const Layer& l) { return W{21, Alg(l), 2, 0, 0, handle}; }},
        {15,
         [](const Layer& l) { return l.entries.RestoreKeyIV(21, g_blob, 29, 3, nullptr, 16, &g_handle); },
         [=](const Layer&) { return W{21, blob, 29, 3, 0, 0, handle}; }},
        {17,
         [](const Layer& l) { return l.entries.RestoreKeyExIV(21, g_blob, 24, 4, nullptr, 16, &g_handle); },
         [=](const Layer&) { return W{21, blob, 24, 4, 0, 0, handle}; }},
    };
    for (const Layer& layer : kLayers) {
        for (const PassCase& c : cases) {
            SCOPED_TRACE(std::string(layer.name) + " slot " + std::to_string(c.slot));
            g_calls.clear();
            DAS_SetError(0);
            const bool ok = c.call(layer);
            if (&layer == &kX) {
                EXPECT_TRUE(ok);
                ASSERT_EQ(g_calls.size(), 1u);
                EXPECT_EQ(g_calls[0].slot, c.slot);
                EXPECT_EQ(g_calls[0].args, c.args(layer));
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(DAS_GetError(), layer.errors | 2);
                EXPECT_TRUE(g_calls.empty());
            }
        }
    }
}

// Encrypt: the size query, the capacity, the padding handed to the provider.
TEST_F(LayerTest, EncryptLengths) {
    struct Case {
        const Layer* layer;
        bool final;
        uint32_t length;
        bool withData;
        uint32_t capacity;
        uint32_t error;      // 0: succeeds
        uint32_t after;      // *length afterwards
        int padding;         // bytes the provider gets past the 20 given; -1: not reached
    };
    const Case cases[] = {
        // 20 bytes, final: 32 reported; capacity 31 refused; 32 padded with twelve 0x0C.
        {&kS, true, 20, false, 0, 0, 32, -1},
        {&kS, true, 20, true, 31, 0x280C0001, 20, -1},
        {&kS, true, 20, true, 32, 0, 32, 12},
        // A whole block gains a block of 0x10; nothing gains one of 0x10 too.
        {&kP, true, 16, true, 32, 0, 32, 16},
        {&kX, true, 0, true, 16, 0, 16, 16},
        // The padded length wraps from 0xFFFFFFF0 on.
        {&kP, true, 0xFFFFFFF0, false, 0, 0x280D0001, 0xFFFFFFF0, -1},
        {&kS, true, 0xFFFFFFFF, false, 0, 0x280C0001, 0xFFFFFFFF, -1},
        {&kX, true, 0xFFFFFFF0, true, 0xFFFFFFFF, 0x28130001, 0xFFFFFFF0, -1},
        {&kP, true, 0xFFFFFFEF, false, 0, 0, 0xFFFFFFF0, -1},
        // Not final: whole blocks within the capacity; no data is a size query.
        {&kX, false, 20, true, 32, 0x28130002, 20, -1},
        {&kP, false, 20, false, 0, 0x280D0002, 20, -1},
        {&kS, false, 32, false, 0, 0, 32, -1},
        {&kX, false, 32, true, 16, 0x28130001, 32, -1},
        {&kP, false, 32, true, 32, 0, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layer->name) + " length " + std::to_string(c.length) +
                     " capacity " + std::to_string(c.capacity));
        g_calls.clear();
        Bytes data(64);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
        const Bytes given = data;
        uint32_t length = c.length;
        DAS_SetError(0);
        EXPECT_EQ(c.layer->encrypt(5, 6, c.final, c.withData ? data.data() : nullptr, &length,
                                   c.capacity),
                  c.error == 0);
        EXPECT_EQ(DAS_GetError(), c.error);
        EXPECT_EQ(length, c.after);
        if (c.padding < 0) {
            EXPECT_TRUE(g_calls.empty());
            EXPECT_EQ(data, given);
            continue;
        }
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].slot, 18);
        const size_t plain = c.final ? c.length : c.after;
        Bytes expected(given.begin(), given.begin() + static_cast<long>(plain));
        expected.insert(expected.end(), static_cast<size_t>(c.padding),
                        static_cast<uint8_t>(c.padding));
        EXPECT_EQ(g_calls[0].data, expected);
    }
}

// Decrypt: whole blocks, data present; with final the padding is checked and
// removed after the provider decrypted (the recording table leaves the data).
TEST_F(LayerTest, DecryptLengths) {
    struct Case {
        const Layer* layer;
        bool final;
        Bytes data;  // empty with `length`: no data
        uint32_t length;
        uint32_t error;
        uint32_t after;
        bool reached;
    };
    const Bytes block = Bytes(15, 0x41);
    const Case cases[] = {
        {&kP, true, block + Bytes{0x00}, 16, 0x280D0005, 16, true},
        {&kS, true, block + Bytes{0x11}, 16, 0x280C0005, 16, true},
        {&kX, true, Bytes(11, 0x42) + Bytes(5, 0x05), 16, 0, 11, true},
        {&kS, true, block + Bytes{0x41} + Bytes(16, 0x10), 32, 0, 16, true},
        {&kP, false, Bytes(32, 0x43), 20, 0x280D0002, 20, false},
        {&kS, false, {}, 16, 0x280C0002, 16, false},
        {&kX, false, Bytes(16, 0x44), 16, 0, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layer->name) + " length " + std::to_string(c.length));
        g_calls.clear();
        Bytes data = c.data;
        uint32_t length = c.length;
        DAS_SetError(0);
        EXPECT_EQ(c.layer->decrypt(5, 6, c.final, data.empty() ? nullptr : data.data(), &length),
                  c.error == 0);
        EXPECT_EQ(DAS_GetError(), c.error);
        EXPECT_EQ(length, c.after);
        EXPECT_EQ(g_calls.size(), c.reached ? 1u : 0u);
        EXPECT_EQ(data, c.data);
    }
    EXPECT_FALSE(kX.decrypt(5, 6, false, g_out, nullptr));
    EXPECT_EQ(DAS_GetError(), 0x28130002u);
}

// The tables: every slot holds its provider's function; the card's table
// is behind both card channels, the host store's behind its layer.
TEST(ProviderTables, SlotsHoldTheProvidersFunctions) {
    EXPECT_EQ(pBPESProvTable, &BES_Prov);
    EXPECT_EQ(pBSESProvTable, &BES_Prov);
    EXPECT_EQ(pBXESProvTable, &BXS_Prov);
    const ESProvTable bes = {BES_Open,        BES_Close,        BES_SetKey,       BES_AddKey,
                             BES_DelKey,      BES_UpdateKey,    BES_GetKey,       BES_GetKeyIV,
                             BES_GenKey,      BES_GenKeyIV,     BES_DuplicateKey, BES_DestroyKey,
                             BES_BackupKey,   BES_BackupKeyEx,  BES_RestoreKey,   BES_RestoreKeyIV,
                             BES_RestoreKeyEx, BES_RestoreKeyExIV, BES_Encrypt,    BES_Decrypt,
                             BES_KeyAgreementEx, BES_KeyAgreement, BES_KeyAgreementExI,
                             BES_KeyAgreementI};
    const ESProvTable bxs = {BXS_Open,        BXS_Close,        BXS_SetKey,       BXS_AddKey,
                             BXS_DelKey,      BXS_UpdateKey,    BXS_GetKey,       BXS_GetKeyIV,
                             BXS_GenKey,      BXS_GenKeyIV,     BXS_DuplicateKey, BXS_DestroyKey,
                             BXS_BackupKey,   BXS_BackupKeyEx,  BXS_RestoreKey,   BXS_RestoreKeyIV,
                             BXS_RestoreKeyEx, BXS_RestoreKeyExIV, BXS_Encrypt,    BXS_Decrypt,
                             nullptr,         nullptr,          nullptr,          nullptr};
    using Slot = void (*)();
    const auto slots = [](const ESProvTable& t) {
        std::vector<Slot> out(24);
        std::memcpy(out.data(), &t, sizeof t);
        return out;
    };
    const std::vector<Slot> card = slots(BES_Prov), expectedCard = slots(bes);
    const std::vector<Slot> host = slots(BXS_Prov), expectedHost = slots(bxs);
    // The host store has no key agreement.
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(card[i], expectedCard[i]) << "BES_Prov slot " << i;
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(host[i], expectedHost[i]) << "BXS_Prov slot " << i;
}

}  // namespace
}  // namespace bp::test
