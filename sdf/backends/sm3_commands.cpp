// The card SM3 commands 0x534 to 0x536: the card's state is carried by the
// library in the session's running hash from request to request.
#include "backends/sm3_commands.h"

#include <cstring>

#include "backends/card_commands.h"
#include "channel/channel.h"
#include "runtime/log.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr size_t kReplyDataOffset = 16;
constexpr size_t kRequestStateOffset = 16;
constexpr uint32_t kStateReplyBytes = kReplyDataOffset + kCardSm3StateSize;  // 120
constexpr uint32_t kDigestReplyBytes = kReplyDataOffset + kSm3DigestBytes;  // 48
constexpr uint32_t kUpdateHeaderBytes = kRequestStateOffset + kCardSm3StateSize;  // 120
constexpr CardFamily kFamily = CardFamily::Word32;
static_assert(kRequestStateOffset == HeaderBytes(kFamily) + WordSize(kFamily));

// The running hash's card state, or null when the session has none.
uint8_t* CardState(SessionContext* session) {
    HashContext* hash = session->hash;
    if (hash == nullptr || hash->state == nullptr || hash->stateSize != kCardSm3StateSize)
        return nullptr;
    return static_cast<uint8_t*>(hash->state);
}

// One card SM3 request; `out` gets `outLength` bytes of the reply's data.
// A request that could not be built is SDR_LIB_INVALIDARG, nothing sent.
uint32_t CardRequest(SessionContext* session, const uint8_t* request, size_t requestLength,
                     uint32_t replyCapacity, uint8_t* out, size_t outLength) {
    if (requestLength == 0) return SDR_LIB_INVALIDARG;
    uint8_t reply[kStateReplyBytes] = {};
    static_assert(sizeof reply >= kDigestReplyBytes);
    uint32_t replyLength = replyCapacity;
    uint32_t rc = ZTCSM_ProcessingService(session, request, static_cast<uint32_t>(requestLength),
                                          reply, &replyLength, session->device->timeoutMs,
                                          SEL_ANY);
    if (rc == SDR_OK && !ReadSm3Reply(reply, replyLength, out, outLength)) rc = SDR_COMMFAIL;
    SecureWipeObject(reply);
    return rc;
}

}  // namespace

bool ReadSm3Reply(const uint8_t* reply, uint32_t replyLength, uint8_t* out, size_t outLength) {
    return ReplyReader(kFamily, reply, replyLength).Copy(kReplyDataOffset, out, outLength);
}

uint32_t SM3_DSP_InitInternal(SessionContext* session) {
    uint8_t* state = CardState(session);
    if (state == nullptr) return SDR_STEPERR;
    uint8_t request[HeaderBytes(kFamily)];
    FrameWriter w(request, sizeof request, kFamily, CMD_SM3_INIT, kStateReplyBytes);
    const uint32_t rc =
        CardRequest(session, request, w.Finish(), kStateReplyBytes, state, kCardSm3StateSize);
    if (rc != SDR_OK) ZT_LOG_ERROR( rc, "SM3_DSP_InitInternal->ZTCSM_ProcessingService");
    return rc;
}

uint32_t SM3_DSP_Update(SessionContext* session, const uint8_t* data, uint32_t length) {
    uint8_t* state = CardState(session);
    if (state == nullptr) return SDR_STEPERR;
    uint8_t working[kCardSm3StateSize];
    std::memcpy(working, state, sizeof working);
    uint8_t request[kUpdateHeaderBytes + kCardSm3PieceSize];
    uint32_t rc = SDR_OK;
    for (uint32_t done = 0; done < length && rc == SDR_OK;) {
        const uint32_t piece = length - done < kCardSm3PieceSize ? length - done : kCardSm3PieceSize;
        // The piece is zero-padded to a whole word.
        FrameWriter w(request, sizeof request, kFamily, CMD_SM3_UPDATE, kStateReplyBytes);
        w.Word(piece).MoveTo(kRequestStateOffset).Bytes(working, sizeof working);
        w.Bytes(data + done, piece);
        rc = CardRequest(session, request, w.Finish(), kStateReplyBytes, working,
                         sizeof working);
        done += piece;
    }
    // The data may be key material (HMAC pads); the states derive from it.
    SecureWipeObject(request);
    if (rc == SDR_OK) {
        std::memcpy(state, working, sizeof working);
    } else {
        ZT_LOG_ERROR( rc, "SM3_DSP_Update->ZTCSM_ProcessingService");
    }
    SecureWipeObject(working);
    return rc;
}

uint32_t SM3_DSP_Final(SessionContext* session, uint8_t* digest) {
    uint8_t* state = CardState(session);
    if (state == nullptr) return SDR_STEPERR;
    uint8_t request[kUpdateHeaderBytes];
    FrameWriter w(request, sizeof request, kFamily, CMD_SM3_FINAL, kDigestReplyBytes);
    w.Word(0).MoveTo(kRequestStateOffset).Bytes(state, kCardSm3StateSize);
    const uint32_t rc =
        CardRequest(session, request, w.Finish(), kDigestReplyBytes, digest, kSm3DigestBytes);
    SecureWipeObject(request);
    if (rc != SDR_OK) ZT_LOG_ERROR( rc, "SM3_DSP_Final->ZTCSM_ProcessingService");
    return rc;
}

}  // namespace ztkdm
