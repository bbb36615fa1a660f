// SM3 of the hash functions: on the card (commands 0x534 to 0x536, the state
// carried by the library from request to request) or in software.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "api/hash.h"
#include "context/card_generation.h"
#include "backends/sm3_commands.h"
#include "crypto/sm3.h"
#include "api/front_log.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// Room for the longest Z message: 2 + 8191 + 128 + 64 = 8385 bytes.
constexpr size_t kZMessageBuffer = 10240;

// The running hash's state when it is of the expected size, else null.
void* StateOf(SessionContext* session, size_t size) {
    // The size tells a software state from a card state, so a caller never casts a state of
    // another size to its own type.
    HashContext* hash = session->hash;
    if (hash == nullptr || hash->state == nullptr || hash->stateSize != size) return nullptr;
    return hash->state;
}

Sm3SoftContext* SoftState(SessionContext* session) {
    return static_cast<Sm3SoftContext*>(StateOf(session, sizeof(Sm3SoftContext)));
}

// A zeroed state of `size` bytes for the running hash.
bool AllocateState(SessionContext* session, size_t size) {
    // Needs session->hash to be set and still without a state, as an earlier one would be
    // overwritten and leak. The HashContext owns the memory, and DestroyHashContext wipes and
    // frees it.
    void* state = std::calloc(1, size);
    if (state == nullptr) return false;
    session->hash->state = state;
    session->hash->stateSize = size;
    return true;
}


}  // namespace

bool CardRunsSm3(const DeviceContext& device) {
    // A device without a generation uses software. SM3_Update and SM3_Final ask again instead of
    // remembering, so the answer must stay the same while a hash runs.
    return device.generation != nullptr && device.generation->Has(kCapCardSm3);
}

// Works in the session's own running hash state, so whatever was hashed there is lost and the
// caller must initialise it again before hashing a message.
uint32_t SM2_DSP_GetZa(SessionContext* session, const ECCrefPublicKey* publicKey,
                       const uint8_t* id, uint32_t idLength, uint8_t* z) {
    if (idLength >= kSm2IdLengthLimit) {
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_FILESIZEERR, "SM2_DSP_GetZa->ID Param Length Invalid");
        return SDR_FILESIZEERR;
    }
    if (publicKey == nullptr || (id == nullptr && idLength != 0)) {
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_LIB_INVALIDARG, "SM2_DSP_GetZa->Invalid argument");
        return SDR_LIB_INVALIDARG;
    }
    // ENTL || id || a || b || Gx || Gy || x || y, 194 + idLength bytes.
    uint8_t message[kZMessageBuffer] = {};
    static_assert(2 + (kSm2IdLengthLimit - 1) + sizeof kSm2Curve + 64 <= sizeof message);
    // The length is stored in bits in two bytes, high byte first: 16 bytes give 128, stored as 00
    // 80. The longest identifier, 8191 bytes, gives 65528 (FF F8); 8192 would give 65536 and wrap
    // to 0, hence the limit.
    const uint32_t bits = idLength * 8;
    message[0] = static_cast<uint8_t>(bits >> 8);
    message[1] = static_cast<uint8_t>(bits);
    size_t at = 2;
    if (idLength != 0) std::memcpy(message + at, id, idLength);
    at += idLength;
    // Copied as raw bytes, so the structure must hold a, b, Gx and Gy in this order without
    // padding.
    std::memcpy(message + at, &kSm2Curve, sizeof kSm2Curve);
    at += sizeof kSm2Curve;
    std::memcpy(message + at, publicKey->x, sizeof publicKey->x);
    at += sizeof publicKey->x;
    std::memcpy(message + at, publicKey->y, sizeof publicKey->y);
    at += sizeof publicKey->y;

    uint32_t rc = SM3_DSP_InitInternal(session);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM2_DSP_GetZa->SM3_DSP_InitInternal");
        return rc;
    }
    // Only the filled part is hashed. With a 16-byte identifier `at` runs 2, 18, 146, 178, 210.
    rc = SM3_DSP_Update(session, message, static_cast<uint32_t>(at));
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM2_DSP_GetZa->SM3_DSP_Update");
        return rc;
    }
    rc = SM3_DSP_Final(session, z);
    if (rc != SDR_OK) ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM2_DSP_GetZa->SM3_DSP_Final");
    return rc;
}

uint32_t SM3_DSP_Init(SessionContext* session, const ECCrefPublicKey* publicKey,
                      const uint8_t* id, uint32_t idLength) {
    uint32_t rc = SDR_OK;
    uint8_t z[SM3_DIGEST_LENGTH];
    if (publicKey != nullptr) {
        // A missing or empty identifier is replaced here, as SM2_DSP_GetZa would hash an empty one
        // as given. A null pointer gets the default whatever its length says.
        if (id == nullptr || idLength == 0) {
            id = DEFAULT_SM2_ID;
            idLength = DEFAULT_SM2_ID_LENGTH;
        }
        rc = SM2_DSP_GetZa(session, publicKey, id, idLength, z);
        if (rc != SDR_OK) {
            ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM3_DSP_Init->SM2_DSP_GetZa");
            return rc;
        }
    }
    // A fresh state, also replacing the one Z was computed in.
    rc = SM3_DSP_InitInternal(session);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM3_DSP_Init->SM3_DSP_InitInternal");
        return rc;
    }
    if (publicKey != nullptr) {
        // Z becomes the first 32 bytes of the hash, so later updates append the message and the
        // digest is that of Z || message.
        rc = SM3_DSP_Update(session, z, sizeof z);
        if (rc != SDR_OK) ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM3_DSP_Init->SM3_DSP_Update");
    }
    return rc;
}

uint32_t SM3_Init(SessionContext* session, const ECCrefPublicKey* publicKey, const uint8_t* id,
                  uint32_t idLength) {
    // HashInit must have attached the context first, since the state is stored in it.
    if (session->hash == nullptr) return SDR_STEPERR;
    // The length counts only with both a key and an identifier. Checking it before the card path
    // means callers of SM3_Init see SDR_UNKNOWERR for a long identifier, not the SDR_FILESIZEERR
    // of SM2_DSP_GetZa.
    if (publicKey != nullptr && id != nullptr && idLength >= kSm2IdLengthLimit) {
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_UNKNOWERR, "SM3_Init->ID Param Length Invalid");
        return SDR_UNKNOWERR;
    }
    const bool card = CardRunsSm3(*session->device);
    if (!AllocateState(session, card ? kCardSm3StateSize : sizeof(Sm3SoftContext))) {
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_UNKNOWERR, "SM3_Init->calloc memory error");
        return SDR_UNKNOWERR;
    }
    if (!card) {
        // Cannot refuse: the identifier length was bounded above.
        return SM3_Soft_Init(SoftState(session), publicKey, id, idLength) ? SDR_OK
                                                                          : SDR_UNKNOWERR;
    }
    // On failure the allocated state stays in the context; HashInit frees it through EndHash.
    const uint32_t rc = SM3_DSP_Init(session, publicKey, id, idLength);
    if (rc != SDR_OK) ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM3_Init->SM3_DSP_Init");
    return rc;
}

uint32_t SM3_Update(SessionContext* session, const uint8_t* data, uint32_t length) {
    if (!CardRunsSm3(*session->device)) {
        Sm3SoftContext* context = SoftState(session);
        // Null when no state was allocated or its size is not that of the software context.
        if (context == nullptr) return SDR_STEPERR;
        SM3_Soft_Update(context, data, length);
        return SDR_OK;
    }
    // A card error goes back to HashUpdate, which ends the hash.
    const uint32_t rc = SM3_DSP_Update(session, data, length);
    if (rc != SDR_OK) ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM3_Update->SM3_DSP_Update");
    return rc;
}

uint32_t SM3_Final(SessionContext* session, uint8_t* digest) {
    if (!CardRunsSm3(*session->device)) {
        Sm3SoftContext* context = SoftState(session);
        if (context == nullptr) return SDR_STEPERR;
        // The finished state is not released here; HashFinal does that with EndHash after copying
        // the digest.
        SM3_Soft_Final(context, digest);
        return SDR_OK;
    }
    // digest must have room for SM3_DIGEST_LENGTH bytes; HashFinal passes its own larger buffer.
    const uint32_t rc = SM3_DSP_Final(session, digest);
    if (rc != SDR_OK) ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SM3_Final->SM3_DSP_Final");
    return rc;
}

}  // namespace ztkdm
