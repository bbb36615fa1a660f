// The SM2 requests of the card: one 32-bit frame per operation on every card
// generation, through ZTCSM_ProcessingService. Each request form is a row of
// one table (command, where its key comes from, the bytes after word 3,
// the request and reply sizes, the reply data); one procedure builds any row
// with FrameWriter and reads its reply with ReplyReader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

struct ReplicaSteps;

// What follows the fields of a request: nothing, or a card key record.
enum class EccKeySource : uint8_t { None, Public, Private };

struct EccRequestForm {
    const char* name;         // for the log
    uint32_t command;
    EccKeySource key;
    uint32_t fieldBytes;      // after word 3, before the key record; card layout
    uint32_t requestBytes;    // the whole request
    uint32_t replyBytes;      // the reply capacity
    uint32_t replyDataBytes;  // from byte 16; 0: the reply's word 2 is a verdict
    bool replyWords = false;  // reply words 2 and 3 carry values (key length, slot, clength)
    // A form that makes something under its key number on every module: the
    // form that removes it again when a later module fails.
    const EccRequestForm* undo = nullptr;
    // The key type whose status array shows what the form makes (a module
    // that held it is not undone, KeyCreationSteps); 0: none to read.
    uint32_t keyStatus = 0;
};

constexpr size_t kEccHeaderBytes = 16;  // length, capacity, command, key number
constexpr size_t kEccPublicRecordBytes = 68;
constexpr size_t kEccPrivateRecordBytes = 36;
constexpr size_t kEccPlainFieldBytes = 136;  // the plaintext field of encrypt and decrypt
constexpr size_t kEccCipherBodyBytes = 232;  // x, y, C, M of an ECCCipher

extern const EccRequestForm kEccExportPublicKey;
extern const EccRequestForm kEccGenerateKeyPair;
extern const EccRequestForm kEccSignExternal;
extern const EccRequestForm kEccSignInternal;
extern const EccRequestForm kEccVerifyExternal;
extern const EccRequestForm kEccVerifyInternal;
extern const EccRequestForm kEccEncryptExternal;
extern const EccRequestForm kEccEncryptInternal;
extern const EccRequestForm kEccDecryptExternal;
extern const EccRequestForm kEccDecryptInternal;

// Key agreement: the role in the parameter word; the own card key, the own
// temporary x, the own temporary private record, the peer's public and
// temporary public records, keyBits, and both identifiers (bit length and
// 64 bytes each). Its reply capacity follows the key length (EccRequestSized).
constexpr size_t kEccAgreementFieldBytes = 348;
constexpr size_t kEccMaxAgreedKeyBytes = 200;
extern const EccRequestForm kEccKeyAgreement;
// Session keys in card slots: made and wrapped for an internal key pair or
// a public key in the request, unwrapped into a slot, or an envelope
// unwrapped and wrapped again for a public key. The parameter word is the
// key index shifted left by 17, plus a slot or (re-wrap) the cipher length.
constexpr uint32_t kEccKeyIndexShift = 17;
extern const EccRequestForm kEccGenerateSessionKeyInternal;
extern const EccRequestForm kEccGenerateSessionKeyExternal;
extern const EccRequestForm kEccImportSessionKey;
extern const EccRequestForm kEccExchangeEnvelope;

constexpr size_t kCurveRecordBytes = 196;  // ECCrefCurveParam
constexpr size_t kCurveValueBytes = 192;   // the curve values; the u32 after them travels as it is

extern const EccRequestForm kEccChooseCurve;        // a slot or built-in curve by index
extern const EccRequestForm kEccChooseCurveRecord;  // index 0: the record in the request
extern const EccRequestForm kEccStoreCurve;
extern const EccRequestForm kEccReadCurve;
extern const EccRequestForm kEccClearCurve;
extern const EccRequestForm kEccStoreKeyPair;  // a CardEccKeyPair as its fields
extern const EccRequestForm kEccDeleteKeyPair;
extern const EccRequestForm kEccGenerateStoredKeyPair;

// A curve record in the card's order: the 192 curve bytes reversed in
// 4-byte groups, the final u32 unchanged. The same reversal undoes it.
void CurveRecordToCard(const ECCrefCurveParam& record, uint8_t card[kCurveRecordBytes]);
void CurveRecordFromCard(const uint8_t card[kCurveRecordBytes], ECCrefCurveParam* record);

// The largest reply data of any form (the cipher body).
constexpr size_t kEccMaxReplyData = kEccCipherBodyBytes;

// What a reply gave: data holds form.replyDataBytes bytes on success (in the
// card layout; the caller wipes it when it holds plaintext); for a verify
// form, valid is the verdict (EccVerdictValid).
struct EccReply {
    uint8_t data[kEccMaxReplyData];
    bool valid;
    uint32_t word2, word3;  // forms with replyWords
};

// One request of the form for card key number keyNumber (0: the key travels
// in the request) with the given module selector: fields are
// form.fieldBytes bytes (null when none) and keyRecord the card key record the form names
// (ignored for EccKeySource::None). A selector of every module goes through
// ReplicatedService, all or nothing for a form with an undo. Returns the
// request service's code; SDR_COMMFAIL when a reply with data does not
// hold it all, by its length word and by the bytes read; SDR_LIB_INVALIDARG,
// nothing sent, when the request cannot be built. Forms with replyWords also need reply words 2
// and 3 (SDR_COMMFAIL without them). The request and reply buffers, which
// may hold private keys and plaintext, are wiped in every outcome; *reply is
// written only on success. steps, when given, replace the form's undo (a
// copy to every module, SlotCopySteps); the reply is then the last module's.
uint32_t EccRequest(SessionContext* session, const EccRequestForm& form, uint32_t keyNumber,
                    uint32_t selector, const uint8_t* fields, const void* keyRecord,
                    EccReply* reply, const ReplicaSteps* steps = nullptr);
// The same with a reply of replyDataBytes data bytes (at most the form's,
// a multiple of 4; else SDR_LIB_INVALIDARG), the capacity 16 bytes more.
uint32_t EccRequestSized(SessionContext* session, const EccRequestForm& form,
                         uint32_t replyDataBytes, uint32_t keyNumber, uint32_t selector,
                         const uint8_t* fields, const void* keyRecord, EccReply* reply,
                         const ReplicaSteps* steps = nullptr);

// The verdict of a verify reply of replyLength bytes: valid only when it
// holds word 2 and word 2 is 1 (0, any other value or no word 2: invalid).
bool EccVerdictValid(const uint8_t* reply, size_t replyLength);

}  // namespace ztkdm
