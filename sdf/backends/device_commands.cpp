/*
 * Sends header-only queries to a card and turns the replies into device information, firmware text
 * and status words. One layout table per card family holds the reply sizes and offsets, so the
 * same procedures serve 32-bit and 16-bit frames, and the suffixed functions at the end only
 * choose a table. Each read goes through Query, which builds the request and runs one exchange,
 * and then through a parser that checks the reply's length before its fields are used. A failed
 * exchange returns its own code, while a reply that the parser refuses gives SDR_COMMFAIL. No
 * state is kept between calls.
 */
#include "backends/device_commands.h"

#include <algorithm>
#include <cstring>

#include "channel/channel.h"
#include "runtime/log.h"

namespace ztkdm {

// The firmware and status sizes are exact fits: 8 + 16 text bytes = 24, and 16 + 32 words of 4
// bytes = 144.
constexpr OpenCommandLayout kOpenLayout1113 = {
    .family = CardFamily::Word32,
    .suffix = "_1113",
    .serviceName = "ZTCSM_ProcessingService",
    .infoReplyBytes = 272,
    .infoOffset = 16,  // DEVICEINFO at reply byte 16
    .firmwareReplyBytes = 24,
    .firmwareOffset = 8,  // text from reply byte 8
    .statusReplyBytes = 144,
    .statusOffset = 16,  // u32 words from reply byte 16
};

// With 2-byte words the exact fits are 4 + 16 = 20 for the firmware text and 8 + 32 * 2 = 72 for
// the status.
constexpr OpenCommandLayout kOpenLayout15 = {
    .family = CardFamily::Word16,
    .suffix = "_15",
    .serviceName = "ZTCSM_ProcessingService_KV15",
    .infoReplyBytes = 264,
    .infoOffset = 8,  // DEVICEINFO at reply byte 8
    .firmwareReplyBytes = 20,
    .firmwareOffset = 4,  // text from reply byte 4
    .statusReplyBytes = 72,
    .statusOffset = 8,  // u16 words from reply byte 8
};

namespace {

// The most 0x80A status words read (the extended status).
constexpr size_t kMaxStatusWords = 32;

// Every reply buffer holds the larger family's reply.
constexpr size_t kFirmwareReplyMax =
    std::max(kOpenLayout1113.firmwareReplyBytes, kOpenLayout15.firmwareReplyBytes);
constexpr size_t kStatusReplyMax =
    std::max(kOpenLayout1113.statusReplyBytes, kOpenLayout15.statusReplyBytes);
// kInfoReplyMax is a number written by hand in the header, while GetDeviceInfo passes the layout's
// infoReplyBytes as the capacity of a buffer of that size. A layout that asked for more would let
// the reply run past the buffer.
static_assert(kInfoReplyMax >= kOpenLayout1113.infoReplyBytes &&
              kInfoReplyMax >= kOpenLayout15.infoReplyBytes);

// The replies hold the fields read from them.
constexpr bool Consistent(const OpenCommandLayout& l) {
    const size_t size = WordSize(l.family);
    return l.infoOffset + sizeof(DEVICEINFO) <= l.infoReplyBytes &&
           l.firmwareOffset + kFirmwareTextMax <= l.firmwareReplyBytes &&
           l.statusOffset + kMaxStatusWords * size <= l.statusReplyBytes;
}
// Raising kMaxStatusWords or kFirmwareTextMax without enlarging the replies in both tables stops
// the build here, as those replies have no spare bytes.
static_assert(Consistent(kOpenLayout1113) && Consistent(kOpenLayout15));

// {3, capacity, command}: a request of the three header words only; 0 when
// it does not fit the buffer.
uint32_t BuildQuery(const OpenCommandLayout& layout, uint32_t replyBytes, uint32_t command,
                    uint8_t* buffer, size_t capacity) {
    FrameWriter w(buffer, capacity, layout.family, command, replyBytes);
    return static_cast<uint32_t>(w.Finish());
}

// *replyLength: the reply buffer's capacity on entry, the bytes read after.
uint32_t Query(const OpenCommandLayout& layout, SessionContext* session, uint32_t command,
               uint32_t selector, uint8_t* reply, uint32_t* replyLength) {
    uint8_t request[kQueryRequestMax];
    // *replyLength serves twice: here as the capacity announced to the card, and below as the
    // limit of the reply buffer. The two therefore agree, provided the caller sets it before the
    // call.
    const uint32_t length = BuildQuery(layout, *replyLength, command, request, sizeof request);
    if (length == 0) return SDR_LIB_INVALIDARG;
    // The timeout comes from the session's device, so both pointers must be valid on entry; they
    // are not checked here.
    return ProcessingService(layout.family, session, request, length, reply, replyLength,
                             session->device->timeoutMs, selector);
}

uint32_t GetDeviceInfo(const OpenCommandLayout& layout, SessionContext* session,
                       DEVICEINFO* info) {
    ZT_LOGF(kLogTrace, 0, "SDF_GetDeviceInfo%s", layout.suffix);
    uint8_t reply[kInfoReplyMax] = {};
    uint32_t replyLength = layout.infoReplyBytes;
    uint32_t rc = Query(layout, session, CMD_GETDEVICEINFO, SEL_FIRST, reply, &replyLength);
    // The reply is parsed only after a successful exchange. One too short for DEVICEINFO joins the
    // error path below and is logged like a failed exchange.
    if (rc == SDR_OK && !ParseDeviceInfoReply(layout, reply, replyLength, info)) rc = SDR_COMMFAIL;
    if (rc != SDR_OK) {
        ZT_LOGF(kLogError, rc, "SDF_GetDeviceInfo%s->%s", layout.suffix, layout.serviceName);
        return rc;
    }
    ZT_LOGF(kLogTrace, 0, "SDF_GetDeviceInfo%s->return", layout.suffix);
    return SDR_OK;
}

uint32_t GetFirmwareVersion(const OpenCommandLayout& layout, SessionContext* session,
                            char* version, uint32_t* length) {
    ZT_LOGF(kLogTrace, 0, "SDF_GetFirmwareVersion%s", layout.suffix);
    uint8_t reply[kFirmwareReplyMax] = {};
    uint32_t replyLength = layout.firmwareReplyBytes;
    const uint32_t rc =
        Query(layout, session, CMD_GETFIRMWAREVERSION, SEL_ANY, reply, &replyLength);
    if (rc != SDR_OK) {
        ZT_LOGF(kLogError, rc, "SDF_GetFirmwareVersion%s->%s", layout.suffix, layout.serviceName);
        return rc;
    }

    char text[32];
    if (!ExtractFirmwareText(layout, reply, replyLength, text)) {
        ZT_LOGF(kLogError, SDR_COMMFAIL, "SDF_GetFirmwareVersion%s->Invalid reply length",
                layout.suffix);
        return SDR_COMMFAIL;
    }

    // Counts the terminator: a full 16-character text needs 17. strlen stops at the first zero
    // byte, so a text padded with zeros counts only up to the padding.
    const auto needed = static_cast<uint32_t>(std::strlen(text) + 1);
    // The caller's size must be read before it is overwritten below. A buffer that is too small is
    // not an error: version stays untouched, the result is still SDR_OK, and the caller learns of
    // it by comparing *length with the size it passed.
    if (version != nullptr && *length >= needed) std::memcpy(version, text, needed);
    *length = needed;
    ZT_LOGF(kLogTrace, 0, "SDF_GetFirmwareVersion%s->return", layout.suffix);
    return SDR_OK;
}

}  // namespace

uint32_t BuildDeviceInfoRequest(const OpenCommandLayout& layout, uint8_t* buffer,
                                size_t capacity) {
    return BuildQuery(layout, layout.infoReplyBytes, CMD_GETDEVICEINFO, buffer, capacity);
}

bool ExtractFirmwareText(const OpenCommandLayout& layout, const uint8_t* reply,
                         uint32_t replyLength, char text[32]) {
    // The reply's length word gives the text length; the card is not
    // trusted with it: a text longer than the bytes read or than 16 bytes is
    // a cut text and refused. The zero-filled buffer keeps it terminated.
    std::memset(text, 0, 32);
    const ReplyReader r(layout.family, reply, replyLength);
    uint64_t claimed = 0;
    ByteReader rest;
    if (!r.ClaimedBytes(&claimed) || !r.Rest(layout.firmwareOffset, &rest)) return false;
    // The claimed count includes the header. In a 32-bit frame, 20 claimed bytes give 20 - 8 = 12
    // text bytes. A claim of 8 or less gives an empty text and success, and the comparison keeps
    // the unsigned subtraction from wrapping.
    const uint64_t length = claimed > layout.firmwareOffset ? claimed - layout.firmwareOffset : 0;
    if (length > rest.size() || length > kFirmwareTextMax) return false;
    return rest.Copy(text, static_cast<size_t>(length));
}

bool ParseStatusWords(const OpenCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                      uint32_t* words, size_t count) {
    // Only the requested words must be present: 20 words of a 32-bit frame need 16 + 20 * 4 = 96
    // bytes, although the query asks for 144.
    return ReplyReader(layout.family, reply, replyLength).Words(layout.statusOffset, words, count);
}

bool ParseDeviceInfoReply(const OpenCommandLayout& layout, const uint8_t* reply,
                          uint32_t replyLength, DEVICEINFO* info) {
    // The bytes go into the structure as they arrive, with no conversion by field, so the layout
    // of DEVICEINFO has to match the card's.
    return ReplyReader(layout.family, reply, replyLength).Copy(layout.infoOffset, info,
                                                               sizeof *info);
}

uint32_t ReadStatusWords(const OpenCommandLayout& layout, SessionContext* session,
                         const char* function, uint32_t* words, size_t count) {
    ZT_LOGF(kLogTrace, 0, "%s%s", function, layout.suffix);
    uint8_t reply[kStatusReplyMax] = {};
    uint32_t replyLength = layout.statusReplyBytes;
    // The query asks for the full status reply whatever count is; count matters only to the
    // parser. A count above 32 goes beyond what the reply can hold and ends in SDR_COMMFAIL.
    uint32_t rc = Query(layout, session, CMD_GETSTATUS, SEL_FIRST, reply, &replyLength);
    if (rc == SDR_OK && !ParseStatusWords(layout, reply, replyLength, words, count))
        rc = SDR_COMMFAIL;
    if (rc != SDR_OK) {
        ZT_LOGF(kLogError, rc, "%s%s->%s", function, layout.suffix, layout.serviceName);
        return rc;
    }
    ZT_LOGF(kLogTrace, 0, "%s%s->return", function, layout.suffix);
    return SDR_OK;
}

uint32_t SDF_GetDeviceInfo_1113(SessionContext* session, DEVICEINFO* info) {
    return GetDeviceInfo(kOpenLayout1113, session, info);
}

uint32_t SDF_GetDeviceInfo_15(SessionContext* session, DEVICEINFO* info) {
    return GetDeviceInfo(kOpenLayout15, session, info);
}

uint32_t SDF_GetFirmwareVersion_1113(SessionContext* session, char* version, uint32_t* length) {
    return GetFirmwareVersion(kOpenLayout1113, session, version, length);
}

uint32_t SDF_GetFirmwareVersion_15(SessionContext* session, char* version, uint32_t* length) {
    return GetFirmwareVersion(kOpenLayout15, session, version, length);
}

// The name handed over is used only in the log, where the entries read
// ZTCSM_DeviceCurrentStatus_1113 rather than this function's name.
uint32_t ZTCSM_GetCurrentStatus_1113(SessionContext* session, DeviceStatus* status) {
    return ReadStatusWords(kOpenLayout1113, session, "ZTCSM_DeviceCurrentStatus", status->words,
                           20);
}

uint32_t ZTCSM_GetCurrentStatus_15(SessionContext* session, DeviceStatus* status) {
    return ReadStatusWords(kOpenLayout15, session, "ZTCSM_DeviceCurrentStatus", status->words, 20);
}

}  // namespace ztkdm
