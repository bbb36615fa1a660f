// The RSA requests of the five families. Each family is a row of one
// layout table (frame family, where operands start, how each operand size
// travels, the texts its log lines use); one procedure per operation builds
// the request of any row with FrameWriter and reads the reply with
// ReplyReader. The back-end functions only name their row.
#include "backends/rsa_commands.h"

#include <cstring>
#include <initializer_list>

#include "backends/backend_call.h"
#include "backends/card_commands.h"
#include "backends/key_numbers.h"
#include "channel/channel.h"
#include "crypto/rsa_card_constants.h"
#include "crypto/convert.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr uint32_t kMaxOutput = 256;  // the caller's output buffer
constexpr size_t kInputArea = 256;
constexpr size_t kHalfNumber = 128;  // the low half of a 256-byte number field (1024-bit keys)
constexpr size_t kHalfPrime = 64;    // the low half of a 128-byte prime field

enum class RsaOp : uint8_t { Public, Private };

// How operands of one size travel.
enum class RsaOperand : uint8_t {
    Reduced,   // byte-reversed low halves with the reduction constants: 0x301, 0x302, 0x305
    Reversed,  // byte-reversed whole records: 0x311, 0x312
    Words,     // 32-bit-word layout: 0x323, 0x324
    Wordform,  // 16-bit-word layout (16-bit frames): 0x311, 0x312
};

struct RsaOperandForm {
    RsaOperand operand;
    uint16_t externalInput;  // bytes of the input area beside a caller's key
    uint16_t internalInput;  // bytes of the input area of a card-key request
};

// One way of sending an operation: the frame family, where operands and
// reply data start, the operand forms of 1024-bit keys / 128-byte inputs
// and of 2048-bit keys / 256-byte inputs, and the text after the back-end's
// name when the request service fails, per operation (external public,
// external private, internal public, internal private; a text holding "->"
// is the whole message).
struct RsaRequestShape {
    CardFamily frame;
    size_t dataOffset;
    RsaOperandForm forms[2];
    const char* serviceText[4];
};

struct RsaFamilyLayout {
    RsaRequestShape shape;
    // Card type 50: small operands are sent first in this shape, and on any
    // failure once more in `shape` (null: no first attempt).
    const RsaRequestShape* firstOnType50;
    bool bitsBeforeLength;         // the external operations test the bit count first
    uint32_t publicBitsCode;       // a bad bit count of the external public operation
    const char* publicBitsText;    // its log text
    const char* publicLengthText;  // a bad input length of the external public operation
};

constexpr const char* kService32[4] = {"ZTCSM_ProcessingService", "ZTCSM_ProcessingService",
                                       "ZTCSM_ProcessingService", "ZTCSM_ProcessingService"};

constexpr RsaRequestShape kRevForm = {
    .frame = CardFamily::Word16,
    .dataOffset = 16,
    .forms = {{RsaOperand::Reduced, 128, 128}, {RsaOperand::Reduced, 0, 0}},
    .serviceText = {"ProcessingService(RevForm)", "ProcessingService(RevForm)",
                    "ProcessingService(RevForm)", "ProcessingService(RevForm)"},
};

constexpr RsaFamilyLayout kFamily_11 = {
    .shape = {.frame = CardFamily::Word32, .dataOffset = 16,
              .forms = {{RsaOperand::Reduced, 128, 128}, {RsaOperand::Reversed, 256, 256}},
              .serviceText = {kService32[0], kService32[1], kService32[2], kService32[3]}},
    .firstOnType50 = nullptr, .bitsBeforeLength = false, .publicBitsCode = SDR_NOTSUPPORT,
    .publicBitsText = "SDF_ExternalPublicKeyOperation_RSA->Invalid key bits",
    .publicLengthText = "Invalid inlength",
};
constexpr RsaFamilyLayout kFamily_13 = {
    .shape = {.frame = CardFamily::Word32, .dataOffset = 16,
              .forms = {{RsaOperand::Words, 256, 128}, {RsaOperand::Words, 256, 256}},
              .serviceText = {kService32[0], kService32[1], kService32[2], kService32[3]}},
    .firstOnType50 = nullptr, .bitsBeforeLength = false, .publicBitsCode = SDR_NOTSUPPORT,
    .publicBitsText = "Invalid key bits", .publicLengthText = "Invalid inlength",
};
constexpr RsaFamilyLayout kFamily_15 = {
    .shape = {.frame = CardFamily::Word16, .dataOffset = 8,
              .forms = {{RsaOperand::Wordform, 256, 256}, {RsaOperand::Wordform, 256, 256}},
              .serviceText = {"ProcessingService(Wordform)", "ProcessingService(WordForm)",
                              "ProcessingService(WordForm)",
                              "SDF_InternalPrivateKeyOperation_RSA->ProcessingService(WordForm)"}},
    .firstOnType50 = &kRevForm, .bitsBeforeLength = false, .publicBitsCode = SDR_NOTSUPPORT,
    .publicBitsText = "Invalid key bits", .publicLengthText = "Invalid input data length",
};
constexpr RsaFamilyLayout kFamily_19 = {
    .shape = {.frame = CardFamily::Word32, .dataOffset = 16,
              .forms = {{RsaOperand::Reduced, 128, 128}, {RsaOperand::Words, 256, 256}},
              .serviceText = {kService32[0], kService32[1], kService32[2], kService32[3]}},
    .firstOnType50 = nullptr, .bitsBeforeLength = false, .publicBitsCode = SDR_LIB_INVALIDARG,
    .publicBitsText = "Invalid key bits", .publicLengthText = "Invalid inlength",
};
constexpr RsaFamilyLayout kFamily_26 = {
    .shape = {.frame = CardFamily::Word32, .dataOffset = 16,
              .forms = {{RsaOperand::Reversed, 256, 256}, {RsaOperand::Reversed, 256, 256}},
              .serviceText = {kService32[0], kService32[1], kService32[2], kService32[3]}},
    .firstOnType50 = nullptr, .bitsBeforeLength = true, .publicBitsCode = SDR_NOTSUPPORT,
    .publicBitsText = "Invalid key bits", .publicLengthText = "Invalid inlength",
};

// The key pairs of the three older families: generation (0x201) and export
// (0x202), the record in the reply at dataOffset in the operand form.
struct RsaKeyPairLayout {
    CardFamily frame;
    size_t dataOffset;
    RsaOperand record;  // Reversed, Words or Wordform
    uint32_t generateReplyBytes[2];  // 1024 and 2048 bits
    uint32_t exportReplyBytes;
    const char* generateAbilityText;
    const char* exportAbilityText;
    const char* bitsText;
    const char* serviceText;
};

constexpr RsaKeyPairLayout kKeyPair_11 = {
    .frame = CardFamily::Word32, .dataOffset = 16, .record = RsaOperand::Reversed,
    .generateReplyBytes = {1700, 1428}, .exportReplyBytes = 668,
    .generateAbilityText = "algorithm not support", .exportAbilityText = "altorithm not support",
    .bitsText = "Invalid key bits", .serviceText = "ZTCSM_ProcessingService",
};
constexpr RsaKeyPairLayout kKeyPair_13 = {
    .frame = CardFamily::Word32, .dataOffset = 16, .record = RsaOperand::Words,
    .generateReplyBytes = {1428, 1428}, .exportReplyBytes = 532,
    .generateAbilityText = "altorithm not support", .exportAbilityText = "algorithm not support",
    .bitsText = "Invalid key bits", .serviceText = "ZTCSM_ProcessingService",
};
constexpr RsaKeyPairLayout kKeyPair_15 = {
    .frame = CardFamily::Word16, .dataOffset = 8, .record = RsaOperand::Wordform,
    .generateReplyBytes = {1690, 1418}, .exportReplyBytes = 658,
    .generateAbilityText = "algorithm not support", .exportAbilityText = "algorithm not support",
    .bitsText = "Invalid RSA modulus length", .serviceText = "ZTCSM_ProcessingService_KV15",
};

// Bytes of the key segments of an external request.
constexpr size_t KeyBytes(RsaOperand operand, RsaOp op) {
    if (operand == RsaOperand::Reduced)  // the 4-byte exponent form is 124 bytes shorter
        return op == RsaOp::Public ? 2 * kHalfNumber + kRsaCardConstantLength
                                   : 5 * kHalfPrime + kRsaCardConstantLength;
    if (operand == RsaOperand::Wordform)
        return op == RsaOp::Public ? sizeof(Card16RsaPublicKey) : sizeof(Card16RsaPrivateKey);
    return op == RsaOp::Public ? sizeof(RSArefPublicKey) : sizeof(RSArefPrivateKey);
}

constexpr size_t kRequestMax = 16 + kInputArea + sizeof(RSArefPrivateKey);
constexpr size_t kRecordReplyMax = 1700;

// Every shape's largest request fits the request buffer, every key-pair
// record fits its reply.
constexpr bool ShapeFits(const RsaRequestShape& s) {
    for (const RsaOperandForm& f : s.forms)
        if (s.dataOffset + f.externalInput + KeyBytes(f.operand, RsaOp::Private) > kRequestMax ||
            f.internalInput > kInputArea)
            return false;
    return true;
}
constexpr bool RecordFits(const RsaKeyPairLayout& k) {
    const size_t record =
        k.record == RsaOperand::Wordform ? sizeof(Card16RsaPrivateKey) : sizeof(RSArefPrivateKey);
    const size_t publicRecord =
        k.record == RsaOperand::Wordform ? sizeof(Card16RsaPublicKey) : sizeof(RSArefPublicKey);
    return k.dataOffset + record <= k.generateReplyBytes[0] &&
           k.dataOffset + record <= k.generateReplyBytes[1] &&
           k.dataOffset + publicRecord <= k.exportReplyBytes &&
           k.generateReplyBytes[0] <= kRecordReplyMax;
}
static_assert(ShapeFits(kRevForm) && ShapeFits(kFamily_11.shape) && ShapeFits(kFamily_13.shape) &&
              ShapeFits(kFamily_15.shape) && ShapeFits(kFamily_19.shape) &&
              ShapeFits(kFamily_26.shape));
static_assert(RecordFits(kKeyPair_11) && RecordFits(kKeyPair_13) && RecordFits(kKeyPair_15));

constexpr size_t OpIndex(RsaOp op, bool internal) {
    return (internal ? 2 : 0) + (op == RsaOp::Private ? 1 : 0);
}

// A failure worded by a layout table: a text holding "->" is the whole
// message, any other follows the function's name.
uint32_t TableFail(const char* name, const char* text, uint32_t rc) {
    if (std::strstr(text, "->") == nullptr) return ZT_BACKEND_FAIL(name, text, rc);
    ZT_LOGF(kLogError, rc, "%s", text);
    return rc;
}

bool HasRsa(const SessionContext* session) {
    return (session->device->primaryInfo.AsymAlgAbility[0] & ASYM_ABILITY_RSA) != 0;
}

// Card keys are the same on every module in work mode, else the first
// module's are used.
uint32_t CardKeySelector(const SessionContext* session) {
    return session->device->workMode != 0 ? SEL_ANY : SEL_FIRST;
}

uint32_t CommandOf(RsaOperand operand, RsaOp op, bool shortExponent) {
    const bool pub = op == RsaOp::Public;
    switch (operand) {
        case RsaOperand::Reduced:
            return pub ? (shortExponent ? CMD_RSA1024_PUBLIC_E32 : CMD_RSA1024_PUBLIC)
                       : CMD_RSA1024_PRIVATE_CRT;
        case RsaOperand::Words:
            return pub ? CMD_RSA_PUBLIC_W32 : CMD_RSA_PRIVATE_W32;
        case RsaOperand::Reversed:
        case RsaOperand::Wordform:
            break;
    }
    return pub ? CMD_RSA_PUBLIC : CMD_RSA_PRIVATE;
}

// The caller's key of an external operation: one of the two records.
struct CallerKey {
    const RSArefPublicKey* pub;
    const RSArefPrivateKey* priv;
};

// Conversions of a request or reply.
struct RsaBuffers {
    uint8_t area[kInputArea];
    uint8_t constant[kRsaCardConstantLength];
    uint8_t half[kHalfNumber];
    RSArefPrivateKey record;
    RSArefPublicKey recordPublic;
    Card16RsaPrivateKey card16;
    Card16RsaPublicKey card16Public;
    uint8_t request[kRequestMax];
    uint8_t reply[kRecordReplyMax];
};
using RsaWork = Wiped<RsaBuffers>;

// The whole-record conversions of the byte-reversed and 32-bit-word layouts;
// each undoes itself.
struct RsaRecordConversions {
    uint32_t (*publicKey)(RSArefPublicKey*, const RSArefPublicKey*);
    uint32_t (*privateKey)(RSArefPrivateKey*, const RSArefPrivateKey*);
};
constexpr RsaRecordConversions kReversedRecords = {RsaPublicKeyReverse, RsaPrivateKeyReverse};
constexpr RsaRecordConversions kWordRecords = {RsaPublicKeySwap32, RsaPrivateKeySwap32};
const RsaRecordConversions& ConversionsOf(RsaOperand operand) {
    return operand == RsaOperand::Words ? kWordRecords : kReversedRecords;
}

// Appends the low `n` bytes of a right-aligned big-endian field, reversed.
void LowHalfReversed(FrameWriter& w, RsaWork& work, const uint8_t* field, size_t size, size_t n) {
    ReverseTail(work.half, field, size, n);
    w.Bytes(work.half, n);
}

void WriteKey(FrameWriter& w, RsaOperand operand, const CallerKey& key, RsaWork& work) {
    switch (operand) {
        case RsaOperand::Reduced:
            if (key.pub != nullptr) {
                LowHalfReversed(w, work, key.pub->m, sizeof key.pub->m, kHalfNumber);
                if (RsaExponentIsShort(key.pub)) {
                    const uint32_t e = RsaShortExponent(key.pub);
                    const uint8_t e32[4] = {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8),
                                            static_cast<uint8_t>(e >> 16),
                                            static_cast<uint8_t>(e >> 24)};
                    w.Bytes(e32, sizeof e32);
                } else {
                    LowHalfReversed(w, work, key.pub->e, sizeof key.pub->e, kHalfNumber);
                }
                RsaCardConstantPublic(key.pub, work.constant);
                w.Bytes(work.constant, sizeof work.constant);
            } else {
                const RSArefPrivateKey* k = key.priv;
                for (const uint8_t* part : {k->prime[0], k->prime[1], k->pexp[0], k->pexp[1]})
                    LowHalfReversed(w, work, part, sizeof k->prime[0], kHalfPrime);
                RsaCardConstantPrimes(k, work.constant);
                w.Bytes(work.constant, sizeof work.constant);
                LowHalfReversed(w, work, k->coef, sizeof k->coef, kHalfPrime);
            }
            return;
        case RsaOperand::Reversed:
        case RsaOperand::Words: {
            const RsaRecordConversions& c = ConversionsOf(operand);
            if (key.pub != nullptr) {
                c.publicKey(&work.recordPublic, key.pub);
                w.Bytes(&work.recordPublic, sizeof work.recordPublic);
            } else {
                c.privateKey(&work.record, key.priv);
                w.Bytes(&work.record, sizeof work.record);
            }
            return;
        }
        case RsaOperand::Wordform:
            // Direction 0 only reads the API record.
            if (key.pub != nullptr) {
                RsaPublicKeyCard16(&work.card16Public, const_cast<RSArefPublicKey*>(key.pub), 0);
                w.Bytes(&work.card16Public, sizeof work.card16Public);
            } else {
                RsaPrivateKeyCard16(&work.card16, const_cast<RSArefPrivateKey*>(key.priv), 0);
                w.Bytes(&work.card16, sizeof work.card16);
            }
            return;
    }
}

// The input in the operand's layout in the first inputLength bytes of an
// area of areaBytes, zero beyond.
void WriteInput(FrameWriter& w, RsaOperand operand, const uint8_t* input, uint32_t inputLength,
                size_t areaBytes, RsaWork& work) {
    std::memset(work.area, 0, sizeof work.area);
    if (operand == RsaOperand::Words)
        SwapBytes32(work.area, input, inputLength);
    else if (operand == RsaOperand::Wordform)
        ConvertCard16Words(work.area, sizeof work.area, input, inputLength, 0);
    else
        ReverseBytes(work.area, input, inputLength);
    w.Bytes(work.area, areaBytes);
}

// The reply's result: as many bytes as its length word claims beyond the
// data offset, all within the bytes read and at most 256, in the operand's
// layout. False, nothing written, otherwise.
bool ReadOutput(const RsaRequestShape& shape, RsaOperand operand, const uint8_t* reply,
                uint32_t replyLength, RsaWork& work, uint8_t* output, uint32_t* outputLength) {
    const ReplyReader r(shape.frame, reply, replyLength);
    uint64_t claimed = 0;
    if (!r.ClaimedBytes(&claimed) || claimed < shape.dataOffset || claimed > replyLength)
        return false;
    const size_t n = static_cast<size_t>(claimed - shape.dataOffset);
    if (n > kMaxOutput || !r.Copy(shape.dataOffset, work.area, n)) return false;
    if (operand == RsaOperand::Words) {
        if (SwapBytes32(output, work.area, n) != SDR_OK) return false;
    } else if (operand == RsaOperand::Wordform) {
        if (ConvertCard16Words(output, kMaxOutput, work.area, n, 1) != SDR_OK) return false;
    } else {
        ReverseBytes(output, work.area, n);
    }
    *outputLength = static_cast<uint32_t>(n);
    return true;
}

// One operation request in one shape: key number 0 and the key's segments
// for a caller's key, else the card key number. The output is written only
// on success; a reply that does not hold its result gives SDR_COMMFAIL.
uint32_t Attempt(SessionContext* session, const RsaRequestShape& shape, RsaOp op, bool internal,
                 bool small, uint32_t keyNumber, const CallerKey& key, const uint8_t* input,
                 uint32_t inputLength, uint32_t selector, uint8_t* output, uint32_t* outputLength) {
    const RsaOperandForm& form = shape.forms[small ? 0 : 1];
    const bool shortExponent = !internal && key.pub != nullptr &&
                               form.operand == RsaOperand::Reduced &&
                               RsaExponentIsShort(key.pub) != 0;
    const uint32_t capacity = static_cast<uint32_t>(shape.dataOffset) + inputLength;
    RsaWork work;
    FrameWriter w(work.request, sizeof work.request, shape.frame,
                  CommandOf(form.operand, op, shortExponent), capacity);
    w.Word(keyNumber).MoveTo(shape.dataOffset);
    WriteInput(w, form.operand, input, inputLength,
               internal ? form.internalInput : form.externalInput, work);
    if (!internal) WriteKey(w, form.operand, key, work);
    const size_t length = w.Finish();
    if (length == 0) return SDR_LIB_INVALIDARG;
    uint32_t replyLength = capacity;
    uint32_t rc =
        ProcessingService(shape.frame, session, work.request, static_cast<uint32_t>(length),
                          work.reply, &replyLength, session->device->timeoutMs, selector);
    if (rc == SDR_OK &&
        !ReadOutput(shape, form.operand, work.reply, replyLength, work, output, outputLength))
        rc = SDR_COMMFAIL;
    return rc;
}

// The shape of a first attempt for operands of that size on this card, or
// null for none.
const RsaRequestShape* FirstAttempt(const RsaFamilyLayout& family, bool small,
                                    const SessionContext* session) {
    return small && session->device->traits.rsaSmallFirstTry ? family.firstOnType50 : nullptr;
}

// True when an operand of that size goes, in any attempt, as low halves with
// the reduction constants.
bool SendsReduced(const RsaFamilyLayout& family, bool small, const SessionContext* session) {
    const RsaRequestShape* first = FirstAttempt(family, small, session);
    const size_t size = small ? 0 : 1;
    return family.shape.forms[size].operand == RsaOperand::Reduced ||
           (first != nullptr && first->forms[size].operand == RsaOperand::Reduced);
}

// The family's request, after the first attempt of card type 50 where the
// family has one; each failure is logged with its shape's text.
uint32_t Operate(const RsaFamilyLayout& family, const char* name, SessionContext* session, RsaOp op,
                 bool internal, bool small, uint32_t keyNumber, const CallerKey& key,
                 const uint8_t* input, uint32_t inputLength, uint32_t selector, uint8_t* output,
                 uint32_t* outputLength) {
    const size_t index = OpIndex(op, internal);
    if (const RsaRequestShape* firstShape = FirstAttempt(family, small, session)) {
        const RsaRequestShape& first = *firstShape;
        const uint32_t rc = Attempt(session, first, op, internal, small, keyNumber, key, input,
                                    inputLength, selector, output, outputLength);
        if (rc == SDR_OK) return SDR_OK;
        TableFail(name, first.serviceText[index], rc);
    }
    const uint32_t rc = Attempt(session, family.shape, op, internal, small, keyNumber, key, input,
                                inputLength, selector, output, outputLength);
    if (rc != SDR_OK) return TableFail(name, family.shape.serviceText[index], rc);
    return SDR_OK;
}

uint32_t ExternalOperation(const RsaFamilyLayout& family, const char* name, SessionContext* session,
                           const CallerKey& key, const uint8_t* input, uint32_t inputLength,
                           uint8_t* output, uint32_t* outputLength) {
    if (!ZT_BACKEND_ENTER(name, session) || (key.pub == nullptr && key.priv == nullptr) ||
        input == nullptr || output == nullptr || outputLength == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    const RsaOp op = key.pub != nullptr ? RsaOp::Public : RsaOp::Private;
    const uint32_t bits = key.pub != nullptr ? key.pub->bits : key.priv->bits;
    // inputLength * 8 == bits, without the product.
    const bool lengthOk = bits % 8 == 0 && inputLength == bits / 8;
    const bool bitsOk = bits == 1024 || bits == 2048;
    const bool pub = op == RsaOp::Public;
    const uint32_t bitsCode = pub ? family.publicBitsCode : SDR_NOTSUPPORT;
    const char* bitsText = pub ? family.publicBitsText : "Invalid key bits";
    const char* lengthText = pub ? family.publicLengthText : "Invalid inlength";
    if (family.bitsBeforeLength && !bitsOk) return TableFail(name, bitsText, bitsCode);
    if (!lengthOk) return TableFail(name, lengthText, SDR_LIB_INVALIDARG);
    if (!bitsOk) return TableFail(name, bitsText, bitsCode);
    // The 1024-bit CRT layout carries 64 bytes of each prime and constants
    // that assume 512-bit primes: any other key would be computed wrong.
    if (!pub && SendsReduced(family, bits == 1024, session) && !RsaPrimesAre512Bits(*key.priv))
        return ZT_BACKEND_FAIL(name, "invalid RSA prime length", SDR_KEYERR);
    const uint32_t rc = Operate(family, name, session, op, false, bits == 1024, 0, key, input,
                                inputLength, SEL_ANY, output, outputLength);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

uint32_t InternalOperation(const RsaFamilyLayout& family, const char* name, SessionContext* session,
                           RsaOp op, uint32_t keyIndex, uint32_t keyUsage, const uint8_t* input,
                           uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    if (!ZT_BACKEND_ENTER(name, session) || input == nullptr || output == nullptr ||
        outputLength == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    if (op == RsaOp::Private) {
        const uint32_t rc = PrivateKeyAccessRight(session, keyIndex, nullptr, 0);
        if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, "SDF_GetPrivateKeyAccessRight", rc);
    }
    if (inputLength != 128 && inputLength != 256)
        return ZT_BACKEND_FAIL(name, "Invalid in length", SDR_LIB_INVALIDARG);
    if (keyUsage != SGD_RSA_SIGN && keyUsage != SGD_RSA_ENC)
        return ZT_BACKEND_FAIL(name, "Invalid key usage", SDR_LIB_INVALIDARG);
    uint32_t keyNumber = 0;
    if (!PairKeyNumber(keyIndex, keyUsage == SGD_RSA_SIGN ? PairUse::Sign : PairUse::Encrypt,
                       &keyNumber))
        return ZT_BACKEND_FAIL(name, "Invalid key index", SDR_LIB_INVALIDARG);
    const uint32_t rc = Operate(family, name, session, op, true, inputLength == 128, keyNumber, {},
                                input, inputLength, CardKeySelector(session), output, outputLength);
    return rc == SDR_OK ? ZT_BACKEND_DONE(name) : rc;
}

// Where the card's form of a key record is read to.
struct CardRecord {
    void* at;
    size_t size;
};
CardRecord CardRecordOf(RsaWork& work, bool wordform, bool isPrivate) {
    if (wordform)
        return isPrivate ? CardRecord{&work.card16, sizeof work.card16}
                         : CardRecord{&work.card16Public, sizeof work.card16Public};
    return isPrivate ? CardRecord{&work.record, sizeof work.record}
                     : CardRecord{&work.recordPublic, sizeof work.recordPublic};
}

// The key record of a generation (private) or export (public) reply,
// converted; false, nothing written, unless the length word and the bytes
// read both hold it whole. The public key of a pair is the first 516 bytes
// of its private record.
bool ReadRecord(const RsaKeyPairLayout& k, const uint8_t* reply, uint32_t replyLength,
                RsaWork& work, RSArefPublicKey* publicKey, RSArefPrivateKey* privateKey) {
    const ReplyReader r(k.frame, reply, replyLength);
    const bool wordform = k.record == RsaOperand::Wordform;
    const CardRecord card = CardRecordOf(work, wordform, privateKey != nullptr);
    uint64_t claimed = 0;
    if (!r.ClaimedBytes(&claimed) || claimed < k.dataOffset + card.size ||
        !r.Copy(k.dataOffset, card.at, card.size))
        return false;
    if (wordform && privateKey != nullptr)
        RsaPrivateKeyCard16(&work.card16, privateKey, 1);
    else if (wordform)
        RsaPublicKeyCard16(&work.card16Public, publicKey, 1);
    else if (privateKey != nullptr)
        ConversionsOf(k.record).privateKey(privateKey, &work.record);
    else
        ConversionsOf(k.record).publicKey(publicKey, &work.recordPublic);
    return true;
}

// One key-pair request {command, parameter words...} and its reply in work.
uint32_t KeyPairRequest(const RsaKeyPairLayout& k, const char* name, SessionContext* session,
                        uint32_t command, std::initializer_list<uint32_t> words, uint32_t capacity,
                        uint32_t selector, RsaWork& work, uint32_t* replyLength) {
    FrameWriter w(work.request, sizeof work.request, k.frame, command, capacity);
    for (uint32_t word : words) w.Word(word);
    const size_t length = w.Finish();
    if (length == 0) return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    *replyLength = capacity;
    const uint32_t rc =
        ProcessingService(k.frame, session, work.request, static_cast<uint32_t>(length), work.reply,
                          replyLength, session->device->timeoutMs, selector);
    return rc == SDR_OK ? SDR_OK : ZT_BACKEND_FAIL(name, k.serviceText, rc);
}

uint32_t GenerateKeyPair(const RsaKeyPairLayout& k, const char* name, SessionContext* session,
                         uint32_t bits, RSArefPublicKey* publicKey, RSArefPrivateKey* privateKey) {
    if (!ZT_BACKEND_ENTER(name, session) || publicKey == nullptr || privateKey == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    if (!HasRsa(session)) return ZT_BACKEND_FAIL(name, k.generateAbilityText, SDR_NOTSUPPORT);
    if (bits != 1024 && bits != 2048) return ZT_BACKEND_FAIL(name, k.bitsText, SDR_NOTSUPPORT);
    RsaWork work;
    uint32_t replyLength = 0;
    // Card key number 0: the pair comes back to the caller.
    uint32_t rc =
        KeyPairRequest(k, name, session, CMD_GENRSAKEYPAIR, {0, bits, 1},
                       k.generateReplyBytes[bits == 1024 ? 0 : 1], SEL_ANY, work, &replyLength);
    if (rc != SDR_OK) return rc;
    RSArefPrivateKey pair;
    if (!ReadRecord(k, work.reply, replyLength, work, nullptr, &pair)) {
        SecureWipeObject(pair);
        return ZT_BACKEND_FAIL(name, "reply too short", SDR_COMMFAIL);
    }
    std::memcpy(publicKey, &pair, sizeof *publicKey);
    *privateKey = pair;
    SecureWipeObject(pair);
    return ZT_BACKEND_DONE(name);
}

uint32_t ExportPublicKey(const RsaKeyPairLayout& k, const char* name, SessionContext* session,
                         uint32_t keyIndex, PairUse use, RSArefPublicKey* publicKey) {
    if (!ZT_BACKEND_ENTER(name, session) || publicKey == nullptr)
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    if (!HasRsa(session)) return ZT_BACKEND_FAIL(name, k.exportAbilityText, SDR_NOTSUPPORT);
    uint32_t keyNumber = 0;
    if (!PairKeyNumber(keyIndex, use, &keyNumber))
        return ZT_BACKEND_FAIL(name, "Invalid key index", SDR_LIB_INVALIDARG);
    RsaWork work;
    uint32_t replyLength = 0;
    const uint32_t rc =
        KeyPairRequest(k, name, session, CMD_EXPORTRSAPUBKEY, {keyNumber}, k.exportReplyBytes,
                       CardKeySelector(session), work, &replyLength);
    if (rc != SDR_OK) return rc;
    if (!ReadRecord(k, work.reply, replyLength, work, publicKey, nullptr))
        return ZT_BACKEND_FAIL(name, "reply too short", SDR_COMMFAIL);
    return ZT_BACKEND_DONE(name);
}

}  // namespace

uint32_t PrivateKeyAccessRight(SessionContext* session, uint32_t keyIndex, const uint8_t* password,
                               uint32_t passwordLength) {
    (void)session;
    (void)keyIndex;
    (void)password;
    (void)passwordLength;
    return SDR_OK;
}

#define ZT_RSA_KEYPAIR_DEFINITIONS(suffix)                                                         \
    uint32_t SDF_GenerateKeyPair_RSA##suffix(SessionContext* session, uint32_t bits,               \
                                             RSArefPublicKey* publicKey,                           \
                                             RSArefPrivateKey* privateKey) {                       \
        return GenerateKeyPair(kKeyPair##suffix, "SDF_GenerateKeyPair_RSA" #suffix, session, bits, \
                               publicKey, privateKey);                                             \
    }                                                                                              \
    uint32_t SDF_ExportSignPublicKey_RSA##suffix(SessionContext* session, uint32_t keyIndex,       \
                                                 RSArefPublicKey* publicKey) {                     \
        return ExportPublicKey(kKeyPair##suffix, "SDF_ExportSignPublicKey_RSA" #suffix, session,   \
                               keyIndex, PairUse::Sign, publicKey);                                \
    }                                                                                              \
    uint32_t SDF_ExportEncPublicKey_RSA##suffix(SessionContext* session, uint32_t keyIndex,        \
                                                RSArefPublicKey* publicKey) {                      \
        return ExportPublicKey(kKeyPair##suffix, "SDF_ExportEncPublicKey_RSA" #suffix, session,    \
                               keyIndex, PairUse::Encrypt, publicKey);                             \
    }
#define ZT_RSA_OPERATION_DEFINITIONS(suffix)                                                      \
    uint32_t SDF_ExternalPublicKeyOperation_RSA##suffix(                                          \
        SessionContext* session, const RSArefPublicKey* key, const uint8_t* input,                \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {                          \
        return ExternalOperation(kFamily##suffix, "SDF_ExternalPublicKeyOperation_RSA" #suffix,   \
                                 session, {key, nullptr}, input, inputLength, output,             \
                                 outputLength);                                                   \
    }                                                                                             \
    uint32_t SDF_ExternalPrivateKeyOperation_RSA##suffix(                                         \
        SessionContext* session, const RSArefPrivateKey* key, const uint8_t* input,               \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {                          \
        return ExternalOperation(kFamily##suffix, "SDF_ExternalPrivateKeyOperation_RSA" #suffix,  \
                                 session, {nullptr, key}, input, inputLength, output,             \
                                 outputLength);                                                   \
    }                                                                                             \
    uint32_t SDF_InternalPublicKeyOperation_RSA##suffix(                                          \
        SessionContext* session, uint32_t keyIndex, uint32_t keyUsage, const uint8_t* input,      \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {                          \
        return InternalOperation(kFamily##suffix, "SDF_InternalPublicKeyOperation_RSA" #suffix,   \
                                 session, RsaOp::Public, keyIndex, keyUsage, input, inputLength,  \
                                 output, outputLength);                                           \
    }                                                                                             \
    uint32_t SDF_InternalPrivateKeyOperation_RSA##suffix(                                         \
        SessionContext* session, uint32_t keyIndex, uint32_t keyUsage, const uint8_t* input,      \
        uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {                          \
        return InternalOperation(kFamily##suffix, "SDF_InternalPrivateKeyOperation_RSA" #suffix,  \
                                 session, RsaOp::Private, keyIndex, keyUsage, input, inputLength, \
                                 output, outputLength);                                           \
    }

ZT_RSA_GENERATIONS(ZT_RSA_KEYPAIR_DEFINITIONS)
ZT_RSA_OPERATION_GENERATIONS(ZT_RSA_OPERATION_DEFINITIONS)

#undef ZT_RSA_KEYPAIR_DEFINITIONS
#undef ZT_RSA_OPERATION_DEFINITIONS

}  // namespace ztkdm
