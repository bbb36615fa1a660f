// The card's curve-parameter and SM2 key-pair commands (0x511 to 0x516,
// 0x518): 32-bit frames through ZTCSM_ProcessingService on every card
// generation, the parameter word 3 an index or card key number, a body of
// the card's byte order after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

constexpr size_t kCurveRecordBytes = 196;  // ECCrefCurveParam
constexpr size_t kCurveValueBytes = 192;   // the curve values; the u32 after them travels as it is

// One request {length, capacity, command, parameter} + body; replyData (when
// not null) gets replyDataBytes from reply byte 16, and a reply that does not
// hold them is SDR_COMMFAIL. Request and reply buffers are wiped (a body may
// be a private key).
uint32_t EccCardRequest(SessionContext* session, uint32_t command, uint32_t parameter,
                        const uint8_t* body, size_t bodyBytes, uint32_t replyCapacityBytes,
                        uint32_t selector, uint8_t* replyData, size_t replyDataBytes);

// A curve record in the card's order: the 192 curve bytes reversed in
// 4-byte groups, the final u32 unchanged. The same reversal undoes it.
void CurveRecordToCard(const ECCrefCurveParam& record, uint8_t card[kCurveRecordBytes]);
void CurveRecordFromCard(const uint8_t card[kCurveRecordBytes], ECCrefCurveParam* record);

}  // namespace ztkdm
