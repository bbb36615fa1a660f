// The card-management requests seen in the stand-in's transcript: every
// operation's frame in both families written out here word by word, the
// modules each reaches by work mode, the argument checks (nothing sent) and
// the dispatch by card type. The stand-in answers with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_words.h"
#include "sdf_card.h"

namespace ztkdm::test {
namespace {

// Three modules of one class; status word 0 = 4 opens them in work mode 1.
std::string Three(uint32_t cls, bool workMode) {
    std::string one = "[module]\nclass=" + std::to_string(cls) + "\n";
    if (workMode) one += "status=4\n";
    return one + one + one;
}

// Every request of every module since the last call, by module.
std::vector<std::vector<Bytes>> SentByModule(SdfCard& card) {
    // A module that received nothing still gets an empty list, so callers can index the result by
    // any module number. The transcripts are cleared only after all have been copied, which makes
    // each call a fresh starting point.
    std::vector<std::vector<Bytes>> out;
    for (int m = 0; m < card.sim().moduleCount(); ++m) {
        out.emplace_back();
        for (cardsim::Frame& f : card.sim().transcript(m)) out.back().push_back(f.bytes);
    }
    card.sim().clearTranscript();
    return out;
}

// Status 0 for any command, for as long as the card lives. The rows below can then name managers,
// keys or logins that were never created, because no answer depends on the card's contents.
void AnswerOk(SdfCard& card) {
    for (int m = 0; m < card.sim().moduleCount(); ++m)
        card.sim().injectStatus(m, cardsim::kAnyCommand, 0, cardsim::kEveryUse);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Field("1234", 8) is the four characters and four zero bytes. The terminator of a C string is
// never counted, so eight characters fill eight bytes exactly.
Bytes Field(const std::string& s, size_t n) {
    Bytes b = Text(s);
    b.resize(n, 0);
    return b;
}

// Filled as raw bytes from a pattern rather than member by member, so a shifted or shortened copy
// of the structure shows up in the frame comparison.
DEVICEINFO SampleInfo() {
    DEVICEINFO info;
    const Bytes b = Pattern(sizeof info, 0x31);
    std::memcpy(&info, b.data(), sizeof info);
    return info;
}

// Which modules a request reaches: First is module 0 only, All is every module in either mode, and
// ByMode is every module in work mode but module 0 alone outside it.
enum class Rule { First, All, ByMode };

// One operation: the call and its request written out per family — the
// header and parameter words as listed, then the data bytes from the data
// offset (16 or 8), zero-filled to the request's size.
struct Row {
    const char* name;
    std::function<uint32_t(SGD_HANDLE)> call;
    // The first word is the request's own length in words, so it must agree with the byte size
    // beside it: 68 words of 4 bytes are 272, and in the 16-bit list 132 words of 2 bytes are 264.
    std::vector<uint32_t> words32;
    size_t bytes32;
    std::vector<uint32_t> words16;
    size_t bytes16;
    // Shared by both families: only the words around the data change width, not the data bytes
    // themselves.
    Bytes data;
    Rule rule;
};

// Builds the frame from a row. AddOneOperator has four words, 16 bytes, then "1234" and four
// zeros, 24 in all; on 16-bit cards the same four words take 8 bytes and the frame 16.
Bytes Expected(const Row& r, bool word16) {
    const auto& words = word16 ? r.words16 : r.words32;
    Bytes frame;
    for (uint32_t w : words) {
        const Bytes one = word16 ? W16({w}) : W32({w});
        frame.insert(frame.end(), one.begin(), one.end());
    }
    // Brings a short header up to the data offset before the data is appended. The max keeps
    // longer word lists whole, such as the six words of GenerateRSAKeyPair, which already pass the
    // offset.
    frame.resize(std::max<size_t>(frame.size(), word16 ? 8 : 16), 0);
    frame = frame + r.data;
    // This resize can cut as well as fill: the three words of GetCurrentStatus_Ex were padded from
    // 12 to 16 bytes above and go back to 12 here.
    frame.resize(word16 ? r.bytes16 : r.bytes32, 0);
    return frame;
}

// The texts are static because the lambdas use them without capturing them and run after this
// function has returned.
std::vector<Row> Rows() {
    static char manager[] = "12345678";  // exactly the field: no terminator sent
    static char login[] = "login-pw";
    static char pin[] = "1234";
    static char newPin[] = "87654321";
    // The zero in the middle shows that the length argument decides what is sent: all five bytes
    // must arrive, including the 'x' that a string copy would drop.
    static unsigned char keyPassword[] = {'k', 'e', 'y', 0, 'x'};
    const DEVICEINFO info = SampleInfo();
    Bytes infoField(reinterpret_cast<const uint8_t*>(&info),
                    reinterpret_cast<const uint8_t*>(&info) + sizeof info);
    // 256 is the data room of both frames, 272 − 16 and 264 − 8, so one zero-filled field serves
    // the two families.
    infoField.resize(256, 0);
    return {
        {"SetDeviceInfo",
         [info](SGD_HANDLE s) {
             // The captured info is const inside the lambda, while the function takes a writable
             // pointer, hence the local copy.
             DEVICEINFO copy = info;
             return ZTCSM_SetDeviceInfo(s, &copy);
         },
         {68, 2, 0x810, 0},
         272,
         {132, 2, 0x810, 0},
         264,
         infoField,
         Rule::All},
        {"GetCurrentStatus_Ex",
         [](SGD_HANDLE s) {
             DeviceStatusEx st;
             return ZTCSM_GetCurrentStatus_Ex(s, &st);
         },
         {3, 36, 0x80A},
         12,
         {3, 36, 0x80A},
         6,
         {},
         Rule::First},
        {"AddOneManager",
         [](SGD_HANDLE s) { return ZTCSM_AddOneManager(s, 0xFFFF, manager); },
         {6, 2, 0x804, 0xFFFF},
         24,
         {8, 2, 0x804, 0xFFFF},
         16,
         Text("12345678"),
         Rule::First},
        {"DelOneManager",
         [](SGD_HANDLE s) { return ZTCSM_DelOneManager(s, 3); },
         {4, 2, 0x805, 3},
         16,
         {4, 2, 0x805, 3},
         8,
         {},
         Rule::First},
        {"InitOperatorPassword",
         [](SGD_HANDLE s) { return ZTCSM_InitOperatorPassword(s); },
         {4, 2, 0x806, 0},
         16,
         {4, 2, 0x806, 0},
         8,
         {},
         Rule::First},
        {"InitLoginPassword",
         [](SGD_HANDLE s) { return ZTCSM_InitLoginPassword(s, login); },
         {8, 2, 0x806, 0},
         32,
         {12, 2, 0x806, 0},
         24,
         Field("login-pw", 16),
         Rule::All},
        {"AddOneOperator",
         [](SGD_HANDLE s) { return ZTCSM_AddOneOperator(s, pin); },
         {6, 2, 0x807, 0},
         24,
         {8, 2, 0x807, 0},
         16,
         Field("1234", 8),
         Rule::First},
        {"Login",
         [](SGD_HANDLE s) { return ZTCSM_Login(s, login, nullptr); },
         {8, 3, 0x808, 0},
         32,
         {12, 3, 0x808, 0},
         24,
         Field("login-pw", 16),
         Rule::ByMode},
        {"Logout",
         [](SGD_HANDLE s) { return ZTCSM_Logout(s, 5); },
         {4, 2, 0x809, 5},
         16,
         {4, 2, 0x809, 5},
         8,
         {},
         Rule::ByMode},
        {"InitIC",
         [](SGD_HANDLE s) { return ZTCSM_InitIC(s, pin); },
         {6, 2, 0x901, 0},
         24,
         {8, 2, 0x901, 0},
         16,
         Field("1234", 8),
         Rule::First},
        {"ChangeICPin",
         [](SGD_HANDLE s) { return ZTCSM_ChangeICPin(s, pin, newPin); },
         {8, 2, 0x902, 0},
         32,
         {12, 2, 0x902, 0},
         24,
         Field("1234", 8) + Text("87654321"),
         Rule::First},
        {"SetPrivateKeyAccessPwd",
         [](SGD_HANDLE s) { return ZTCSM_SetPrivateKeyAccessPwd(s, 9, keyPassword, 5); },
         {6, 2, 0x231, 9},
         24,
         {8, 2, 0x231, 9},
         16,
         Bytes({'k', 'e', 'y', 0, 'x'}),
         Rule::ByMode},
        {"ZTMF_SetPrivateKeyAccessPwd",
         [](SGD_HANDLE s) { return ZTMF_SetPrivateKeyAccessPwd(s, 9, keyPassword, 5); },
         {6, 2, 0x231, 9},
         24,
         {8, 2, 0x231, 9},
         16,
         Bytes({'k', 'e', 'y', 0, 'x'}),
         Rule::ByMode},
        {"DestroyRSAKeyPair",
         [](SGD_HANDLE s) { return ZTCSM_DestroyRSAKeyPair(s, 4); },
         {4, 2, 0x222, 4},
         16,
         {4, 2, 0x222, 4},
         8,
         {},
         Rule::ByMode},
        {"GenerateRSAKeyPair",
         [](SGD_HANDLE s) { return ZTCSM_GenerateRSAKeyPair(s, 2, 2048); },
         {6, 4, 0x201, 2, 2048, 1},
         24,
         {6, 4, 0x201, 2, 2048, 1},
         12,
         {},
         Rule::First},
    };
}

// Each operation in each family, outside and in work mode: the exact frame,
// and the modules it reaches.
TEST(ManagementRequests, FramesAndModulesOfEveryOperation) {
    for (const uint32_t cls : {91u, 50u}) {
        for (const bool workMode : {false, true}) {
            // One card serves all rows of a combination, so a row that left requests in the
            // transcript would spoil the next one.
            SdfCard card(Three(cls, workMode));
            ASSERT_TRUE(card.ok());
            AnswerOk(card);
            for (const Row& row : Rows()) {
                SCOPED_TRACE(std::string(row.name) + " class " + std::to_string(cls) +
                             (workMode ? " work mode" : ""));
                // Generation in work mode makes a pair first: not this table's.
                if (workMode && std::string(row.name) == "GenerateRSAKeyPair") continue;
                // The returned status is not checked here; the row is judged only by the frames
                // that left.
                row.call(card.session());
                const auto sent = SentByModule(card);
                // First gives false in both modes, so the rows with that rule must stay on module
                // 0 even in work mode.
                const bool all = row.rule == Rule::All || (row.rule == Rule::ByMode && workMode);
                const Bytes expected = Expected(row, cls == 50);
                for (int m = 0; m < 3; ++m) {
                    // Module 0 is reached under every rule. The count is asserted before
                    // sent[m][0] is read, and a request sent twice fails there too.
                    if (m == 0 || all) {
                        ASSERT_EQ(sent[m].size(), 1u) << "module " << m;
                        EXPECT_EQ(sent[m][0], expected) << "module " << m;
                    } else {
                        EXPECT_TRUE(sent[m].empty()) << "module " << m;
                    }
                }
            }
        }
    }
}

// The 32-bit-only requests.
TEST(ManagementRequests, IcRequestsOf32BitCards) {
    SdfCard card(Three(91, false));
    ASSERT_TRUE(card.ok());
    AnswerOk(card);
    uint8_t data[64];
    unsigned length = sizeof data;
    ZTCSM_ReadICData(card.session(), data, &length);
    auto sent = SentByModule(card);
    ASSERT_EQ(sent[0].size(), 1u);
    // A header-only request: three words, 12 bytes, with no parameter word. Outside work mode the
    // other modules stay silent.
    EXPECT_EQ(sent[0][0], W32({3, 20, 0x910}));
    EXPECT_TRUE(sent[1].empty());

    // 5 command bytes: zero-filled to 8, a 24-byte request.
    unsigned char command[] = {0x00, 0xA4, 0x04, 0x00, 0x02};
    uint8_t reply[256];
    unsigned replyLength = 0;
    ZTCSM_IC_COS_OPT(card.session(), command, sizeof command, reply, &replyLength);
    sent = SentByModule(card);
    ASSERT_EQ(sent[0].size(), 1u);
    // Six words are 24 bytes: 16 of header and 8 of command. Word 3 keeps the real length 5, so
    // the three filler zeros are not counted as command bytes.
    EXPECT_EQ(sent[0][0], W32({6, 68, 0x920, 5}) + Bytes({0x00, 0xA4, 0x04, 0x00, 0x02, 0, 0, 0}));

    // 252 bytes go; 253 are refused before anything is built.
    Bytes longest(252, 0x5A);
    ZTCSM_IC_COS_OPT(card.session(), longest.data(), 252, reply, &replyLength);
    sent = SentByModule(card);
    ASSERT_EQ(sent[0].size(), 1u);
    // The upper limit needs no filler: 16 + 252 = 268 bytes, which is 67 words.
    EXPECT_EQ(sent[0][0], W32({67, 68, 0x920, 252}) + longest);
    Bytes tooLong(253, 0x5A);
    // 77 is a marker showing that a refused command leaves the caller's reply length alone.
    replyLength = 77;
    EXPECT_EQ(ZTCSM_IC_COS_OPT(card.session(), tooLong.data(), 253, reply, &replyLength),
              static_cast<uint32_t>(SDR_FILESIZEERR));
    EXPECT_EQ(replyLength, 77u);
    // The transcript was emptied after the 252-byte command, so anything found here would come
    // from the refused one.
    EXPECT_TRUE(SentByModule(card)[0].empty());
}

// The refusal must depend on the card type alone, so the buffers and the 4-byte command are ones
// that pass the length limit. Both class 50 profiles, with and without a name, must refuse before
// sending.
TEST(ManagementRequests, IcFunctionsRefusedOn16BitCards) {
    for (const char* profile : {"[module]\nclass=50\n", "[module]\nclass=50\nname=KV16-XD\n"}) {
        SdfCard card(profile);
        ASSERT_TRUE(card.ok());
        uint8_t data[256];
        unsigned length = sizeof data;
        unsigned char command[4] = {1, 2, 3, 4};
        EXPECT_EQ(ZTCSM_ReadICData(card.session(), data, &length),
                  static_cast<uint32_t>(SDR_NOTSUPPORT));
        EXPECT_EQ(ZTCSM_IC_COS_OPT(card.session(), command, 4, data, &length),
                  static_cast<uint32_t>(SDR_NOTSUPPORT));
        EXPECT_TRUE(card.Sent().empty());
        EXPECT_NE(card.Log().find("ZTCSM_ReadICData->Not support"), std::string::npos);
    }
}

// Mode 0: module 0 takes 0, the others 1, each asked once; another mode
// reaches every module, and the device uses it from then on.
TEST(ManagementRequests, InitDeviceModes) {
    for (const uint32_t cls : {91u, 50u}) {
        const bool w16 = cls == 50;
        // The mode is the last of four words; only the word width differs between the families.
        const auto frame = [w16](uint32_t mode) {
            return w16 ? W16({4, 2, 0x801, mode}) : W32({4, 2, 0x801, mode});
        };
        // Opened outside work mode, so reaching all modules afterwards can only result from the
        // ZTCSM_InitDevice call.
        SdfCard card(Three(cls, false));
        ASSERT_TRUE(card.ok());
        AnswerOk(card);
        // Mode 2 rather than 1 shows that a nonzero mode goes to every module unchanged, not
        // reduced to a flag.
        EXPECT_EQ(ZTCSM_InitDevice(card.session(), 2), 0u);
        auto sent = SentByModule(card);
        for (int m = 0; m < 3; ++m) EXPECT_EQ(sent[m], std::vector<Bytes>{frame(2)}) << m;
        // Now in work mode: a login reaches every module.
        static char pw[] = "pw";
        // Login serves as a probe: it goes to every module in work mode and to module 0 otherwise,
        // so the number of modules reached reveals the mode the device now holds.
        ZTCSM_Login(card.session(), pw, nullptr);
        sent = SentByModule(card);
        for (int m = 0; m < 3; ++m) EXPECT_EQ(sent[m].size(), 1u) << m;

        EXPECT_EQ(ZTCSM_InitDevice(card.session(), 0), 0u);
        sent = SentByModule(card);
        EXPECT_EQ(sent[0], std::vector<Bytes>{frame(0)});
        EXPECT_EQ(sent[1], std::vector<Bytes>{frame(1)});
        EXPECT_EQ(sent[2], std::vector<Bytes>{frame(1)});
        // The same probe after mode 0: the device must have left work mode at once, without being
        // reopened.
        ZTCSM_Login(card.session(), pw, nullptr);
        sent = SentByModule(card);
        EXPECT_EQ(sent[0].size(), 1u);
        EXPECT_TRUE(sent[1].empty() && sent[2].empty());
    }
}

// A failing module stops mode 0 and leaves the work mode as it was.
TEST(ManagementRequests, InitDeviceFailureKeepsTheMode) {
    // The card starts in work mode so that a mode changed too early would be visible: after the
    // failed switch to 0, requests would reach module 0 alone.
    SdfCard card(Three(91, true));
    ASSERT_TRUE(card.ok());
    // Module 0 accepts and module 1 refuses, which puts the failure in the middle of the sequence.
    // The caller gets module 1's status, 0x33, added to SDR_CARDBASE.
    card.sim().injectStatus(0, 0x801, 0);
    card.sim().injectStatus(1, 0x801, 0x33);
    EXPECT_EQ(ZTCSM_InitDevice(card.session(), 0), SDR_CARDBASE + 0x33u);
    auto sent = SentByModule(card);
    // Module 0 was asked once and is not asked again after the failure, so its accepted request is
    // not taken back; module 2 is never reached.
    EXPECT_EQ(sent[0].size(), 1u);
    EXPECT_EQ(sent[1].size(), 1u);
    EXPECT_TRUE(sent[2].empty());
    AnswerOk(card);
    // Logout follows the work mode as Login does, so a request on module 2 proves that the device
    // still holds the old mode.
    EXPECT_EQ(ZTCSM_Logout(card.session(), 1), 0u);
    sent = SentByModule(card);
    EXPECT_EQ(sent[2].size(), 1u);  // still work mode 1
}

// Texts: 8 characters fill the field, 9 are refused with nothing sent, as
// are null texts; an explicit password length above 8 too.
TEST(ManagementRequests, PasswordAndPinLimits) {
    // These are static so that the captureless lambdas in the tables below can use them.
    static char nine[] = "123456789";
    static char eight[] = "abcdefgh";
    static unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Each call has a single fault, the length of one text or the explicit length 9; ChangeICPin
    // appears twice so that each of its two texts is checked with the other one valid.
    const std::vector<std::pair<const char*, std::function<uint32_t(SGD_HANDLE)>>> refused = {
        {"AddOneManager", [](SGD_HANDLE s) { return ZTCSM_AddOneManager(s, 1, nine); }},
        {"InitLoginPassword", [](SGD_HANDLE s) { return ZTCSM_InitLoginPassword(s, nine); }},
        {"AddOneOperator", [](SGD_HANDLE s) { return ZTCSM_AddOneOperator(s, nine); }},
        {"Login",
         [](SGD_HANDLE s) {
             unsigned id = 7;
             const uint32_t rc = ZTCSM_Login(s, nine, &id);
             // A changed id is reported as 0, which the loop below takes as a failure because it
             // expects SDR_FILESIZEERR. That lets the id check fit the table's common signature.
             return id == 7 ? rc : 0u;
         }},
        {"InitIC", [](SGD_HANDLE s) { return ZTCSM_InitIC(s, nine); }},
        {"ChangeICPin old", [](SGD_HANDLE s) { return ZTCSM_ChangeICPin(s, nine, eight); }},
        {"ChangeICPin new", [](SGD_HANDLE s) { return ZTCSM_ChangeICPin(s, eight, nine); }},
        {"SetPrivateKeyAccessPwd",
         [](SGD_HANDLE s) { return ZTCSM_SetPrivateKeyAccessPwd(s, 1, bytes, 9); }},
    };
    // The other arguments are valid, for example length 3 for the null password, so the null
    // pointer alone must give SDR_LIB_INVALIDARG.
    const std::vector<std::pair<const char*, std::function<uint32_t(SGD_HANDLE)>>> nulls = {
        {"AddOneManager", [](SGD_HANDLE s) { return ZTCSM_AddOneManager(s, 1, nullptr); }},
        {"Login", [](SGD_HANDLE s) { return ZTCSM_Login(s, nullptr, nullptr); }},
        {"ChangeICPin", [](SGD_HANDLE s) { return ZTCSM_ChangeICPin(s, eight, nullptr); }},
        {"SetPrivateKeyAccessPwd",
         [](SGD_HANDLE s) { return ZTCSM_SetPrivateKeyAccessPwd(s, 1, nullptr, 3); }},
    };
    for (const uint32_t cls : {91u, 50u}) {
        SdfCard card("[module]\nclass=" + std::to_string(cls) + "\n");
        ASSERT_TRUE(card.ok());
        // With every command answered by status 0, a request that slipped through would succeed
        // and fail the comparison with the error code.
        AnswerOk(card);
        for (const auto& [name, call] : refused) {
            EXPECT_EQ(call(card.session()), static_cast<uint32_t>(SDR_FILESIZEERR)) << name;
            EXPECT_TRUE(card.Sent().empty()) << name;
        }
        for (const auto& [name, call] : nulls) {
            EXPECT_EQ(call(card.session()), static_cast<uint32_t>(SDR_LIB_INVALIDARG)) << name;
            EXPECT_TRUE(card.Sent().empty()) << name;
        }
        EXPECT_NE(card.Log().find("->Invalid Password Length"), std::string::npos);
        // Eight characters: the whole field, no terminator.
        EXPECT_EQ(ZTCSM_InitIC(card.session(), eight), 0u);
        const auto sent = card.Sent();
        // A count of one also confirms that none of the refused calls above left a request behind.
        ASSERT_EQ(sent.size(), 1u);
        // The data starts after four header words, at byte 8 or 16. Comparing up to the end of the
        // frame shows that nothing follows the eight characters.
        const size_t at = cls == 50 ? 8 : 16;
        EXPECT_EQ(Bytes(sent[0].begin() + at, sent[0].end()), Text("abcdefgh"));
    }
}

// The key-pair families by card type: 16-bit frames for 50 and 53, and the
// generation codes of a bad size (0x1000015 on _15, 0x1000002 elsewhere).
TEST(ManagementRequests, GenerateRsaDispatchAndSizes) {
    // Each profile names the backend expected in the log, since _11 and _13 send the same
    // generation frame and could not be told apart by it.
    struct Case {
        const char* profile;
        bool w16;
        uint32_t badSize;
        const char* backend;
    };
    const Case cases[] = {
        {"[module]\nclass=1\n", false, SDR_NOTSUPPORT, "ZTCSM_GenerateRSAKeyPair_11"},
        {"[module]\nclass=1\nname=KV13\n", false, SDR_NOTSUPPORT, "ZTCSM_GenerateRSAKeyPair_13"},
        {"[module]\nclass=91\nname=KV26-XD\n", false, SDR_NOTSUPPORT,
         "ZTCSM_GenerateRSAKeyPair_11"},
        {"[module]\nclass=50\n", true, SDR_KEYERR, "ZTCSM_GenerateRSAKeyPair_15"},
        {"[module]\nclass=50\nname=KV16-XD\n", true, SDR_KEYERR, "ZTCSM_GenerateRSAKeyPair_15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        SdfCard card(c.profile);
        ASSERT_TRUE(card.ok());
        // 1536 is refused before any frame is built. The call goes through the ZTMF_ name, yet the
        // log must show the ZTCSM_ function choosing the backend, so both names share one
        // dispatch.
        EXPECT_EQ(ZTMF_GenerateRSAKeyPair(card.session(), 1, 1536), c.badSize);
        EXPECT_TRUE(card.Sent().empty());
        EXPECT_NE(card.Log().find(std::string("ZTCSM_GenerateRSAKeyPair->") + c.backend),
                  std::string::npos);
        // Set only now, because the refused size needs no answer from the card; the valid request
        // below does.
        AnswerOk(card);
        EXPECT_EQ(ZTCSM_GenerateRSAKeyPair(card.session(), 1, 1024), 0u);
        const auto sent = card.Sent();
        ASSERT_EQ(sent.size(), 1u);
        // The same six words in either width, 24 bytes or 12, with the key index and the bit
        // length in words 3 and 4.
        EXPECT_EQ(sent[0], c.w16 ? W16({6, 4, 0x201, 1, 1024, 1}) : W32({6, 4, 0x201, 1, 1024, 1}));
    }
}

}  // namespace
}  // namespace ztkdm::test
