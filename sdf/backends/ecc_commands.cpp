/*
 * Builds, sends and checks the card's SM2, session-key and curve requests from a table of constant
 * forms. EccRequest passes a form's full reply size to EccRequestSized, which frames the header,
 * fields and optional key record, picks undo steps for a form that has an undo, and sends the
 * frame through ReplicatedService. A successful reply goes to ReadReply when the form returns data
 * or words, and to EccVerdictValid otherwise. Compile-time checks over kForms keep the sizes
 * consistent and set the stack buffers.
 */
#include "backends/ecc_commands.h"

#include <algorithm>
#include <cstring>

#include "backends/card_commands.h"
#include "backends/key_commands.h"
#include "channel/channel.h"
#include "crypto/convert.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {

namespace {

// RowsAddUp and EccRequestSized both take the record size from here, so a key record is framed
// with the same length the table was checked against.
constexpr size_t KeyBytes(EccKeySource source) {
    return source == EccKeySource::Public    ? kEccPublicRecordBytes
           : source == EccKeySource::Private ? kEccPrivateRecordBytes
                                             : 0;
}

}  // namespace

constexpr EccRequestForm kEccExportPublicKey = {.name = "EccExportPublicKey",
    .command = CMD_ECC_EXPORTPUBKEY, .key = EccKeySource::None, .fieldBytes = 0, .requestBytes = 16,
    .replyBytes = 84, .replyDataBytes = 68};
// The reply data is a whole key pair, private part included, so the caller has to wipe
// EccReply::data after use.
constexpr EccRequestForm kEccGenerateKeyPair = {.name = "EccGenerateKeyPair",
    .command = CMD_ECC_GENKEYPAIR, .key = EccKeySource::None, .fieldBytes = 0, .requestBytes = 16,
    .replyBytes = 116, .replyDataBytes = 100};
// Digest (32).
constexpr EccRequestForm kEccSignExternal = {.name = "EccSign", .command = CMD_ECC_SIGN,
    .key = EccKeySource::Private, .fieldBytes = 32, .requestBytes = 84, .replyBytes = 80,
    .replyDataBytes = 64};
// Same command as kEccSignExternal without the 36-byte private record: 84 - 36 = 48. The parameter
// word alone then names the key.
constexpr EccRequestForm kEccSignInternal = {.name = "EccSign", .command = CMD_ECC_SIGN,
    .key = EccKeySource::None, .fieldBytes = 32, .requestBytes = 48, .replyBytes = 80,
    .replyDataBytes = 64};
// Digest (32), r, s (64).
constexpr EccRequestForm kEccVerifyExternal = {.name = "EccVerify", .command = CMD_ECC_VERIFY,
    .key = EccKeySource::Public, .fieldBytes = 96, .requestBytes = 180, .replyBytes = 12,
    .replyDataBytes = 0};
// The capacity of 12 ends right after reply word 2, the verdict. With no reply data and no
// replyWords, EccRequestSized hands the reply to EccVerdictValid.
constexpr EccRequestForm kEccVerifyInternal = {.name = "EccVerify", .command = CMD_ECC_VERIFY,
    .key = EccKeySource::None, .fieldBytes = 96, .requestBytes = 112, .replyBytes = 12,
    .replyDataBytes = 0};
// Plaintext length (u32), plaintext field (136).
constexpr EccRequestForm kEccEncryptExternal = {.name = "EccEncrypt", .command = CMD_ECC_ENCRYPT,
    .key = EccKeySource::Public, .fieldBytes = 140, .requestBytes = 224, .replyBytes = 248,
    .replyDataBytes = 232};
constexpr EccRequestForm kEccEncryptInternal = {.name = "EccEncrypt", .command = CMD_ECC_ENCRYPT,
    .key = EccKeySource::None, .fieldBytes = 140, .requestBytes = 156, .replyBytes = 248,
    .replyDataBytes = 232};
// clength (u32), x, y, C, M (232).
constexpr EccRequestForm kEccDecryptExternal = {.name = "EccDecrypt", .command = CMD_ECC_DECRYPT,
    .key = EccKeySource::Private, .fieldBytes = 236, .requestBytes = 288, .replyBytes = 152,
    .replyDataBytes = 136};
// The reply has to carry the full 136-byte plaintext field however short the plaintext is;
// ReadReply refuses fewer bytes.
constexpr EccRequestForm kEccDecryptInternal = {.name = "EccDecrypt", .command = CMD_ECC_DECRYPT,
    .key = EccKeySource::None, .fieldBytes = 236, .requestBytes = 252, .replyBytes = 152,
    .replyDataBytes = 136};

// Key agreement (fields above); up to 200 key bytes come back.
constexpr EccRequestForm kEccKeyAgreement = {.name = "EccKeyAgreement",
    .command = CMD_ECC_KEYAGREEMENT, .key = EccKeySource::None,
    .fieldBytes = kEccAgreementFieldBytes, .requestBytes = 364, .replyBytes = 216,
    .replyDataBytes = kEccMaxAgreedKeyBytes};
// Key words (keyBits / 32) [, public key record]; the reply's word 3 is the
// slot, the cipher body follows.
constexpr EccRequestForm kEccGenerateSessionKeyInternal = {.name = "EccGenerateSessionKey",
    .command = CMD_GENKEYWITHPK_ECC, .key = EccKeySource::None, .fieldBytes = 4,
    .requestBytes = 20, .replyBytes = 248, .replyDataBytes = kEccCipherBodyBytes,
    .replyWords = true};
// The public record follows the single field word: 16 + 4 + 68 = 88.
constexpr EccRequestForm kEccGenerateSessionKeyExternal = {.name = "EccGenerateSessionKey",
    .command = CMD_GENKEYWITHPK_ECC, .key = EccKeySource::Public, .fieldBytes = 4,
    .requestBytes = 88, .replyBytes = 248, .replyDataBytes = kEccCipherBodyBytes,
    .replyWords = true};
// Key length in bytes (u32), cipher body (232); the reply's word 2 is the
// key length, word 3 the slot.
constexpr EccRequestForm kEccImportSessionKey = {.name = "EccImportSessionKey",
    .command = CMD_IMPORTKEYWITHSK_ECC, .key = EccKeySource::None, .fieldBytes = 236,
    .requestBytes = 252, .replyBytes = 16, .replyDataBytes = 0, .replyWords = true};
// Cipher body (232), public key record; the reply's word 3 is the new
// cipher length, the new cipher body follows.
constexpr EccRequestForm kEccExchangeEnvelope = {.name = "EccExchangeEnvelope",
    .command = CMD_EXCHANGEENVELOPE_ECC, .key = EccKeySource::Public,
    .fieldBytes = kEccCipherBodyBytes, .requestBytes = 316, .replyBytes = 248,
    .replyDataBytes = kEccCipherBodyBytes, .replyWords = true};

// The card-management forms: curve slots and the working curve (a curve
// record of 196 bytes in the card's order), key pairs stored, deleted or
// generated under a card key number. Their replies carry no data.
constexpr EccRequestForm kEccChooseCurve = {.name = "EccChooseCurve", .command = CMD_ECC_INITPARAM,
    .key = EccKeySource::None, .fieldBytes = 0, .requestBytes = 16, .replyBytes = 8,
    .replyDataBytes = 0};
// Shares its command with kEccChooseCurve and adds the record: 16 + 196 = 212. The fields must
// already be in card order, which CurveRecordToCard produces.
constexpr EccRequestForm kEccChooseCurveRecord = {.name = "EccChooseCurve",
    .command = CMD_ECC_INITPARAM, .key = EccKeySource::None, .fieldBytes = kCurveRecordBytes,
    .requestBytes = 212, .replyBytes = 8, .replyDataBytes = 0};
// The undo form is defined further down; that works because the header declares it and only its
// address is needed here. keyStatus stays 0, so the undo is sent without a key-status read.
constexpr EccRequestForm kEccStoreCurve = {.name = "EccStoreCurve", .command = CMD_ECC_IMPORTPARAM,
    .key = EccKeySource::None, .fieldBytes = kCurveRecordBytes, .requestBytes = 212,
    .replyBytes = 8, .replyDataBytes = 0, .undo = &kEccClearCurve};
constexpr EccRequestForm kEccReadCurve = {.name = "EccReadCurve", .command = CMD_ECC_EXPORTPARAM,
    .key = EccKeySource::None, .fieldBytes = 0, .requestBytes = 16, .replyBytes = 212,
    .replyDataBytes = kCurveRecordBytes};
constexpr EccRequestForm kEccClearCurve = {.name = "EccClearCurve", .command = CMD_ECC_DESTROYPARAM,
    .key = EccKeySource::None, .fieldBytes = 0, .requestBytes = 16, .replyBytes = 8,
    .replyDataBytes = 0};
// With keyStatus set, the steps come from KeyCreationSteps, which can read a module's key status,
// so that a key pair held there before the call is not removed by the undo.
constexpr EccRequestForm kEccStoreKeyPair = {.name = "EccStoreKeyPair",
    .command = CMD_ECC_IMPORTKEYPAIR, .key = EccKeySource::None, .fieldBytes = 100,
    .requestBytes = 116, .replyBytes = 8, .replyDataBytes = 0, .undo = &kEccDeleteKeyPair,
    .keyStatus = KEYSTATUS_ECC};
constexpr EccRequestForm kEccDeleteKeyPair = {.name = "EccDeleteKeyPair",
    .command = CMD_ECC_DESTROYKEYPAIR, .key = EccKeySource::None, .fieldBytes = 0,
    .requestBytes = 16, .replyBytes = 8, .replyDataBytes = 0};
// Uses the same command as kEccGenerateKeyPair, but with a capacity of 16 and no reply data, so
// the generated pair is not handed to the caller.
constexpr EccRequestForm kEccGenerateStoredKeyPair = {.name = "EccGenerateStoredKeyPair",
    .command = CMD_ECC_GENKEYPAIR, .key = EccKeySource::None, .fieldBytes = 0, .requestBytes = 16,
    .replyBytes = 16, .replyDataBytes = 0};

namespace {

// A new form has to be added here as well: one left out escapes RowsAddUp and does not count
// towards kRequestMax and kReplyMax, so its frames could outgrow the buffers.
constexpr const EccRequestForm* kForms[] = {
    &kEccChooseCurve,     &kEccChooseCurveRecord, &kEccStoreCurve,  &kEccReadCurve,
    &kEccClearCurve,      &kEccStoreKeyPair,      &kEccDeleteKeyPair, &kEccGenerateStoredKeyPair,
    &kEccExportPublicKey, &kEccGenerateKeyPair, &kEccSignExternal,   &kEccSignInternal,
    &kEccVerifyExternal,  &kEccVerifyInternal,  &kEccEncryptExternal, &kEccEncryptInternal,
    &kEccDecryptExternal, &kEccDecryptInternal, &kEccKeyAgreement,
    &kEccGenerateSessionKeyInternal, &kEccGenerateSessionKeyExternal, &kEccImportSessionKey,
    &kEccExchangeEnvelope,
};

constexpr size_t MaxOf(uint32_t EccRequestForm::*field) {
    size_t most = 0;
    for (const EccRequestForm* f : kForms) most = std::max<size_t>(most, f->*field);
    return most;
}
// 364 bytes, set by kEccKeyAgreement (16 + 348).
constexpr size_t kRequestMax = MaxOf(&EccRequestForm::requestBytes);
// 248 bytes: the header and a 232-byte cipher body.
constexpr size_t kReplyMax = MaxOf(&EccRequestForm::replyBytes);

// Every row adds up: header, fields and key record make the request, the
// reply data fits the capacity and EccReply, sizes are whole words.
constexpr bool RowsAddUp() {
    for (const EccRequestForm* f : kForms) {
        // For kEccVerifyExternal this is 16 + 96 + 68 = 180.
        if (kEccHeaderBytes + f->fieldBytes + KeyBytes(f->key) != f->requestBytes) return false;
        if (f->replyDataBytes > kEccMaxReplyData) return false;
        // Forms without data are exempt, because their capacity of 8 or 12 bytes may be shorter
        // than the 16-byte header.
        if (f->replyDataBytes != 0 && kEccHeaderBytes + f->replyDataBytes > f->replyBytes)
            return false;
        if (f->requestBytes % 4 != 0 || f->replyBytes % 4 != 0) return false;
    }
    return true;
}
static_assert(RowsAddUp());

constexpr size_t kVerdictOffset = 8;  // reply word 2
constexpr size_t kWord3Offset = 12;

// The words and data of a reply: the bytes read and the length word must
// both cover them (the card may claim more, it is not read).
bool ReadReply(const EccRequestForm& form, uint32_t dataBytes, const uint8_t* reply,
               uint32_t replyLength, EccReply* out) {
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    const size_t needed = kEccHeaderBytes + dataBytes;
    uint64_t claimed = 0;
    // A signature needs 16 + 64 = 80 bytes: a length word of 76 is refused here even if 80 bytes
    // arrived, while Copy below refuses a reply of which too few arrived.
    if (!r.ClaimedBytes(&claimed) || claimed < needed) return false;
    // Words 2 and 3 end at byte 16, inside the header that needed already counts, so a form
    // without data such as kEccImportSessionKey is covered too.
    if (form.replyWords &&
        !(r.Word(kVerdictOffset, &out->word2) && r.Word(kWord3Offset, &out->word3)))
        return false;
    return r.Copy(kEccHeaderBytes, out->data, dataBytes);
}

}  // namespace

bool EccVerdictValid(const uint8_t* reply, size_t replyLength) {
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    uint32_t verdict = 0;
    // A reply that ends before byte 12 makes Word fail and so counts as an invalid signature, not
    // as a separate error.
    return r.Word(kVerdictOffset, &verdict) && verdict == 1;
}

uint32_t EccRequest(SessionContext* session, const EccRequestForm& form, uint32_t keyNumber,
                    uint32_t selector, const uint8_t* fields, const void* keyRecord,
                    EccReply* reply, const ReplicaSteps* steps) {
    return EccRequestSized(session, form, form.replyDataBytes, keyNumber, selector, fields,
                           keyRecord, reply, steps);
}

// The session, its device and reply must not be null. That holds for reply even with forms that
// return no data, since valid is written on their success.
uint32_t EccRequestSized(SessionContext* session, const EccRequestForm& form,
                         uint32_t replyDataBytes, uint32_t keyNumber, uint32_t selector,
                         const uint8_t* fields, const void* keyRecord, EccReply* reply,
                         const ReplicaSteps* given) {
    // For key agreement, 204 exceeds the form's 200 and 30 is not a whole number of words; both
    // are refused before anything is built, so a caller rounds an odd key length up first.
    if (replyDataBytes > form.replyDataBytes || replyDataBytes % 4 != 0) return SDR_LIB_INVALIDARG;
    // An agreed key of 32 bytes gives a capacity of 48 instead of the form's 216. Forms without
    // data keep their own capacity, for example 12 for a verify.
    const uint32_t capacity = form.replyDataBytes == 0
                                  ? form.replyBytes
                                  : static_cast<uint32_t>(kEccHeaderBytes) + replyDataBytes;
    uint8_t request[kRequestMax];
    uint8_t answer[kReplyMax] = {};
    FrameWriter w(request, sizeof request, CardFamily::Word32, form.command, capacity);
    w.Word(keyNumber).Bytes(fields, form.fieldBytes);
    if (form.key != EccKeySource::None) w.Bytes(keyRecord, KeyBytes(form.key));
    // The length is compared with the form's size before sending, so a frame that could not be
    // built in full never reaches the card.
    const size_t length = w.Finish(form.requestBytes);
    // Stays the result when either the request or its undo frame cannot be built.
    uint32_t rc = SDR_LIB_INVALIDARG;
    ReplicaSteps steps;
    if (given != nullptr) {
        // Steps from the caller take precedence, and the form's own undo is then not framed at
        // all.
        steps = *given;
    } else if (form.undo != nullptr) {
        // A header's worth of room is enough: both undo forms in the table, kEccClearCurve and
        // kEccDeleteKeyPair, are 16-byte requests without fields or key record.
        uint8_t remove[kEccHeaderBytes];
        FrameWriter u(remove, sizeof remove, CardFamily::Word32, form.undo->command,
                      form.undo->replyBytes);
        // The undo names the same number as the request, so it removes what this request made.
        u.Word(keyNumber);
        const size_t removeLength = u.Finish(form.undo->requestBytes);
        if (removeLength != 0)
            steps = form.keyStatus != 0
                        ? KeyCreationSteps(CardFamily::Word32, session->device, remove,
                                           removeLength, form.keyStatus, keyNumber)
                        : UndoBySending(CardFamily::Word32, session->device, remove, removeLength);
    }
    const bool withSteps = given != nullptr || form.undo != nullptr;
    // If the undo frame could not be built, steps.undo is empty and nothing is sent: a creation
    // that could not be taken back is not started. Steps given by the caller need an undo for the
    // same reason.
    if (length == form.requestBytes && (!withSteps || steps.undo)) {
        // Goes in as the room offered to the card and is afterwards used as the length of the
        // reply, which bounds the reads below.
        uint32_t answerLength = capacity;
        rc = ReplicatedService(CardFamily::Word32, session, request,
                               static_cast<uint32_t>(length), answer, &answerLength,
                               session->device->timeoutMs, selector,
                               withSteps ? &steps : nullptr);
        // replyWords is tested as well because kEccImportSessionKey has no data but still returns
        // the key length and the slot.
        if (rc == SDR_OK && (form.replyDataBytes != 0 || form.replyWords)) {
            if (!ReadReply(form, replyDataBytes, answer, answerLength, reply)) {
                ZT_LOGF(kLogError, SDR_COMMFAIL, "%s->reply too short", form.name);
                // Leaves no partial or earlier key or plaintext bytes in the caller's buffer after
                // a refused reply.
                SecureWipeObject(reply->data);
                rc = SDR_COMMFAIL;
            }
        } else if (rc == SDR_OK) {
            // Meaningful for verify forms only. A form such as kEccStoreCurve also passes here,
            // and its 8-byte capacity has no word 2, so a false valid does not mean that it
            // failed; the return code tells that.
            reply->valid = EccVerdictValid(answer, answerLength);
        }
    }
    // Reached on every path once the buffers exist, including the one where nothing was sent,
    // because the request may already hold a private key.
    SecureWipeObject(request);
    SecureWipeObject(answer);
    return rc;
}

void CurveRecordToCard(const ECCrefCurveParam& record, uint8_t card[kCurveRecordBytes]) {
    SwapBytes32(card, record.values, kCurveValueBytes);
    // The last 4 bytes, at offsets 192 to 195, skip the reversal. memcpy also avoids any alignment
    // demand on the byte array.
    std::memcpy(card + kCurveValueBytes, &record.word, sizeof record.word);
}

void CurveRecordFromCard(const uint8_t card[kCurveRecordBytes], ECCrefCurveParam* record) {
    // Reversing each 4-byte group twice restores it, so this is the same call with source and
    // destination exchanged.
    SwapBytes32(record->values, card, kCurveValueBytes);
    std::memcpy(&record->word, card + kCurveValueBytes, sizeof record->word);
}

}  // namespace ztkdm
