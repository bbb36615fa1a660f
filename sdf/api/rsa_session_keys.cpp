// Session keys under RSA keys and RSA digital envelopes: one procedure per
// operation over a table of the four request families (_11 byte-reversed,
// _13 in 32-bit words, _19 as the API holds them, _15 in 16-bit frames and
// words), the thin back-end entries, and the fronts that choose a family by
// the card's traits.
#include "api/rsa_session_keys.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "api/front_log.h"
#include "api/keys.h"
#include "api/rsa.h"
#include "backends/card_commands.h"
#include "backends/key_commands.h"
#include "backends/key_numbers.h"
#include "backends/rsa_commands.h"
#include "channel/channel.h"
#include "crypto/pkcs1.h"
#include "crypto/rsa_card_constants.h"
#include "crypto/card_records.h"
#include "crypto/convert.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr uint32_t kMaxWrapped = 256;                      // a wrapped key or envelope
constexpr uint32_t kMaxSessionKeyBits = 256;               // KeyHandle.key holds 32 bytes
constexpr size_t kPublicRecord = sizeof(RSArefPublicKey);  // 516
constexpr size_t kRequestMax = 16 + kMaxWrapped + kPublicRecord + kRsaCardConstantLength;
constexpr size_t kReplyMax = 16 + kMaxWrapped;

// How a family holds wrapped keys and envelopes on the card.
enum class Layout { Reversed, Words32, AsIs, Words16 };

using ExternalPublic = uint32_t (*)(SessionContext*, const RSArefPublicKey*, const uint8_t*,
                                    uint32_t, uint8_t*, uint32_t*);
using Random = uint32_t (*)(SessionContext*, uint32_t, uint8_t*);
using PutKeyFn = uint32_t (*)(SessionContext*, const uint8_t*, uint32_t, KeyHandle**, uint32_t*);
using DelKeyFn = uint32_t (*)(SessionContext*, KeyHandle*);
using DeleteSlotFn = void (*)(SessionContext*, uint32_t, uint32_t);

// What differs between the families: frames, layouts, the helpers of the
// host-made key of work mode, and the log texts.
struct Family {
    const char* suffix;
    CardFamily frame;
    Layout layout;
    bool constant1024;  // a 1024-bit public key travels with its reduction constant
    const char* service;
    // Work-mode EPK: random bytes, put-key on every module, the public operation.
    Random random;
    const char* randomName;
    PutKeyFn putKey;
    DelKeyFn delKey;
    DeleteSlotFn deleteSlot;
    ExternalPublic externalPublic;
    const char* externalPublicName;
    const char* ipkFirstFailure;  // module 1 of a copy
    const char* ipkCopyFailure;
    const char* epkFailure;  // one module
    const char* putFirstFailure;  // the put-key of module 1
    const char* putLaterFailure;  // of modules 2, 3, ...
};

constexpr Family k11 = {
    .suffix = "_11",
    .frame = CardFamily::Word32,
    .layout = Layout::Reversed,
    .constant1024 = true,
    .service = "ZTCSM_ProcessingService",
    .random = SDIF_GenerateRandom_1113,
    .randomName = "SDIF_GenerateRandom_1113",
    .putKey = SDF_PutNewKey_1113,
    .delKey = SDF_DelKey_1113,
    .deleteSlot = SDF_DeleteSlot_1113,
    .externalPublic = SDF_ExternalPublicKeyOperation_RSA_11,
    .externalPublicName = "SDF_ExternalPublicKeyOperation_RSA_11",
    .ipkFirstFailure = "Generate Session Key By Internal RSA Key->ZTCSM_ProcessingService.",
    .ipkCopyFailure = "ImportKeyWithISK_RSA->ProcessingService",
    .epkFailure = "ProcessingService",
    .putFirstFailure = "PutKey->ProcessingService",
    .putLaterFailure = "PutKey->ZTCSM_ProcessingService",
};
constexpr Family k13 = {
    .suffix = "_13",
    .frame = CardFamily::Word32,
    .layout = Layout::Words32,
    .constant1024 = false,
    .service = "ZTCSM_ProcessingService",
    .random = SDIF_GenerateRandom_1113,
    .randomName = "SDIF_GenerateRandom_1113",
    .putKey = SDF_PutNewKey_1113,
    .delKey = SDF_DelKey_1113,
    .deleteSlot = SDF_DeleteSlot_1113,
    .externalPublic = SDF_ExternalPublicKeyOperation_RSA_13,
    .externalPublicName = "SDF_ExternalPublicKeyOperation_RSA_13",
    .ipkFirstFailure = "Gen Session Key by Internal RSA Key->ZTCSM_ProcessingService",
    .ipkCopyFailure = "ImportKeyWithISK_RSA->ProcessingService",
    .epkFailure = "ZTCSM_ProcessingService",
    .putFirstFailure = "PutKey->ZTCSM_ProcessingService",
    .putLaterFailure = "PutKey->ZTCSM_ProcessingService",
};
constexpr Family k19 = {
    .suffix = "_19",
    .frame = CardFamily::Word32,
    .layout = Layout::AsIs,
    .constant1024 = false,
    .service = "ZTCSM_ProcessingService",
    .random = SDIF_GenerateRandom_1113,
    .randomName = "SDIF_GenerateRandom_1113",
    .putKey = SDF_PutNewKey_1113,
    .delKey = SDF_DelKey_1113,
    .deleteSlot = SDF_DeleteSlot_1113,
    .externalPublic = ExternalPublicKeyOperationRsa,
    .externalPublicName = "SDF_ExternalPublicKeyOperation_RSA",
    .ipkFirstFailure = "Gen Session Key By Internal RSA Key->ZTCSM_ProcessingService",
    .ipkCopyFailure = "ImportKeyWithISK_RSA->ZTCSM_ProcessingService",
    .epkFailure = "ZTCSM_ProcessingService",
    .putFirstFailure = "PutKey->ZTCSM_ProcessingService",
    .putLaterFailure = "PutKey->ZTCSM_ProcessingService",
};
constexpr Family k15 = {
    .suffix = "_15",
    .frame = CardFamily::Word16,
    .layout = Layout::Words16,
    .constant1024 = false,
    .service = "ZTCSM_ProcessingService_KV15",
    .random = SDIF_GenerateRandom_15,
    .randomName = "SDIF_GenerateRandom_15",
    .putKey = SDF_PutNewKey_15,
    .delKey = SDF_DelKey_15,
    .deleteSlot = SDF_DeleteSlot_15,
    .externalPublic = SDF_ExternalPublicKeyOperation_RSA_15,
    .externalPublicName = "SDF_ExternalPublicKeyOperation_RSA_15",
    .ipkFirstFailure = "Gen Session Key By Internal RSA Key->ZTCSM_ProcessingService_KV15",
    .ipkCopyFailure = "ImportKeyWithISK_RSA->ProcessingService",
    .epkFailure = "ZTCSM_ProcessingService_KV15",
    .putFirstFailure = "PutKey->ZTCSM_ProcessingService_KV15",
    .putLaterFailure = "PutKey->ZTCSM_ProcessingService_KV15",
};

bool Wide(const Family& f) { return f.frame == CardFamily::Word32; }
// Where reply data starts, and the card's length unit of session keys.
size_t DataOffset(const Family& f) { return Wide(f) ? 16 : 8; }
uint32_t KeyBitsUnit(const Family& f) { return Wide(f) ? 32 : 16; }
// Reply scalars: word 2 / word 3 of 32-bit replies, u16 at bytes 4 / 6.
size_t FirstScalar(const Family& f) { return Wide(f) ? 8 : 4; }
size_t SecondScalar(const Family& f) { return Wide(f) ? 12 : 6; }

struct Name {
    char text[96];
    explicit Name(const char* front, const Family& f) {
        std::snprintf(text, sizeof text, "%s%s", front, f.suffix);
    }
};

bool RsaAble(const SessionContext* session) {
    return (session->device->primaryInfo.AsymAlgAbility[0] & ASYM_ABILITY_RSA) != 0;
}

// A wrapped key or envelope the family can carry: 1..256 bytes, whole
// 32-bit groups where the layout regroups them.
bool WrappedLengthValid(const Family& f, uint32_t length) {
    if (length == 0 || length > kMaxWrapped) return false;
    return !(f.layout == Layout::Words32 || f.layout == Layout::Words16) || length % 4 == 0;
}

// API order to the family's layout (toCard) or back; the length is valid.
void Convert(const Family& f, bool toCard, const uint8_t* in, uint32_t length, uint8_t* out) {
    switch (f.layout) {
        case Layout::Reversed: ReverseBytes(out, in, length); break;
        case Layout::Words32: SwapBytes32(out, in, length); break;
        case Layout::AsIs: std::memcpy(out, in, length); break;
        case Layout::Words16: ConvertCard16Words(out, length, in, length, toCard ? 0 : 1); break;
    }
}

// A public key as the family sends it, with the 1024-bit constant of _11;
// *length its bytes. The record is built apart and copied: out is a byte
// buffer, of no record's alignment.
void PublicKeyToCard(const Family& f, const RSArefPublicKey& key, uint8_t* out, size_t* length) {
    RSArefPublicKey api = key;
    RSArefPublicKey card{};
    switch (f.layout) {
        case Layout::Reversed: RsaPublicKeyReverse(&card, &api); break;
        case Layout::Words32: RsaPublicKeySwap32(&card, &api); break;
        case Layout::AsIs: card = api; break;
        case Layout::Words16: {
            Card16RsaPublicKey card16{};
            RsaPublicKeyCard16(&card16, &api, 0);
            std::memcpy(out, &card16, sizeof card16);
            *length = sizeof card16;
            return;
        }
    }
    std::memcpy(out, &card, kPublicRecord);
    *length = kPublicRecord;
    if (f.constant1024 && key.bits == 1024) {
        RsaCardConstantPublic(&key, out + kPublicRecord);
        *length += kRsaCardConstantLength;
    }
}

// One request of a built frame; the reply's data (from the family's data
// offset, as long as its length word says, within the bytes read) and its
// two scalars. SDR_COMMFAIL when the data claimed does not lie within the
// bytes read or exceeds 256 bytes, or is empty where data is wanted.
struct Reply {
    uint8_t data[kMaxWrapped];
    uint32_t dataLength;
    uint32_t first, second;
};

uint32_t Exchange(const Family& f, SessionContext* session, const uint8_t* request,
                  size_t requestLength, uint32_t capacity, uint32_t selector, bool wantData,
                  Reply* out, const ReplicaSteps* steps = nullptr) {
    uint8_t reply[kReplyMax] = {};
    uint32_t replyLength = capacity;
    const uint32_t timeoutMs = session->device->timeoutMs;
    const auto length = static_cast<uint32_t>(requestLength);
    uint32_t rc = steps != nullptr ? ReplicatedService(f.frame, session, request, length, reply,
                                                       &replyLength, timeoutMs, selector, steps)
                                   : ProcessingService(f.frame, session, request, length, reply,
                                                       &replyLength, timeoutMs, selector);
    if (rc == SDR_OK) {
        const ReplyReader r(f.frame, reply, replyLength);
        uint64_t claimed = 0;
        const size_t offset = DataOffset(f);
        if (!r.Word(FirstScalar(f), &out->first) || !r.Word(SecondScalar(f), &out->second) ||
            !r.ClaimedBytes(&claimed)) {
            rc = SDR_COMMFAIL;
        } else if (wantData) {
            const uint64_t data = claimed > offset ? claimed - offset : 0;
            if (data == 0 || data > kMaxWrapped || !r.Copy(offset, out->data, static_cast<size_t>(data)))
                rc = SDR_COMMFAIL;
            else
                out->dataLength = static_cast<uint32_t>(data);
        }
    }
    SecureWipeObject(reply);
    return rc;
}

// The card key number 2i of key index i travels in 16 bits: the high half of
// the parameter word, or a 16-bit word of its own.
constexpr uint32_t kKeyNumberMax = 0xFFFF;

// The card key number of index i, or the refusal (nothing sent) of an index
// whose number does not fit.
bool KeyNumberOf(const char* name, uint32_t keyIndex, uint32_t* number, uint32_t* rc) {
    if (PairKeyNumber(keyIndex, PairUse::Encrypt, number, kKeyNumberMax)) return true;
    *rc = FrontFail(name, SDR_LIB_INVALIDARG, "Invalid key index");
    return false;
}

// The parameter of card key number k with a slot: one 32-bit word, or
// (16-bit frames) the key word followed by the slot word.
void KeyAndSlot(const Family& f, FrameWriter& w, uint32_t keyNumber, uint32_t slot) {
    if (Wide(f))
        w.Word((uint64_t{keyNumber} << 16) + slot);
    else
        w.Word(keyNumber).Word(slot);
}

// The unwrap request (0x207) of card-layout bytes with card key number k
// into slot (0: the card chooses); its length, 0 when it does not fit.
size_t BuildUnwrap(const Family& f, uint32_t keyNumber, uint32_t slot, const uint8_t* card,
                   uint32_t length, uint8_t (&request)[kRequestMax]) {
    FrameWriter w(request, sizeof request, f.frame, CMD_IMPORTKEYWITHISK_RSA, Wide(f) ? 16 : 8);
    KeyAndSlot(f, w, keyNumber, slot);
    w.Bytes(card, length);
    return w.Finish();
}

// An unwrap reply's key length and slot: 1..32 bytes, a slot the card may
// hand out.
bool UnwrapReplyValid(const Reply& reply) {
    return reply.first != 0 && reply.first <= kMaxSymKeyBytes && CardChosenSlot(reply.second);
}

// One unwrap on the module the selector names: *keyLength and *slot from the
// reply, checked.
uint32_t Unwrap(const Family& f, SessionContext* session, uint32_t keyNumber, uint32_t slot,
                const uint8_t* card, uint32_t length, uint32_t selector, uint32_t* keyLength,
                uint32_t* replySlot) {
    uint8_t request[kRequestMax];
    const size_t requestLength = BuildUnwrap(f, keyNumber, slot, card, length, request);
    Reply reply;
    uint32_t rc = requestLength == 0 ? SDR_LIB_INVALIDARG
                                     : Exchange(f, session, request, requestLength,
                                                Wide(f) ? 16 : 8, selector, false, &reply);
    SecureWipeObject(request);
    if (rc != SDR_OK) return rc;
    if (!UnwrapReplyValid(reply)) return SDR_COMMFAIL;
    *keyLength = reply.first;
    *replySlot = reply.second;
    return SDR_OK;
}

// Modules 2..n unwrap the same bytes into the slot module 1 chose, all or
// nothing; *keyLength is the last reply's.
uint32_t CopyToOtherModules(const Family& f, SessionContext* session, uint32_t keyNumber,
                            uint32_t slot, const uint8_t* card, uint32_t length,
                            uint32_t* keyLength) {
    uint8_t request[kRequestMax];
    const size_t requestLength = BuildUnwrap(f, keyNumber, slot, card, length, request);
    const ReplicaSteps steps = SlotCopySteps(
        f.frame, session->device, slot,
        [&f](const uint8_t* bytes, uint32_t bytesLength, uint32_t* named) {
            const ReplyReader r(f.frame, bytes, bytesLength);
            Reply reply{};
            if (!r.Word(FirstScalar(f), &reply.first) || !r.Word(SecondScalar(f), &reply.second) ||
                !UnwrapReplyValid(reply))
                return false;
            *named = reply.second;
            return true;
        });
    Reply reply;
    const uint32_t rc = requestLength == 0
                            ? SDR_LIB_INVALIDARG
                            : Exchange(f, session, request, requestLength, Wide(f) ? 16 : 8,
                                       SEL_ALL, false, &reply, &steps);
    SecureWipeObject(request);
    if (rc != SDR_OK) return rc;
    *keyLength = reply.first;
    return SDR_OK;
}

// The handle of a key in a slot; on no memory the slot goes again.
uint32_t SlotHandle(const Family& f, SessionContext* session, const char* name, uint32_t slot,
                    uint32_t keyLength, KeyHandle** key) {
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) {
        f.deleteSlot(session, slot, WorkModeSelector(*session));
        return FrontFail(name, SDR_UNKNOWERR, "malloc error");
    }
    made->keyLength = keyLength;
    made->keyId = slot;
    made->onCard = 1;
    *key = made;
    return SDR_OK;
}

// Session-key bits the card makes: whole length units, 1..256 bits.
bool SessionKeyBitsValid(const Family& f, uint32_t keyBits) {
    return keyBits != 0 && keyBits <= kMaxSessionKeyBits && keyBits % KeyBitsUnit(f) == 0;
}

bool PublicBitsValid(const RSArefPublicKey& key) { return key.bits == 1024 || key.bits == 2048; }

// A key made in a slot of module 1 and wrapped by 0x205 (for card key number
// k, or the public key in the request), copied to the other modules in work
// mode.
uint32_t GenerateInCard(const Family& f, SessionContext* session, const char* name,
                        uint32_t keyNumber, uint32_t keyBits, const RSArefPublicKey* publicKey,
                        uint8_t* wrapped, uint32_t* wrappedLength, KeyHandle** key) {
    const bool copy = CopiesToEveryModule(*session) && publicKey == nullptr;
    uint8_t request[kRequestMax];
    uint32_t capacity = Wide(f) ? 272 : 264;
    if (publicKey != nullptr) {
        const uint32_t m = publicKey->bits / 8;
        capacity = static_cast<uint32_t>(DataOffset(f)) + m;
    }
    FrameWriter w(request, sizeof request, f.frame, CMD_GENKEYWITHIPK_RSA, capacity);
    KeyAndSlot(f, w, publicKey != nullptr ? 0 : keyNumber, 0);
    w.Word(keyBits / KeyBitsUnit(f));
    if (publicKey != nullptr) {
        uint8_t card[kPublicRecord + kRsaCardConstantLength];
        size_t length = 0;
        PublicKeyToCard(f, *publicKey, card, &length);
        w.Bytes(card, length);
    }
    const size_t requestLength = w.Finish();
    Reply made;
    uint32_t rc = requestLength == 0 ? SDR_LIB_INVALIDARG
                                     : Exchange(f, session, request, requestLength, capacity,
                                                SEL_FIRST, true, &made);
    if (rc != SDR_OK)
        return FrontFail(name, rc,
                    publicKey != nullptr ? f.epkFailure
                    : copy               ? f.ipkFirstFailure
                                         : f.service);
    const uint32_t slot = made.second;
    // The wrapped key must be one the family carries and the slot one the
    // card hands out.
    if (!CardChosenSlot(slot) || !WrappedLengthValid(f, made.dataLength))
        return FrontFail(name, SDR_COMMFAIL, "Invalid reply");
    if (copy) {
        uint32_t copied = 0;
        rc = CopyToOtherModules(f, session, keyNumber, slot, made.data, made.dataLength, &copied);
        if (rc != SDR_OK) return FrontFail(name, rc, f.ipkCopyFailure);
    }
    rc = SlotHandle(f, session, name, slot, keyBits / 8, key);
    if (rc != SDR_OK) return rc;
    Convert(f, false, made.data, made.dataLength, wrapped);
    *wrappedLength = made.dataLength;
    return SDR_OK;
}

uint32_t GenerateWithIpk(const Family& f, SessionContext* session, uint32_t keyIndex,
                         uint32_t keyBits, uint8_t* wrapped, uint32_t* wrappedLength,
                         KeyHandle** key) {
    const Name name("SDF_GenerateKeyWithIPK_RSA", f);
    ZT_FRONT_ENTRY(name.text);
    if (!RsaAble(session)) return FrontFail(name.text, SDR_NOTSUPPORT, "algorithm not support");
    if (!SessionKeyBitsValid(f, keyBits))
        return FrontFail(name.text, SDR_NOTSUPPORT, "Invalid key bits");
    uint32_t number = 0;
    uint32_t rc = SDR_OK;
    if (!KeyNumberOf(name.text, keyIndex, &number, &rc)) return rc;
    rc = GenerateInCard(f, session, name.text, number, keyBits, nullptr, wrapped, wrappedLength,
                        key);
    if (rc == SDR_OK) ZT_FRONT_RETURN(name.text);
    return rc;
}

uint32_t GenerateWithEpk(const Family& f, SessionContext* session, uint32_t keyBits,
                         const RSArefPublicKey* publicKey, uint8_t* wrapped,
                         uint32_t* wrappedLength, KeyHandle** key) {
    const Name name("SDF_GenerateKeyWithEPK_RSA", f);
    ZT_FRONT_ENTRY(name.text);
    if (!RsaAble(session)) return FrontFail(name.text, SDR_NOTSUPPORT, "algorithm not support");
    if (!PublicBitsValid(*publicKey) || !SessionKeyBitsValid(f, keyBits))
        return FrontFail(name.text, SDR_NOTSUPPORT, "Invalid key bits");
    if (!CopiesToEveryModule(*session)) {
        const uint32_t rc = GenerateInCard(f, session, name.text, 0, keyBits, publicKey, wrapped,
                                           wrappedLength, key);
        if (rc == SDR_OK) ZT_FRONT_RETURN(name.text);
        return rc;
    }

    // Work mode on several modules: the key is made here and put into every
    // module, then wrapped with the public operation of the family.
    const uint32_t keyLength = keyBits / 8;
    const uint32_t blockLength = publicKey->bits / 8;
    uint8_t secret[kMaxSessionKeyBits / 8] = {};
    uint8_t block[kMaxWrapped] = {};
    uint8_t out[kMaxWrapped] = {};
    uint32_t outLength = 0;
    KeyHandle* loaded = nullptr;
    uint32_t failedModule = 0;
    uint32_t rc = f.random(session, keyLength, secret);
    if (rc != SDR_OK) {
        FrontFail(name.text, rc, f.randomName);
    } else if ((rc = f.putKey(session, secret, keyLength, &loaded, &failedModule)) != SDR_OK) {
        FrontFail(name.text, rc, failedModule == 0 ? f.putFirstFailure : f.putLaterFailure);
    } else {
        rc = blockLength == 128 ? PadPkcs1Type2_128(secret, keyLength, block)
                                : PadPkcs1Type2_256(secret, keyLength, block);
        if (rc == SDR_OK)
            rc = f.externalPublic(session, publicKey, block, blockLength, out, &outLength);
        if (rc == SDR_OK && (outLength == 0 || outLength > kMaxWrapped)) rc = SDR_COMMFAIL;
        if (rc != SDR_OK) {
            // The key is on every module: delete it from all of them.
            f.delKey(session, loaded);
            FreeKeyHandle(loaded);
            FrontFail(name.text, rc, f.externalPublicName);
        } else {
            std::memcpy(wrapped, out, outLength);
            *wrappedLength = outLength;
            *key = loaded;
        }
    }
    SecureWipeObject(secret);
    SecureWipeObject(block);
    if (rc == SDR_OK) ZT_FRONT_RETURN(name.text);
    return rc;
}

uint32_t ImportWithIsk(const Family& f, SessionContext* session, uint32_t keyIndex,
                       const uint8_t* wrapped, uint32_t wrappedLength, KeyHandle** key) {
    const Name name("SDF_ImportKeyWithISK_RSA", f);
    ZT_FRONT_ENTRY(name.text);
    if (!RsaAble(session)) return FrontFail(name.text, SDR_NOTSUPPORT, "algorithm not support");
    uint32_t number = 0;
    uint32_t rc = SDR_OK;
    if (!KeyNumberOf(name.text, keyIndex, &number, &rc)) return rc;
    rc = PrivateKeyAccessRight(session, keyIndex, nullptr, 0);
    if (rc != SDR_OK) return FrontFail(name.text, rc, "SDF_GetPrivateKeyAccessRight");
    if (!WrappedLengthValid(f, wrappedLength))
        return FrontFail(name.text, SDR_LIB_INVALIDARG, "Invalid inlength");
    uint8_t card[kMaxWrapped];
    Convert(f, true, wrapped, wrappedLength, card);
    uint32_t keyLength = 0;
    uint32_t slot = 0;
    rc = Unwrap(f, session, number, 0, card, wrappedLength, SEL_FIRST, &keyLength, &slot);
    if (rc == SDR_OK && CopiesToEveryModule(*session))
        rc = CopyToOtherModules(f, session, number, slot, card, wrappedLength, &keyLength);
    if (rc != SDR_OK) return FrontFail(name.text, rc, f.service);
    rc = SlotHandle(f, session, name.text, slot, keyLength, key);
    if (rc == SDR_OK) ZT_FRONT_RETURN(name.text);
    return rc;
}

uint32_t ExchangeEnvelope(const Family& f, SessionContext* session, uint32_t keyIndex,
                          const RSArefPublicKey* publicKey, const uint8_t* input,
                          uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    const Name name("SDF_ExchangeDigitEnvelopeBaseOnRSA", f);
    ZT_FRONT_ENTRY(name.text);
    if (!RsaAble(session)) return FrontFail(name.text, SDR_NOTSUPPORT, "algorithm not support");
    uint32_t number = 0;
    uint32_t rc = SDR_OK;
    if (!KeyNumberOf(name.text, keyIndex, &number, &rc)) return rc;
    rc = PrivateKeyAccessRight(session, keyIndex, nullptr, 0);
    if (rc != SDR_OK) return FrontFail(name.text, rc, "SDF_GetPrivateKeyAccessRight");
    if (!WrappedLengthValid(f, inputLength))
        return FrontFail(name.text, SDR_LIB_INVALIDARG, "Invalid inlength");
    if (!PublicBitsValid(*publicKey))
        return FrontFail(name.text, SDR_NOTSUPPORT, "Invalid key bits");

    uint8_t request[kRequestMax];
    const uint32_t capacity = publicKey->bits == 1024 ? 144 : 272;
    FrameWriter w(request, sizeof request, f.frame, CMD_EXCHANGEENVELOPE_RSA, capacity);
    w.Word((uint64_t{number} << 16) | ((inputLength + 3) / 4));
    uint8_t card[kMaxWrapped];
    Convert(f, true, input, inputLength, card);
    w.Bytes(card, inputLength);
    uint8_t key[kPublicRecord + kRsaCardConstantLength];
    size_t keyLength = 0;
    PublicKeyToCard(f, *publicKey, key, &keyLength);
    w.Bytes(key, keyLength);
    const size_t requestLength = w.Finish();
    const uint32_t selector = session->device->workMode != 0 ? SEL_ANY : SEL_FIRST;
    Reply reply;
    rc = requestLength == 0
             ? SDR_LIB_INVALIDARG
             : Exchange(f, session, request, requestLength, capacity, selector, true, &reply);
    SecureWipeObject(card);
    if (rc == SDR_OK && !WrappedLengthValid(f, reply.dataLength)) rc = SDR_COMMFAIL;
    if (rc != SDR_OK) return FrontFail(name.text, rc, "ZTCSM_ProcessingService");
    Convert(f, false, reply.data, reply.dataLength, output);
    *outputLength = reply.dataLength;
    ZT_FRONT_RETURN(name.text);
    return SDR_OK;
}

// The family of a layout the card's traits name, or none (SDR_NOTSUPPORT).
const Family* FamilyOf(const DeviceContext& device, bool envelope) {
    switch (envelope ? device.traits.rsaEnvelopes : device.traits.rsaSessionKeys) {
        case RsaLayout::L11: return &k11;
        case RsaLayout::L13: return &k13;
        case RsaLayout::L15: return envelope ? nullptr : &k15;
        case RsaLayout::L19: return &k19;
        default: return nullptr;
    }
}

}  // namespace

#define ZT_RSA_SESSION_KEY_ENTRIES(suffix, family)                                                \
    uint32_t SDF_GenerateKeyWithIPK_RSA##suffix(SessionContext* session, uint32_t keyIndex,       \
                                                uint32_t keyBits, uint8_t* wrapped,               \
                                                uint32_t* wrappedLength, KeyHandle** key) {       \
        return GenerateWithIpk(family, session, keyIndex, keyBits, wrapped, wrappedLength, key);  \
    }                                                                                             \
    uint32_t SDF_GenerateKeyWithEPK_RSA##suffix(                                                  \
        SessionContext* session, uint32_t keyBits, const RSArefPublicKey* publicKey,              \
        uint8_t* wrapped, uint32_t* wrappedLength, KeyHandle** key) {                             \
        return GenerateWithEpk(family, session, keyBits, publicKey, wrapped, wrappedLength, key); \
    }                                                                                             \
    uint32_t SDF_ImportKeyWithISK_RSA##suffix(SessionContext* session, uint32_t keyIndex,         \
                                              const uint8_t* wrapped, uint32_t wrappedLength,     \
                                              KeyHandle** key) {                                  \
        return ImportWithIsk(family, session, keyIndex, wrapped, wrappedLength, key);             \
    }
#define ZT_RSA_ENVELOPE_ENTRY(suffix, family)                                                     \
    uint32_t SDF_ExchangeDigitEnvelopeBaseOnRSA##suffix(                                          \
        SessionContext* session, uint32_t keyIndex, const RSArefPublicKey* publicKey,             \
        const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {    \
        return ExchangeEnvelope(family, session, keyIndex, publicKey, input, inputLength, output, \
                                outputLength);                                                    \
    }

ZT_RSA_SESSION_KEY_ENTRIES(_11, k11)
ZT_RSA_SESSION_KEY_ENTRIES(_13, k13)
ZT_RSA_SESSION_KEY_ENTRIES(_15, k15)
ZT_RSA_SESSION_KEY_ENTRIES(_19, k19)
ZT_RSA_ENVELOPE_ENTRY(_11, k11)
ZT_RSA_ENVELOPE_ENTRY(_13, k13)
ZT_RSA_ENVELOPE_ENTRY(_19, k19)

#undef ZT_RSA_SESSION_KEY_ENTRIES
#undef ZT_RSA_ENVELOPE_ENTRY

namespace {

// The front of one function: its family's back-end, its failure logged as
// "front->back-end", or the refusal of a type the table names no family for.
template <typename Call>
uint32_t Front(SessionContext* session, const char* front, const char* refusal, bool envelope,
               Call call) {
    ZT_FRONT_ENTRY(front);
    const Family* f = FamilyOf(*session->device, envelope);
    if (f == nullptr) return FrontFail(front, SDR_NOTSUPPORT, refusal);
    const uint32_t rc = call(*f);
    if (rc != SDR_OK) {
        char callee[96];
        std::snprintf(callee, sizeof callee, "%s%s", front, f->suffix);
        return FrontFail(front, rc, callee);
    }
    ZT_FRONT_RETURN(front);
    return SDR_OK;
}

}  // namespace

uint32_t GenerateKeyWithIpkRsa(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                               uint8_t* wrapped, uint32_t* wrappedLength, KeyHandle** key) {
    return Front(session, "SDF_GenerateKeyWithIPK_RSA", "not support", false, [&](const Family& f) {
        return GenerateWithIpk(f, session, keyIndex, keyBits, wrapped, wrappedLength, key);
    });
}

uint32_t GenerateKeyWithEpkRsa(SessionContext* session, uint32_t keyBits,
                               const RSArefPublicKey* publicKey, uint8_t* wrapped,
                               uint32_t* wrappedLength, KeyHandle** key) {
    return Front(session, "SDF_GenerateKeyWithEPK_RSA", "algorithm not support", false,
                 [&](const Family& f) {
                     return GenerateWithEpk(f, session, keyBits, publicKey, wrapped, wrappedLength,
                                            key);
                 });
}

uint32_t ImportKeyWithIskRsa(SessionContext* session, uint32_t keyIndex, const uint8_t* wrapped,
                             uint32_t wrappedLength, KeyHandle** key) {
    return Front(session, "SDF_ImportKeyWithISK_RSA", "not support", false, [&](const Family& f) {
        return ImportWithIsk(f, session, keyIndex, wrapped, wrappedLength, key);
    });
}

uint32_t ExchangeDigitEnvelopeRsa(SessionContext* session, uint32_t keyIndex,
                                  const RSArefPublicKey* publicKey, const uint8_t* input,
                                  uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    return Front(session, "SDF_ExchangeDigitEnvelopeBaseOnRSA", "not support", true,
                 [&](const Family& f) {
                     return ExchangeEnvelope(f, session, keyIndex, publicKey, input, inputLength,
                                             output, outputLength);
                 });
}

}  // namespace ztkdm
