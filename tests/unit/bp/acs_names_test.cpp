// Container names against the driver stand-in: the name frames byte for
// byte, finding and creating containers (from 10 with the SM2 flag), the
// empty and absent names, freeing containers, and the lock a creator holds
// against another process.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/NamedLocks.h"
#include "platform/TableLock.h"
#include "acs_fixture.h"
#include "child_process.h"

namespace bp::test {
namespace {

// The name-read requests of a scan, container by container.
std::string ReadNameRequest(uint8_t c) { return Hex({0x00, 0xA5, 0x00, 0x01, c}); }

TEST_F(AcsTest, NameFramesByteForByte) {
    ASSERT_TRUE(ACS_ContainerSetName(h_, "abc", 3));
    ASSERT_TRUE(ACS_ContainerSetName(h_, "", 7));
    auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 10u + 4u);
    // The names of the family's containers, 0-9, are read first.
    for (uint8_t c = 0; c < 10; ++c)
        EXPECT_EQ(writes[c].request.substr(0, 10), ReadNameRequest(c)) << int(c);
    // c, name length, name; the write is the name and 6.
    EXPECT_EQ(writes[10].length, 9u);
    EXPECT_EQ(writes[10].request, Golden("00a60005 03 03 616263"));
    EXPECT_EQ(writes[10].reply, Golden("00000000 03 03 616263"));
    // An empty name reads no other name: it destroys both key pairs first,
    // then frees the container.
    EXPECT_EQ(writes[11].request, Golden("00a80002 0700"));
    EXPECT_EQ(writes[12].request, Golden("00a80002 0701"));
    EXPECT_EQ(writes[13].request, Golden("00a60002 0700"));
    EXPECT_EQ(writes[13].length, 6u);

    fpgasim_clear_log();
    char name[kAcsNameBuffer];
    ASSERT_TRUE(ACS_ContainerGetName(h_, name, 3));
    EXPECT_STREQ(name, "abc");
    writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].length, 1024u);
    EXPECT_EQ(writes[0].request, ReadNameRequest(3) + std::string(2 * 1019, '0'));
    EXPECT_EQ(writes[0].reply.substr(0, 14), "00000003616263");
}

TEST_F(AcsTest, NameLengthsAndContainerNumbers) {
    const std::string longest(255, 'n');
    ASSERT_TRUE(ACS_ContainerSetName(h_, longest.c_str(), 19));
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 10u + 1u);  // the names of 10-19, then the naming
    EXPECT_EQ(writes[0].request.substr(0, 10), ReadNameRequest(10));
    EXPECT_EQ(writes[10].length, 261u);
    EXPECT_EQ(writes[10].request.substr(0, 12), "00a6010113ff");
    char name[kAcsNameBuffer];
    ASSERT_TRUE(ACS_ContainerGetName(h_, name, 19));
    EXPECT_EQ(name, longest);

    // Refused before anything is sent: a name over 255 bytes, container 20.
    fpgasim_clear_log();
    EXPECT_FALSE(ACS_ContainerSetName(h_, std::string(256, 'n').c_str(), 1));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_FALSE(ACS_ContainerSetName(h_, "x", 20));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    EXPECT_FALSE(ACS_ContainerGetName(h_, name, 20));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    uint32_t out = 0;
    EXPECT_FALSE(ACS_ContainerAcquire(h_, std::string(256, 'n').c_str(), &out, true, 0));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);
    EXPECT_TRUE(NothingSent());
}

// A card that answers a name longer than a name buffer holds: refused as a
// bad reply, the caller's 256 bytes untouched (run under ASan: a heap block
// of exactly 256 bytes).
TEST_F(AcsTest, OverlongNameReplyIsRefused) {
    ASSERT_EQ(fpgasim_set_container_name(4, std::string(300, 'q').c_str()), 0);
    auto buffer = std::make_unique<char[]>(kAcsNameBuffer);
    std::memset(buffer.get(), 0x5A, kAcsNameBuffer);
    EXPECT_FALSE(ACS_ContainerGetName(h_, buffer.get(), 4));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0));
    for (uint32_t i = 0; i < kAcsNameBuffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << i;
    // A scan meets it as a failed read: the lookup fails with it and goes no
    // further.
    uint32_t out = 0;
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "other", &out, false, 0));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0));
    EXPECT_EQ(LoggedWrites().size(), 1u + 5u);
}

// No two containers of one family bear one name, or the family's look-up
// (from 0, or from 10 with the SM2 flag) would reach only the first: a name
// another container of the family bears is refused, only the family's names
// read and nothing written. A name the other family's container bears is
// given, and each family's look-up reaches its own container of it. A
// container's own name may always be given again, also beside a second
// bearer in its family that an older naming left.
TEST_F(AcsTest, NameAnotherContainerOfTheFamilyBearsIsRefused) {
    ASSERT_EQ(fpgasim_set_container_name(4, "first"), 0);
    ASSERT_EQ(fpgasim_set_container_name(15, "deep"), 0);
    ASSERT_EQ(fpgasim_set_container_name(6, "dup"), 0);
    ASSERT_EQ(fpgasim_set_container_name(8, "dup"), 0);
    struct Row {
        const char* name;
        unsigned container;
        bool ok;
    };
    for (const Row& r : {Row{"first", 7, false}, Row{"deep", 16, false}, Row{"dup", 9, false},
                         Row{"first", 14, true}, Row{"deep", 2, true}, Row{"first", 4, true},
                         Row{"dup", 8, true}, Row{"dup", 6, true}}) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.container));
        const std::string before = CardName(r.container);
        fpgasim_clear_log();
        DAS_SetError(0);
        EXPECT_EQ(ACS_ContainerSetName(h_, r.name, r.container), r.ok);
        EXPECT_EQ(CardName(r.container), r.ok ? r.name : before);
        const auto writes = LoggedWrites();
        ASSERT_FALSE(writes.empty());
        for (size_t i = 0; i + 1 < writes.size(); ++i) {
            EXPECT_EQ(writes[i].code(), "a5");
            const auto read = std::stoul(writes[i].request.substr(8, 2), nullptr, 16);
            EXPECT_EQ(read < 10, r.container < 10) << read;  // the family's names only
        }
        if (!r.ok) {
            EXPECT_EQ(DAS_GetError(), kAcsBadLength);
            EXPECT_EQ(writes.back().code(), "a5");
        } else {
            EXPECT_EQ(writes.back().code(), "a6");
        }
    }
    uint32_t out = 0;
    for (const auto& [name, flags, handle] :
         {std::tuple{"first", 0u, 5u}, {"first", kAcsEccFlag, 15u}, {"deep", 0u, 3u},
          {"deep", kAcsEccFlag, 16u}}) {
        ASSERT_TRUE(ACS_ContainerAcquire(h_, name, &out, false, flags)) << name;
        EXPECT_EQ(out, handle) << name;
    }
    // Renamed, container 4's old name is free for another.
    ASSERT_TRUE(ACS_ContainerSetName(h_, "second", 4));
    ASSERT_TRUE(ACS_ContainerSetName(h_, "first", 7));
    for (const auto& [name, handle] : {std::pair{"first", 8u}, {"second", 5u}}) {
        ASSERT_TRUE(ACS_ContainerAcquire(h_, name, &out, false, 0)) << name;
        EXPECT_EQ(out, handle) << name;
    }
    // A name that cannot be read might be the same: the naming fails with
    // that read's error and writes nothing.
    ASSERT_EQ(fpgasim_inject_after(0xA5, 2, FPGASIM_STATUS, 0x6F00, 1), 0);
    fpgasim_clear_log();
    EXPECT_FALSE(ACS_ContainerSetName(h_, "third", 9));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6F00));
    EXPECT_EQ(CardName(9), "");
    for (const auto& w : LoggedWrites()) EXPECT_EQ(w.code(), "a5");
}

TEST_F(AcsTest, AcquireFindsWithoutCreating) {
    ASSERT_EQ(fpgasim_set_container_name(4, "other"), 0);
    ASSERT_EQ(fpgasim_set_container_name(15, "deep"), 0);
    uint32_t out = 0xABCD;
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "mine", &out, false, 0));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    EXPECT_EQ(out, 0xABCDu);  // unchanged on failure
    // Every name up to 19 was read, none written.
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 20u);
    for (uint8_t c = 0; c < 20; ++c)
        EXPECT_EQ(writes[c].request.substr(0, 10), ReadNameRequest(c)) << int(c);
    EXPECT_EQ(CardName(0), "");

    // The scan from 0 passes through the SM2 containers; names compare
    // byte for byte.
    EXPECT_TRUE(ACS_ContainerAcquire(h_, "deep", &out, false, 0));
    EXPECT_EQ(out, 16u);
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "Deep", &out, false, 0));
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "dee", &out, false, 0));
    // From 10 with the SM2 flag: container 4 is not met.
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "other", &out, false, kAcsEccFlag));
    EXPECT_TRUE(ACS_ContainerAcquire(h_, "other", &out, false, 0));
    EXPECT_EQ(out, 5u);
}

TEST_F(AcsTest, AcquireCreatesInTheLowestFreeContainer) {
    ASSERT_EQ(fpgasim_set_container_name(0, "a"), 0);
    ASSERT_EQ(fpgasim_set_container_name(1, "b"), 0);
    uint32_t out = 0;
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "mine", &out, true, 0));
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(CardName(2), "mine");
    // The find scan (20 reads), the create scan up to the free container 2,
    // the destroys of its key pairs and the naming.
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 20u + 3u + 2u + 1u);
    EXPECT_EQ(writes[20].request.substr(0, 10), ReadNameRequest(0));
    EXPECT_EQ(writes[22].request.substr(0, 10), ReadNameRequest(2));
    EXPECT_EQ(writes[23].request, Golden("00a80002 0200"));
    EXPECT_EQ(writes[24].request, Golden("00a80002 0201"));
    EXPECT_EQ(writes[25].request, Golden("00a60006 02 04 6d696e65"));

    // A name already there is found, not created again.
    fpgasim_clear_log();
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "b", &out, true, 0));
    EXPECT_EQ(out, 2u);
    for (const auto& w : LoggedWrites()) EXPECT_EQ(w.code(), "a5");

    // The SM2 flag: the name is looked for from 10 (10 reads), the free
    // container from 10.
    ASSERT_EQ(fpgasim_set_container_name(10, "x"), 0);
    fpgasim_clear_log();
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "ecc", &out, true, kAcsEccFlag));
    EXPECT_EQ(out, 12u);
    EXPECT_EQ(CardName(11), "ecc");
    const auto ecc = LoggedWrites();
    ASSERT_EQ(ecc.size(), 10u + 2u + 2u + 1u);
    EXPECT_EQ(ecc[0].request.substr(0, 10), ReadNameRequest(10));
    EXPECT_EQ(ecc[10].request.substr(0, 10), ReadNameRequest(10));

    // A name an RSA container bears is not met from 10: an SM2 container of
    // it is named, the RSA one left as it is. Without the flag, the SM2
    // container of a name is found, as an open finds it.
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "mine", &out, true, kAcsEccFlag));
    EXPECT_EQ(out, 13u);
    EXPECT_EQ(CardName(12), "mine");
    EXPECT_EQ(CardName(2), "mine");
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "x", &out, true, 0));
    EXPECT_EQ(out, 11u);
}

TEST_F(AcsTest, AcquireWithEveryContainerTakenOrNamesUnreadable) {
    // Every RSA container named: a plain creation names no SM2 one.
    for (unsigned c = 0; c < 10; ++c)
        ASSERT_EQ(fpgasim_set_container_name(c, ("n" + std::to_string(c)).c_str()), 0);
    uint32_t out = 0;
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "new", &out, true, 0));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    for (const auto& w : LoggedWrites()) EXPECT_EQ(w.code(), "a5");
    EXPECT_EQ(CardName(10), "");
    for (unsigned c = 10; c < 20; ++c)
        ASSERT_EQ(fpgasim_set_container_name(c, ("n" + std::to_string(c)).c_str()), 0);
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "new", &out, true, kAcsEccFlag));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);

    // A name read that fails before a free container is met ends the
    // creation with that read's error.
    fpgasim_reset();
    ASSERT_EQ(fpgasim_inject(0xA5, FPGASIM_STATUS, 0x6F00, 0), 0);
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "new", &out, true, 0));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6F00));
    EXPECT_EQ(CardName(0), "");
}

// An empty or absent name asks whether container s is named. The caller's
// empty string is never written: a heap block of one byte (ASan).
TEST_F(AcsTest, AcquireWithAnEmptyOrAbsentName) {
    auto empty = std::make_unique<char[]>(1);
    empty[0] = '\0';
    uint32_t out = 0;
    for (uint32_t flags : {0u, kAcsEccFlag}) {
        const uint32_t s = flags == 0 ? 0 : 10;
        fpgasim_reset();
        EXPECT_FALSE(ACS_ContainerAcquire(h_, empty.get(), &out, true, flags));
        EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
        EXPECT_FALSE(ACS_ContainerAcquire(h_, nullptr, &out, false, flags));
        EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
        EXPECT_EQ(CardName(s), "");  // never created
        const auto writes = LoggedWrites();
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].request.substr(0, 10), ReadNameRequest(static_cast<uint8_t>(s)));

        ASSERT_EQ(fpgasim_set_container_name(s, std::string(255, 'z').c_str()), 0);
        EXPECT_TRUE(ACS_ContainerAcquire(h_, empty.get(), &out, false, flags));
        EXPECT_EQ(out, s + 1);
        EXPECT_EQ(empty[0], '\0');
        out = 0;
        EXPECT_TRUE(ACS_ContainerAcquire(h_, nullptr, &out, false, flags));
        EXPECT_EQ(out, s + 1);
    }
}

TEST_F(AcsTest, ReleaseAndInitFreeContainersAndTheirKeyPairs) {
    ASSERT_TRUE(ACS_ContainerSetName(h_, "kept", 2));
    uint32_t key = 0;
    ASSERT_TRUE(ACS_GenKey(h_, 3, 1, &key));
    fpgasim_clear_log();
    EXPECT_TRUE(ACS_ContainerRelease(h_, 3, false));
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(CardName(2), "kept");

    EXPECT_TRUE(ACS_ContainerRelease(h_, 3, true));
    EXPECT_EQ(CardName(2), "");
    EXPECT_TRUE(CardKey(2, 1).empty());
    const auto writes = LoggedWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].request, Golden("00a80002 0200"));
    EXPECT_EQ(writes[1].request, Golden("00a80002 0201"));
    EXPECT_EQ(writes[2].request, Golden("00a60002 0200"));
    fpgasim_clear_log();
    EXPECT_FALSE(ACS_ContainerRelease(h_, kNoContainer, true));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    EXPECT_TRUE(NothingSent());

    // Init frees 0 to 19 and stops there.
    for (unsigned c = 0; c < 20; ++c) ASSERT_EQ(fpgasim_set_container_name(c, "x"), 0);
    fpgasim_clear_log();
    EXPECT_TRUE(ACS_ContainerInit(h_));
    for (unsigned c = 0; c < 20; ++c) EXPECT_EQ(CardName(c), "") << c;
    const auto init = LoggedWrites();
    ASSERT_EQ(init.size(), 60u);
    EXPECT_EQ(init[59].request, Golden("00a60002 1300"));

    // A refused write fails the init with the card's status; the other
    // containers are freed all the same.
    for (unsigned c = 0; c < 20; ++c) ASSERT_EQ(fpgasim_set_container_name(c, "x"), 0);
    ASSERT_EQ(fpgasim_inject(0xA6, FPGASIM_STATUS, 0x6F00, 1), 0);
    fpgasim_clear_log();
    EXPECT_FALSE(ACS_ContainerInit(h_));
    EXPECT_EQ(DAS_GetError(), CardStatusError(0x6F00));
    EXPECT_EQ(LoggedWrites().size(), 60u);
    EXPECT_EQ(CardName(0), "x");
    for (unsigned c = 1; c < 20; ++c) EXPECT_EQ(CardName(c), "") << c;
    // A failure past the first container counts as well.
    ASSERT_EQ(fpgasim_set_container_name(7, "y"), 0);
    ASSERT_EQ(fpgasim_inject(0xA6, FPGASIM_WRITE_ERROR, ETIMEDOUT, 0), 0);
    EXPECT_FALSE(ACS_ContainerInit(h_));
    EXPECT_EQ(DAS_GetError(), kDasWriteFailed);
    fpgasim_clear_faults();
    EXPECT_EQ(CardName(7), "y");
}

// A destroy the card refuses while a container is freed is judged by asking
// for the pair's public key: the card refusing that too, there is no pair
// and the destroy is done; a pair there fails the freeing with the destroy's
// error. A question lost or failed, or a destroy answered with a good status
// and another length (not a refusal, so not asked about), fails the freeing
// with its own error. A failed freeing leaves the name and the pair.
TEST_F(AcsTest, RefusedDestroyIsJudgedByAskingForThePair) {
    struct Fault {
        int command;
        int kind;
        uint32_t value;
        unsigned count;
    };
    struct Case {
        const char* what;
        bool pair;  // key pair 1 there (never 0)
        std::vector<Fault> faults;
        uint32_t error;  // 0: freed
        const char* commands;
    };
    const Fault every6A83{0xA8, FPGASIM_STATUS, 0x6A83, 0};
    const Case cases[] = {
        {"refused, no pair", false, {every6A83}, 0, "a8 ae a8 ae a6"},
        {"refused, pair 1 there", true, {every6A83}, CardStatusError(0x6A83), "a8 ae a8 ae"},
        {"refused, the question lost", false, {every6A83, {0xAE, FPGASIM_NO_ANSWER, 0, 2}},
         kDasNoAnswer, "a8 ae ae"},
        {"refused, the question not written", false,
         {every6A83, {0xAE, FPGASIM_WRITE_ERROR, ETIMEDOUT, 1}}, kDasWriteFailed, "a8 ae"},
        {"good status, another length", false, {{0xA8, FPGASIM_REPLY_LENGTH, 4, 1}},
         CardStatusError(0), "a8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(fpgasim_set_container_name(2, "kept"), 0);
        uint32_t key = 0;
        if (c.pair) {
            ASSERT_TRUE(ACS_GenKey(h_, 3, 1, &key));
        }
        for (const Fault& f : c.faults)
            ASSERT_EQ(fpgasim_inject(f.command, f.kind, f.value, f.count), 0);
        fpgasim_clear_log();
        DAS_SetError(0);
        EXPECT_EQ(ACS_ContainerRelease(h_, 3, true), c.error == 0);
        fpgasim_clear_faults();
        if (c.error != 0) {
            EXPECT_EQ(DAS_GetError(), c.error);
        }
        std::string commands;
        for (const auto& w : LoggedWrites()) commands += (commands.empty() ? "" : " ") + w.code();
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(CardName(2), c.error == 0 ? "" : "kept");
        EXPECT_EQ(CardKey(2, 1).empty(), !c.pair);
        ASSERT_EQ(fpgasim_set_container_key(2, 1, nullptr, 0), 0);
    }
}

// A create names a free container only once both its key pairs are
// destroyed: a free container may still hold one (made on it by number, or
// after its container was freed). A destroy that fails fails the create
// with nothing named; one the card refuses where it has no pair is done.
TEST_F(AcsTest, CreateDestroysWhatAFreeContainerStillHolds) {
    struct Case {
        const char* what;
        int kind;  // on the first destroy; 0: none
        uint32_t value;
        uint32_t error;  // 0: created
    };
    for (const Case& c : {Case{"no fault", 0, 0, 0},
                          Case{"refused, pair there", FPGASIM_STATUS, 0x6F00,
                               CardStatusError(0x6F00)},
                          Case{"lost", FPGASIM_NO_ANSWER, 0, kDasNoAnswer}}) {
        for (uint32_t flags : {0u, kAcsEccFlag}) {
            SCOPED_TRACE(std::string(c.what) + (flags == 0 ? " RSA" : " SM2"));
            fpgasim_reset();
            const unsigned first = flags == 0 ? 0 : 10;  // free, with both pairs
            uint32_t key = 0;
            ASSERT_TRUE(ACS_GenKey(h_, first + 1, 0, &key));
            ASSERT_TRUE(ACS_GenKey(h_, first + 1, 1, &key));
            if (c.kind != 0) {
                const unsigned uses = c.kind == FPGASIM_NO_ANSWER ? 2 : 1;
                ASSERT_EQ(fpgasim_inject(0xA8, c.kind, c.value, uses), 0);
            }
            DAS_SetError(0);
            uint32_t out = 0xABCD;
            EXPECT_EQ(ACS_ContainerAcquire(h_, "mine", &out, true, flags), c.error == 0);
            EXPECT_EQ(out, c.error == 0 ? first + 1 : 0xABCDu);
            EXPECT_EQ(CardName(first), c.error == 0 ? "mine" : "");
            EXPECT_EQ(CardKey(first, 0).empty(), c.error == 0);
            EXPECT_EQ(CardKey(first, 1).empty(), c.error == 0);
            if (c.error != 0) {
                EXPECT_EQ(DAS_GetError(), c.error);
            }
        }
    }
}

// One name read that fails during a creator's lookup fails the call: the
// name may be on the container that went unread, so nothing is created.
// Without create, the read's error is the result, not "not found". Only
// 0x6A82 is the card's end: statuses beside it are failures.
TEST_F(AcsTest, FailedNameReadMakesNoDuplicate) {
    ASSERT_EQ(fpgasim_set_container_name(4, "twin"), 0);
    struct Case {
        const char* what;
        int kind;
        uint32_t value;
        uint32_t error;
    };
    const Case cases[] = {
        {"refused 6A83", FPGASIM_STATUS, 0x6A83, CardStatusError(0x6A83)},
        {"refused 6B82", FPGASIM_STATUS, 0x6B82, CardStatusError(0x6B82)},
        {"write failed", FPGASIM_WRITE_ERROR, ETIMEDOUT, kDasWriteFailed},
        {"no answer", FPGASIM_NO_ANSWER, 0, kDasNoAnswer},
    };
    for (const Case& c : cases) {
        for (bool create : {true, false}) {
            // The reads of containers 0-3 pass, that of 4 fails (twice
            // unanswered: the exchange writes it once more).
            const unsigned uses = c.kind == FPGASIM_NO_ANSWER ? 2 : 1;
            ASSERT_EQ(fpgasim_inject_after(0xA5, 4, c.kind, c.value, uses), 0);
            uint32_t out = 0xABCD;
            EXPECT_FALSE(ACS_ContainerAcquire(h_, "twin", &out, create, 0)) << c.what;
            EXPECT_EQ(DAS_GetError(), c.error) << c.what;
            EXPECT_EQ(out, 0xABCDu) << c.what;
            fpgasim_clear_faults();
            for (unsigned n = 0; n < 20; ++n)
                EXPECT_EQ(CardName(n), n == 4 ? "twin" : "") << c.what << " " << n;
        }
    }
}

// A card of 10 containers refuses container 10 with 0x6A82: every scan of
// the names ends there, as at 19 on a card of 20, and nothing past it is
// named or freed. Container 10 being the first SM2 one, the card has none.
TEST_F(AcsTest, NameScansEndAtTheCardsLastContainer) {
    ASSERT_EQ(fpgasim_set_container_count(10), 0);
    ASSERT_EQ(fpgasim_set_container_name(4, "four"), 0);
    const auto reads = [](std::initializer_list<std::pair<uint8_t, uint8_t>> ranges) {
        std::vector<std::string> r;
        for (const auto& [from, to] : ranges)
            for (unsigned c = from; c <= to; ++c) r.push_back(ReadNameRequest(uint8_t(c)));
        return r;
    };
    const auto logged = [](const std::string& code) {
        std::vector<std::string> r;
        for (const auto& w : LoggedWrites())
            if (w.code() == code) r.push_back(w.request.substr(0, 10));
        return r;
    };
    uint32_t out = 0;
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "mine", &out, false, 0));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    EXPECT_EQ(logged("a5"), reads({{0, 10}}));
    EXPECT_EQ(LoggedWrites().size(), 11u);

    fpgasim_clear_log();
    ASSERT_TRUE(ACS_ContainerSetName(h_, "mine", 9));  // the last one
    EXPECT_EQ(logged("a5"), reads({{0, 9}}));
    EXPECT_FALSE(ACS_ContainerSetName(h_, "four", 2));
    EXPECT_EQ(DAS_GetError(), kAcsBadLength);

    fpgasim_clear_log();
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "new", &out, true, 0));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(logged("a5"), reads({{0, 10}, {0, 0}}));
    // No SM2 container: the empty name's lookup, a find and a creation from
    // 10 all fail with "not found".
    for (const bool create : {false, true}) {
        EXPECT_FALSE(ACS_ContainerAcquire(h_, nullptr, &out, create, kAcsEccFlag));
        EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
        EXPECT_FALSE(ACS_ContainerAcquire(h_, "ecc", &out, create, kAcsEccFlag));
        EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
    }
    // Every container named: no free one.
    for (unsigned c = 0; c < 10; ++c) {
        if (CardName(c).empty()) {
            ASSERT_EQ(fpgasim_set_container_name(c, ("n" + std::to_string(c)).c_str()), 0);
        }
    }
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "more", &out, true, 0));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);

    // Init frees the ten and ends at the refusal of the eleventh's naming:
    // its key-pair destroys, refused, are asked after (0xB9), and the card
    // refusing that too, count as done.
    fpgasim_clear_log();
    EXPECT_TRUE(ACS_ContainerInit(h_));
    for (unsigned c = 0; c < 10; ++c) EXPECT_EQ(CardName(c), "") << c;
    const auto init = LoggedWrites();
    ASSERT_EQ(init.size(), 10u * 3u + 5u);
    EXPECT_EQ(init[30].request, Golden("00a80002 0a00"));
    EXPECT_EQ(init[31].code(), "b9");
    EXPECT_EQ(init.back().request, Golden("00a60002 0a00"));

    // A card of one container.
    ASSERT_EQ(fpgasim_set_container_count(1), 0);
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "only", &out, true, 0));
    EXPECT_EQ(out, 1u);
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "second", &out, true, 0));
    EXPECT_EQ(DAS_GetError(), kAcsContainerNotFound);
}

// Each process has its own stand-in card, so between processes the test
// shows the lock itself: while another process holds "ACSMutex", a creation
// (and a naming) waits its 1000 ms and fails without reaching the card,
// while a find without creation goes on; once the holder is gone the
// creation succeeds.
TEST_F(AcsTest, CreatorWaitsForTheLockAnotherProcessHolds) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ztkdm::test::ChildProcess holder(
        [&] {
            ::close(fds[0]);
            const TableLock lock(kACSMutex);
            const char byte = lock.held() ? 't' : 'n';
            if (::write(fds[1], &byte, 1) != 1) return 3;
            ::pause();
            return 0;
        },
        20);
    ASSERT_TRUE(holder.started());
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char byte = 'n';
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    ::close(fds[0]);
    ASSERT_EQ(byte, 't');

    ASSERT_EQ(fpgasim_set_container_name(6, "found"), 0);
    uint32_t out = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ACS_ContainerAcquire(h_, "mine", &out, true, 0));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_FALSE(ACS_ContainerSetName(h_, "mine", 0));
    EXPECT_TRUE(NothingSent());
    EXPECT_TRUE(ACS_ContainerAcquire(h_, "found", &out, false, 0));
    EXPECT_EQ(out, 7u);

    holder.Kill();  // the kernel gives its lock back
    ASSERT_TRUE(ACS_ContainerAcquire(h_, "mine", &out, true, 0));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(CardName(0), "mine");
}

}  // namespace
}  // namespace bp::test
