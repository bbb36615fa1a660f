/*
 * Each SM2 operation is turned into one card request and its reply is turned back into the
 * caller's records. A front runs the ability gate, then its length checks, then the key number
 * lookup, so a call refused by one of these reaches no module. Send then picks the request form
 * and module selector, converts a carried key and logs a failed request. The fronts share no state
 * of their own: what they need comes from the session's device and the arguments, and output
 * records are filled only after the card has answered with SDR_OK.
 */
#include "api/sm2.h"

#include <cstring>

#include "api/front_log.h"
#include "backends/ecc_commands.h"
#include "backends/key_numbers.h"
#include "channel/channel.h"
#include "crypto/convert.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr uint32_t kDigestBytes = 32;
// Callee name logged when a request fails; Sm2Encrypt takes this name from its caller instead.
constexpr char kService[] = "ZTCSM_ProcessingService";

// Card keys are the same on every module in work mode, else the first
// module's are used; a key in the request or a new pair may go anywhere.
uint32_t SelectorOf(const SessionContext* session, const Sm2Key& key) {
    // Tested before the work mode, because a request that names no stored key does not depend on
    // which module serves it.
    if (key.kind == Sm2Key::External) return SEL_ANY;
    return session->device->workMode != 0 ? SEL_ANY : SEL_FIRST;
}

// The card key number, or the refusal of an algorithm identifier that names
// no key or an index whose number does not fit.
bool ResolveKey(const char* function, const Sm2Key& key, uint32_t* number, uint32_t* rc) {
    switch (key.kind) {
    case Sm2Key::External:
        *number = 0;
        return true;
    case Sm2Key::Number:
        *number = key.value;
        return true;
    // The one kind that goes on below the switch, since its number must first be derived from
    // index and algorithm.
    case Sm2Key::ByAlgorithm:
        break;
    }
    if (key.algId != SGD_SM2_SIGN && key.algId != SGD_SM2_ENC) {
        *rc = FrontFail(function, SDR_ALGNOTSUPPORT, "algorithm not support");
        return false;
    }
    // The identifier decides which half of the pair is meant: index 3 gives key number 5 with
    // SGD_SM2_SIGN and 6 with SGD_SM2_ENC.
    const PairUse use = key.algId == SGD_SM2_SIGN ? PairUse::Sign : PairUse::Encrypt;
    if (PairKeyNumber(key.value, use, number)) return true;
    *rc = FrontFail(function, SDR_LIB_INVALIDARG, "Invalid key index");
    return false;
}

// One request of the card-key or external form, the key record converted
// to the card layout (and wiped) here.
uint32_t Send(SessionContext* session, const char* function, const char* service,
              const EccRequestForm& external, const EccRequestForm& internal, const Sm2Key& key,
              uint32_t number, const uint8_t* fields, const ECCrefPublicKey* publicKey,
              const ECCrefPrivateKey* privateKey, EccReply* reply) {
    // The key kind alone chooses between the two forms. Callers with just one form, export and
    // pair generation, pass it twice, so the choice makes no difference there.
    const bool carried = key.kind == Sm2Key::External;
    const EccRequestForm& form = carried ? external : internal;
    ECCrefPublicKey cardPublic = {};
    ECCrefPrivateKey cardPrivate = {};
    // Stays null for a card key and for a form that takes no key record, whatever pointers the
    // caller passed.
    const void* record = nullptr;
    if (carried && form.key == EccKeySource::Public) {
        EccPublicKeySwap32(&cardPublic, publicKey);
        record = &cardPublic;
    } else if (carried && form.key == EccKeySource::Private) {
        EccPrivateKeySwap32(&cardPrivate, privateKey);
        record = &cardPrivate;
    }
    const uint32_t rc =
        EccRequest(session, form, number, SelectorOf(session, key), fields, record, reply);
    // Runs before the result is looked at, so the converted private key is cleared from the stack
    // on failure too. The public copy holds no secret and is left.
    SecureWipeObject(cardPrivate);
    // The failure is logged here, which is why the fronts return a bad rc from Send without
    // logging it again.
    if (rc != SDR_OK) ZT_FRONT_FAIL(function, rc, service);
    return rc;
}

}  // namespace

bool Sm2Gate(const SessionContext* session, const char* function, uint32_t* rc) {
    if ((session->device->primaryInfo.AsymAlgAbility[0] & ASYM_ABILITY_SM2) != 0) return true;
    *rc = FrontFail(function, SDR_NOTSUPPORT, "algorithm not support");
    return false;
}

uint32_t Sm2ExportPublicKey(SessionContext* session, const char* function, Sm2Key key,
                            ECCrefPublicKey* out) {
    ZT_FRONT_ENTRY(function);
    uint32_t rc = SDR_OK;
    uint32_t number = 0;
    if (!Sm2Gate(session, function, &rc) || !ResolveKey(function, key, &number, &rc)) return rc;
    EccReply reply;
    rc = Send(session, function, kService, kEccExportPublicKey, kEccExportPublicKey, key, number,
              nullptr, nullptr, nullptr, &reply);
    if (rc != SDR_OK) return rc;
    ECCrefPublicKey card;
    // Copied into a record of its own first, so the conversion works on a typed object and not on
    // the raw reply bytes.
    std::memcpy(&card, reply.data, sizeof card);
    EccPublicKeySwap32(out, &card);
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t Sm2GenerateKeyPair(SessionContext* session, const char* function,
                            ECCrefPublicKey* publicKey, ECCrefPrivateKey* privateKey) {
    ZT_FRONT_ENTRY(function);
    uint32_t rc = SDR_OK;
    if (!Sm2Gate(session, function, &rc)) return rc;
    EccReply reply;
    // External here means that no card key is named: the selector becomes SEL_ANY and no key
    // record is passed in.
    rc = Send(session, function, kService, kEccGenerateKeyPair, kEccGenerateKeyPair,
              Sm2External(), 0, nullptr, nullptr, nullptr, &reply);
    if (rc == SDR_OK) {
        CardEccKeyPair card;
        std::memcpy(&card, reply.data, sizeof card);
        EccKeyPairFromCard(publicKey, privateKey, &card);
        SecureWipeObject(card);
    }
    // The reply carries the new private key, so it is wiped on every path that sent a request,
    // after the pair has been converted out of it.
    SecureWipeObject(reply);
    if (rc == SDR_OK) ZT_FRONT_RETURN(function);
    return rc;
}

uint32_t Sm2Encrypt(SessionContext* session, const char* function, const char* service,
                    Sm2Key key, const ECCrefPublicKey* publicKey, const uint8_t* data,
                    uint32_t dataLength, ECCCipher* out) {
    ZT_FRONT_ENTRY(function);
    uint32_t rc = SDR_OK;
    uint32_t number = 0;
    if (!Sm2Gate(session, function, &rc)) return rc;
    // Must come before the copy into the 136-byte buffer. A length of 136 still passes and 137 is
    // refused; a null pointer is refused even with length 0.
    if (data == nullptr || dataLength > kEccPlainFieldBytes)
        return FrontFail(function, SDR_FILESIZEERR, "Invalid Param Length");
    if (!ResolveKey(function, key, &number, &rc)) return rc;
    // L, then the plaintext zero-filled to 136 bytes and group-reversed.
    uint8_t plain[kEccPlainFieldBytes] = {};
    uint8_t fields[4 + kEccPlainFieldBytes];
    std::memcpy(plain, data, dataLength);
    // The length goes in as a plain 4-byte host integer; just the plaintext after it is reordered.
    std::memcpy(fields, &dataLength, 4);
    SwapBytes32(fields + 4, plain, sizeof plain);
    EccReply reply;
    rc = Send(session, function, service, kEccEncryptExternal, kEccEncryptInternal, key, number,
              fields, publicKey, nullptr, &reply);
    // Both buffers hold the plaintext, so they are wiped before the result is tested.
    SecureWipeObject(plain);
    SecureWipeObject(fields);
    if (rc != SDR_OK) return rc;
    ECCCipher cipher = {};
    // One conversion starting at x fills the whole cipher body, so it relies on the body fields of
    // ECCCipher lying next to each other from x on.
    SwapBytes32(cipher.x, reply.data, kEccCipherBodyBytes);
    // The card works on the full padded field, so bytes past the real length are cleared. For 20
    // bytes of data, C[20] to C[135] become 0 and clength is 20; for 136 nothing is cleared.
    std::memset(cipher.C + dataLength, 0, kEccPlainFieldBytes - dataLength);
    cipher.clength = dataLength;
    *out = cipher;
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t Sm2Decrypt(SessionContext* session, const char* function, Sm2Key key,
                    const ECCrefPrivateKey* privateKey, const ECCCipher* cipher, uint8_t* data,
                    uint32_t* dataLength) {
    ZT_FRONT_ENTRY(function);
    uint32_t rc = SDR_OK;
    uint32_t number = 0;
    if (!Sm2Gate(session, function, &rc)) return rc;
    // The plaintext field holds 136 bytes: a longer clength is refused
    // before anything is copied.
    const uint32_t length = cipher->clength;
    if (length > kEccPlainFieldBytes)
        return FrontFail(function, SDR_FILESIZEERR, "Invalid Param Length");
    if (!ResolveKey(function, key, &number, &rc)) return rc;
    uint8_t fields[4 + kEccCipherBodyBytes];
    std::memcpy(fields, &length, 4);
    SwapBytes32(fields + 4, cipher->x, kEccCipherBodyBytes);
    EccReply reply;
    rc = Send(session, function, kService, kEccDecryptExternal, kEccDecryptInternal, key, number,
              fields, nullptr, privateKey, &reply);
    if (rc == SDR_OK) {
        uint8_t plain[kEccPlainFieldBytes];
        SwapBytes32(plain, reply.data, sizeof plain);
        *dataLength = length;
        // Copies just the stated length, not the whole 136-byte field. The function is told no
        // buffer size, so data must have room for clength bytes. With null data the card still
        // decrypts, and the length alone is reported.
        if (data != nullptr) std::memcpy(data, plain, length);
        SecureWipeObject(plain);
    }
    // Holds the plaintext as the card returned it, so it is wiped whether or not the request
    // succeeded.
    SecureWipeObject(reply);
    if (rc == SDR_OK) ZT_FRONT_RETURN(function);
    return rc;
}

namespace {

// What a signature and a verification check first: the card's SM2, a
// digest of 32 bytes, the key's card number; the digest then goes to the
// head of `fields` in the card's word order. False, *rc set, when the call
// ends here.
bool DigestPreamble(SessionContext* session, const char* function, const Sm2Key& key,
                    const uint8_t* digest, uint32_t digestLength, uint8_t* fields,
                    uint32_t* number, uint32_t* rc) {
    if (!Sm2Gate(session, function, rc)) return false;
    if (digest == nullptr || digestLength != kDigestBytes) {
        *rc = FrontFail(function, SDR_FILESIZEERR, "Invalid Param Length");
        return false;
    }
    if (!ResolveKey(function, key, number, rc)) return false;
    // Writes exactly 32 bytes, so fields must have at least that much room; Sm2Verify appends the
    // signature behind them.
    SwapBytes32(fields, digest, kDigestBytes);
    return true;
}

}  // namespace

uint32_t Sm2Sign(SessionContext* session, const char* function, Sm2Key key,
                 const ECCrefPrivateKey* privateKey, const uint8_t* digest,
                 uint32_t digestLength, ECCSignature* out) {
    ZT_FRONT_ENTRY(function);
    uint32_t rc = SDR_OK;
    uint32_t number = 0;
    uint8_t fields[kDigestBytes];
    if (!DigestPreamble(session, function, key, digest, digestLength, fields, &number, &rc))
        return rc;
    EccReply reply;
    rc = Send(session, function, kService, kEccSignExternal, kEccSignInternal, key, number,
              fields, nullptr, privateKey, &reply);
    if (rc != SDR_OK) return rc;
    // The signature record is converted as one run of sizeof *out bytes, and out stays untouched
    // if the request failed.
    SwapBytes32(reinterpret_cast<uint8_t*>(out), reply.data, sizeof *out);
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

uint32_t Sm2Verify(SessionContext* session, const char* function, Sm2Key key,
                   const ECCrefPublicKey* publicKey, const uint8_t* digest,
                   uint32_t digestLength, const ECCSignature* signature) {
    ZT_FRONT_ENTRY(function);
    uint32_t rc = SDR_OK;
    uint32_t number = 0;
    // Layout of the request: the digest in bytes 0 to 31, then the signature from byte 32.
    uint8_t fields[kDigestBytes + sizeof(ECCSignature)];
    if (!DigestPreamble(session, function, key, digest, digestLength, fields, &number, &rc))
        return rc;
    SwapBytes32(fields + kDigestBytes, reinterpret_cast<const uint8_t*>(signature),
                sizeof(ECCSignature));
    EccReply reply;
    rc = Send(session, function, kService, kEccVerifyExternal, kEccVerifyInternal, key, number,
              fields, publicKey, nullptr, &reply);
    if (rc != SDR_OK) return rc;
    // SDR_OK from Send just means the card carried out the check; the verdict is in reply.valid. A
    // signature that does not match therefore gets its own code, SDR_VERIFYERR, apart from request
    // failures.
    if (!reply.valid) return FrontFail(function, SDR_VERIFYERR, "verify error");
    ZT_FRONT_RETURN(function);
    return SDR_OK;
}

}  // namespace ztkdm
