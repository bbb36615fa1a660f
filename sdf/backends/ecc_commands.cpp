#include "backends/ecc_commands.h"

#include <algorithm>
#include <cstring>

#include "backends/card_commands.h"
#include "channel/channel.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {

namespace {

constexpr size_t KeyBytes(EccKeySource source) {
    return source == EccKeySource::Public    ? kEccPublicRecordBytes
           : source == EccKeySource::Private ? kEccPrivateRecordBytes
                                             : 0;
}

}  // namespace

constexpr EccRequestForm kEccExportPublicKey = {"EccExportPublicKey", CMD_ECC_EXPORTPUBKEY,
                                                EccKeySource::None, 0, 16, 84, 68};
constexpr EccRequestForm kEccGenerateKeyPair = {"EccGenerateKeyPair", CMD_ECC_GENKEYPAIR,
                                                EccKeySource::None, 0, 16, 116, 100};
// Digest (32).
constexpr EccRequestForm kEccSignExternal = {"EccSign", CMD_ECC_SIGN, EccKeySource::Private,
                                             32, 84, 80, 64};
constexpr EccRequestForm kEccSignInternal = {"EccSign", CMD_ECC_SIGN, EccKeySource::None, 32, 48,
                                             80, 64};
// Digest (32), r, s (64).
constexpr EccRequestForm kEccVerifyExternal = {"EccVerify", CMD_ECC_VERIFY, EccKeySource::Public,
                                               96, 180, 12, 0};
constexpr EccRequestForm kEccVerifyInternal = {"EccVerify", CMD_ECC_VERIFY, EccKeySource::None,
                                               96, 112, 12, 0};
// Plaintext length (u32), plaintext field (136).
constexpr EccRequestForm kEccEncryptExternal = {"EccEncrypt", CMD_ECC_ENCRYPT,
                                                EccKeySource::Public, 140, 224, 248, 232};
constexpr EccRequestForm kEccEncryptInternal = {"EccEncrypt", CMD_ECC_ENCRYPT,
                                                EccKeySource::None, 140, 156, 248, 232};
// clength (u32), x, y, C, M (232).
constexpr EccRequestForm kEccDecryptExternal = {"EccDecrypt", CMD_ECC_DECRYPT,
                                                EccKeySource::Private, 236, 288, 152, 136};
constexpr EccRequestForm kEccDecryptInternal = {"EccDecrypt", CMD_ECC_DECRYPT,
                                                EccKeySource::None, 236, 252, 152, 136};

namespace {

constexpr const EccRequestForm* kForms[] = {
    &kEccExportPublicKey, &kEccGenerateKeyPair, &kEccSignExternal,   &kEccSignInternal,
    &kEccVerifyExternal,  &kEccVerifyInternal,  &kEccEncryptExternal, &kEccEncryptInternal,
    &kEccDecryptExternal, &kEccDecryptInternal,
};

constexpr size_t MaxOf(uint32_t EccRequestForm::*field) {
    size_t most = 0;
    for (const EccRequestForm* f : kForms) most = std::max<size_t>(most, f->*field);
    return most;
}
constexpr size_t kRequestMax = MaxOf(&EccRequestForm::requestBytes);
constexpr size_t kReplyMax = MaxOf(&EccRequestForm::replyBytes);

// Every row adds up: header, fields and key record make the request, the
// reply data fits the capacity and EccReply, sizes are whole words.
constexpr bool RowsAddUp() {
    for (const EccRequestForm* f : kForms) {
        if (kEccHeaderBytes + f->fieldBytes + KeyBytes(f->key) != f->requestBytes) return false;
        if (f->replyDataBytes > kEccMaxReplyData) return false;
        if (f->replyDataBytes != 0 && kEccHeaderBytes + f->replyDataBytes > f->replyBytes)
            return false;
        if (f->requestBytes % 4 != 0 || f->replyBytes % 4 != 0) return false;
    }
    return true;
}
static_assert(RowsAddUp());

constexpr size_t kVerdictOffset = 8;  // reply word 2

// The data of a reply: the bytes read and the length word must both cover
// it (the card may claim more, it is not read).
bool ReadReplyData(const EccRequestForm& form, const uint8_t* reply, uint32_t replyLength,
                   uint8_t* data) {
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    const size_t needed = kEccHeaderBytes + form.replyDataBytes;
    uint64_t claimed = 0;
    return r.ClaimedBytes(&claimed) && claimed >= needed &&
           r.Copy(kEccHeaderBytes, data, form.replyDataBytes);
}

}  // namespace

bool EccVerdictValid(const uint8_t* reply, size_t replyLength) {
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    uint32_t verdict = 0;
    return r.Word(kVerdictOffset, &verdict) && verdict == 1;
}

uint32_t EccRequest(SessionContext* session, const EccRequestForm& form, uint32_t keyNumber,
                    uint32_t selector, const uint8_t* fields, const void* keyRecord,
                    EccReply* reply) {
    uint8_t request[kRequestMax];
    uint8_t answer[kReplyMax] = {};
    FrameWriter w(request, sizeof request, CardFamily::Word32, form.command, form.replyBytes);
    w.Word(keyNumber).Bytes(fields, form.fieldBytes);
    if (form.key != EccKeySource::None) w.Bytes(keyRecord, KeyBytes(form.key));
    const size_t length = w.Finish(form.requestBytes);
    uint32_t rc = SDR_LIB_INVALIDARG;
    if (length == form.requestBytes) {
        uint32_t answerLength = form.replyBytes;
        rc = ZTCSM_ProcessingService(session, request, static_cast<uint32_t>(length), answer,
                                     &answerLength, session->device->timeoutMs, selector);
        if (rc == SDR_OK && form.replyDataBytes != 0) {
            if (!ReadReplyData(form, answer, answerLength, reply->data)) {
                ZT_LOGF(kLogError, SDR_COMMFAIL, "%s->reply too short", form.name);
                SecureWipeObject(reply->data);
                rc = SDR_COMMFAIL;
            }
        } else if (rc == SDR_OK) {
            reply->valid = EccVerdictValid(answer, answerLength);
        }
    }
    SecureWipeObject(request);
    SecureWipeObject(answer);
    return rc;
}

}  // namespace ztkdm
