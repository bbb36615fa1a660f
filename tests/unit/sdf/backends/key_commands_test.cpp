// The key-command back-ends against the card stand-in: the frames byte by
// byte, which modules each command reaches, the module-by-module put-key of
// a multi-module device in work mode, and bad replies (short random, counts
// that do not fit). Replies the test needs exactly are made by fault
// injection: status 0, padded with a fill byte, length word as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "backend_fixture.h"
#include "backends/key_commands.h"
#include "channel/channel.h"

namespace ztkdm {
namespace {

using test::Bytes;
using test::Card;
using test::operator+;
using test::Hex;
using test::Modules;
using test::Ramp;
using test::W16;
using test::W32;
using test::Zeros;

struct Family {
    const char* profile;
    bool word16;
};
const Family kFamilies[] = {{"class = 1", false}, {"class = 50", true}};

// The back-ends of one family, for tables that run on both.
struct Backends {
    decltype(&SDF_PutKey_1113) put;
    decltype(&SDF_StoreKey_1113) store;
    decltype(&SDF_DelKey_1113) del;
    decltype(&ZTCSM_GetKeyStatus_Ex_1113) statusEx;
    decltype(&SDIF_GenerateRandom_1113) random;
    const char* suffix;
};
const Backends k1113 = {SDF_PutKey_1113, SDF_StoreKey_1113, SDF_DelKey_1113,
                        ZTCSM_GetKeyStatus_Ex_1113, SDIF_GenerateRandom_1113, "_1113"};
const Backends k15 = {SDF_PutKey_15, SDF_StoreKey_15, SDF_DelKey_15, ZTCSM_GetKeyStatus_Ex_15,
                      SDIF_GenerateRandom_15, "_15"};
const Backends& For(bool word16) { return word16 ? k15 : k1113; }

KeyHandle* SlotHandle(SessionContext* s, uint32_t keyId) {
    KeyHandle* h = NewKeyHandle(s);
    h->keyId = keyId;
    h->keyLength = 16;
    h->onCard = 1;
    return h;
}

const Bytes kKey24 = Ramp(24, 0x01);

TEST(KeyCommandFrames, AsWrittenInTheTables) {
    using Call = std::function<void(const Backends&, SessionContext*)>;
    const struct {
        const char* what;
        Call call;
        std::vector<Bytes> frames32;
        std::vector<Bytes> frames16;
    } cases[] = {
        {"put 24-byte key in its 32-byte field, card chooses",
         [](const Backends& b, SessionContext* s) {
             KeyHandle* h = nullptr;
             if (b.put(s, kKey24.data(), 24, &h, 0) == 0) FreeKeyHandle(h);
         },
         {W32({12, 3, 0x20E, 0}) + kKey24 + Zeros(8)},
         {W16({20, 3, 0x20E, 0}) + kKey24 + Zeros(8)}},
        {"put with a requested slot (16-bit: wider than its word, nothing sent); the card "
         "refuses the slot, which is deleted in case the card loaded it",
         [](const Backends& b, SessionContext* s) {
             KeyHandle* h = nullptr;
             if (b.put(s, kKey24.data(), 16, &h, 0x12345) == 0) FreeKeyHandle(h);
         },
         {W32({12, 3, 0x20E, 0x12345}) + Ramp(16, 0x01) + Zeros(16), W32({4, 2, 0x20F, 0x12345})},
         {}},
        {"store as KEK 7, after the KEK status; refused (slot 7 is empty), it deletes slot 7",
         [](const Backends& b, SessionContext* s) {
             KeyHandle* h = SlotHandle(s, 300);
             b.store(s, 7, h);
             FreeKeyHandle(h);
         },
         {W32({4, 104, 0x226, 3}), W32({4, 2, 0x20D, 7}), W32({4, 2, 0x20F, 7})},
         {W16({4, 204, 0x226, 3}), W16({4, 2, 0x20D, 7}), W16({4, 2, 0x20F, 7})}},
        {"delete slot 0x1234",
         [](const Backends& b, SessionContext* s) {
             KeyHandle* h = SlotHandle(s, 0x1234);
             b.del(s, h);
             FreeKeyHandle(h);
         },
         {W32({4, 2, 0x20F, 0x1234})}, {W16({4, 2, 0x20F, 0x1234})}},
        {"random of 5 bytes",
         [](const Backends& b, SessionContext* s) {
             uint8_t out[5];
             b.random(s, 5, out);
         },
         // 2 words of 32 bits, capacity 24 bytes / 3 words of 16 bits, capacity 14 bytes
         {Hex("04000000 06000000 02010000 02000000")}, {Hex("0400 0700 0201 0300")}},
    };
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        for (const auto& c : cases) {
            card.Reset();
            c.call(For(f.word16), card.session());
            EXPECT_EQ(card.Requests(0), f.word16 ? c.frames16 : c.frames32)
                << f.profile << ": " << c.what;
        }
    }
}

TEST(KeyCommandFrames, StatusClassOfEachKeyType) {
    const struct {
        uint32_t keyType, cardClass;
    } cases[] = {{1, 3}, {2, 1}, {3, 2}, {4, 0}, {5, 1}, {0, 1}};
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        for (const auto& c : cases) {
            card.Reset();
            uint8_t status[400];
            uint32_t count = 0;
            For(f.word16).statusEx(card.session(), c.keyType, status, sizeof status, &count);
            const auto sent = card.Requests(0);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], f.word16 ? W16({4, 204, 0x226, c.cardClass})
                                        : W32({4, 104, 0x226, c.cardClass}))
                << f.profile << ", type " << c.keyType;
        }
    }
}

// Which modules a command reaches: put, store and delete every module in
// work mode and the first otherwise; key status always the first; random
// any free module (module 1 while the test holds module 0's lock).
TEST(KeyCommandSelectors, ModulesReached) {
    enum Op { Put, Store, Delete, Status, Random };
    const struct {
        Op op;
        uint32_t workMode;
        bool holdModule0;
        std::vector<int> reached;
        uint32_t rc;  // checked when not 0
    } cases[] = {
        {Put, 0, false, {0}, 0},        {Put, 1, false, {0, 1}, 0},
        // A store first reads the KEK status of each module it goes to.
        {Store, 0, false, {0, 0}, 0},   {Store, 2, false, {0, 1, 0, 1}, 0},
        {Delete, 0, false, {0}, 0},     {Delete, 1, false, {0, 1}, 0},
        {Status, 1, false, {0}, 0},     {Status, 1, true, {}, SDR_LIB_WAITTIMEOUT},
        {Random, 0, true, {1}, 0},      {Random, 1, true, {1}, 0},
    };
    const uint32_t commands[] = {CMD_PUTKEY, CMD_STOREKEY, CMD_DELKEY, CMD_GETKEYSTATUS,
                                 CMD_GENRANDOM};
    Card card(Modules({"class = 1", "class = 1"}), 0, 300);
    for (const auto& c : cases) {
        card.Reset();
        card.device().workMode = c.workMode;
        // The stand-in serves the put itself: its reply names the slot asked for.
        if (c.op != Put)
            for (int m = 0; m < 2; ++m) card.FakeReply(m, commands[c.op], 416, 0x07, 104);
        uint32_t held = 0;
        if (c.holdModule0) {
            ASSERT_EQ(GetServiceObject(card.session(), &held, 1000, SEL_FIRST), 0u);
        }
        SessionContext* s = card.session();
        KeyHandle* h = nullptr;
        uint8_t buffer[400];
        uint32_t count = 0;
        uint32_t rc = 0;
        switch (c.op) {
            case Put:
                rc = SDF_PutKey_1113(s, kKey24.data(), 16, &h, 7);
                FreeKeyHandle(h);
                break;
            case Store:
                h = SlotHandle(s, 200);
                rc = SDF_StoreKey_1113(s, 9, h);
                FreeKeyHandle(h);
                break;
            case Delete:
                h = SlotHandle(s, 200);
                rc = SDF_DelKey_1113(s, h);
                FreeKeyHandle(h);
                break;
            case Status: rc = ZTCSM_GetKeyStatus_Ex_1113(s, 1, buffer, 400, &count); break;
            case Random: rc = SDIF_GenerateRandom_1113(s, 16, buffer); break;
        }
        if (c.holdModule0) ReleaseServiceObject(card.session(), held, SEL_FIRST);
        EXPECT_EQ(card.Order(), c.reached) << "op " << c.op << ", work mode " << c.workMode;
        EXPECT_EQ(rc, c.rc) << "op " << c.op;
    }
}

// Work mode on two modules with the card choosing: module 0 chooses the
// slot, module 1 is asked for that slot. The replies' slots are made by
// fault injection (fill 0x65 → slot 0x6565 on the 16-bit family).
TEST(PutKeyModuleByModule, EveryModuleHoldsTheFirstModulesSlot) {
    Card card(Modules({"class = 50", "class = 50"}), 1);
    card.FakeReply(0, CMD_PUTKEY, 6, 0x65, 3);
    card.FakeReply(1, CMD_PUTKEY, 6, 0x65, 3);
    KeyHandle* h = nullptr;
    ASSERT_EQ(SDF_PutKey_15(card.session(), kKey24.data(), 24, &h, 0), 0u);
    EXPECT_EQ(h->keyId, 0x6565u);
    EXPECT_EQ(h->keyLength, 24u);
    EXPECT_EQ(h->onCard, 1u);
    EXPECT_EQ(h->session, card.session());
    EXPECT_EQ(card.Order(), (std::vector<int>{0, 1}));
    EXPECT_EQ(card.Requests(0)[0], W16({20, 3, 0x20E, 0}) + kKey24 + Zeros(8));
    EXPECT_EQ(card.Requests(1)[0], W16({20, 3, 0x20E, 0x6565}) + kKey24 + Zeros(8));
    FreeKeyHandle(h);
}

// A put that fails on the last module it reaches, or whose reply there
// names another slot than the module was asked for (the first module's
// choice, or the slot the caller requested): the slot asked for is deleted
// on that module, as the module may have loaded it, and on every module
// before it; the slot the reply names (it may hold another key) is left
// alone, and the call fails. Module 0 names slot 0x6565.
TEST(PutKeyModuleByModule, AFailureOrAnotherSlotUnloadsEveryModule) {
    const Bytes delete6565 = W16({4, 2, 0x20F, 0x6565});
    const struct {
        const char* what;
        int modules;
        uint32_t requested;
        bool mismatch;  // the last module names slot 0x6666, else refuses with 0x33
        uint32_t rc;
        std::vector<std::vector<Bytes>> after;  // each module's requests after its put
    } cases[] = {
        // A refusing module is asked to delete the slot all the same, in
        // case it loaded the key.
        {"module 1 gives another slot", 2, 0, true, SDR_COMMFAIL, {{delete6565}, {delete6565}}},
        {"module 1 refuses", 2, 0, false, SDR_CARDBASE + 0x33, {{delete6565}, {delete6565}}},
        {"module 1 gives another slot than requested", 2, 0x6565, true, SDR_COMMFAIL,
         {{delete6565}, {delete6565}}},
        {"one module gives another slot than requested", 1, 0x6565, true, SDR_COMMFAIL,
         {{delete6565}}},
    };
    for (const auto& c : cases) [&] {  // a failed assertion ends this case only
        const int last = c.modules - 1;
        // Two modules in work mode; one in work mode 0.
        Card card(c.modules == 2 ? Modules({"class = 50", "class = 50"}) : Modules({"class = 50"}),
                  c.modules == 2 ? 1 : 0);
        for (int m = 0; m < last; ++m) {
            card.FakeReply(m, CMD_PUTKEY, 6, 0x65, 3);
            card.FakeReply(m, CMD_DELKEY, 4, 0);
        }
        if (c.mismatch) {
            card.FakeReply(last, CMD_PUTKEY, 6, 0x66, 3);
        } else {
            card.sim().injectStatus(last, CMD_PUTKEY, 0x33);
        }
        card.FakeReply(last, CMD_DELKEY, 4, 0);
        KeyHandle* h = nullptr;
        EXPECT_EQ(SDF_PutKey_15(card.session(), kKey24.data(), 16, &h, c.requested), c.rc)
            << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
        FreeKeyHandle(h);
        for (int m = 0; m < c.modules; ++m) {
            const auto sent = card.Requests(m);
            ASSERT_EQ(sent.size(), 1 + c.after[m].size()) << c.what << ", module " << m;
            EXPECT_EQ(std::vector<Bytes>(sent.begin() + 1, sent.end()), c.after[m])
                << c.what << ", module " << m;
        }
    }();
}

TEST(PutKey, RefusedBeforeAnyRequestOrOnABadSlot) {
    Card card(Modules({"class = 1"}));
    KeyHandle* h = nullptr;
    uint8_t key[33] = {};
    EXPECT_EQ(SDF_PutKey_1113(card.session(), key, 33, &h, 0), SDR_KEYTYPEERR);
    EXPECT_TRUE(card.Requests(0).empty());
    EXPECT_TRUE(card.Logged("SDF_PutKey_1113->session key length error"));

    card.FakeReply(0, CMD_PUTKEY, 12, 0, 3);  // slot 0
    EXPECT_EQ(SDF_PutKey_1113(card.session(), key, 16, &h, 0), SDR_COMMFAIL);
    card.sim().injectStatus(0, CMD_PUTKEY, 0);  // {2, 0}: no slot word at all
    EXPECT_EQ(SDF_PutKey_1113(card.session(), key, 16, &h, 0), SDR_COMMFAIL);
    card.sim().injectStatus(0, CMD_PUTKEY, 0x21);
    EXPECT_EQ(SDF_PutKey_1113(card.session(), key, 16, &h, 0), SDR_CARDBASE + 0x21);
    EXPECT_TRUE(card.Logged("SDF_PutKey_1113->ZTCSM_ProcessingService"));
    EXPECT_EQ(h, nullptr);
}

// A slot or key id wider than the 16-bit family's word is refused before
// anything is sent, never cut to its low half; the 32-bit family sends it.
TEST(KeyCommandRefusals, WordWiderThanTheFamilysSendsNothing) {
    enum Op { Put, Store, Delete };
    const struct {
        Op op;
        uint32_t value;
        const char* name;
        Bytes sent32;  // the request of the op, among those the 32-bit family sends
    } cases[] = {
        {Put, 0x10000, "SDF_PutKey", W32({12, 3, 0x20E, 0x10000}) + Ramp(16, 0x01) + Zeros(16)},
        {Store, 0x10000, "SDF_StoreKey", W32({4, 2, 0x20D, 0x10000})},
        {Delete, 0x1FFFF, "SDF_DelKey", W32({4, 2, 0x20F, 0x1FFFF})},
    };
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        const Backends& b = For(f.word16);
        for (const auto& c : cases) {
            card.Reset();
            SessionContext* s = card.session();
            KeyHandle* h = nullptr;
            uint32_t rc = 0;
            switch (c.op) {
                case Put:
                    rc = b.put(s, kKey24.data(), 16, &h, c.value);
                    FreeKeyHandle(h);
                    break;
                case Store:
                    h = SlotHandle(s, 300);
                    rc = b.store(s, c.value, h);
                    if (f.word16) {
                        EXPECT_EQ(h->keyId, 300u) << "unchanged on refusal";
                    }
                    FreeKeyHandle(h);
                    break;
                case Delete:
                    h = SlotHandle(s, c.value);
                    rc = b.del(s, h);
                    FreeKeyHandle(h);
                    break;
            }
            const std::string what = std::string(c.name) + b.suffix;
            if (f.word16) {
                EXPECT_EQ(rc, SDR_LIB_INVALIDARG) << what;
                EXPECT_TRUE(card.Requests(0).empty()) << what;
                EXPECT_TRUE(card.Logged(what + "->Invalid argument")) << what;
            } else {
                const std::vector<Bytes> sent = card.Requests(0);
                EXPECT_NE(std::find(sent.begin(), sent.end(), c.sent32), sent.end()) << what;
            }
        }
    }
}

TEST(StoreAndDeleteKey, HandleStates) {
    Card card(Modules({"class = 50"}));
    SessionContext* s = card.session();
    KeyHandle* h = SlotHandle(s, 300);
    card.sim().injectStatus(0, CMD_STOREKEY, 0x10);
    EXPECT_EQ(SDF_StoreKey_15(s, 7, h), SDR_CARDBASE + 0x10);
    // The refused store deleted the slot it was to take: the handle names
    // no card key, and the caller's delete of it sends nothing.
    EXPECT_EQ(h->keyId, 0u);
    EXPECT_EQ(card.Requests(0).back(), W16({4, 2, 0x20F, 7}));
    card.FakeReply(0, CMD_STOREKEY, 4, 0);
    EXPECT_EQ(SDF_StoreKey_15(s, 7, h), 0u);
    EXPECT_EQ(h->keyId, 7u);
    EXPECT_EQ(h->onCard, 0u);

    // A failed delete leaves the handle to its owner, untouched.
    card.sim().injectStatus(0, CMD_DELKEY, 0x11);
    EXPECT_EQ(SDF_DelKey_15(s, h), SDR_CARDBASE + 0x11);
    EXPECT_TRUE(card.Logged("SDF_DelKey_15->ZTCSM_ProcessingService_KV15"));
    EXPECT_EQ(h->keyId, 7u);
    FreeKeyHandle(h);

    card.Reset();
    KeyHandle* empty = NewKeyHandle(s);
    EXPECT_EQ(SDF_DelKey_15(s, empty), 0u);  // key id 0: nothing sent
    EXPECT_TRUE(card.Requests(0).empty());
    FreeKeyHandle(empty);
}

// Random: exactly n bytes from the reply, and only when the reply holds
// them by its length word and by the bytes read.
TEST(GenerateRandom, ReplyMustHoldEveryByte) {
    const struct {
        bool word16;
        uint32_t bytes;       // reply padded to
        uint32_t lengthWord;  // 0: the stand-in's {2, 0}
        uint32_t rc;
    } cases[] = {
        {false, 24, 6, 0},             {true, 14, 7, 0},
        {false, 24, 0xFFFF, 0},        // inflated word, all bytes present
        {false, 24, 5, SDR_COMMFAIL},  // claims 4 data bytes
        {true, 14, 6, SDR_COMMFAIL},
        {false, 20, 6, SDR_COMMFAIL},  // 4 data bytes read
        {true, 12, 7, SDR_COMMFAIL},
        {false, 24, 0, SDR_COMMFAIL},  // length word 2: status only
    };
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        for (const auto& c : cases) {
            if (c.word16 != f.word16) continue;
            card.Reset();
            card.FakeReply(0, CMD_GENRANDOM, c.bytes, 0xAB, c.lengthWord);
            Bytes out(8, 0x11);
            EXPECT_EQ(For(f.word16).random(card.session(), 5, out.data()), c.rc)
                << f.profile << " length word " << c.lengthWord << ", " << c.bytes << " bytes";
            const Bytes expected = c.rc == 0 ? Bytes(5, 0xAB) + Bytes(3, 0x11) : Bytes(8, 0x11);
            EXPECT_EQ(out, expected);
        }
        card.Reset();
        uint8_t out[1];
        EXPECT_EQ(For(f.word16).random(card.session(), kMaxRandomRequest + 1, out),
                  static_cast<uint32_t>(SDR_LIB_INVALIDARG));
        EXPECT_TRUE(card.Requests(0).empty());
    }
}

// Key status: type 1 is always 100 bytes whatever the card counts; a count
// that does not fit the reply or the caller's array writes nothing.
TEST(KeyStatus, CountsAreBounded) {
    const struct {
        bool word16;
        uint32_t keyType;
        uint8_t fill;      // every reply byte after the status, count included
        size_t capacity;
        uint32_t rc;
        uint32_t count;
        size_t written;
    } cases[] = {
        {false, 1, 0x01, 400, 0, 100, 100},  // count word 0x01010101 ignored
        {true, 1, 0x01, 100, 0, 100, 100},
        {false, 1, 0x01, 99, SDR_COMMFAIL, 0, 0},
        {false, 3, 0x01, 400, SDR_COMMFAIL, 0, 0},  // 0x01010101 entries
        {true, 4, 0x01, 400, SDR_COMMFAIL, 0, 0},   // 0x0101 entries
        {true, 2, 0x01, 400, 0, 0x101, 0x101},      // 257 bytes
        {true, 2, 0x01, 256, SDR_COMMFAIL, 0, 0},
        {true, 2, 0x02, 400, SDR_COMMFAIL, 0, 0},   // 514 bytes
        {false, 4, 0x00, 400, 0, 0, 0},
    };
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        for (const auto& c : cases) {
            if (c.word16 != f.word16) continue;
            card.Reset();
            card.FakeReply(0, CMD_GETKEYSTATUS, f.word16 ? 408 : 416, c.fill, f.word16 ? 204 : 104);
            Bytes status(401, 0xEE);
            uint32_t count = 0xCCCC;
            EXPECT_EQ(For(f.word16).statusEx(card.session(), c.keyType, status.data(), c.capacity,
                                             &count),
                      c.rc)
                << f.profile << " type " << int(c.keyType) << " fill " << int(c.fill);
            EXPECT_EQ(count, c.rc == 0 ? c.count : 0xCCCCu);
            Bytes expected(401, 0xEE);
            std::fill(expected.begin(), expected.begin() + long(c.written), c.fill);
            EXPECT_EQ(status, expected);
        }
    }
}

// Against the stand-in's key status: counts from the card as a lying card
// gives them (a count of 150, with or without that many values).
TEST(KeyStatus, CardCountsAgainstTheLimits) {
    const struct {
        bool word16;
        uint32_t keyType;
        uint32_t count;
        std::vector<uint32_t> values;
        uint32_t rc;
        std::vector<uint32_t> expected;  // u32 values (type 2: one per byte)
    } cases[] = {
        {false, 3, 150, {}, SDR_COMMFAIL, {}},
        {true, 3, 150, {}, SDR_COMMFAIL, {}},  // 300 bytes would be in the reply
        {false, 4, 150, {}, SDR_COMMFAIL, {}},
        {true, 4, 3, {1, 0xFFFF, 7}, 0, {1, 0xFFFF, 7}},  // widened
        {false, 4, 3, {1, 0x12345678, 7}, 0, {1, 0x12345678, 7}},
        {false, 3, 100, {}, 0, std::vector<uint32_t>(100, 0)},
        {true, 2, 150, {9, 8}, 0, {9, 8}},  // 150 bytes, the rest zero
        {false, 2, 401, {}, SDR_COMMFAIL, {}},
    };
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        for (const auto& c : cases) {
            if (c.word16 != f.word16) continue;
            const uint32_t cardClass = c.keyType == 4 ? 0 : c.keyType == 3 ? 2 : 1;
            card.sim().setKeyStatus(0, cardClass, c.count, c.values);
            Bytes status(400, 0xEE);
            uint32_t count = 0xCCCC;
            EXPECT_EQ(For(f.word16).statusEx(card.session(), c.keyType, status.data(), 400,
                                             &count),
                      c.rc)
                << f.profile << " type " << c.keyType << " count " << c.count;
            Bytes expected(400, 0xEE);
            if (c.rc == 0) {
                EXPECT_EQ(count, c.count);
                if (c.keyType == 2) {
                    std::fill(expected.begin(), expected.begin() + c.count, 0);
                    for (size_t i = 0; i < c.expected.size(); ++i)
                        expected[i] = static_cast<uint8_t>(c.expected[i]);
                } else {
                    for (size_t i = 0; i < c.expected.size(); ++i)
                        for (int b = 0; b < 4; ++b)
                            expected[4 * i + b] = static_cast<uint8_t>(c.expected[i] >> (8 * b));
                }
            } else {
                EXPECT_EQ(count, 0xCCCCu);
            }
            EXPECT_EQ(status, expected) << f.profile << " type " << c.keyType;
        }
    }
}

// A put-key in work mode where module 1 already holds slot 101: with one
// request to every module the modules would choose 101 and 102; module by
// module, both hold the key at module 0's choice.
TEST(PutKeyModuleByModule, TheStandInsSlotsStayInStep) {
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile, f.profile}), 1);
        card.sim().setSlot(1, 101, Bytes(16, 0x77));
        KeyHandle* h = nullptr;
        ASSERT_EQ(For(f.word16).put(card.session(), kKey24.data(), 24, &h, 0), 0u) << f.profile;
        EXPECT_EQ(h->keyId, 101u);
        for (int m = 0; m < 2; ++m) {
            EXPECT_EQ(card.sim().slotKey(m, 101), kKey24 + Zeros(8)) << f.profile << " " << m;
            EXPECT_EQ(card.sim().slots(m), std::vector<uint32_t>{101}) << f.profile << " " << m;
        }

        // In work mode the delete reaches both modules.
        ASSERT_EQ(For(f.word16).del(card.session(), h), 0u);
        FreeKeyHandle(h);
        for (int m = 0; m < 2; ++m) EXPECT_TRUE(card.sim().slots(m).empty()) << m;
    }
}

TEST(GenerateRandom, FromTheStandIn) {
    for (const Family& f : kFamilies) {
        Card card(Modules({f.profile}));
        for (uint32_t n : {0u, 1u, 5u, 16u, kMaxRandomRequest}) {
            Bytes out(n + 4, 0x11);
            ASSERT_EQ(For(f.word16).random(card.session(), n, out.data()), 0u) << n;
            EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(4, 0x11)) << n;
            if (n >= 16) {
                EXPECT_NE(Bytes(out.begin(), out.begin() + n), Bytes(n, 0x11)) << n;
            }
        }
    }
}

}  // namespace
}  // namespace ztkdm
