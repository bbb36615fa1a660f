// The management commands of both card families. Each request shape is a
// row (command, parameter words, data area, reply capacity in words — the
// same count in both families — and the module rule); one procedure builds
// any row in either family with FrameWriter, sends it and reads the reply
// with ReplyReader. The back-end functions only name their row and family.
#include "backends/management_commands.h"

#include <cstring>
#include <initializer_list>

#include "backends/backend_call.h"
#include "backends/card_commands.h"
#include "backends/key_commands.h"
#include "backends/rsa_commands.h"
#include "channel/channel.h"
#include "context/card_generation.h"
#include "crypto/card_records.h"
#include "crypto/convert.h"
#include "crypto/rsa_card_constants.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// The choice of family fixes two things for a command: frame, which sets the word size used to
// build requests and read replies, and the service names written to the log on failure. The
// back-end functions at the end of the file pass one of the two constants below down to Perform,
// so no step in between branches on the card type by itself.
struct ManagementFamily {
    CardFamily frame;
    const char* serviceName;  // for the log
    // How ZTCSM_InitDevice names a failed request (the _15 one words it as
    // the 32-bit service; log readers match the text).
    const char* initDeviceServiceName;
};
// Besides its own set of management functions, this 32-bit family also serves the RSA stores _11
// and _13 and the IC card commands _19 and _26.
constexpr ManagementFamily kFamily_1113 = {CardFamily::Word32, "ZTCSM_ProcessingService",
                                           "ZTCSM_ProcessingService"};
// The one family whose two names differ: InitDevice logs the second one, while the other commands
// log the first through Perform.
constexpr ManagementFamily kFamily_15 = {CardFamily::Word16, "ZTCSM_ProcessingService_KV15",
                                         "ZTCSM_ProcessingService"};

// One request shape. dataBytes: the data area after the parameters (0 for
// the shapes whose area the call sizes).
struct Shape {
    // Goes into the frame header as the third word, after the length and the reply capacity.
    uint32_t command;
    uint8_t parameters;
    // Build does not read this field; it pads to the areaBytes its caller passes. Rows with a
    // fixed area are passed on as shape.dataBytes, while the RSA import and the IC command compute
    // their own size.
    uint16_t dataBytes;
    // Multiplied by the family's word size to give the capacity in bytes, both in the request
    // header and as the limit handed to ReplicatedService. The 36 words of kStatusEx are 144 bytes
    // in 32-bit frames and 72 in 16-bit frames.
    uint16_t replyWords;
    // Perform turns the rule into a module selector with SelectorOf at each call, so a rule that
    // depends on the session is resolved against its state at that moment.
    ModuleRule rule;
    // A shape that makes something under its first parameter on every module:
    // the shape that removes it again when a later module fails.
    const Shape* undo = nullptr;
    // The key type whose status array shows what the shape makes (a module
    // that held it is not undone, KeyCreationSteps); 0: none to read.
    uint32_t keyStatus = 0;
};

// Perform sends this row only for a nonzero mode, with the same parameter to all modules. Mode 0
// needs a different parameter per module and goes through InitEachModule.
constexpr Shape kInitDevice = {CMD_INITDEVICE, 1, 0, 2, ModuleRule::All};
constexpr Shape kSetDeviceInfo = {CMD_SETDEVICEINFO, 1, 256, 2, ModuleRule::All};
// 36 reply words are 4 words before the data and the 32 status words that GetStatusEx copies out.
constexpr Shape kStatusEx = {CMD_GETSTATUS, 0, 0, 36, ModuleRule::First};
constexpr Shape kAddManager = {CMD_ADDMANAGER, 1, 8, 2, ModuleRule::First};
constexpr Shape kDelManager = {CMD_DELMANAGER, 1, 0, 2, ModuleRule::First};
// Shares its command code with kInitLoginPassword below. The two requests differ in their data,
// none here against 16 bytes there, and in their modules, the first here against all there.
constexpr Shape kInitOperatorPassword = {CMD_INITPASSWORD, 1, 0, 2, ModuleRule::First};
constexpr Shape kInitLoginPassword = {CMD_INITPASSWORD, 1, 16, 2, ModuleRule::All};
constexpr Shape kAddOperator = {CMD_ADDOPERATOR, 1, 8, 2, ModuleRule::First};
// The third reply word is the user id that Login reads, so this capacity must stay at 3 or more.
constexpr Shape kLogin = {CMD_LOGIN, 1, 16, 3, ModuleRule::ByMode};
constexpr Shape kLogout = {CMD_LOGOUT, 1, 0, 2, ModuleRule::ByMode};
constexpr Shape kInitIc = {CMD_INITIC, 1, 8, 2, ModuleRule::First};
// The 16 bytes are two 8-byte fields, old PIN first and new PIN second, because TextCommand
// divides the area evenly among its texts.
constexpr Shape kChangeIcPin = {CMD_CHANGEICPIN, 1, 16, 2, ModuleRule::First};
constexpr Shape kSetPrivateKeyPassword = {CMD_SETPRIKEYACCESSPWD, 1, 8, 2, ModuleRule::ByMode};
// Has to be defined before kInputRsa, which stores its address as the undo shape. Its single
// parameter is the key index, the same value as the first parameter of the import it reverts.
constexpr Shape kDestroyRsa = {CMD_DESTROYRSAKEYPAIR, 1, 0, 2, ModuleRule::ByMode};
constexpr Shape kGenerateRsa = {CMD_GENRSAKEYPAIR, 3, 0, 4, ModuleRule::First};
// dataBytes is 0 because the record's length depends on the store family and the modulus size, so
// InputRsa passes it. This is the one row with an undo shape and a key status, which makes Perform
// prepare the removal before it sends the import.
constexpr Shape kInputRsa = {CMD_INPUTRSAKEYPAIR, 1, 0, 2, ModuleRule::ByMode, &kDestroyRsa,
                             KEYSTATUS_RSA};
// 20 words are 80 bytes in 32-bit frames: 16 bytes before the data and at most kMaxIcData = 64
// bytes of it.
constexpr Shape kReadIcData = {CMD_READICDATA, 0, 0, 20, ModuleRule::First};
constexpr Shape kBackupDisable = {CMD_BACKUPDISABLE, 0, 0, 2, ModuleRule::All};
// 68 words are 272 bytes: 16 bytes up to and including the length in word 3, then at most
// kIcReplyBuffer = 256 bytes of answer. This is the largest reply in the table and sets kReplyMax.
constexpr Shape kIcCos = {CMD_ICCOS, 1, 0, 68, ModuleRule::First};

// Together with the 4 words in front of the data this must not exceed the replyWords of kStatusEx,
// or GetStatusEx could never accept a reply.
constexpr size_t kStatusExWords = 32;

// The largest request (the _11 import of a 1024-bit pair) and reply (IC COS).
constexpr size_t kRecord11Small = sizeof(RSArefPrivateKey) + 2 * kRsaCardConstantLength;
// The 16 bytes are three header words and one parameter in 32-bit frames; 16-bit frames need half
// of that. With the largest record of 1684 bytes the request is 1700 bytes, which fills the buffer
// exactly.
constexpr size_t kRequestMax = 16 + kRecord11Small;
// Counted with 4-byte words, so it covers both families. A new row with more than 68 reply words
// needs a larger value here, since Perform offers the row's full capacity to ReplicatedService
// without comparing it to the buffer.
constexpr size_t kReplyMax = 4 * 68;
static_assert(kRequestMax == 1700 && 16 + kMaxIcCommandLength + 3 <= kRequestMax);

// Request, reply and the data area's sources.
struct WorkBuffers {
    // Build writes here while it reads from data, so the two must stay separate arrays.
    uint8_t request[kRequestMax];
    uint8_t reply[kReplyMax];
    // Holds password fields or a finished private record. A new record form has to fit into
    // kRecord11Small bytes, because PrivateRecord copies without a check against this size.
    uint8_t data[kRecord11Small];
    uint8_t constants[2][kRsaCardConstantLength];
    // The converted forms of a private key live here and not in locals of PrivateRecord, so that
    // they are wiped together with the rest of the work area.
    RSArefPrivateKey record;
    Card16RsaPrivateKey card16;
    // Set to the reply capacity in bytes before a request. The readers take it afterwards as the
    // number of bytes that are really in reply.
    uint32_t replyLength;
};
using Work = Wiped<WorkBuffers>;

// The request {length, capacity, command, parameters..., data zero-padded to
// areaBytes} into work.request; its length, 0 when it does not fit or a
// parameter is wider than the family's word (never sent cut to 16 bits).
size_t Build(const ManagementFamily& f, const Shape& shape,
             std::initializer_list<uint32_t> parameters, const uint8_t* data, size_t dataLength,
             size_t areaBytes, Work& work) {
    // The header gets the reply capacity in bytes, not words: a login asks for 3 * 4 = 12 bytes in
    // 32-bit frames and 3 * 2 = 6 in 16-bit frames.
    FrameWriter w(work.request, sizeof work.request, f.frame, shape.command,
                  size_t{shape.replyWords} * WordSize(f.frame));
    // No result is checked per word. A value that does not fit the word makes Finish return 0, and
    // the callers treat 0 as an invalid argument.
    for (uint32_t p : parameters) w.Word(p);
    const size_t start = w.size();
    // Data longer than its area is refused here, as the MoveTo below would otherwise be asked to
    // go back into bytes already written.
    if (dataLength > areaBytes) return 0;
    if (dataLength != 0) w.Bytes(data, dataLength);
    // Places the end of the frame at the full area whatever the data length was. A 5-byte access
    // password in an 8-byte area is followed by 3 zero bytes.
    w.MoveTo(start + areaBytes);
    return w.Finish();
}

// Builds and sends one request; the reply is in work. A failure is logged
// as "name->service".
uint32_t Perform(const char* name, const ManagementFamily& f, const Shape& shape,
                 SessionContext* session, std::initializer_list<uint32_t> parameters,
                 const uint8_t* data, size_t dataLength, size_t areaBytes, Work& work) {
    // session->device is used below without a check, so a caller must have passed ZT_BACKEND_ENTER
    // with this session first.
    const size_t length = Build(f, shape, parameters, data, dataLength, areaBytes, work);
    if (length == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    ReplicaSteps steps;
    // The removal request is built before the real one is sent. If it cannot be built, nothing has
    // been created yet and the call ends without any traffic.
    if (shape.undo != nullptr) {
        // Exactly one header and one parameter in 32-bit frames: 4 words of 4 bytes. An undo shape
        // with a second parameter would not fit, and Finish would then give 0.
        uint8_t remove[16];
        FrameWriter w(remove, sizeof remove, f.frame, shape.undo->command,
                      size_t{shape.undo->replyWords} * WordSize(f.frame));
        // The thing to remove is named by the first parameter of the creating request, for an RSA
        // import the key index. An empty list would give 0.
        const uint32_t first = parameters.size() != 0 ? *parameters.begin() : 0;
        w.Word(first);
        const size_t removeLength = w.Finish();
        if (removeLength == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
        DeviceContext* device = session->device;
        // With a key status the steps can tell a module that already held a key at this index from
        // one that got it from this request, so an older key is not destroyed by the undo. Without
        // one the removal is simply sent.
        steps = shape.keyStatus != 0
                    ? KeyCreationSteps(f.frame, device, remove, removeLength, shape.keyStatus,
                                       first)
                    : UndoBySending(f.frame, device, remove, removeLength);
    }
    // In: the room the card may fill. Out: the length ReplicatedService reports, on which the
    // reply readers base their bounds.
    work.replyLength = shape.replyWords * WordSize(f.frame);
    const uint32_t rc = ReplicatedService(
        f.frame, session, work.request, static_cast<uint32_t>(length), work.reply,
        &work.replyLength, session->device->timeoutMs, SelectorOf(shape.rule, *session),
        shape.undo != nullptr ? &steps : nullptr);
    // The failure is logged here, so callers return the code as it is. Success is not logged here,
    // because some callers still have to read the reply before the command counts as done.
    return rc == SDR_OK ? SDR_OK : ZT_BACKEND_FAIL(name, f.serviceName, rc);
}

// A request of parameter words only.
uint32_t Command(const char* name, const ManagementFamily& f, const Shape& shape,
                 SessionContext* session, std::initializer_list<uint32_t> parameters) {
    // This check has to come before Perform, which reads the device from the session. A null or
    // unusable session therefore ends as an invalid argument.
    if (!ZT_BACKEND_ENTER(name, session))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    Work work;
    const uint32_t rc = Perform(name, f, shape, session, parameters, nullptr, 0, 0, work);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

// A request of one parameter and password fields filling the shape's data
// area, one field per text; work holds the reply.
uint32_t TextCommand(const char* name, const ManagementFamily& f, const Shape& shape,
                     SessionContext* session, uint32_t parameter,
                     std::initializer_list<const char*> texts, Work& work) {
    // Does not log completion, unlike Command. PasswordCommand does that at once, Login only after
    // it has read the user id.
    if (!ZT_BACKEND_ENTER(name, session))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    // texts must not be empty, as its size is the divisor. Two PINs in 16 bytes get 8 bytes each
    // at offsets 0 and 8; the single login password gets a field of 16.
    const size_t field = shape.dataBytes / texts.size();
    size_t at = 0;
    for (const char* text : texts) {
        // A text that is refused ends the call before Perform, so with two PINs a bad second one
        // means that the first is not sent either.
        const uint32_t rc = PackPassword(name, text, work.data + at);
        if (rc != SDR_OK) return rc;
        at += field;
    }
    return Perform(name, f, shape, session, {parameter}, work.data, shape.dataBytes,
                   shape.dataBytes, work);
}

uint32_t PasswordCommand(const char* name, const ManagementFamily& f, const Shape& shape,
                         SessionContext* session, uint32_t parameter,
                         std::initializer_list<const char*> texts) {
    // The reply is left unread: for these commands the return code of the request is the whole
    // result.
    Work work;
    const uint32_t rc = TextCommand(name, f, shape, session, parameter, texts, work);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

uint32_t Login(const char* name, const ManagementFamily& f, SessionContext* session,
               const char* password, uint32_t* userId) {
    Work work;
    const uint32_t rc = TextCommand(name, f, kLogin, session, 0, {password}, work);
    if (rc != SDR_OK) return rc;
    // With a null userId the reply is not examined at all, and the login succeeds on the return
    // code alone.
    if (userId != nullptr) {
        // Word 2, only from a reply whose length word and bytes hold it.
        const ReplyReader r(f.frame, work.reply, work.replyLength);
        const size_t size = WordSize(f.frame);
        uint64_t claimed = 0;
        uint32_t id = 0;
        // Two different limits are tested: the length the card claims and the bytes that really
        // arrived. In 32-bit frames the id is at byte 8 and the claim must reach 12; in 16-bit
        // frames it is at byte 4 and the claim must reach 6.
        if (!r.ClaimedBytes(&claimed) || claimed < 3 * size || !r.Word(2 * size, &id))
            return ZT_BACKEND_FAIL(name, "reply too short", SDR_COMMFAIL);
        *userId = id;
    }
    return ZT_BACKEND_DONE(name);
}

// Takes raw bytes with a length, not a zero-terminated text, so it bypasses PackPassword and does
// its own length check. A null password is accepted with length 0 and sends eight zero bytes.
uint32_t SetPrivateKeyAccessPwd(const char* name, const ManagementFamily& f,
                                SessionContext* session, uint32_t keyIndex,
                                const uint8_t* password, uint32_t length) {
    if (!ZT_BACKEND_ENTER(name, session) || (password == nullptr && length != 0))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    // The limit equals the 8-byte data area of the shape. Without this test Build would still
    // refuse a longer password, but with SDR_LIB_INVALIDARG in place of SDR_FILESIZEERR.
    if (length > kMaxPasswordLength)
        return ZT_BACKEND_FAIL(name, "Invalid Password Length", SDR_FILESIZEERR);
    Work work;
    const uint32_t rc = Perform(name, f, kSetPrivateKeyPassword, session, {keyIndex}, password,
                                length, kSetPrivateKeyPassword.dataBytes, work);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

uint32_t SetDeviceInfo(const char* name, const ManagementFamily& f, SessionContext* session,
                       const DEVICEINFO* info) {
    if (!ZT_BACKEND_ENTER(name, session) || info == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    Work work;
    // The structure is handed over as it lies in memory, without a field-by-field conversion, and
    // is padded with zeros to 256 bytes. If DEVICEINFO ever outgrew that area, Build would refuse
    // each call.
    const uint32_t rc =
        Perform(name, f, kSetDeviceInfo, session, {0}, reinterpret_cast<const uint8_t*>(info),
                sizeof *info, kSetDeviceInfo.dataBytes, work);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

uint32_t GetStatusEx(const char* name, const ManagementFamily& f, SessionContext* session,
                     DeviceStatusEx* status) {
    if (!ZT_BACKEND_ENTER(name, session) || status == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    Work work;
    const uint32_t rc = Perform(name, f, kStatusEx, session, {}, nullptr, 0, 0, work);
    if (rc != SDR_OK) return rc;
    // The 32 words from the data offset, only from a reply whose length word
    // and bytes read hold them all.
    const ReplyReader r(f.frame, work.reply, work.replyLength);
    // The data starts after 4 words: byte 16 in 32-bit frames, where the claim must reach 16 + 128
    // = 144, and byte 8 in 16-bit frames, where it must reach 8 + 64 = 72.
    const size_t offset = 4 * WordSize(f.frame);
    uint64_t claimed = 0;
    // The words are collected here first, so a read that fails leaves the caller's status
    // untouched. They are 32 bits wide in both families, whatever the frame's word size.
    uint32_t words[kStatusExWords];
    if (!r.ClaimedBytes(&claimed) || claimed < offset + kStatusExWords * WordSize(f.frame) ||
        !r.Words(offset, words, kStatusExWords))
        return ZT_BACKEND_FAIL(name, "reply too short", SDR_COMMFAIL);
    std::memcpy(status->words, words, sizeof words);
    return ZT_BACKEND_DONE(name);
}

// Mode 0: module 0 gets parameter 0 and every other module 1, in one
// replicated request that stops at the first failing module.
uint32_t InitEachModule(const char* name, const ManagementFamily& f, SessionContext* session) {
    Work work;
    // This first build supplies the frame length that ReplicatedService is given once for all
    // modules. The parameter 0 in it is rebuilt for each module below.
    const size_t length = Build(f, kInitDevice, {0}, nullptr, 0, 0, work);
    if (length == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    ReplicaSteps steps;
    // Rewrites the shared request buffer in place for module m. Both parameter values take one
    // word, so the length has to come out unchanged; any other result stops the sequence with an
    // error. The lambda refers to locals of this function, which outlive the ReplicatedService
    // call.
    steps.before = [&](uint32_t m) -> uint32_t {
        return Build(f, kInitDevice, {m == 0 ? 0u : 1u}, nullptr, 0, 0, work) == length
                   ? SDR_OK
                   : SDR_LIB_INVALIDARG;
    };
    work.replyLength = kInitDevice.replyWords * WordSize(f.frame);
    // The code is returned without a log entry; InitDevice writes it under the name the log
    // readers expect.
    return ReplicatedService(f.frame, session, work.request, static_cast<uint32_t>(length),
                             work.reply, &work.replyLength, session->device->timeoutMs, SEL_ALL,
                             &steps);
}

uint32_t InitDevice(const char* name, const ManagementFamily& f, SessionContext* session,
                    uint32_t mode) {
    if (!ZT_BACKEND_ENTER(name, session))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    // Perform logs serviceName, so a copy of the family with the initialization name in that place
    // changes the wording without a special case in Perform.
    const ManagementFamily worded = {f.frame, f.initDeviceServiceName, f.initDeviceServiceName};
    uint32_t rc = SDR_OK;
    if (mode != 0) {
        Work work;
        // A mode that the family's word cannot carry, such as 0x10000 in 16-bit frames, fails here
        // before anything is sent, and workMode below keeps its old value.
        rc = Perform(name, worded, kInitDevice, session, {mode}, nullptr, 0, 0, work);
    } else if ((rc = InitEachModule(name, f, session)) != SDR_OK) {
        ZT_BACKEND_FAIL(name, worded.serviceName, rc);
    }
    if (rc != SDR_OK) return rc;
    // One store, after every module took the mode: a request on another
    // thread sees the old mode or the new one.
    session->device->workMode.store(mode);
    return ZT_BACKEND_DONE(name);
}

// The RSA key-pair families: frame family, the form of the private record
// and the codes of a bad generation size.
enum class RsaRecord : uint8_t {
    Reversed,  // _11: byte-reversed, 1024-bit pairs with their reduction constants
    Words,     // _13: 32-bit-word layout
    Wordform,  // _15: the 16-bit card record
};

// Ties together what the three stores do differently, so that InputRsa and GenerateRsa are written
// once. f is a reference and must name an object that outlives the store, such as the
// namespace-level constants.
struct RsaStoreFamily {
    const ManagementFamily& f;
    RsaRecord record;
    uint32_t generateBitsCode;
    const char* generateBitsText;
    // A function with its name for the log. Through generate and input GenerateRsa calls the
    // public back-end functions of the same suffix, and a failure is logged under the name of the
    // step that failed.
    Named<uint32_t (*)(SessionContext*, uint32_t, RSArefPublicKey*, RSArefPrivateKey*)> generate;
    Named<uint32_t (*)(SessionContext*, uint32_t, const RSArefPublicKey*,
                       const RSArefPrivateKey*)>
        input;
};

// The private record of the family into work.data; its length, 0 when the
// pair does not suit the family.
size_t PrivateRecord(RsaRecord form, const RSArefPublicKey& pub, const RSArefPrivateKey& priv,
                     Work& work) {
    switch (form) {
        case RsaRecord::Wordform:
            // The cast is there because the parameter type is a non-const pointer, while priv
            // arrives as const.
            RsaPrivateKeyCard16(&work.card16, const_cast<RSArefPrivateKey*>(&priv), 0);
            std::memcpy(work.data, &work.card16, sizeof work.card16);
            return sizeof work.card16;
        case RsaRecord::Words:
            RsaPrivateKeySwap32(&work.record, &priv);
            std::memcpy(work.data, &work.record, sizeof work.record);
            return sizeof work.record;
        case RsaRecord::Reversed:
            break;
    }
    RsaPrivateKeyReverse(&work.record, &priv);
    std::memcpy(work.data, &work.record, sizeof work.record);
    // A 2048-bit pair goes out as the reversed record alone; only 1024-bit pairs carry the two
    // constants behind it.
    if (priv.bits != 1024) return sizeof work.record;
    // Checked before the constants are computed, since they assume primes of this size. The 0
    // becomes SDR_KEYERR in InputRsa, and nothing is sent.
    if (!RsaPrimesAre512Bits(priv)) return 0;
    // Both constants are derived from the caller's keys, not from the byte-reversed copy in
    // work.record.
    RsaCardConstantPublic(&pub, work.constants[0]);
    RsaCardConstantPrimes(&priv, work.constants[1]);
    // One copy appends both constants in array order, the public one first and that of the primes
    // second, which gives the full 1684 bytes.
    std::memcpy(work.data + sizeof work.record, work.constants, sizeof work.constants);
    return kRecord11Small;
}

uint32_t InputRsa(const RsaStoreFamily& k, const char* name, SessionContext* session,
                  uint32_t keyIndex, const RSArefPublicKey* pub, const RSArefPrivateKey* priv) {
    if (!ZT_BACKEND_ENTER(name, session) || pub == nullptr || priv == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    // The private structure begins with the same fields as the public one, so a byte comparison
    // over the public size shows whether they belong together. All bytes count, including unused
    // ones in the number fields. After it, the bits test on pub holds for priv too.
    if (std::memcmp(priv, pub, sizeof *pub) != 0)
        return ZT_BACKEND_FAIL(name, "RSA key pair error", SDR_KEYERR);
    if (pub->bits != 1024 && pub->bits != 2048)
        return ZT_BACKEND_FAIL(name, "invalid RSA modulus length", SDR_KEYERR);
    Work work;
    // Conversion comes after the checks on size and match, so PrivateRecord sees only 1024 or 2048
    // bits.
    const size_t length = PrivateRecord(k.record, *pub, *priv, work);
    if (length == 0) return ZT_BACKEND_FAIL(name, "invalid RSA prime length", SDR_KEYERR);
    const uint32_t rc =
        Perform(name, k.f, kInputRsa, session, {keyIndex}, work.data, length, length, work);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

uint32_t GenerateRsa(const RsaStoreFamily& k, const char* name, SessionContext* session,
                     uint32_t keyIndex, uint32_t bits) {
    if (!ZT_BACKEND_ENTER(name, session))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    // The error code and text come from the store: _11 and _13 answer SDR_NOTSUPPORT, _15 answers
    // SDR_KEYERR.
    if (bits != 1024 && bits != 2048)
        return ZT_BACKEND_FAIL(name, k.generateBitsText, k.generateBitsCode);
    // A key index the family's word cannot carry is refused before the pair
    // is made, on every path.
    if (!FitsWord(k.f.frame, keyIndex))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    const DeviceContext& device = *session->device;
    // One module, or mode 0, needs no copy in host memory: the card makes the pair and keeps it.
    // The row's rule sends this to the first module only, so in mode 0 the others do not get the
    // pair.
    if (device.workMode.load() == 0 || device.moduleCount < 2) {
        Work work;
        const uint32_t rc =
            Perform(name, k.f, kGenerateRsa, session, {keyIndex, bits, 1}, nullptr, 0, 0, work);
        return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
    }
    // Work mode on several modules: one pair from the card, then stored on
    // every module.
    RSArefPublicKey pub{};
    // The private key passes through host memory on this path, since modules generating on their
    // own would end up with different pairs. It must not leave the function before the wipe below.
    RSArefPrivateKey priv{};
    uint32_t rc = k.generate.call(session, bits, &pub, &priv);
    if (rc != SDR_OK) {
        ZT_BACKEND_FAIL(name, k.generate.name, rc);
    } else {
        // Runs the full import, with its pair check and its undo on a failing module, so either
        // step can end the call but the wipe is still reached.
        rc = k.input.call(session, keyIndex, &pub, &priv);
        if (rc != SDR_OK) ZT_BACKEND_FAIL(name, k.input.name, rc);
    }
    // Placed after both branches so that a failed generation or import clears the key as well. pub
    // holds nothing secret and is left.
    SecureWipeObject(priv);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

}  // namespace

bool ReadIcDataReply(const uint8_t* reply, uint32_t replyLength, uint8_t* data,
                     uint32_t* length) {
    // Fixed to 32-bit frames, which matches the family constant used by the one back-end function
    // here that calls it.
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    uint32_t words = 0;
    // Without the lower limit the subtraction below would wrap: 3 words give 12 - 16. Exactly 4
    // words are valid and mean no data.
    if (!r.LengthWord(&words) || words < 4) return false;
    // Computed in 64 bits, so a huge length word cannot wrap to a small size. 20 words give 80 -
    // 16 = 64, the largest accepted value; 21 words give 68 and are refused.
    const uint64_t n = uint64_t{words} * 4 - 16;
    ByteReader bytes;
    if (n > kMaxIcData || !r.View(16, static_cast<size_t>(n), &bytes)) return false;
    // On entry *length is the room in data. If it is too small, or data is null, nothing is copied
    // but the call still returns true with the needed size, so callers have to compare the length
    // before they use the bytes.
    if (data != nullptr && *length >= n && !bytes.Copy(data, static_cast<size_t>(n)))
        return false;
    *length = static_cast<uint32_t>(n);
    return true;
}

bool ReadIcCosReply(const uint8_t* reply, uint32_t replyLength, uint8_t* out,
                    uint32_t* outLength) {
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    uint32_t n = 0;
    // The order matters: n is limited to 256 before the copy, because out comes without a size and
    // has to hold kIcReplyBuffer bytes. Copy then fails if 16 + n goes past the bytes received,
    // and outLength is not yet written.
    if (!r.Word(12, &n) || n > kIcReplyBuffer || !r.Copy(16, out, n)) return false;
    *outLength = n;
    return true;
}

uint32_t ZTCSM_ReadICData_19(SessionContext* session, uint8_t* data, uint32_t* length) {
    static const char kName[] = "ZTCSM_ReadICData_19";
    // data may be null, which asks for the length only; length itself is needed in either case.
    if (!ZT_BACKEND_ENTER(kName, session) || length == nullptr)
        return ZT_BACKEND_FAIL(kName, "Invalid argument", SDR_LIB_INVALIDARG);
    Work work;
    const uint32_t rc = Perform(kName, kFamily_1113, kReadIcData, session, {}, nullptr, 0, 0, work);
    if (rc != SDR_OK) return rc;
    if (!ReadIcDataReply(work.reply, work.replyLength, data, length))
        return ZT_BACKEND_FAIL(kName, "Invalid reply length", SDR_COMMFAIL);
    return ZT_BACKEND_DONE(kName);
}

uint32_t ZTCSM_BackupDisable_19(SessionContext* session) {
    return Command("ZTCSM_BackupDisable_19", kFamily_1113, kBackupDisable, session, {});
}

uint32_t ZTCSM_IC_COS_OPT_26(SessionContext* session, const uint8_t* command, uint32_t length,
                             uint8_t* reply, uint32_t* replyLength) {
    static const char kName[] = "ZTCSM_IC_COS_OPT_26";
    if (!ZT_BACKEND_ENTER(kName, session) || (command == nullptr && length != 0) ||
        reply == nullptr || replyLength == nullptr)
        return ZT_BACKEND_FAIL(kName, "Invalid argument", SDR_LIB_INVALIDARG);
    // Tested before the rounding and the build, so an oversized command gets its own code and not
    // the general one from Build.
    if (length > kMaxIcCommandLength)
        return ZT_BACKEND_FAIL(kName, "Invliad input data length", SDR_FILESIZEERR);
    Work work;
    // Rounds up to whole 32-bit words: 5 bytes take 8, 252 stay 252 and 0 stays 0. The exact
    // length travels as the parameter, so the padding can be told from the command.
    const size_t area = (size_t{length} + 3) / 4 * 4;
    const uint32_t rc =
        Perform(kName, kFamily_1113, kIcCos, session, {length}, command, length, area, work);
    if (rc != SDR_OK) return rc;
    if (!ReadIcCosReply(work.reply, work.replyLength, reply, replyLength))
        return ZT_BACKEND_FAIL(kName, "Invalid reply length", SDR_COMMFAIL);
    return ZT_BACKEND_DONE(kName);
}

// The suffix is pasted into the function name and the family constant and also turned into text
// for the log: _15 gives ZTCSM_Login_15, which uses kFamily_15 and logs as "ZTCSM_Login_15". The
// bodies only pick a row and fixed parameters; the checks are in the helpers above.
#define ZT_MANAGEMENT_DEFINITIONS(suffix)                                                          \
    uint32_t ZTCSM_InitDevice##suffix(SessionContext* session, uint32_t mode) {                    \
        return InitDevice("ZTCSM_InitDevice" #suffix, kFamily##suffix, session, mode);             \
    }                                                                                              \
    uint32_t ZTCSM_SetDeviceInfo##suffix(SessionContext* session, const DEVICEINFO* info) {        \
        return SetDeviceInfo("ZTCSM_SetDeviceInfo" #suffix, kFamily##suffix, session, info);       \
    }                                                                                              \
    uint32_t ZTCSM_GetCurrentStatus_Ex##suffix(SessionContext* session, DeviceStatusEx* status) {  \
        return GetStatusEx("ZTCSM_GetCurrentStatus_Ex" #suffix, kFamily##suffix, session, status); \
    }                                                                                              \
    uint32_t ZTCSM_AddOneManager##suffix(SessionContext* session, uint32_t index,                  \
                                         const char* password) {                                   \
        return PasswordCommand("ZTCSM_AddOneManager" #suffix, kFamily##suffix, kAddManager,        \
                               session, index, {password});                                        \
    }                                                                                              \
    uint32_t ZTCSM_DelOneManager##suffix(SessionContext* session, uint32_t index) {                \
        return Command("ZTCSM_DelOneManager" #suffix, kFamily##suffix, kDelManager, session,       \
                       {index});                                                                   \
    }                                                                                              \
    uint32_t ZTCSM_InitOperatorPassword##suffix(SessionContext* session) {                         \
        return Command("ZTCSM_InitOperatorPassword" #suffix, kFamily##suffix,                      \
                       kInitOperatorPassword, session, {0});                                       \
    }                                                                                              \
    uint32_t ZTCSM_InitLoginPassword##suffix(SessionContext* session, const char* password) {      \
        return PasswordCommand("ZTCSM_InitLoginPassword" #suffix, kFamily##suffix,                 \
                               kInitLoginPassword, session, 0, {password});                        \
    }                                                                                              \
    uint32_t ZTCSM_AddOneOperator##suffix(SessionContext* session, const char* password) {         \
        return PasswordCommand("ZTCSM_AddOneOperator" #suffix, kFamily##suffix, kAddOperator,      \
                               session, 0, {password});                                            \
    }                                                                                              \
    uint32_t ZTCSM_Login##suffix(SessionContext* session, const char* password,                    \
                                 uint32_t* userId) {                                               \
        return Login("ZTCSM_Login" #suffix, kFamily##suffix, session, password, userId);           \
    }                                                                                              \
    uint32_t ZTCSM_Logout##suffix(SessionContext* session, uint32_t userId) {                      \
        return Command("ZTCSM_Logout" #suffix, kFamily##suffix, kLogout, session, {userId});       \
    }                                                                                              \
    uint32_t ZTCSM_InitIC##suffix(SessionContext* session, const char* pin) {                      \
        return PasswordCommand("ZTCSM_InitIC" #suffix, kFamily##suffix, kInitIc, session, 0,       \
                               {pin});                                                             \
    }                                                                                              \
    uint32_t ZTCSM_ChangeICPin##suffix(SessionContext* session, const char* oldPin,                \
                                       const char* newPin) {                                       \
        return PasswordCommand("ZTCSM_ChangeICPin" #suffix, kFamily##suffix, kChangeIcPin,         \
                               session, 0, {oldPin, newPin});                                      \
    }                                                                                              \
    uint32_t ZTCSM_SetPrivateKeyAccessPwd##suffix(SessionContext* session, uint32_t keyIndex,      \
                                                  const uint8_t* password, uint32_t length) {      \
        return SetPrivateKeyAccessPwd("ZTCSM_SetPrivateKeyAccessPwd" #suffix, kFamily##suffix,     \
                                      session, keyIndex, password, length);                        \
    }                                                                                              \
    uint32_t ZTCSM_DestroyRSAKeyPair##suffix(SessionContext* session, uint32_t keyIndex) {         \
        return Command("ZTCSM_DestroyRSAKeyPair" #suffix, kFamily##suffix, kDestroyRsa, session,   \
                       {keyIndex});                                                                \
    }

// The same list drives the declarations in the header, so a new suffix there also needs a constant
// kFamily with that suffix here.
ZT_MANAGEMENT_FAMILIES(ZT_MANAGEMENT_DEFINITIONS)
#undef ZT_MANAGEMENT_DEFINITIONS

namespace {

// These tables stand after the helpers but before the definitions of the import functions they
// point to; the declarations in the header make that possible.
constexpr RsaStoreFamily kRsaStore_11 = {
    kFamily_1113, RsaRecord::Reversed, SDR_NOTSUPPORT, "Invalid RSA Modulus Length",
    ZT_NAMED(SDF_GenerateKeyPair_RSA, _11), ZT_NAMED(ZTCSM_InputRSAKeyPair, _11)};
constexpr RsaStoreFamily kRsaStore_13 = {
    kFamily_1113, RsaRecord::Words, SDR_NOTSUPPORT, "Invalid RSA Modulus Length",
    ZT_NAMED(SDF_GenerateKeyPair_RSA, _13), ZT_NAMED(ZTCSM_InputRSAKeyPair, _13)};
// Differs from the other two in frame size, record form and also in the code and spelling for a
// wrong modulus size, which callers and log readers can see.
constexpr RsaStoreFamily kRsaStore_15 = {
    kFamily_15, RsaRecord::Wordform, SDR_KEYERR, "invalid RSA modulus length",
    ZT_NAMED(SDF_GenerateKeyPair_RSA, _15), ZT_NAMED(ZTCSM_InputRSAKeyPair, _15)};

}  // namespace

// The generated import function is also the input entry of its own store, so GenerateRsa comes
// back through it on several modules. The index test lets a caller ask in advance: 0x10000 does
// not fit _15 but fits _11 and _13.
#define ZT_RSA_STORE_DEFINITIONS(suffix)                                                       \
    uint32_t ZTCSM_InputRSAKeyPair##suffix(SessionContext* session, uint32_t keyIndex,         \
                                           const RSArefPublicKey* publicKey,                   \
                                           const RSArefPrivateKey* privateKey) {               \
        return InputRsa(kRsaStore##suffix, "ZTCSM_InputRSAKeyPair" #suffix, session, keyIndex, \
                        publicKey, privateKey);                                                \
    }                                                                                          \
    uint32_t ZTCSM_GenerateRSAKeyPair##suffix(SessionContext* session, uint32_t keyIndex,      \
                                              uint32_t bits) {                                 \
        return GenerateRsa(kRsaStore##suffix, "ZTCSM_GenerateRSAKeyPair" #suffix, session,     \
                           keyIndex, bits);                                                    \
    }                                                                                          \
    bool RsaStoreCarriesIndex##suffix(uint32_t keyIndex) {                                     \
        return FitsWord(kRsaStore##suffix.f.frame, keyIndex);                                  \
    }

ZT_RSA_STORE_FAMILIES(ZT_RSA_STORE_DEFINITIONS)
#undef ZT_RSA_STORE_DEFINITIONS

}  // namespace ztkdm
