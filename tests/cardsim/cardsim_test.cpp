// The card stand-in alone, spoken to with raw frames written out by hand.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "cardsim_client.h"
#include "child_process.h"
#include "frame_bytes.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using cardsim::test::cat;
using cardsim::test::hx;
using cardsim::test::zeros;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a socket file counts whether or not a server still
    // listens on it.
    return lstat(path.c_str(), &st) == 0;
}

// Two modules, one per family, with every field of the device information set.
constexpr const char* kTwoFamilies = R"(# golden-frame profile
[module]
class = 121
issuer = ACME
name = KV22-XP-01
serial = SN0123456789ABCD
device_version = 0x01020304
standard_version = 1
asym_ability = 0x30000 5
sym_ability = 0x6f13
hash_ability = 0xbf
buffer_size = 0x2000
firmware = FW42.6.1
status = 8 0x11223344
status.31 = 0x1f

[module]
class = 50
issuer = ACME
name = KV15-02
serial = SN0123456789ABCD
device_version = 0x01020304
standard_version = 1
asym_ability = 0x30000 5
sym_ability = 0x6f13
hash_ability = 0xbf
buffer_size = 0x2000
firmware = "FW7.1"
status = 4 0xbeef
status.31 = 0x1f
)";

// The 100 bytes of the profile's device information, field by field.
Bytes infoWithName(const Bytes& name16) {
    // The parts add up to 40 + 16 + 16 + 8 + 8 + 12 = 100 bytes. name16 must be exactly 16 bytes
    // long, or every later field shifts.
    return cat({text("ACME"), zeros(36),                      // issuer, 40 bytes
                name16,                                       // device name, 16 bytes
                text("SN0123456789ABCD"),                     // serial, 16 bytes
                hx("04030201"), hx("01000000"),               // device, standard version
                hx("00000300"), hx("05000000"),               // asymmetric abilities
                hx("136f0000"), hx("bf000000"), hx("00200000")});  // sym, hash, buffer size
}
const Bytes kInfo0 = infoWithName(cat({text("KV22-XP-01"), zeros(6)}));
const Bytes kInfo1 = infoWithName(cat({text("KV15-02"), zeros(9)}));

// One request and the exact reply expected for it. Module 0 is the 32-bit one in the tests that
// use this, and another value selects the 16-bit connection.
struct Golden {
    const char* what;
    int module;
    Bytes request;
    Bytes reply;
};

TEST(CardsimFrames, OpenTimeCommandsGiveTheProfileInBothFamilies) {
    cardsim::Sim sim(kTwoFamilies);
    ASSERT_EQ(sim.moduleCount(), 2);
    EXPECT_EQ(sim.node(0).familyBits, 32u);
    EXPECT_EQ(sim.node(1).familyBits, 16u);

    // Lengths and capacities count the family's own words. For 0x811, 0x44 = 68 words of 4 bytes
    // is 272 = 16 + 256, and 0x84 = 132 words of 2 bytes is 264 = 8 + 256; the 256 are the 100
    // profile bytes and 156 zeros. The 0x80F text "FW7.1" is padded from 5 to 6 bytes, so its
    // 16-bit reply is 4 + 6 = 10 bytes, or 5 words. For 0x80A the profile sets words 0, 1 and 31,
    // with 29 zero words between; in the 16-bit family each takes two bytes.
    const Golden cases[] = {
        {"0x811 32-bit", 0, hx("03000000 44000000 11080000"),
         cat({hx("44000000 00000000 00000000 00000000"), kInfo0, zeros(156)})},
        {"0x811 16-bit", 1, hx("0300 8400 1108"),
         cat({hx("8400 0000 0000 0000"), kInfo1, zeros(156)})},
        {"0x80F 32-bit", 0, hx("03000000 06000000 0f080000"),
         hx("04000000 00000000 46573432 2e362e31")},
        {"0x80F 16-bit, odd text padded", 1, hx("0300 0a00 0f08"),
         hx("0500 0000 4657 372e 3100")},
        {"0x80A 32-bit", 0, hx("03000000 24000000 0a080000"),
         cat({hx("24000000 00000000 00000000 00000000"), hx("08000000 44332211"), zeros(4 * 29),
              hx("1f000000")})},
        {"0x80A 16-bit", 1, hx("0300 2400 0a08"),
         cat({hx("2400 0000 0000 0000"), hx("0400 efbe"), zeros(2 * 29), hx("1f00")})},
    };
    cardsim::Connection c0 = sim.connect(0);
    cardsim::Connection c1 = sim.connect(1);
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ((g.module == 0 ? c0 : c1).exchange(g.request), g.reply);
    }
    EXPECT_EQ(sim.stop(), 0);
}

TEST(CardsimFrames, SetDeviceInfoWritesTheFieldInBothFamilies) {
    cardsim::Sim sim(kTwoFamilies);
    const Bytes fresh = infoWithName(text("KV22-XP-0123456N"));  // 16 bytes, no terminator
    // Value-initialised, so the bytes after the first 100 are zero, like the 156 zeros sent in the
    // request.
    cardsim::DeviceInfo expected{};
    std::copy(fresh.begin(), fresh.end(), expected.begin());

    cardsim::Connection c0 = sim.connect(0);
    // A 0x810 frame has a 16-byte header here, with a zero fourth word, and then the full 256-byte
    // field: 272 bytes, or 0x44 words. Its reply is just length 2 and status 0.
    EXPECT_EQ(c0.exchange(cat({hx("44000000 02000000 10080000 00000000"), fresh, zeros(156)})),
              hx("02000000 00000000"));
    EXPECT_EQ(sim.deviceInfo(0), expected);
    // Reads the field back by frame as well, since the check above went through the control side.
    EXPECT_EQ(c0.exchange(hx("03000000 44000000 11080000")),
              cat({hx("44000000 00000000 00000000 00000000"), fresh, zeros(156)}));

    cardsim::Connection c1 = sim.connect(1);
    // The same field behind an 8-byte header: 264 bytes, or 0x84 half-words.
    EXPECT_EQ(c1.exchange(cat({hx("8400 0200 1008 0000"), fresh, zeros(156)})), hx("0200 0000"));
    EXPECT_EQ(sim.deviceInfo(1), expected);
    EXPECT_EQ(c1.exchange(hx("0300 8400 1108")), cat({hx("8400 0000 0000 0000"), fresh, zeros(156)}));
}

TEST(CardsimFrames, RefusedRequestsGetTheDocumentedStatusAndChangeNothing) {
    cardsim::Sim sim(kTwoFamilies);
    EXPECT_EQ(cardsim::kStatusUnknownCommand, 0x0F01u);
    EXPECT_EQ(cardsim::kStatusMalformed, 0x0F02u);
    EXPECT_EQ(cardsim::kStatusCapacity, 0x0F03u);
    EXPECT_EQ(cardsim::kStatusBadParameter, 0x0F04u);
    EXPECT_EQ(cardsim::kStatusNotTheLayout, 0x0F09u);
    // Three kinds of refusal. A frame whose size disagrees with its length word, is shorter than
    // three words or is not whole words gets 0x0F02; a consistent frame with an unknown command
    // gets 0x0F01; a known command with the wrong size or capacity gets 0x0F09. The short 16-bit
    // field shows the last: 8 + 94 = 102 bytes is 0x33 half-words, so the frame is consistent, but
    // it is not the size 0x810 needs. The reply has the module's own word width even when the
    // request could not be read.
    const Golden cases[] = {
        {"unknown command 32", 0, hx("03000000 02000000 99090000"), hx("02000000 010f0000")},
        {"unknown command 16", 1, hx("0300 0200 9909"), hx("0200 010f")},
        {"length word too large", 0, hx("04000000 06000000 0f080000"), hx("02000000 020f0000")},
        {"length word too small 16", 1, hx("0200 0a00 0f08"), hx("0200 020f")},
        {"shorter than the header", 0, hx("02000000 06000000"), hx("02000000 020f0000")},
        {"shorter than the header 16", 1, hx("0200 0a00"), hx("0200 020f")},
        {"not whole words", 0, hx("03000000 06000000 0f080000 00"), hx("02000000 020f0000")},
        {"not whole words 16", 1, hx("0300 0a00 0f08 00"), hx("0200 020f")},
        {"a 16-bit frame on a 32-bit module", 0, hx("0300 8400 1108"), hx("02000000 020f0000")},
        // Not the layout's words: refused before the command runs.
        {"capacity one word short", 0, hx("03000000 43000000 11080000"), hx("02000000 090f0000")},
        {"capacity one word short 16", 1, hx("0300 8300 1108"), hx("0200 090f")},
        {"0x810 without its field", 0, hx("04000000 02000000 10080000 00000000"),
         hx("02000000 090f0000")},
        {"0x810 with a short field 16", 1, cat({hx("3300 0200 1008 0000"), zeros(94)}),
         hx("0200 090f")},
        {"0x810 with a capacity of one word", 0,
         cat({hx("44000000 01000000 10080000 00000000"), zeros(256)}), hx("02000000 090f0000")},
    };
    cardsim::Connection c0 = sim.connect(0);
    cardsim::Connection c1 = sim.connect(1);
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ((g.module == 0 ? c0 : c1).exchange(g.request), g.reply);
    }
    const cardsim::DeviceInfo info0 = sim.deviceInfo(0);
    // Compares the 100 profile bytes, which the refused 0x810 rows with zero fields would have
    // cleared.
    EXPECT_TRUE(std::equal(kInfo0.begin(), kInfo0.end(), info0.begin()));
    const cardsim::DeviceInfo info1 = sim.deviceInfo(1);
    EXPECT_TRUE(std::equal(kInfo1.begin(), kInfo1.end(), info1.begin()));
    // Each row sends one request, so equal counts mean that refused frames are recorded too, even
    // those shorter than a header.
    EXPECT_EQ(sim.transcript(0).size() + sim.transcript(1).size(), std::size(cases));
    EXPECT_EQ(sim.stop(), 0);
}

// Capacity 6 words is 24 bytes: the 8-byte reply header and up to 16 bytes of firmware text.
const Bytes kFirmwareRequest = hx("03000000 06000000 0f080000");
const Bytes kFirmwareReply = hx("04000000 00000000 46573432 2e362e31");
const Bytes kInfoRequest = hx("03000000 44000000 11080000");

TEST(CardsimFaults, StatusForTheNextUsesOfOneCommandOrOfAny) {
    cardsim::Sim sim(kTwoFamilies);
    // Module, command, status, number of uses. The second fault matches whatever command comes and
    // lasts until it is cleared.
    sim.injectStatus(0, 0x80F, 0x1234, 2);
    sim.injectStatus(1, cardsim::kAnyCommand, 5, cardsim::kEveryUse);
    cardsim::Connection c0 = sim.connect(0);
    // 0x1234 goes out low byte first in a 32-bit word, as 34 12 00 00.
    EXPECT_EQ(c0.exchange(kFirmwareRequest), hx("02000000 34120000"));
    // 272 bytes is the full 0x44-word reply, so this request neither met the fault nor used it up.
    EXPECT_EQ(c0.exchange(kInfoRequest).size(), 272u);  // another command: not affected
    EXPECT_EQ(c0.exchange(kFirmwareRequest), hx("02000000 34120000"));
    EXPECT_EQ(c0.exchange(kFirmwareRequest), kFirmwareReply);  // both uses spent

    // An injected status replaces the command: a refused 0x810 writes nothing.
    cardsim::Connection c1 = sim.connect(1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c1.exchange(cat({hx("8400 0200 1008 0000"), zeros(256)})), hx("0200 0500"));
    }
    EXPECT_EQ(c1.exchange(hx("0300 0a00 0f08")), hx("0200 0500"));
    // The zeros sent three times above would show here if one of those commands had run.
    const cardsim::DeviceInfo info1 = sim.deviceInfo(1);
    EXPECT_TRUE(std::equal(kInfo1.begin(), kInfo1.end(), info1.begin()));
    sim.clearFaults(1);
    EXPECT_EQ(c1.exchange(hx("0300 0a00 0f08")), hx("0500 0000 4657 372e 3100"));

    // A status that a 16-bit reply cannot carry is refused.
    EXPECT_THROW(sim.injectStatus(1, 0x80F, 0x10000), cardsim::Error);
}

TEST(CardsimFaults, ReplyShapes) {
    cardsim::Sim sim(kTwoFamilies);
    cardsim::Connection c0 = sim.connect(0);
    cardsim::Connection c1 = sim.connect(1);

    // Only the length word lies: it says 100 (0x64), while the packet keeps its 16 bytes.
    sim.injectReplyLength(0, 0x80F, 100);
    EXPECT_EQ(c0.exchange(kFirmwareRequest), hx("64000000 00000000 46573432 2e362e31"));
    sim.injectReplyLength(1, 0x80F, 1);
    EXPECT_EQ(c1.exchange(hx("0300 0a00 0f08")), hx("0100 0000 4657 372e 3100"));

    // The first 6 of 16 bytes arrive, and the length word still claims 4 words.
    sim.injectTruncate(0, 0x80F, 6);
    EXPECT_EQ(c0.exchange(kFirmwareRequest), hx("04000000 0000"));
    // An empty reply packet, and the connection stays open.
    sim.injectTruncate(0, 0x80F, 0);
    // exchange gives empty bytes for an empty packet and for a closed connection alike; the full
    // reply on the next line tells the two apart.
    EXPECT_EQ(c0.exchange(kFirmwareRequest), Bytes{});
    EXPECT_EQ(c0.exchange(kFirmwareRequest), kFirmwareReply);

    // 40 is the total size, so 24 bytes of 0xA5 follow the 16 real ones. The length word is left
    // at 4.
    sim.injectExtend(0, cardsim::kAnyCommand, 40, 1, 0xA5);
    EXPECT_EQ(c0.exchange(kFirmwareRequest), cat({kFirmwareReply, Bytes(24, 0xA5)}));
    sim.injectExtend(0, 0x80F, 8);  // never shortens
    EXPECT_EQ(c0.exchange(kFirmwareRequest), kFirmwareReply);

    // Kinds combine: a lying length on a status reply cut to its first word.
    sim.injectStatus(0, 0x811, 7);
    sim.injectReplyLength(0, 0x811, 0x44);
    sim.injectTruncate(0, 0x811, 4);
    EXPECT_EQ(c0.exchange(kInfoRequest), hx("44000000"));
    EXPECT_EQ(c0.exchange(kInfoRequest).size(), 272u);
}

TEST(CardsimFaults, DropClosesTheConnectionInsteadOfReplying) {
    cardsim::Sim sim(kTwoFamilies);
    sim.injectDrop(0, 0x80F);
    cardsim::Connection c0 = sim.connect(0);
    EXPECT_EQ(c0.exchange(kInfoRequest).size(), 272u);
    EXPECT_EQ(c0.exchange(kFirmwareRequest), Bytes{});
    // Unlike a reply truncated to nothing, a drop leaves the connection dead for later requests as
    // well.
    EXPECT_EQ(c0.exchange(kFirmwareRequest), Bytes{});  // the connection is gone
    cardsim::Connection again = sim.connect(0);
    EXPECT_EQ(again.exchange(kFirmwareRequest), kFirmwareReply);
    const auto frames = sim.transcript(0);
    // The information request, the dropped one and the one on the new connection. The request sent
    // after the drop reached nobody and is missing.
    ASSERT_EQ(frames.size(), 3u);  // the dropped request is recorded
    EXPECT_EQ(frames[1].bytes, kFirmwareRequest);
    EXPECT_EQ(frames[1].connection, frames[0].connection);
    EXPECT_NE(frames[2].connection, frames[0].connection);
}

// Waits until the module has recorded n requests (the stand-in is serving them).
void waitForRequests(cardsim::Sim& sim, int module, std::size_t n) {
    // Gives up after 100000 sleeps of at least 1 ms, so no less than 100 seconds.
    for (int i = 0; i < 100000 && sim.transcript(module).size() < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Fails as well if more than n were recorded. A fatal failure here leaves this helper but not
    // the test that called it.
    ASSERT_EQ(sim.transcript(module).size(), n);
}

TEST(CardsimFaults, DelayedRequestOverlapsASecondConnectionAndIsAbandonedWithItsPeer) {
    cardsim::Sim sim(kTwoFamilies);
    // The longest delay the control accepts, as 600001 is refused further down. The test does not
    // wait it out; the hang-up ends it.
    sim.injectDelay(0, 0x810, 600000);
    cardsim::Connection slow = sim.connect(0);
    cardsim::Connection fast = sim.connect(0);
    cardsim::Connection other = sim.connect(1);

    // A 0x810 that would clear the device information, held in its delay.
    const Bytes clear = cat({hx("44000000 02000000 10080000 00000000"), zeros(256)});
    // Sent on the bare descriptor because exchange would wait for the reply. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE.
    ASSERT_EQ(send(slow.fd(), clear.data(), clear.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(clear.size()));
    // Without this wait the fast request could be served before the slow one arrives, and no
    // overlap would be counted.
    waitForRequests(sim, 0, 1);

    // Answered on a second connection while the first request is still held, which makes one
    // overlap for module 0. The request to module 1 meets nothing pending there, so overlaps are
    // counted per module.
    EXPECT_EQ(fast.exchange(kFirmwareRequest), kFirmwareReply);
    EXPECT_EQ(other.exchange(hx("0300 0a00 0f08")).size(), 10u);
    EXPECT_EQ(sim.overlaps(0), 1u);
    EXPECT_EQ(sim.overlaps(1), 0u);

    // The peer hangs up during the delay: the request is dropped unserved.
    slow.close();
    ASSERT_TRUE(sim.waitOpenConnections(0, 1));
    const cardsim::DeviceInfo info0 = sim.deviceInfo(0);
    EXPECT_TRUE(std::equal(kInfo0.begin(), kInfo0.end(), info0.begin()));

    // Requests one after another are no overlap, whatever the connection.
    cardsim::Connection third = sim.connect(0);
    // exchange returns with the reply, so alternating between two connections never has two
    // requests pending, and the count stays at 1.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ((i % 2 ? fast : third).exchange(kFirmwareRequest), kFirmwareReply);
    }
    EXPECT_EQ(sim.overlaps(0), 1u);
    sim.clearOverlaps();
    EXPECT_EQ(sim.overlaps(0), 0u);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(CardsimTranscript, KeepsEveryRequestPerModuleInGlobalOrder) {
    cardsim::Sim sim(kTwoFamilies);
    cardsim::Connection a = sim.connect(0);
    cardsim::Connection b = sim.connect(1);
    cardsim::Connection c = sim.connect(0);
    a.exchange(kFirmwareRequest);
    b.exchange(hx("0300 2400 0a08"));
    c.exchange(kInfoRequest);
    // Two bytes, not even one whole 32-bit word.
    a.exchange(hx("0200"));  // malformed requests are recorded as sent

    const auto t0 = sim.transcript(0);
    const auto t1 = sim.transcript(1);
    ASSERT_EQ(t0.size(), 3u);
    ASSERT_EQ(t1.size(), 1u);
    EXPECT_EQ(t0[0].bytes, kFirmwareRequest);
    EXPECT_EQ(t1[0].bytes, hx("0300 2400 0a08"));
    EXPECT_EQ(t0[1].bytes, kInfoRequest);
    EXPECT_EQ(t0[2].bytes, hx("0200"));
    // Sent in the order a, b, c, a. The sequence numbers are shared by both modules, so they give
    // that order back although each module has its own list.
    EXPECT_LT(t0[0].seq, t1[0].seq);
    EXPECT_LT(t1[0].seq, t0[1].seq);
    EXPECT_LT(t0[1].seq, t0[2].seq);
    // Both requests from a carry one connection number; c, on the same module, has another.
    EXPECT_EQ(t0[0].connection, t0[2].connection);
    EXPECT_NE(t0[0].connection, t0[1].connection);

    sim.clearTranscript();
    EXPECT_TRUE(sim.transcript(0).empty());
    EXPECT_TRUE(sim.transcript(1).empty());
    b.exchange(hx("0300 2400 0a08"));
    const auto later = sim.transcript(1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GT(later[0].seq, t0[2].seq);  // numbering goes on across clears

    // Beyond the limit requests are counted, and the transcript refuses to
    // pretend it is complete.
    sim.setTranscriptLimit(1);
    b.exchange(hx("0300 2400 0a08"));
    EXPECT_THROW(sim.transcript(1), cardsim::Error);
    // Clearing also lifts the refusal: the transcript can be read again, and is empty.
    sim.clearTranscript();
    EXPECT_TRUE(sim.transcript(1).empty());
}

TEST(CardsimProfile, DefaultProfileIsTwo32BitModulesOfClass121) {
    cardsim::Sim sim;
    ASSERT_EQ(sim.moduleCount(), 2);
    for (int m = 0; m < 2; ++m) {
        EXPECT_EQ(sim.node(m).interfaceClass, 121u);
        // Both modules have class 121, so the member number, counted within the class, equals the
        // index.
        EXPECT_EQ(sim.node(m).member, static_cast<std::uint32_t>(m));
        EXPECT_EQ(sim.node(m).familyBits, 32u);
        EXPECT_EQ(sim.nodePath(m), sim.dir() + "/ztpci-121-" + std::to_string(m));
        EXPECT_TRUE(exists(sim.nodePath(m)));
        EXPECT_EQ(sim.firmware(m), text("FW42.6.1"));
        EXPECT_EQ(sim.statusWords(m), (std::array<std::uint32_t, 32>{}));
    }
    const auto info = sim.deviceInfo(1);
    // Bytes 40 to 55 are the device name, after the 40 bytes of issuer.
    EXPECT_EQ(Bytes(info.begin() + 40, info.begin() + 56), cat({text("KV22-XP-02"), zeros(6)}));
    EXPECT_TRUE(exists(sim.dir() + "/cardsim.ctl"));
}

TEST(CardsimProfile, MembersCountWithinEachClassAndFamilyFollowsTheClass) {
    // The second module claims member 0 of class 121, so the first, which names none, gets 1:
    // explicit numbers are taken before the free ones are dealt out. Classes 50 and 91 each start
    // at 0 again. The last name is given in hex and ends in a zero byte, which merges with the
    // zero padding of the field.
    cardsim::Sim sim(R"(
[module]
class = 121
[module]
class = 121
member = 0
[module]
class = 50
[module]
class = 1
member = 3
family = 16
[module]
class = 91
name = hex:4b5632302d58445000
)");
    ASSERT_EQ(sim.moduleCount(), 5);
    const std::uint32_t cls[] = {121, 121, 50, 1, 91};
    const std::uint32_t member[] = {1, 0, 0, 3, 0};
    const unsigned bits[] = {32, 32, 16, 16, 32};
    for (int m = 0; m < 5; ++m) {
        EXPECT_EQ(sim.node(m).interfaceClass, cls[m]);
        EXPECT_EQ(sim.node(m).member, member[m]);
        EXPECT_EQ(sim.node(m).familyBits, bits[m]);
        EXPECT_TRUE(exists(sim.nodePath(m)));
    }
    const auto info = sim.deviceInfo(2);
    // A default name counts by position in the profile, not by member: this is the third module,
    // though its member number is 0.
    EXPECT_EQ(Bytes(info.begin() + 40, info.begin() + 56), cat({text("KV15-03"), zeros(9)}));
    const auto hexName = sim.deviceInfo(4);
    EXPECT_EQ(Bytes(hexName.begin() + 40, hexName.begin() + 56), cat({text("KV20-XDP"), zeros(8)}));
}

TEST(CardsimProfile, BadProfilesAreRefusedAtStart) {
    // Each row breaks one rule. Sizes and ranges are tried just past their end: 17 bytes in a
    // 16-byte field, status index 32 after 31, 0x10000 for a 16-bit word. The last row has nine
    // bare sections.
    const char* bad[] = {
        "class = 121\n",                                    // key outside a section
        "[modul]\n",                                        // unknown section
        "[module]\ncolour = red\n",                         // unknown key
        "[module]\nclass = 7\n",                            // not an interface class
        "[module]\nfamily = 8\n",
        "[module]\nname = KV22-XP-0123456NX\n",             // 17 bytes
        "[module]\nfirmware = 0123456789abcdefg\n",         // 17 bytes
        "[module]\nserial = hex:0g\n",
        "[module]\nstatus.32 = 1\n",
        "[module]\nclass = 50\nstatus = 0x10000\n",         // too wide for 16-bit words
        "[module]\nmember = 1\n[module]\nmember = 1\n",     // same class and member
        "[module]\n[module]\n[module]\n[module]\n[module]\n[module]\n[module]\n[module]\n[module]\n",
    };
    for (const char* profile : bad) {
        SCOPED_TRACE(profile);
        // The constructor itself must throw, so a bad profile never yields a usable object.
        EXPECT_THROW(cardsim::Sim{profile}, cardsim::Error);
    }
}

TEST(CardsimControl, CardDataChangesAtRunTime) {
    cardsim::Sim sim(kTwoFamilies);
    cardsim::Connection c0 = sim.connect(0);
    cardsim::Connection c1 = sim.connect(1);

    // The change shows in the next reply on a connection opened before it, with no reconnect.
    sim.setDeviceName(0, "KV22-XPD-0123456");  // a full, unterminated name
    EXPECT_EQ(c0.exchange(kInfoRequest),
              cat({hx("44000000 00000000 00000000 00000000"), infoWithName(text("KV22-XPD-0123456")),
                   zeros(156)}));
    // An empty name is allowed and zeroes all 16 bytes, while the 17 characters below are refused.
    sim.setDeviceName(1, Bytes{});
    const auto info1 = sim.deviceInfo(1);
    EXPECT_EQ(Bytes(info1.begin() + 40, info1.begin() + 56), zeros(16));
    EXPECT_THROW(sim.setDeviceName(0, "KV22-XPD-0123456N"), cardsim::Error);

    // Ten characters are padded to 12, and 8 + 12 = 20 bytes give length 5.
    sim.setFirmware(0, "ABCDEFGHIJ");
    EXPECT_EQ(c0.exchange(kFirmwareRequest), hx("05000000 00000000 41424344 45464748 494a0000"));
    sim.setFirmware(1, "0123456789abcdef");
    // The longest text, 16 bytes, after a 4-byte header: 20 bytes, or 0x0a half-words.
    EXPECT_EQ(c1.exchange(hx("0300 0a00 0f08")), cat({hx("0a00 0000"), text("0123456789abcdef")}));
    sim.setFirmware(0, "");
    // With no text the reply is the bare header: length 2, as in a refusal, but status 0.
    EXPECT_EQ(c0.exchange(kFirmwareRequest), hx("02000000 00000000"));

    sim.setStatusWord(1, 0, 8);
    sim.setStatusWord(1, 31, 0xFFFF);
    // Word 1 keeps 0xbeef from the profile, so setting one word leaves its neighbours alone.
    EXPECT_EQ(c1.exchange(hx("0300 2400 0a08")),
              cat({hx("2400 0000 0000 0000"), hx("0800 efbe"), zeros(2 * 29), hx("ffff")}));
    // The value is limited by the module's word width, the index to 0 through 31.
    EXPECT_THROW(sim.setStatusWord(1, 0, 0x10000), cardsim::Error);
    EXPECT_THROW(sim.setStatusWord(0, 32, 1), cardsim::Error);

    cardsim::DeviceInfo raw{};
    // A different value at each offset within 256 bytes, so a shifted or shortened copy would not
    // compare equal.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
    sim.setDeviceInfo(0, raw);
    EXPECT_EQ(sim.deviceInfo(0), raw);

    // rfind with position 0 can match only at the start, so this is a prefix test. An unknown
    // request, a module index beyond 0 and 1 and an overlong delay all get an error line.
    EXPECT_EQ(sim.request("no-such-request").rfind("err ", 0), 0u);
    EXPECT_EQ(sim.request("info 2").rfind("err ", 0), 0u);
    EXPECT_EQ(sim.request("fault 0 * 1 delay 600001").rfind("err ", 0), 0u);
}

TEST(CardsimControl, CountsConnectionsAndStopsCleanly) {
    cardsim::Sim sim;
    {
        cardsim::Connection a = sim.connect(1);
        cardsim::Connection b = sim.connect(1);
        ASSERT_TRUE(sim.waitOpenConnections(1, 2));
        a.close();
        ASSERT_TRUE(sim.waitOpenConnections(1, 1));
        // accepted is a running total and still counts the connection closed above; open has gone
        // down to 1.
        EXPECT_EQ(sim.connections(1).accepted, 2u);
        EXPECT_EQ(sim.connections(0).open, 0u);
        // With a timeout of 0 and no connection to module 0, the wait reports failure.
        EXPECT_FALSE(sim.waitOpenConnections(0, 1, 0));
        // Stopping with a connection open: the daemon ends and removes its sockets.
        EXPECT_EQ(sim.stop(), 0);
    }
    EXPECT_FALSE(exists(sim.nodePath(0)));
    EXPECT_FALSE(exists(sim.nodePath(1)));
    EXPECT_FALSE(exists(sim.dir() + "/cardsim.ctl"));
    // A second stop gives the same result again. Paths can still be asked for after the end, but
    // the transcript needs the running daemon and throws.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_THROW(sim.transcript(0), cardsim::Error);
}

// A daemon of its own on dir, with standard input at its end (--watch-stdin),
// so that one that starts stops at once: its exit code and what it printed.
struct DaemonRun {
    // Exit code of the daemon, or -1 if the pipes could not be made.
    int code;
    std::string out, err;
};

// Takes over fd: reads until the other end is closed, then closes it.
std::string readAll(int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return s;
}

DaemonRun runCardsim(const std::string& dir) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe descriptors themselves out of the daemon. The copies dup2 makes
    // do not inherit the flag, so the standard streams survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {-1, "", "pipe"};
    ztkdm::test::ChildProcess child([&] {
        // Reading /dev/null gives end of file at once, which is what stops a daemon that did
        // start.
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execl(CARDSIM_BINARY, CARDSIM_BINARY, "--dir", dir.c_str(), "--watch-stdin",
              static_cast<char*>(nullptr));
        // Reached only if execl fails, since a successful call does not return.
        return 127;
    });
    // The parent must give up its write ends first, or readAll would never see the end of the
    // streams.
    close(out[1]);
    close(err[1]);
    // Braced initialisers run left to right: standard output is read to its end, then standard
    // error, and the child is waited for after both.
    DaemonRun r{0, readAll(out[0]), readAll(err[0])};
    r.code = child.Wait();
    return r;
}

// A socket file whose server is gone: bound, then closed.
void leaveStaleSocket(const std::string& path, int type) {
    const int fd = socket(AF_UNIX, type, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly shorter, to keep a terminating zero: copy adds none, and the zeroed addr supplies
    // it.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // Closing does not remove the name that bind created, so the file stays with no server behind
    // it.
    close(fd);
    ASSERT_TRUE(exists(path));
}

TEST(CardsimStart, RefusesAFolderAnotherDaemonServesAndLeavesItsSocketsAlone) {
    // The second daemon serves the default profile, two class-121 modules.
    // Rows: the first serves modules of the same names, or one class-50
    // module (only the control socket's name is shared).
    for (const char* firstProfile : {"[module]\nclass = 121\n[module]\nclass = 121\n",
                                     "[module]\nclass = 50\n"}) {
        SCOPED_TRACE(firstProfile);
        cardsim::Sim first(firstProfile);
        // Runs to its end while the first daemon still serves the folder, and must leave with code
        // 2 before printing "ready".
        const DaemonRun second = runCardsim(first.dir());
        EXPECT_EQ(second.code, 2);
        EXPECT_NE(second.err.find(first.dir() + " is served by another running server"),
                  std::string::npos)
            << second.err;
        EXPECT_EQ(second.out, "");
        for (int m = 0; m < first.moduleCount(); ++m) {
            ASSERT_TRUE(exists(first.nodePath(m)));
            cardsim::Connection c = first.connect(m);
            // To the class-50 module this 32-bit frame is malformed, since its length word says 3
            // and it has 6 half-words. A refusal is a reply too, so a non-empty answer shows in
            // both rows that the module is alive.
            EXPECT_FALSE(c.exchange(kInfoRequest).empty());
            // The second daemon's look at the folder reached no module.
            EXPECT_EQ(first.connections(m).accepted, 1u);
        }
        EXPECT_TRUE(exists(first.dir() + "/cardsim.ctl"));
        EXPECT_EQ(first.stop(), 0);
    }
}

TEST(CardsimStart, ReplacesStaleSocketsOfItsNames) {
    ztkdm::test::TempDir dir;
    // The leftovers have the types in use: a stream for control, and packets for a module, where
    // one packet carries one frame.
    leaveStaleSocket(dir.file("cardsim.ctl"), SOCK_STREAM);
    leaveStaleSocket(dir.file("ztpci-121-0"), SOCK_SEQPACKET);
    const DaemonRun run = runCardsim(dir.path().string());
    // Code 0 means it started over the stale files and then ended at the end of its standard
    // input.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "ready\n");
    // Stopped, it removes the sockets it made in their place.
    EXPECT_FALSE(exists(dir.file("cardsim.ctl")));
    EXPECT_FALSE(exists(dir.file("ztpci-121-0")));
}

}  // namespace
