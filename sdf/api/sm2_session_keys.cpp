// Session keys that SM2 wraps: made by the card for an internal or an
// external public key, unwrapped into a slot by an internal private key,
// envelopes re-wrapped, and SM2 encryption pairs imported from a DER
// enveloped key. In work mode on several modules a key left in a slot is
// copied to every module under that slot, one module at a time.
#include <cstring>

#include "api/front_log.h"
#include "api/keys.h"
#include "api/sm2.h"
#include "api/sm2_exchange.h"
#include "api/symmetric.h"
#include "backends/ecc_commands.h"
#include "backends/key_commands.h"
#include "backends/key_numbers.h"
#include "channel/channel.h"
#include "crypto/convert.h"
#include "crypto/der_enveloped_key.h"
#include "runtime/byte_cursor.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr char kService[] = "ZTCSM_ProcessingService";
constexpr uint32_t kMaxIndex = 0x7FFF;  // i << 17 must fit the parameter word
constexpr uint32_t kUnwrapBytes = 64;   // the key buffer of an enveloped pair

// The parameter word: the key index above bit 17, low bits below it.
uint32_t Parameter(uint32_t keyIndex, uint32_t low) {
    return (keyIndex << kEccKeyIndexShift) | low;
}

// Session-key lengths of the card-made keys: whole bytes, at most 256 bits;
// the card makes them in 32-bit words, so those must be whole too.
bool SessionKeyBitsValid(uint32_t keyBits, bool inWords) {
    return keyBits <= kMaxSessionKeyBits && keyBits % (inWords ? 32 : 8) == 0;
}

void CipherToCard(const ECCCipher& cipher, uint8_t body[kEccCipherBodyBytes]) {
    SwapBytes32(body, cipher.x, kEccCipherBodyBytes);
}

// The cipher of a reply body, C zeroed beyond length.
void CipherFromCard(const uint8_t body[kEccCipherBodyBytes], uint32_t length, ECCCipher* out) {
    ECCCipher cipher = {};
    SwapBytes32(cipher.x, body, kEccCipherBodyBytes);
    std::memset(cipher.C + length, 0, sizeof cipher.C - length);
    cipher.clength = length;
    *out = cipher;
}

// A new handle of a key in a card slot; on no memory the slot is deleted
// from every module that holds it and the call fails.
uint32_t SlotHandle(SessionContext* session, const char* function, uint32_t slot,
                    uint32_t keyLength, KeyHandle** key) {
    KeyHandle* made = NewKeyHandle(session);
    if (made == nullptr) {
        SDF_DeleteSlot_1113(session, slot, WorkModeSelector(*session));
        return FrontFail(function, SDR_UNKNOWERR, "malloc error");
    }
    made->keyLength = keyLength;
    made->keyId = slot;
    made->onCard = 1;
    *key = made;
    return SDR_OK;
}

// The fields of an unwrap request: the cipher's length and its body in the
// card layout.
struct UnwrapFields {
    uint8_t bytes[4 + kEccCipherBodyBytes];
    UnwrapFields(uint32_t clength, const uint8_t body[kEccCipherBodyBytes]) {
        ByteWriter(bytes, sizeof bytes).U32Le(clength).Bytes(body, kEccCipherBodyBytes);
    }
    ~UnwrapFields() { SecureWipeObject(bytes); }
    UnwrapFields(const UnwrapFields&) = delete;
    UnwrapFields& operator=(const UnwrapFields&) = delete;
};

// An unwrap reply's key must fit a handle, and its slot be one the card may
// hand out.
bool UnwrapAnswerValid(uint32_t keyLength, uint32_t slot) {
    return keyLength <= kMaxSymKeyBytes && CardChosenSlot(slot);
}

// One unwrap request to the module the selector names; *keyLength and *slot
// come from the reply.
uint32_t Unwrap(SessionContext* session, uint32_t keyIndex, uint32_t requestedSlot,
                uint32_t clength, const uint8_t body[kEccCipherBodyBytes], uint32_t selector,
                uint32_t* keyLength, uint32_t* slot) {
    const UnwrapFields fields(clength, body);
    EccReply reply;
    const uint32_t rc = EccRequest(session, kEccImportSessionKey,
                                   Parameter(keyIndex, requestedSlot), selector, fields.bytes,
                                   nullptr, &reply);
    if (rc != SDR_OK) return rc;
    if (!UnwrapAnswerValid(reply.word2, reply.word3)) return SDR_COMMFAIL;
    *keyLength = reply.word2;
    *slot = reply.word3;
    return SDR_OK;
}

// The slot of a copy's unwrap reply (reply words 2 and 3), checked as Unwrap
// checks it.
bool UnwrapReplySlot(const uint8_t* reply, uint32_t replyLength, uint32_t* slot) {
    const ReplyReader r(CardFamily::Word32, reply, replyLength);
    uint32_t keyLength = 0;
    return r.Word(8, &keyLength) && r.Word(12, slot) && UnwrapAnswerValid(keyLength, *slot);
}

// Modules 2..n unwrap the same cipher into the slot module 1 chose, all or
// nothing; *keyLength is the last reply's.
uint32_t CopyToOtherModules(SessionContext* session, uint32_t keyIndex, uint32_t slot,
                            uint32_t clength, const uint8_t body[kEccCipherBodyBytes],
                            uint32_t* keyLength) {
    const UnwrapFields fields(clength, body);
    const ReplicaSteps steps =
        SlotCopySteps(CardFamily::Word32, session->device, slot, UnwrapReplySlot);
    EccReply reply;
    const uint32_t rc = EccRequest(session, kEccImportSessionKey, Parameter(keyIndex, slot),
                                   SEL_ALL, fields.bytes, nullptr, &reply, &steps);
    if (rc != SDR_OK) return rc;
    *keyLength = reply.word2;
    return SDR_OK;
}

// A key made by the card in a slot and wrapped (0x550), for an internal pair
// (publicKey null) or the given public key, copied to every module in work
// mode. The reply's slot is checked; the cipher goes out as the reply has it.
uint32_t MakeInCard(SessionContext* session, const char* function, const char* service,
                    const char* copyService, uint32_t keyIndex, uint32_t keyBits,
                    const ECCrefPublicKey* publicKey, ECCCipher* cipher, KeyHandle** key) {
    const uint32_t keyLength = keyBits / 8;
    uint8_t fields[4];
    ByteWriter(fields, sizeof fields).U32Le(keyBits / 32);
    ECCrefPublicKey cardPublic = {};
    if (publicKey != nullptr) EccPublicKeySwap32(&cardPublic, publicKey);
    const EccRequestForm& form =
        publicKey != nullptr ? kEccGenerateSessionKeyExternal : kEccGenerateSessionKeyInternal;
    const uint32_t parameter = publicKey != nullptr ? 0 : Parameter(keyIndex, 0);
    EccReply made;
    uint32_t rc = EccRequest(session, form, parameter, SEL_FIRST, fields, &cardPublic, &made);
    if (rc != SDR_OK) return FrontFail(function, rc, service);
    const uint32_t slot = made.word3;
    if (!CardChosenSlot(slot))
        return FrontFail(function, SDR_COMMFAIL, "Invalid slot in the reply");

    if (CopiesToEveryModule(*session)) {
        uint32_t copied = 0;
        rc = CopyToOtherModules(session, keyIndex, slot, keyLength, made.data, &copied);
        if (rc != SDR_OK) return FrontFail(function, rc, copyService);
    }
    rc = SlotHandle(session, function, slot, keyLength, key);
    if (rc != SDR_OK) return rc;
    CipherFromCard(made.data, keyLength, cipher);
    return SDR_OK;
}

}  // namespace

uint32_t GenerateKeyWithIpk(SessionContext* session, uint32_t keyIndex, uint32_t keyBits,
                            ECCCipher* cipher, KeyHandle** key) {
    static const char kName[] = "SDF_GenerateKeyWithIPK_ECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    if (!Sm2Gate(session, kName, &rc)) return rc;
    if (!SessionKeyBitsValid(keyBits, true))
        return FrontFail(kName, SDR_FILESIZEERR, "Invalid in length of symmetric key");
    if (keyIndex > kMaxIndex) return FrontFail(kName, SDR_KEYNOTEXIST, "Invalid key index");
    const bool copy = CopiesToEveryModule(*session);
    rc = MakeInCard(
        session, kName,
        copy ? "Generate Key With Internal ECC Public Key->ZTCSM_ProcessingService" : kService,
        "Import Key With Internal ECC Private Key->ZTCSM_ProcessingService", keyIndex, keyBits,
        nullptr, cipher, key);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

uint32_t GenerateKeyWithEpk(SessionContext* session, uint32_t keyBits, uint32_t algId,
                            const ECCrefPublicKey* publicKey, ECCCipher* cipher, KeyHandle** key) {
    static const char kName[] = "SDF_GenerateKeyWithEPK_ECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    if (!Sm2Gate(session, kName, &rc)) return rc;
    const bool copy = CopiesToEveryModule(*session);
    // One module: the card makes the key (in words); several: the host puts
    // a random key of whole bytes into every module.
    if (!SessionKeyBitsValid(keyBits, !copy))
        return FrontFail(kName, SDR_FILESIZEERR, "Invalid in length of symmetric key");
    if (!copy) {
        rc = MakeInCard(session, kName, kService, kService, 0, keyBits, publicKey, cipher, key);
        if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
        return rc;
    }

    (void)algId;  // SDF_ExternalEncrypt_ECC reads no identifier
    const uint32_t keyLength = keyBits / 8;
    uint8_t secret[kMaxSessionKeyBits / 8] = {};
    rc = SDIF_GenerateRandom_1113(session, keyLength, secret);
    if (rc != SDR_OK) {
        FrontFail(kName, rc, "SDIF_GenerateRandom_1113");
    } else {
        KeyHandle* loaded = nullptr;
        uint32_t failedModule = 0;
        rc = SDF_PutNewKey_1113(session, secret, keyLength, &loaded, &failedModule);
        if (rc != SDR_OK) {
            // The first module's failure and a later one's are worded apart.
            FrontFail(kName, rc,
                      failedModule == 0 ? "PutKey->ZTCSM_ProcessingService"
                                        : "Put Key->ZTCSM_ProcessingService");
        } else {
            rc = Sm2Encrypt(session, "SDF_ExternalEncrypt_ECC", kService, Sm2External(), publicKey,
                            secret, keyLength, cipher);
            if (rc != SDR_OK) {
                // The key is on every module: delete it from all of them.
                SDF_DelKey_1113(session, loaded);
                FreeKeyHandle(loaded);
                FrontFail(kName, rc, "SDF_ExternalEncrypt_ECC");
            } else {
                *key = loaded;
            }
        }
    }
    SecureWipeObject(secret);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

uint32_t ImportKeyWithIsk(SessionContext* session, uint32_t keyIndex, const ECCCipher* cipher,
                          KeyHandle** key) {
    static const char kName[] = "SDF_ImportKeyWithISK_ECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    if (!Sm2Gate(session, kName, &rc)) return rc;
    // The length is OR-ed into no word here, but a cipher body holds at most
    // 136 bytes of C: a longer one is no cipher.
    const uint32_t clength = cipher->clength;
    if (clength > ECCref_MAX_CIPHER_LEN)
        return FrontFail(kName, SDR_FILESIZEERR, "Invalid Param Length");
    if (keyIndex > kMaxIndex) return FrontFail(kName, SDR_KEYNOTEXIST, "Invalid key index");
    uint8_t body[kEccCipherBodyBytes];
    CipherToCard(*cipher, body);
    uint32_t keyLength = 0;
    uint32_t slot = 0;
    rc = Unwrap(session, keyIndex, 0, clength, body, SEL_FIRST, &keyLength, &slot);
    if (rc == SDR_OK && CopiesToEveryModule(*session))
        rc = CopyToOtherModules(session, keyIndex, slot, clength, body, &keyLength);
    if (rc != SDR_OK) return FrontFail(kName, rc, kService);
    rc = SlotHandle(session, kName, slot, keyLength, key);
    if (rc == SDR_OK) ZT_FRONT_RETURN(kName);
    return rc;
}

uint32_t ExchangeEnvelope(SessionContext* session, uint32_t keyIndex,
                          const ECCrefPublicKey* publicKey, const ECCCipher* in, ECCCipher* out) {
    static const char kName[] = "SDF_ExchangeDigitEnvelopeBaseOnECC";
    ZT_FRONT_ENTRY(kName);
    uint32_t rc = SDR_OK;
    if (!Sm2Gate(session, kName, &rc)) return rc;
    // The length shares the parameter word with the index: a longer one
    // would change the index.
    const uint32_t clength = in->clength;
    if (clength > ECCref_MAX_CIPHER_LEN)
        return FrontFail(kName, SDR_FILESIZEERR, "Invalid Param Length");
    if (keyIndex > kMaxIndex) return FrontFail(kName, SDR_KEYNOTEXIST, "Invalid key index");
    uint8_t body[kEccCipherBodyBytes];
    CipherToCard(*in, body);
    ECCrefPublicKey cardPublic = {};
    EccPublicKeySwap32(&cardPublic, publicKey);
    const uint32_t selector = session->device->workMode != 0 ? SEL_ANY : SEL_FIRST;
    EccReply reply;
    rc = EccRequest(session, kEccExchangeEnvelope, Parameter(keyIndex, clength), selector, body,
                    &cardPublic, &reply);
    if (rc == SDR_OK && reply.word3 > ECCref_MAX_CIPHER_LEN) rc = SDR_COMMFAIL;
    if (rc != SDR_OK) return FrontFail(kName, rc, kService);
    CipherFromCard(reply.data, reply.word3, out);
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

uint32_t ImportEncKeyPair(SessionContext* session, uint32_t keyIndex, const uint8_t* envelope,
                          uint32_t envelopeLength) {
    static const char kName[] = "SDF_ImportEncKeyPair_ECC";
    ZT_FRONT_ENTRY(kName);
    // Every buffer that holds the symmetric key or D is wiped on the way out.
    struct Secrets {
        EnvelopedEccKeyPair record = {};
        uint8_t key[kUnwrapBytes] = {};
        uint8_t d[ECCref_MAX_LEN] = {};
        ECCrefPrivateKey privateKey = {};
        ~Secrets() {
            SecureWipeObject(record);
            SecureWipeObject(key);
            SecureWipeObject(d);
            SecureWipeObject(privateKey);
        }
    } s;
    // The envelope is opened with the signing pair of the index and the pair
    // stored as its encryption pair: both numbers must fit.
    uint32_t signNumber = 0;
    uint32_t encNumber = 0;
    if (!PairKeyNumber(keyIndex, PairUse::Sign, &signNumber) ||
        !PairKeyNumber(keyIndex, PairUse::Encrypt, &encNumber))
        return FrontFail(kName, SDR_LIB_INVALIDARG, "Invalid key index");
    uint32_t rc = DerGetSm2EnvelopedKey(envelope, envelopeLength, &s.record);
    if (rc != SDR_OK) return FrontFail(kName, rc, "d2i_SM2EnvelopedKey");
    // The key buffer holds 64 bytes: a longer key is refused before anything
    // is decrypted into it.
    if (s.record.encryptedKey.clength > kUnwrapBytes)
        return FrontFail(kName, SDR_FILESIZEERR, "Invalid length of symmetric key");

    uint32_t keyLength = 0;
    rc = Sm2Decrypt(session, "SDF_InternalDecrypt_ECC", Sm2Number(signNumber),
                    nullptr, &s.record.encryptedKey, s.key, &keyLength);
    if (rc != SDR_OK) return FrontFail(kName, rc, "SDF_InternalDecrypt_ECC");
    KeyHandle* symmetric = nullptr;
    rc = ImportKey(session, s.key, keyLength, &symmetric);
    if (rc != SDR_OK) return FrontFail(kName, rc, "SDF_ImportKey");
    uint32_t dLength = 0;
    rc = Decrypt(session, symmetric, s.record.symAlgId, nullptr, s.record.encryptedPrivateKey,
                 sizeof s.record.encryptedPrivateKey, s.d, &dLength);
    DestroyKey(session, symmetric, "SDF_DestroyKey");
    FreeKeyHandle(symmetric);
    if (rc != SDR_OK) return FrontFail(kName, rc, "SDF_Decrypt");

    s.privateKey.bits = s.record.publicKey.bits;
    std::memcpy(s.privateKey.K, s.d, sizeof s.d);
    rc = StoreEccKeyPair(session, "ZTCSM_ImportECCKeyPair", encNumber, &s.record.publicKey,
                         &s.privateKey);
    if (rc != SDR_OK) return FrontFail(kName, rc, "ZTCSM_ImportECCKeyPair");
    ZT_FRONT_RETURN(kName);
    return SDR_OK;
}

}  // namespace ztkdm
