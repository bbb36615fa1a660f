// The card commands that opening a device needs, for both card families:
// device information (0x811), firmware version (0x80F), current status
// (0x80A). The _1113 forms speak 32-bit frames, the _15 forms 16-bit frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/contexts.h"
#include "backends/card_commands.h"
#include "channel/frame.h"

namespace ztkdm {

// Where each family's open-time requests and replies differ. A request asks
// for the reply's bytes (its capacity word is that count in words).
struct OpenCommandLayout {
    CardFamily family;
    const char* suffix;       // of the back-end names
    const char* serviceName;  // for the log
    uint32_t infoReplyBytes;  // 0x811
    size_t infoOffset;
    uint32_t firmwareReplyBytes;  // 0x80F
    size_t firmwareOffset;
    uint32_t statusReplyBytes;  // 0x80A
    size_t statusOffset;
};

extern const OpenCommandLayout kOpenLayout1113;
extern const OpenCommandLayout kOpenLayout15;

// The longest firmware text a reply can carry.
constexpr size_t kFirmwareTextMax = 16;

// The request of the three header words (either family), and the longest
// 0x811 reply.
constexpr size_t kQueryRequestMax = HeaderBytes(CardFamily::Word32);
constexpr size_t kInfoReplyMax = 272;

// The 0x811 request into buffer (kQueryRequestMax bytes); returns its
// length, 0 when the buffer is too small.
uint32_t BuildDeviceInfoRequest(const OpenCommandLayout& layout, uint8_t* buffer, size_t capacity);
// DEVICEINFO from a 0x811 reply; false unless the reply holds all 100 bytes.
bool ParseDeviceInfoReply(const OpenCommandLayout& layout, const uint8_t* reply,
                          uint32_t replyLength, DEVICEINFO* info);

// The firmware text of a 0x80F reply into a zero-filled 32-byte buffer: the
// length word's count of text bytes. False, text empty, when the reply is
// cut (the count goes beyond the bytes read) or the count exceeds 16.
bool ExtractFirmwareText(const OpenCommandLayout& layout, const uint8_t* reply,
                         uint32_t replyLength, char text[32]);
// `count` status words of a 0x80A reply; false unless the reply holds them.
bool ParseStatusWords(const OpenCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                      uint32_t* words, size_t count);

uint32_t SDF_GetDeviceInfo_1113(SessionContext* session, DEVICEINFO* info);
uint32_t SDF_GetDeviceInfo_15(SessionContext* session, DEVICEINFO* info);

// The firmware text with the size-query rule: *length becomes the text
// length + 1; the text is copied when version is present and *length was
// large enough.
uint32_t SDF_GetFirmwareVersion_1113(SessionContext* session, char* version, uint32_t* length);
uint32_t SDF_GetFirmwareVersion_15(SessionContext* session, char* version, uint32_t* length);

uint32_t ZTCSM_GetCurrentStatus_1113(SessionContext* session, DeviceStatus* status);
uint32_t ZTCSM_GetCurrentStatus_15(SessionContext* session, DeviceStatus* status);

// The first `count` status words of 0x80A (20 for the status, 32 for the
// extended status), widened to u32.
uint32_t ReadStatusWords(const OpenCommandLayout& layout, SessionContext* session,
                         const char* function, uint32_t* words, size_t count);

}  // namespace ztkdm
