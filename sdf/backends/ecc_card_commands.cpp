/*
 * Sends a single curve or key-pair command to the card, copies back the data of its reply, and
 * converts curve records between host and card byte order. A caller converts a record to card
 * order first, passes it as the request body, and converts back a record it receives. Request and
 * reply live in fixed stack buffers sized for a curve record, so lengths are checked before
 * anything is framed.
 */
#include "backends/ecc_card_commands.h"

#include <cstring>

#include "channel/channel.h"
#include "runtime/card_records.h"
#include "runtime/convert.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr size_t kHeaderBytes = 16;  // length, capacity, command, parameter
// The largest body and reply data: a curve record (a key pair is 100 bytes).
constexpr size_t kReplyMax = kHeaderBytes + kCurveRecordBytes;
static_assert(sizeof(CardEccKeyPair) <= kCurveRecordBytes);

}  // namespace

uint32_t EccCardRequest(SessionContext* session, uint32_t command, uint32_t parameter,
                        const uint8_t* body, size_t bodyBytes, uint32_t replyCapacityBytes,
                        uint32_t selector, uint8_t* replyData, size_t replyDataBytes) {
    // The capacity bound matters as much as the body bound: it is handed to the service as the
    // room in reply, which holds 16 + 196 = 212 bytes.
    if (session == nullptr || session->device == nullptr || bodyBytes > kCurveRecordBytes ||
        replyCapacityBytes > kReplyMax || (body == nullptr && bodyBytes != 0))
        return SDR_LIB_INVALIDARG;
    uint8_t request[kHeaderBytes + kCurveRecordBytes];
    FrameWriter w(request, sizeof request, CardFamily::Word32, command, replyCapacityBytes);
    w.Word(parameter);
    if (bodyBytes != 0) w.Bytes(body, bodyBytes);
    const size_t length = w.Finish();
    uint8_t reply[kReplyMax] = {};
    uint32_t replyLength = replyCapacityBytes;
    uint32_t rc = length == 0 ? SDR_LIB_INVALIDARG
                              : ZTCSM_ProcessingService(session, request,
                                                        static_cast<uint32_t>(length), reply,
                                                        &replyLength, session->device->timeoutMs,
                                                        selector);
    // A null replyData skips this check; otherwise 100 data bytes, say, need a reply of at least
    // 116.
    if (rc == SDR_OK && replyData != nullptr &&
        !ReplyReader(CardFamily::Word32, reply, replyLength)
             .Copy(kHeaderBytes, replyData, replyDataBytes))
        rc = SDR_COMMFAIL;
    SecureWipeObject(request);
    SecureWipeObject(reply);
    return rc;
}

void CurveRecordToCard(const ECCrefCurveParam& record, uint8_t card[kCurveRecordBytes]) {
    // Bytes 01 02 03 04 become 04 03 02 01, over 48 groups.
    SwapBytes32(card, record.values, kCurveValueBytes);
    std::memcpy(card + kCurveValueBytes, &record.word, sizeof record.word);
}

void CurveRecordFromCard(const uint8_t card[kCurveRecordBytes], ECCrefCurveParam* record) {
    SwapBytes32(record->values, card, kCurveValueBytes);
    std::memcpy(&record->word, card + kCurveValueBytes, sizeof record->word);
}

}  // namespace ztkdm
