// The backup and restore commands of both card families. Each command is a
// row (command, parameter kind, the module rule); each item a row (type code,
// size, whether bits travel, step, the module rule of its import). One
// procedure builds any row in either family with FrameWriter, sends it and
// reads the reply with ReplyReader; the back-end functions name their rows.
// The session's run state is touched only under its stateLock.
//
// A run is open on every module that took its init, and only the final
// closes it there: the inits go module by module so the state records which
// modules took them, and the finals go to exactly those modules. An init
// that fails after some modules took it, or whose reply was lost or cut
// (the module may have opened the run), is followed by a best-effort final
// on those modules, so no run stays open that the session does not know of.
#include "backends/backup_commands.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "backends/backend_log.h"
#include "backends/card_commands.h"
#include "backends/management_commands.h"
#include "channel/channel.h"
#include "crypto/md5.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

struct BackupFamily {
    CardFamily frame;
    const char* serviceName;  // for the log
    bool takesSm4;            // 0x401 is a card algorithm of the family
    // Where 0xA07 puts the item: 16-bit frames at 40 whatever the algorithm;
    // 32-bit frames at 48 (SM1) or 32 (SSF33).
    size_t importAt[2];
};
constexpr BackupFamily kFamily_15 = {
    CardFamily::Word16, "ZTCSM_ProcessingService_KV15", true, {40, 40}};
constexpr BackupFamily kFamily_1113 = {
    CardFamily::Word32, "ZTCSM_ProcessingService", false, {48, 32}};

// Run: the modules that took the run's init (BackupState.modules).
enum class Rule : uint8_t { First, All, ByMode, Run };
constexpr uint32_t kModeBackup = 0, kModeRestore = 1;

// The commands of a run. mode: the run they belong to (none for the inits).
struct Command {
    uint32_t code;
    Rule rule;
};
constexpr Command kBackupInit = {CMD_BACKUPINIT, Rule::First};
constexpr Command kExportComponent = {CMD_BACKUPEXPORTCOMPONENT, Rule::First};
constexpr Command kExport = {CMD_BACKUPEXPORT, Rule::First};
constexpr Command kBackupFinal = {CMD_BACKUPFINAL, Rule::Run};
constexpr Command kRestoreInit = {CMD_RESTOREINIT, Rule::First};
constexpr Command kRestoreInitPassword = {CMD_RESTOREINIT, Rule::All};
constexpr Command kImportComponent = {CMD_RESTOREIMPORTCOMPONENT, Rule::First};
constexpr Command kImport = {CMD_RESTOREIMPORT, Rule::First};  // the item's rule applies
constexpr Command kRestoreFinal = {CMD_RESTOREFINAL, Rule::Run};

// The items of a run.
struct Item {
    uint32_t type;
    uint32_t size;
    bool bits;         // RSA and SM2 carry their bits value
    uint32_t minStep;  // the management information needs a key component first
    Rule importRule;
};
constexpr Item kManagement = {0, kBackupManagementSize, false, 2, Rule::First};
constexpr Item kRsa = {1, kBackupRsaSize, true, 1, Rule::ByMode};
constexpr Item kEcc = {2, kBackupEccSize, true, 1, Rule::ByMode};
constexpr Item kKek = {3, kBackupKekSize, false, 1, Rule::ByMode};

constexpr size_t kMd5Length = 16;
constexpr size_t kReplyWords = 2;  // the replies without data
// The largest request (the 32-bit RSA import: 48 + 1408) and reply (the
// 32-bit RSA export: 16 + 1408).
constexpr size_t kRequestMax = 48 + kBackupRsaSize;
constexpr size_t kReplyMax = 16 + kBackupRsaSize;

// Request and reply buffers; wiped when the call returns, whatever its outcome.
struct Work {
    uint8_t request[kRequestMax];
    uint8_t reply[kReplyMax];
    uint8_t field[kMaxPasswordLength];
    uint8_t digest[kMd5Length];
    Md5SoftContext md5;
    uint32_t replyLength;

    Work() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    ~Work() { SecureWipe(this, sizeof *this); }
};

uint32_t Done(const char* name) {
    ZT_LOGF(kLogTrace, 0, "%s->return", name);
    return SDR_OK;
}

bool Valid(const char* name, const SessionContext* session) {
    ZT_LOG(kLogTrace, 0, name);
    return session != nullptr && session->device != nullptr;
}

uint32_t SelectorOf(Rule rule, const SessionContext& session) {
    switch (rule) {
        case Rule::First:
        case Rule::Run:  // the finals go by BackupState.modules, not by a selector
            return SEL_FIRST;
        case Rule::All:
            return SEL_ALL;
        case Rule::ByMode:
            break;
    }
    return WorkModeSelector(session);
}

// The modules of a device, as a mask (bit m: module m).
uint32_t EveryModule(const SessionContext& session) {
    const uint32_t n = session.device->moduleCount;
    return n >= 2 && n <= kMaxModules ? (1u << n) - 1 : 1u;
}

// The modules an init's rule sends it to.
uint32_t ModulesOf(Rule rule, const SessionContext& session) {
    return rule == Rule::All ? EveryModule(session) : 1u;
}

// The request {length, capacity, command, parameters..., data at dataAt}
// built into work; its length in bytes, 0 when it does not fit or a
// parameter is wider than the family's word (never sent cut to 16 bits).
size_t Build(const BackupFamily& f, uint32_t command, size_t replyWords,
             std::initializer_list<uint32_t> parameters, const uint8_t* data, size_t length,
             size_t dataAt, Work& work) {
    FrameWriter w(work.request, sizeof work.request, f.frame, command,
                  replyWords * WordSize(f.frame));
    for (uint32_t p : parameters) w.Word(p);
    if (length != 0) w.MoveTo(dataAt).Bytes(data, length);
    return w.Finish();
}

// The request built and sent by the rule's selector; the reply is in work.
// A failure is logged "name->service".
uint32_t Send(const char* name, const BackupFamily& f, uint32_t command, Rule rule,
              size_t replyWords, SessionContext* session,
              std::initializer_list<uint32_t> parameters, const uint8_t* data, size_t length,
              size_t dataAt, Work& work) {
    const size_t size = Build(f, command, replyWords, parameters, data, length, dataAt, work);
    if (size == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    work.replyLength = static_cast<uint32_t>(replyWords * WordSize(f.frame));
    const uint32_t rc = ProcessingService(
        f.frame, session, work.request, static_cast<uint32_t>(size), work.reply, &work.replyLength,
        session->device->timeoutMs, SelectorOf(rule, *session));
    return rc == SDR_OK ? SDR_OK : ZT_BACKEND_FAIL(name, f.serviceName, rc);
}

// What an init or final did per module: the modules that answered status 0,
// and those whose exchange failed (a lost or cut reply: the command may have
// run there). A module that answered a card status ran nothing.
struct Reach {
    uint32_t answered = 0;
    uint32_t lost = 0;
};

// The status-only request in work (size bytes) sent to each module of
// `modules` in turn, the locks of all of them held throughout (one module:
// its own lock). stopAtFailure: the modules after a failing one get nothing.
// Returns the first failure, logged "name->service".
uint32_t SendEach(const char* name, const BackupFamily& f, SessionContext* session, size_t size,
                  uint32_t modules, bool stopAtFailure, Reach* reach, Work& work) {
    DeviceContext* device = session->device;
    modules &= EveryModule(*session);
    if (modules == 0) return SDR_OK;
    const uint32_t selector = std::has_single_bit(modules)
                                  ? SEL_FIRST + static_cast<uint32_t>(std::countr_zero(modules))
                                  : SEL_ALL;
    uint32_t index = 0;
    uint32_t rc = GetServiceObject(session, &index, device->timeoutMs, selector);
    if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, f.serviceName, rc);
    for (uint32_t m = 0; m < kMaxModules; ++m) {
        if ((modules >> m & 1u) == 0 || (rc != SDR_OK && stopAtFailure)) continue;
        work.replyLength = static_cast<uint32_t>(kReplyWords * WordSize(f.frame));
        const uint32_t got =
            ExchangeWithStatus(f.frame, device, m, work.request, static_cast<uint32_t>(size),
                               work.reply, &work.replyLength, name);
        if (got == SDR_OK) reach->answered |= 1u << m;
        if (got == SDR_COMMFAIL) reach->lost |= 1u << m;
        if (rc == SDR_OK) rc = got;
    }
    const uint32_t released = ReleaseServiceObject(session, index, selector);
    if (rc == SDR_OK) rc = released;
    return rc == SDR_OK ? SDR_OK : ZT_BACKEND_FAIL(name, f.serviceName, rc);
}

// The final of the mode sent to every module of `modules`, failures or not.
uint32_t SendFinal(const char* name, const BackupFamily& f, SessionContext* session,
                   uint32_t mode, uint32_t modules, Reach* reach) {
    Work work;
    const Command& c = mode == kModeBackup ? kBackupFinal : kRestoreFinal;
    const size_t size = Build(f, c.code, kReplyWords, {}, nullptr, 0, 0, work);
    if (size == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    return SendEach(name, f, session, size, modules, false, reach, work);
}

// The widest key index the item word carries in either family: a 16-bit
// word of its own, or the low half of type << 16 | index.
constexpr uint32_t kMaxItemIndex = 0xFFFF;

// The item words of 0xA03 and 0xA07: type and index (16-bit), or
// type << 16 | index (32-bit). A wider index would name another key: the
// steps refuse it before anything is sent.
uint32_t ItemWord(const BackupFamily& f, const Item& item, uint32_t index, uint32_t* second) {
    if (f.frame == CardFamily::Word16) {
        *second = index;
        return item.type;
    }
    *second = 0;
    return item.type << 16 | index;
}

void FreeState(SessionContext* session) {
    if (session->backup == nullptr) return;
    SecureWipe(session->backup, sizeof *session->backup);
    std::free(session->backup);
    session->backup = nullptr;
}

// Copies a zero-terminated password into the 8-byte zero-filled field.
uint32_t PackPassword(const char* name, const char* text, uint8_t* field) {
    if (text == nullptr) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    size_t n = 0;
    while (n <= kMaxPasswordLength && text[n] != '\0') ++n;
    if (n > kMaxPasswordLength)
        return ZT_BACKEND_FAIL(name, "Invalid Password Length", SDR_FILESIZEERR);
    std::memcpy(field, text, n);
    return SDR_OK;
}

// The finals, with stateLock held: to every module of the run. The modules
// that closed leave the state, so a final that failed on one module is
// retried on that module only; the state is freed once the final succeeded.
uint32_t FinalLocked(const char* name, const BackupFamily& f, SessionContext* session,
                     uint32_t mode) {
    if (session->backup == nullptr || session->backup->mode != mode)
        return ZT_BACKEND_FAIL(name, "Not init", SDR_STEPERR);
    Reach reach;
    const uint32_t rc = SendFinal(name, f, session, mode, session->backup->modules, &reach);
    session->backup->modules &= ~reach.answered;
    if (rc != SDR_OK) return rc;
    FreeState(session);
    return Done(name);
}

// The names of one family's finals, for the init that ends an open run.
struct FinalNames {
    const char* backup;
    const char* restore;
};

// The four inits. password null: the IC-card flow.
uint32_t Init(const char* name, const BackupFamily& f, const FinalNames& finals,
              SessionContext* session, uint32_t mode, uint32_t algId, bool passwordFlow,
              const uint8_t* password, uint32_t length) {
    if (!Valid(name, session) || (passwordFlow && password == nullptr && length != 0))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    std::lock_guard<std::mutex> guard(session->stateLock);
    if (session->backup != nullptr) {
        // An open run is ended first; its result does not matter.
        if (session->backup->mode == kModeRestore) {
            FinalLocked(finals.restore, f, session, kModeRestore);
            ZT_LOGF(kLogWarning, 0, "%s->Uncompleted restore process.", name);
        } else {
            FinalLocked(finals.backup, f, session, kModeBackup);
            ZT_LOGF(kLogWarning, 0, "%s->Uncompleted backup process.", name);
        }
    }
    uint32_t code = 0;
    switch (algId) {
        case SGD_SM1_ECB:
            code = 0;
            break;
        case SGD_SSF33_ECB:
            code = 1;
            break;
        case SGD_SM4_ECB:
            if (f.takesSm4) {
                code = 2;
                break;
            }
            [[fallthrough]];
        default:
            return ZT_BACKEND_FAIL(name, "Algorithm not support", SDR_ALGNOTSUPPORT);
    }
    Work work;
    if (passwordFlow) {
        MD5_Soft_Init(&work.md5);
        if (length != 0) MD5_Soft_Update(&work.md5, password, length);
        MD5_Soft_Final(work.digest, &work.md5);
    }
    const Command& c = mode == kModeBackup ? kBackupInit
                       : passwordFlow      ? kRestoreInitPassword
                                           : kRestoreInit;
    const size_t size = Build(f, c.code, kReplyWords, {code}, work.digest,
                              passwordFlow ? kMd5Length : 0, 4 * WordSize(f.frame), work);
    if (size == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    Reach reach;
    const uint32_t rc =
        SendEach(name, f, session, size, ModulesOf(c.rule, *session), true, &reach, work);
    // No run for the session: the modules that opened one, or may have, have
    // it closed again.
    const auto endOpened = [&] {
        Reach ended;
        SendFinal(mode == kModeBackup ? finals.backup : finals.restore, f, session, mode,
                  reach.answered | reach.lost, &ended);
    };
    if (rc != SDR_OK) {
        endOpened();
        return rc;
    }
    auto* state = static_cast<BackupState*>(std::calloc(1, sizeof(BackupState)));
    if (state == nullptr) {
        endOpened();
        return ZT_BACKEND_FAIL(name, "calloc memory error", SDR_UNKNOWERR);
    }
    state->mode = mode;
    state->algId = algId;
    state->step = 1;
    state->modules = reach.answered;
    FreeState(session);
    session->backup = state;
    return Done(name);
}

// Export (0xA02, number) and import (0xA06, 0) of a key component.
uint32_t Component(const char* name, const BackupFamily& f, SessionContext* session, uint32_t mode,
                   uint32_t number, const char* password) {
    if (!Valid(name, session)) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    Work work;
    const uint32_t packed = PackPassword(name, password, work.field);
    if (packed != SDR_OK) return packed;
    std::lock_guard<std::mutex> guard(session->stateLock);
    if (session->backup == nullptr || session->backup->mode != mode)
        return ZT_BACKEND_FAIL(name, "No init", SDR_STEPERR);
    const Command& c = mode == kModeBackup ? kExportComponent : kImportComponent;
    const uint32_t rc = Send(name, f, c.code, c.rule, kReplyWords, session, {number}, work.field,
                             sizeof work.field, 4 * WordSize(f.frame), work);
    if (rc != SDR_OK) return rc;
    ++session->backup->step;
    return Done(name);
}

uint32_t StepTest(const char* name, const SessionContext& session, uint32_t mode,
                  const Item& item) {
    const BackupState* s = session.backup;
    if (s == nullptr || s->mode != mode || s->step < item.minStep)
        return ZT_BACKEND_FAIL(name, "Step error", SDR_STEPERR);
    return SDR_OK;
}

// 0xA03: the item's protected form into data (item.size bytes), its length
// into *length and for RSA and SM2 its bits into *bits. The reply's data
// must be exactly the item's size: anything else would not restore.
uint32_t Export(const char* name, const BackupFamily& f, const Item& item, SessionContext* session,
                uint32_t index, uint32_t* bits, uint8_t* data, uint32_t* length) {
    if (!Valid(name, session) || data == nullptr || length == nullptr ||
        (item.bits && bits == nullptr))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    if (index > kMaxItemIndex)
        return ZT_BACKEND_FAIL(name, "Invalid key index", SDR_LIB_INVALIDARG);
    std::lock_guard<std::mutex> guard(session->stateLock);
    const uint32_t step = StepTest(name, *session, kModeBackup, item);
    if (step != SDR_OK) return step;
    const size_t word = WordSize(f.frame);
    const size_t at = 4 * word;  // the data after length, status, a word and the bits word
    uint32_t second = 0;
    const uint32_t first = ItemWord(f, item, index, &second);
    Work work;
    const size_t capacity = (at + item.size) / word;
    const uint32_t rc = f.frame == CardFamily::Word16
                            ? Send(name, f, kExport.code, kExport.rule, capacity, session,
                                   {first, second}, nullptr, 0, 0, work)
                            : Send(name, f, kExport.code, kExport.rule, capacity, session, {first},
                                   nullptr, 0, 0, work);
    if (rc != SDR_OK) return rc;
    const ReplyReader r(f.frame, work.reply, work.replyLength);
    uint64_t claimed = 0;
    uint32_t value = 0;
    if (!r.ClaimedBytes(&claimed) || claimed != at + item.size ||
        (item.bits && !r.Word(3 * word, &value)) || !r.Copy(at, work.request, item.size))
        return ZT_BACKEND_FAIL(name, "Invalid reply length", SDR_COMMFAIL);
    std::memcpy(data, work.request, item.size);
    *length = item.size;
    if (item.bits) *bits = value;
    return Done(name);
}

// 0xA07: the item's protected form back into the card.
uint32_t Import(const char* name, const BackupFamily& f, const Item& item, SessionContext* session,
                uint32_t index, uint32_t bits, const uint8_t* data, uint32_t length) {
    if (!Valid(name, session) || data == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    if (index > kMaxItemIndex)
        return ZT_BACKEND_FAIL(name, "Invalid key index", SDR_LIB_INVALIDARG);
    std::lock_guard<std::mutex> guard(session->stateLock);
    const uint32_t step = StepTest(name, *session, kModeRestore, item);
    if (step != SDR_OK) return step;
    if (length != item.size) return ZT_BACKEND_FAIL(name, "Invalid in length", SDR_LIB_INVALIDARG);
    const uint32_t algId = session->backup->algId;
    size_t at = f.importAt[0];
    if (f.frame == CardFamily::Word32) {
        if (algId != SGD_SM1_ECB && algId != SGD_SSF33_ECB)
            return ZT_BACKEND_FAIL(name, "Not support algorithm", SDR_ALGNOTSUPPORT);
        at = f.importAt[algId == SGD_SM1_ECB ? 0 : 1];
    }
    const uint32_t carried = item.bits ? bits : 0;
    uint32_t second = 0;
    const uint32_t first = ItemWord(f, item, index, &second);
    Work work;
    const uint32_t rc = f.frame == CardFamily::Word16
                            ? Send(name, f, kImport.code, item.importRule, kReplyWords, session,
                                   {first, second, carried}, data, length, at, work)
                            : Send(name, f, kImport.code, item.importRule, kReplyWords, session,
                                   {first, carried}, data, length, at, work);
    return rc == SDR_OK ? Done(name) : rc;
}

uint32_t Final(const char* name, const BackupFamily& f, SessionContext* session, uint32_t mode) {
    if (!Valid(name, session)) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    std::lock_guard<std::mutex> guard(session->stateLock);
    return FinalLocked(name, f, session, mode);
}

}  // namespace

#define ZT_BACKUP_DEFINITIONS(suffix)                                                             \
    namespace {                                                                                   \
    constexpr FinalNames kFinals##suffix = {"ZTCSM_BackupFinal" #suffix,                          \
                                            "ZTCSM_RestoreFinal" #suffix};                        \
    }                                                                                             \
    uint32_t ZTCSM_BackupInit##suffix(SessionContext* session, uint32_t algId) {                  \
        return Init("ZTCSM_BackupInit" #suffix, kFamily##suffix, kFinals##suffix, session,        \
                    kModeBackup, algId, false, nullptr, 0);                                       \
    }                                                                                             \
    uint32_t ZTCSM_BackupInit_NoIC##suffix(SessionContext* session, uint32_t algId,               \
                                           const uint8_t* password, uint32_t length) {            \
        return Init("ZTCSM_BackupInit_NoIC" #suffix, kFamily##suffix, kFinals##suffix, session,   \
                    kModeBackup, algId, true, password, length);                                  \
    }                                                                                             \
    uint32_t ZTCSM_BackupExportKeyComponent##suffix(SessionContext* session, uint32_t number,     \
                                                    const char* password) {                       \
        return Component("ZTCSM_BackupExportKeyComponent" #suffix, kFamily##suffix, session,      \
                         kModeBackup, number, password);                                          \
    }                                                                                             \
    uint32_t ZTCSM_BackupExportManagementInfo##suffix(SessionContext* session, uint8_t* data,     \
                                                      uint32_t* length) {                         \
        uint32_t unused = 0;                                                                      \
        return Export("ZTCSM_BackupExportManagementInfo" #suffix, kFamily##suffix, kManagement,   \
                      session, 0, &unused, data, length);                                         \
    }                                                                                             \
    uint32_t ZTCSM_BackupExportRSAKey##suffix(SessionContext* session, uint32_t keyIndex,         \
                                              uint32_t* bits, uint8_t* data, uint32_t* length) {  \
        return Export("ZTCSM_BackupExportRSAKey" #suffix, kFamily##suffix, kRsa, session,         \
                      keyIndex, bits, data, length);                                              \
    }                                                                                             \
    uint32_t ZTCSM_BackupExportECCKey##suffix(SessionContext* session, uint32_t keyIndex,         \
                                              uint32_t* bits, uint8_t* data, uint32_t* length) {  \
        return Export("ZTCSM_BackupExportECCKey" #suffix, kFamily##suffix, kEcc, session,         \
                      keyIndex, bits, data, length);                                              \
    }                                                                                             \
    uint32_t ZTCSM_BackupExportKEK##suffix(SessionContext* session, uint32_t keyIndex,            \
                                           uint8_t* data, uint32_t* length) {                     \
        uint32_t unused = 0;                                                                      \
        return Export("ZTCSM_BackupExportKEK" #suffix, kFamily##suffix, kKek, session, keyIndex,  \
                      &unused, data, length);                                                     \
    }                                                                                             \
    uint32_t ZTCSM_BackupFinal##suffix(SessionContext* session) {                                 \
        return Final("ZTCSM_BackupFinal" #suffix, kFamily##suffix, session, kModeBackup);         \
    }                                                                                             \
    uint32_t ZTCSM_RestoreInit##suffix(SessionContext* session, uint32_t algId) {                 \
        return Init("ZTCSM_RestoreInit" #suffix, kFamily##suffix, kFinals##suffix, session,       \
                    kModeRestore, algId, false, nullptr, 0);                                      \
    }                                                                                             \
    uint32_t ZTCSM_RestoreInit_NoIC##suffix(SessionContext* session, uint32_t algId,              \
                                            const uint8_t* password, uint32_t length) {           \
        return Init("ZTCSM_RestoreInit_NoIC" #suffix, kFamily##suffix, kFinals##suffix, session,  \
                    kModeRestore, algId, true, password, length);                                 \
    }                                                                                             \
    uint32_t ZTCSM_RestoreImportKeyComponent##suffix(SessionContext* session,                     \
                                                     const char* password) {                      \
        return Component("ZTCSM_RestoreImportKeyComponent" #suffix, kFamily##suffix, session,     \
                         kModeRestore, 0, password);                                              \
    }                                                                                             \
    uint32_t ZTCSM_RestoreImportManagementInfo##suffix(SessionContext* session,                   \
                                                       const uint8_t* data, uint32_t length) {    \
        return Import("ZTCSM_RestoreImportManagementInfo" #suffix, kFamily##suffix, kManagement,  \
                      session, 0, 0, data, length);                                               \
    }                                                                                             \
    uint32_t ZTCSM_RestoreImportRSAKey##suffix(SessionContext* session, uint32_t keyIndex,        \
                                               uint32_t bits, const uint8_t* data,                \
                                               uint32_t length) {                                 \
        return Import("ZTCSM_RestoreImportRSAKey" #suffix, kFamily##suffix, kRsa, session,        \
                      keyIndex, bits, data, length);                                              \
    }                                                                                             \
    uint32_t ZTCSM_RestoreImportECCKey##suffix(SessionContext* session, uint32_t keyIndex,        \
                                               uint32_t bits, const uint8_t* data,                \
                                               uint32_t length) {                                 \
        return Import("ZTCSM_RestoreImportECCKey" #suffix, kFamily##suffix, kEcc, session,        \
                      keyIndex, bits, data, length);                                              \
    }                                                                                             \
    uint32_t ZTCSM_RestoreImportKEK##suffix(SessionContext* session, uint32_t keyIndex,           \
                                            const uint8_t* data, uint32_t length) {               \
        return Import("ZTCSM_RestoreImportKEK" #suffix, kFamily##suffix, kKek, session, keyIndex, \
                      0, data, length);                                                           \
    }                                                                                             \
    uint32_t ZTCSM_RestoreFinal##suffix(SessionContext* session) {                                \
        return Final("ZTCSM_RestoreFinal" #suffix, kFamily##suffix, session, kModeRestore);       \
    }

ZT_BACKUP_FAMILIES(ZT_BACKUP_DEFINITIONS)
#undef ZT_BACKUP_DEFINITIONS

}  // namespace ztkdm
