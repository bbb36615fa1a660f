// The stand-in's device-management model in raw frames of both families:
// work mode and status word 0 (0x801), backup (0x802), managers and
// operators (0x804, 0x805, 0x807), passwords and logins (0x806, 0x808,
// 0x809), private-key access passwords (0x231), the IC card (0x901, 0x902,
// 0x910, 0x920), and RSA pairs imported (0x221) in each layout, used by the
// RSA commands and destroyed (0x222). The state is read through the back door.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardsim_client.h"
#include "frame_bytes.h"
#include "rsa_frame_bytes.h"

namespace {

using cardsim::test::Bytes;
using cardsim::test::cat;
using cardsim::test::hx;
using cardsim::test::slice;
using cardsim::test::w32;
using cardsim::test::word;
using cardsim::test::zeros;
using namespace cardsim::test::rsa;

// Frames built by hand go to one simulated device made from this profile, and each reply is
// compared byte for byte or by its status word. The simulator outlives a single test, so changes
// made through frames stay visible to later tests, and the tests keep apart by using different
// modules or key numbers. After a command has answered, the back door on the simulator shows
// whether its state changed or, after a refusal, stayed as it was. The order of the [module]
// sections gives the module numbers used below.
constexpr const char* kProfile = R"([module]
; 0: type 121, pairs _11
name = KV22-XP-01
[module]
name = KV22-XP-02
[module]
; 2: type 1, pairs and operations _11
class = 1
name = KV11-01
[module]
; 3: type 3, _13
class = 1
name = KV13-01
[module]
; 4: type 53, 16-bit frames, _15 with the Wordform operations
class = 50
name = KV15-XD-01
)";

// These are positions of the [module] sections in kProfile, counted from 0. Moving or inserting a
// section there means renumbering here.
constexpr int kPrimary = 0, kSecondary = 1, kT1 = 2, kT3 = 3, kT53 = 4;

// Fits a string to a fixed-width field: longer input is cut at n and shorter input is padded with
// zeros. "secretA" in 8 bytes ends in one zero, while "12345678" fills the field and has no
// terminator.
Bytes text(std::string_view s, std::size_t n) {
    Bytes b(n, 0);
    std::copy_n(s.begin(), std::min(n, s.size()), b.begin());
    return b;
}

// One simulator serves the whole suite, so what a test writes remains for the next one. A new test
// should not assume a fresh module unless no other test touches that state; the frame-size test,
// for example, takes a snapshot first instead of expecting fixed values.
class CardsimManagement : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new cardsim::Sim(kProfile); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    // Opens a new connection for every request. Logins, PINs and keys that must last from one
    // request to the next are therefore held by the module, not by the connection.
    static Bytes exchange(int module, const Bytes& rq) {
        return sim_->connect(module).exchange(rq);
    }
    // The status of a request in the module's frame family.
    static std::uint32_t status(int module, const Bytes& rq) {
        // kT53 is the one module in the profile with 16-bit frames, so the module number alone
        // decides how the status word is read.
        return statusOf(module == kT53 ? Frame::W16 : Frame::W32, exchange(module, rq));
    }
    // Owned by the suite: created before its first test and deleted after its last, null outside
    // that span.
    static cardsim::Sim* sim_;
};

cardsim::Sim* CardsimManagement::sim_ = nullptr;

// A bare success reply is a length of 2 words and status 0, which makes 8 bytes in the 32-bit
// family and 4 in the 16-bit one.
const Bytes kOk32 = hx("02000000 00000000"), kOk16 = hx("0200 0000");

// ---- work mode

TEST_F(CardsimManagement, WorkModeSetsStatusWordZero) {
    // Command 0x80A with capacity 0x24, or 36 words, in both families: 144 bytes in 32-bit words
    // and 72 in 16-bit words.
    const Bytes status32 = hx("03000000 24000000 0a080000"), status16 = hx("0300 2400 0a08");
    const auto word0 = [&](int m) {
        const Bytes r = exchange(m, m == kT53 ? status16 : status32);
        return m == kT53 ? u16At(r, 8) : word(r, 4);
    };
    // Status word 0 comes back as four times the parameter sent: 1 gives 4 and 2 gives 8. The
    // order of the rows matters, because the last one for kPrimary leaves it at 4 and the refusal
    // check after the loop expects that value.
    const struct {
        int module;
        Bytes rq;
        std::uint32_t word0;
    } cases[] = {
        // What the library sends for mode 0: 0 to module 0, 1 to the others.
        {kPrimary, hx("04000000 02000000 01080000 00000000"), 0},
        {kSecondary, hx("04000000 02000000 01080000 01000000"), 4},
        {kPrimary, hx("04000000 02000000 01080000 02000000"), 8},
        {kPrimary, hx("04000000 02000000 01080000 01000000"), 4},
        {kT53, hx("0400 0200 0108 0200"), 8},
        {kT53, hx("0400 0200 0108 0100"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word0);
        EXPECT_EQ(exchange(c.module, c.rq), c.module == kT53 ? kOk16 : kOk32);
        EXPECT_EQ(word0(c.module), c.word0);
        const cardsim::WorkMode m = sim_->workMode(c.module);
        EXPECT_EQ(m.status0, c.word0);
        EXPECT_EQ(m.parameter, c.word0 / 4);
    }
    // A mode the card has not: refused, nothing changes.
    EXPECT_EQ(exchange(kPrimary, hx("04000000 02000000 01080000 03000000")),
              hx("02000000 060f0000"));
    // Still 4 from parameter 1, the last accepted for this module; parameter 3 would have given 12
    // by the same rule.
    EXPECT_EQ(word0(kPrimary), 4u);

    // Needs a module on which no earlier test has had 0x802 accepted. The flag belongs to one
    // module, so kSecondary must still show it clear after kPrimary has set it.
    EXPECT_FALSE(sim_->workMode(kPrimary).backupDisabled);
    EXPECT_EQ(exchange(kPrimary, hx("03000000 02000000 02080000")), kOk32);
    EXPECT_TRUE(sim_->workMode(kPrimary).backupDisabled);
    EXPECT_FALSE(sim_->workMode(kSecondary).backupDisabled);
    // 32-bit frames only.
    EXPECT_EQ(exchange(kT53, hx("0300 0200 0208")), hx("0200 010f"));
}

// ---- managers, operators, passwords, logins

TEST_F(CardsimManagement, ManagersOperatorsAndLogins) {
    // The 32-bit part runs on kSecondary alone, which lets the last line of the test check that
    // kPrimary gained no managers.
    const int m = kSecondary;
    // pwB is also the default operator password that 0x806 without data restores. After that reset
    // operator 101 changes from pwOp to pwB, while 102 looks the same as before.
    const Bytes pwA = text("secretA", 8), pwB = text("12345678", 8), pwOp = text("op-1", 8);
    const Bytes login = text("the login pass", 16);
    // The request is 6 words: 4 of header and 2 for the 8-byte password. Word 3 is the manager's
    // id, accepted here at 1 and 8 and refused with 0x0F06 at 0 and 9, the values just outside.
    EXPECT_EQ(exchange(m, cat({hx("06000000 02000000 04080000 01000000"), pwA})), kOk32);
    EXPECT_EQ(exchange(m, cat({hx("06000000 02000000 04080000 08000000"), text("b", 8)})), kOk32);
    EXPECT_EQ(status(m, cat({hx("06000000 02000000 04080000 09000000"), pwA})), 0x0F06u);
    EXPECT_EQ(status(m, cat({hx("06000000 02000000 04080000 00000000"), pwA})), 0x0F06u);
    // An operator request carries 0 where a manager's has its id. The module hands out the ids
    // itself, 101 and then 102 in order of arrival.
    EXPECT_EQ(exchange(m, cat({hx("06000000 02000000 07080000 00000000"), pwOp})), kOk32);
    EXPECT_EQ(exchange(m, cat({hx("06000000 02000000 07080000 00000000"), pwB})), kOk32);
    EXPECT_EQ(sim_->managers(m), (cardsim::PasswordList{{1, pwA}, {8, text("b", 8)}}));
    EXPECT_EQ(sim_->operators(m), (cardsim::PasswordList{{101, pwOp}, {102, pwB}}));

    // The login password (0x806 with data) and each kind of user.
    EXPECT_FALSE(sim_->passwords(m).login);
    EXPECT_EQ(exchange(m, cat({hx("08000000 02000000 06080000 00000000"), login})), kOk32);
    EXPECT_EQ(sim_->passwords(m).login, login);
    // Capacity is 3 words, one more than for a plain success, because the reply carries the user
    // id after the status.
    const auto loginRq = [](const Bytes& field) {
        return cat({hx("08000000 03000000 08080000 00000000"), field});
    };
    // The login field is 16 bytes wide. The login password uses the full width and answers id 0; a
    // manager or operator password takes the first 8 bytes and needs zeros in the rest. Ids come
    // back in hex, so 0x65 is 101 and 0x66 is 102.
    const struct {
        Bytes field;
        Bytes reply;
    } logins[] = {
        {login, hx("03000000 00000000 00000000")},
        {cat({pwA, zeros(8)}), hx("03000000 00000000 01000000")},
        {cat({pwOp, zeros(8)}), hx("03000000 00000000 65000000")},
        {cat({pwB, zeros(8)}), hx("03000000 00000000 66000000")},
        // Wrong: another password, a manager's password with bytes after it.
        {text("secretB", 16), hx("02000000 0e0f0000")},
        {cat({pwA, text("x", 8)}), hx("02000000 0e0f0000")},
    };
    for (const auto& l : logins) EXPECT_EQ(exchange(m, loginRq(l.field)), l.reply);
    // Four successful logins leave four ids, and the two failed attempts add nothing.
    EXPECT_EQ(sim_->logins(m), (std::vector<std::uint32_t>{0, 1, 101, 102}));

    // Logs out operator 101 (0x65). The same request again gets 0x0F0F, since that login has
    // already ended.
    EXPECT_EQ(exchange(m, hx("04000000 02000000 09080000 65000000")), kOk32);
    EXPECT_EQ(status(m, hx("04000000 02000000 09080000 65000000")), 0x0F0Fu);
    // Deleting a manager ends its login; a second delete finds none.
    EXPECT_EQ(exchange(m, hx("04000000 02000000 05080000 01000000")), kOk32);
    EXPECT_EQ(status(m, hx("04000000 02000000 05080000 01000000")), 0x0F0Fu);
    // 101 left by logout and 1 through the deletion of its manager, so the login password's id 0
    // and operator 102 remain.
    EXPECT_EQ(sim_->logins(m), (std::vector<std::uint32_t>{0, 102}));
    EXPECT_EQ(status(m, loginRq(cat({pwA, zeros(8)}))), 0x0F0Eu);

    // 0x806 without data: every operator's password is the default one.
    EXPECT_EQ(exchange(m, hx("04000000 02000000 06080000 00000000")), kOk32);
    // The reset replaces passwords but keeps the operators and their ids, and the login password
    // set earlier is not affected.
    EXPECT_EQ(sim_->operators(m), (cardsim::PasswordList{{101, pwB}, {102, pwB}}));
    EXPECT_EQ(sim_->passwords(m).login, login);

    // 16-bit frames: fields from byte 8, the user id a u16 at byte 4.
    EXPECT_EQ(exchange(kT53, cat({hx("0800 0200 0408 0300"), pwA})), kOk16);
    // Operator ids are counted per module: the first one here is 101 again, although kSecondary
    // already has a 101.
    EXPECT_EQ(exchange(kT53, cat({hx("0800 0200 0708 0000"), pwOp})), kOk16);
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0200 0608 0000"), login})), kOk16);
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0300 0808 0000"), pwA, zeros(8)})),
              hx("0300 0000 0300"));
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0300 0808 0000"), pwOp, zeros(8)})),
              hx("0300 0000 6500"));
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0300 0808 0000"), login})), hx("0300 0000 0000"));
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0300 0808 0000"), text("nobody", 16)})),
              hx("0200 0e0f"));
    // Ends the login of operator 101, which leaves 0 from the login password and 3 from the
    // manager.
    EXPECT_EQ(exchange(kT53, hx("0400 0200 0908 6500")), kOk16);
    EXPECT_EQ(sim_->managers(kT53), (cardsim::PasswordList{{3, pwA}}));
    EXPECT_EQ(sim_->logins(kT53), (std::vector<std::uint32_t>{0, 3}));
    EXPECT_TRUE(sim_->managers(kPrimary).empty());
}

TEST_F(CardsimManagement, PrivateKeyAccessPasswords) {
    const Bytes pw = text("keypw", 8);
    // The password is stored under the key number in word 3. No test here puts a pair under number
    // 5 on this module, so the command does not need an existing key.
    EXPECT_EQ(exchange(kT1, cat({hx("06000000 02000000 31020000 05000000"), pw})), kOk32);
    EXPECT_EQ(exchange(kT53, cat({hx("0800 0200 3102 0004"), pw})), kOk16);  // 1024
    // The two numbers just outside the range 1 to 1024: 0, and 0x0401, which is 1025.
    for (const char* number : {"00000000", "01040000"}) {
        EXPECT_EQ(status(kT1, cat({hx("06000000 02000000 31020000"), hx(number), pw})), 0x0F06u);
    }
    // The list holds the accepted number alone, so the two refused requests stored nothing.
    EXPECT_EQ(sim_->passwords(kT1).access, (cardsim::PasswordList{{5, pw}}));
    EXPECT_EQ(sim_->passwords(kT53).access, (cardsim::PasswordList{{1024, pw}}));
}

// ---- the IC card

TEST_F(CardsimManagement, IcCardPinDataAndCos) {
    const int m = kPrimary;
    // Capacity 0x14 is 20 words, or 80 bytes: a 16-byte header and up to 64 bytes of card data.
    const Bytes read = hx("03000000 14000000 10090000");
    // Not initialised: no PIN to change, no data to read.
    EXPECT_EQ(status(m, read), 0x0F0Fu);
    EXPECT_EQ(status(m, cat({hx("08000000 02000000 02090000 00000000"), zeros(16)})), 0x0F0Fu);

    EXPECT_EQ(exchange(m, cat({hx("06000000 02000000 01090000 00000000"), text("1234", 8)})),
              kOk32);
    EXPECT_EQ(sim_->icCard(m).pin, text("1234", 8));
    // The old PIN comes first and the new one after it, 8 bytes each. A wrong old PIN is answered
    // with 0x0F0E and the stored one stays.
    const Bytes wrongOld =
        cat({hx("08000000 02000000 02090000 00000000"), text("4321", 8), text("5678", 8)});
    EXPECT_EQ(exchange(m, wrongOld), hx("02000000 0e0f0000"));
    EXPECT_EQ(sim_->icCard(m).pin, text("1234", 8));
    EXPECT_EQ(exchange(m, cat({hx("08000000 02000000 02090000 00000000"), text("1234", 8),
                               text("87654321", 8)})),
              kOk32);
    EXPECT_EQ(sim_->icCard(m).pin, text("87654321", 8));
    EXPECT_TRUE(sim_->icCard(m).initialised);

    // The data, zero-filled to whole words: L = 4 + words.
    const Bytes dflt = text("CARDSIM IC DATA 0123456789ABCDEF", 32);
    // 32 bytes are 8 words, so the length word is 4 + 8 = 12 (0x0c).
    EXPECT_EQ(exchange(m, read), cat({hx("0c000000 00000000 00000000 00000000"), dflt}));
    sim_->setIcData(m, hx("0102030405"));
    // Five bytes round up to 2 words and make the length 6. The fifth byte is followed by three
    // zeros, and the reply gives no separate byte count.
    EXPECT_EQ(exchange(m, read), hx("06000000 00000000 00000000 00000000 01020304 05000000"));
    // 64 bytes fill the capacity exactly: 4 + 16 = 20 words, the 0x14 in the reply. Every byte
    // differs, so a shifted or swapped copy would show.
    Bytes full(64);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i);
    sim_->setIcData(m, full);
    EXPECT_EQ(exchange(m, read), cat({hx("14000000 00000000 00000000 00000000"), full}));
    EXPECT_EQ(sim_->icCard(m).data, full);

    // COS: word 3 the command's length, the answer's length in reply word 3.
    const struct {
        Bytes rq, reply;
    } cos[] = {
        {hx("06000000 44000000 20090000 05000000 00840000 08000000"),
         hx("07000000 00000000 00000000 0a000000 01020304 05060708 90000000")},
        {hx("05000000 44000000 20090000 04000000 00a40400"),
         hx("05000000 00000000 00000000 02000000 90000000")},
        {hx("07000000 44000000 20090000 0c000000 80ca0000 00000000 00000000"),
         cat({hx("07000000 00000000 00000000 0c000000"), text("CARDSIM-IC", 10), hx("9000")})},
        {hx("05000000 44000000 20090000 04000000 00b00000"),
         hx("05000000 00000000 00000000 02000000 6d000000")},
        {hx("05000000 44000000 20090000 03000000 00a40400"),
         hx("05000000 00000000 00000000 02000000 67000000")},
        {hx("04000000 44000000 20090000 00000000"), hx("02000000 060f0000")},
    };
    for (const auto& c : cos) EXPECT_EQ(exchange(m, c.rq), c.reply);

    // 16-bit frames: init and change; the read and COS are 32-bit only.
    EXPECT_EQ(exchange(kT53, cat({hx("0800 0200 0109 0000"), text("00", 8)})), kOk16);
    // The stored PIN is "00", so the old PIN "01" is refused; the next request differs in that
    // field alone and succeeds.
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0200 0209 0000"), text("01", 8), text("02", 8)})),
              hx("0200 0e0f"));
    EXPECT_EQ(exchange(kT53, cat({hx("0c00 0200 0209 0000"), text("00", 8), text("02", 8)})),
              kOk16);
    EXPECT_EQ(sim_->icCard(kT53).pin, text("02", 8));
    EXPECT_EQ(exchange(kT53, hx("0300 1400 1009")), hx("0200 010f"));
}

// ---- RSA key pairs

struct ImportLayout {
    const char* what;
    int module;
    Frame frame;
    Form form;
    unsigned bits;
    // Length of the whole request in words of the row's own frame family. 357 words of 4 bytes are
    // 1428: a 16-byte header and a 1412-byte record. 709 words of 2 bytes are 1418, with an 8-byte
    // header.
    std::uint32_t words;
    bool constants;           // c-pub and c-primes after the record
    std::uint32_t pub, priv;  // the operations with a card key
    // When set, the input is filled with zeros to 256 bytes, so a 1024-bit value is followed by
    // 128 zero bytes and a 2048-bit one is sent as it is.
    bool area;                // their input in a 256-byte area
};

// The record has the same size for 1024 and 2048 bits within a form; the constants make the first
// row longer, 425 words against 357. The refusal test takes row 0 as the layout with constants, so
// that row must stay first.
const ImportLayout kImports[] = {
    {"_11 1024", kT1, Frame::W32, Form::Rev, 1024, 425, true, 0x301, 0x305, false},
    {"_11 2048", kT1, Frame::W32, Form::Rev, 2048, 357, false, 0x311, 0x312, false},
    {"_13 1024", kT3, Frame::W32, Form::Words, 1024, 357, false, 0x323, 0x324, false},
    {"_13 2048", kT3, Frame::W32, Form::Words, 2048, 357, false, 0x323, 0x324, false},
    {"_15 1024", kT53, Frame::W16, Form::Card16, 1024, 709, false, 0x311, 0x312, true},
    {"_15 2048", kT53, Frame::W16, Form::Card16, 2048, 709, false, 0x311, 0x312, true},
};

// The constants are computed from the key passed in, so a key with an altered d still gets
// constants made from that same key. Their order, c-pub and then c-primes, fixes the offsets the
// refusal test uses.
Bytes importBody(const ImportLayout& l, const Key& k) {
    Bytes body = record(k, l.form, true);
    if (l.constants) body = cat({body, constantPublic(k), constantPrimes(k)});
    return body;
}

TEST_F(CardsimManagement, ImportedPairsServeTheRsaCommandsAndDestroy) {
    const Key keys[] = {newKey(1024), newKey(2048)};
    // Raised before use, so the rows take 21 to 26. Distinct numbers keep one row's pair from
    // answering for another, and they stay clear of 7, 8 and 30 in the other tests.
    std::uint32_t number = 20;
    for (const ImportLayout& l : kImports) {
        SCOPED_TRACE(l.what);
        const Key& k = keys[l.bits == 1024 ? 0 : 1];
        ++number;
        const Bytes rq = request(l.frame, 2, 0x221, {number}, importBody(l, k));
        // Checks the built frame against the table before sending, so a mistake in the record
        // helpers shows up as a size and not as a refusal.
        ASSERT_EQ(rq.size(), l.words * unit(l.frame));
        ASSERT_EQ(statusOf(l.frame, exchange(l.module, rq)), 0u);
        const auto held = sim_->rsaKey(l.module, number);
        ASSERT_TRUE(held);
        const Key got = fromSim(*held);
        EXPECT_EQ(got.n, k.n);
        EXPECT_EQ(got.d, k.d);
        EXPECT_EQ(got.qinv, k.qinv);

        // The pair under its number in the module's raw operations: x^e, x^d.
        const std::size_t at = headerBytes(l.frame);
        // The capacity holds the header and a result as long as the modulus. For _11 with 1024
        // bits that is (16 + 128) / 4 = 36 words; for _15 with 2048 bits it is (8 + 256) / 2 =
        // 132.
        const auto cap = static_cast<std::uint32_t>((at + k.bytes()) / unit(l.frame));
        for (const bool priv : {false, true}) {
            // A raw operation has no padding, so the input must be smaller than the modulus for
            // the result to be well defined.
            const Bytes x = randomBelow(k);
            Bytes body = toForm(l.form, x);
            if (l.area) body.resize(256, 0);
            const Bytes reply =
                exchange(l.module, request(l.frame, cap, priv ? l.priv : l.pub, {number}, body));
            ASSERT_EQ(statusOf(l.frame, reply), 0u);
            // toForm is applied to the request and again to the reply, which relies on the
            // conversion being its own inverse. The expected value is padded to the modulus
            // length, so leading zeros are compared too.
            EXPECT_EQ(toForm(l.form, slice(reply, at, k.bytes())),
                      modExp(x, priv ? k.d : k.e, k.n, k.bytes()));
        }

        // Destroyed: gone, and a second destroy finds nothing.
        const Bytes destroy = request(l.frame, 2, 0x222, {number}, {});
        EXPECT_EQ(statusOf(l.frame, exchange(l.module, destroy)), 0u);
        EXPECT_FALSE(sim_->rsaKey(l.module, number));
        EXPECT_EQ(statusOf(l.frame, exchange(l.module, destroy)), cardsim::kStatusNoKey);
    }
    // Number 0 is refused as a bad value, unlike a number in range that holds no pair.
    EXPECT_EQ(statusOf(Frame::W32, exchange(kT1, request(Frame::W32, 2, 0x222, {0}, {}))),
              cardsim::kStatusBadValue);
}

// Refused imports in the three forms. The frames with a wrong constant, d or key number keep the
// right size, so they get past the layout check and reach the check they are meant for.
TEST_F(CardsimManagement, ImportRefusesPairsAndConstantsThatAreNotTheirs) {
    const Key k = newKey(1024), other = newKey(1024);
    const ImportLayout& l11 = kImports[0];
    const auto send = [&](int module, Frame f, std::uint32_t number, const Bytes& body) {
        return statusOf(f, exchange(module, request(f, 2, 0x221, {number}, body)));
    };
    // d comes from a pair with another modulus, while the other parts of k stay intact.
    Key wrongD = k;
    wrongD.d = other.d;
    Bytes wrongPub = importBody(l11, k), wrongPrimes = importBody(l11, k);
    // The body is the 1412-byte record, then 136 bytes of c-pub, then c-primes. One flipped bit at
    // byte 5 of c-pub, and in the other copy at byte 100 of c-primes, spoils one constant and
    // leaves the record untouched.
    wrongPub[1412 + 5] ^= 1;
    wrongPrimes[1412 + 136 + 100] ^= 1;
    // The two size cases are close calls. A 1024-bit _11 record without constants makes 357 words,
    // the right length for 2048 bits, so the size must depend on the bit count in the record. The
    // 32-bit record on the 16-bit module makes (8 + 1412) / 2 = 710 words, one more than its
    // layout.
    const struct {
        const char* what;
        int module;
        Frame frame;
        std::uint32_t number;
        Bytes body;
        std::uint32_t status;
    } cases[] = {
        {"c-pub", kT1, Frame::W32, 30, wrongPub, cardsim::kStatusWrongConstant},
        {"c-primes", kT1, Frame::W32, 30, wrongPrimes, cardsim::kStatusWrongConstant},
        {"another d", kT1, Frame::W32, 30, importBody(l11, wrongD), cardsim::kStatusBadRsaKey},
        {"_13, another d", kT3, Frame::W32, 30, record(wrongD, Form::Words, true),
         cardsim::kStatusBadRsaKey},
        {"_15, another d", kT53, Frame::W16, 30, record(wrongD, Form::Card16, true),
         cardsim::kStatusBadRsaKey},
        {"key number 0", kT1, Frame::W32, 0, importBody(l11, k), cardsim::kStatusBadValue},
        {"key number 1025", kT3, Frame::W32, 1025, record(k, Form::Words, true),
         cardsim::kStatusBadValue},
        // A 1024-bit pair without its constants is a frame of the wrong size.
        {"_11 without constants", kT1, Frame::W32, 30, record(k, Form::Rev, true),
         cardsim::kStatusNotTheLayout},
        // The layout of another family: a 32-bit record on the 16-bit module.
        {"_15 with a 32-bit-word record", kT53, Frame::W16, 30, record(k, Form::Words, true),
         cardsim::kStatusNotTheLayout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.module, c.frame, c.number, c.body), c.status);
        // Looks at number 30 even for the rows that send 0 or 1025. No other test may leave a pair
        // under 30 on these modules.
        EXPECT_FALSE(sim_->rsaKey(c.module, 30));
    }
}

TEST_F(CardsimManagement, GenerateUnderAKeyNumberKeepsThePair) {
    // As the management functions send it: capacity 4 words (16 bytes).
    EXPECT_EQ(exchange(kPrimary, hx("06000000 04000000 01020000 07000000 00040000 01000000")),
              kOk32);
    // The reply above is a bare success, so the pair has to be read from the module: number 7,
    // with 0x0400 = 1024 bits as requested.
    const auto pair = sim_->rsaKey(kPrimary, 7);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->bits, 1024u);
    const Bytes exported = exchange(kPrimary, request(Frame::W32, 167, 0x202, {7}, {}));
    ASSERT_EQ(statusOf(Frame::W32, exported), 0u);
    // The record starts after the 16-byte header and 516 bytes of it are read. Its modulus must
    // equal that of the stored pair, which shows that the export serves the key just generated.
    EXPECT_EQ(fromRecord(slice(exported, 16, 516), Form::Rev, false).n, fromSim(*pair).n);
    EXPECT_EQ(exchange(kT53, hx("0600 0400 0102 0800 0004 0100")), kOk16);
    EXPECT_TRUE(sim_->rsaKey(kT53, 8));
}

// ---- frame sizes

TEST_F(CardsimManagement, FramesOfAnotherSizeAreRefused) {
    // Also drops the refusals recorded by earlier tests, so the first one found below belongs to
    // the first row of this table.
    sim_->clearTranscript();
    // Earlier tests may have changed the work mode or the managers, so the present values are kept
    // for comparison instead of assuming defaults.
    const std::uint32_t word0 = sim_->workMode(kPrimary).status0;
    const auto managers = sim_->managers(kPrimary);
    // In every row the length word agrees with the bytes sent. The frames are thus well formed and
    // are refused for not fitting the command's layout, not as malformed.
    const struct {
        int module;
        Bytes rq;
    } cases[] = {
        {kPrimary, hx("05000000 02000000 01080000 01000000 00000000")},  // 0x801 a word more
        {kPrimary, hx("04000000 03000000 01080000 01000000")},           // capacity 3
        {kT53, hx("0400 0400 0108 0100")},                               // 16-bit capacity 4
        {kPrimary, cat({hx("05000000 02000000 04080000 01000000"), zeros(4)})},  // 0x804, 4 bytes
        {kT53, cat({hx("0a00 0200 0408 0100"), zeros(12)})},  // 16-bit 0x804, 32-bit size
        {kPrimary, cat({hx("06000000 02000000 06080000 00000000"), zeros(8)})},  // 0x806 8 bytes
        {kT53, cat({hx("0800 0200 0608 0000"), zeros(8)})},
        {kPrimary, cat({hx("08000000 02000000 08080000 00000000"), zeros(16)})},  // login cap 2
        {kPrimary, cat({hx("07000000 03000000 08080000 00000000"), zeros(12)})},
        {kPrimary, hx("03000000 02000000 09080000")},           // logout without its user id
        {kPrimary, hx("04000000 02000000 02080000 00000000")},  // 0x802 a word more
        {kPrimary, cat({hx("07000000 02000000 02090000 00000000"), zeros(12)})},
        {kPrimary, hx("03000000 10000000 10090000")},                    // 0x910 capacity 16
        {kPrimary, hx("05000000 44000000 20090000 05000000 00840000")},  // 5 bytes need 6 words
        {kPrimary, hx("06000000 43000000 20090000 05000000 00840000 08000000")},
        {kPrimary, cat({hx("07000000 02000000 31020000 01000000"), zeros(12)})},
        {kPrimary, hx("04000000 04000000 22020000 01000000")},
        {kPrimary, hx("06000000 02000000 01020000 07000000 00040000 01000000")},  // 0x201 cap 2
        // 0x221: a 1024-bit record without the constants after it.
        {kT1, cat({hx("65010000 02000000 21020000 01000000 00040000"), zeros(1408)})},
        {kT3, cat({hx("a9010000 02000000 21020000 01000000"), zeros(1684)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(slice(c.rq, 0, 12)));
        EXPECT_EQ(status(c.module, c.rq), cardsim::kStatusNotTheLayout);
    }
    // Covers kPrimary alone. Its first refusal is the 0x801 frame of 5 words, recorded with the 4
    // words the layout asks for.
    const auto refusals = sim_->layoutRefusals(kPrimary);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals.front().command, 0x801u);
    EXPECT_EQ(refusals.front().layoutWords, 4u);
    EXPECT_EQ(sim_->workMode(kPrimary).status0, word0) << "no refused frame ran";
    EXPECT_EQ(sim_->managers(kPrimary), managers);
}

}  // namespace
