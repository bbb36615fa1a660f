#include "backends/device_commands.h"

#include <cstring>

#include "channel/channel.h"
#include "runtime/log.h"

namespace ztkdm {

const OpenCommandLayout kOpenLayout1113 = {
    CardFamily::Word32, "_1113", "ZTCSM_ProcessingService",
    68, 272, 16,  // device information: DEVICEINFO at reply byte 16
    6,  24,  8,   // firmware: text from reply byte 8
    36, 144, 16,  // status: u32 words from reply byte 16
};

const OpenCommandLayout kOpenLayout15 = {
    CardFamily::Word16, "_15", "ZTCSM_ProcessingService_KV15",
    132, 264, 8,  // device information: DEVICEINFO at reply byte 8
    10,  20,  4,  // firmware: text from reply byte 4
    36,  72,  8,  // status: u16 words from reply byte 8
};

namespace {

// {3, capacity, command}: a request of the three header words only.
uint32_t BuildQuery(const OpenCommandLayout& layout, uint32_t capacityWords, uint32_t command,
                    uint8_t* buffer, size_t capacity) {
    FrameWriter w(buffer, capacity, layout.family);
    w.Word(3).Word(capacityWords).Word(command);
    return w.ok() ? static_cast<uint32_t>(w.size()) : 0;
}

uint32_t Query(const OpenCommandLayout& layout, SessionContext* session, uint32_t capacityWords,
               uint32_t command, uint32_t selector, uint8_t* reply, uint32_t* replyLength) {
    uint8_t request[12];
    const uint32_t length = BuildQuery(layout, capacityWords, command, request, sizeof request);
    return ProcessingService(layout.family, session, request, length, reply, replyLength,
                             session->device->timeoutMs, selector);
}

uint32_t GetDeviceInfo(const OpenCommandLayout& layout, SessionContext* session,
                       DEVICEINFO* info) {
    ZT_LOGF(kLogTrace, 0, "SDF_GetDeviceInfo%s", layout.suffix);
    uint8_t reply[272] = {};
    uint32_t replyLength = layout.infoReplyBytes;
    uint32_t rc = Query(layout, session, layout.infoCapacityWords, CMD_GETDEVICEINFO, SEL_FIRST,
                        reply, &replyLength);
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
    uint8_t reply[24] = {};
    uint32_t replyLength = layout.firmwareReplyBytes;
    const uint32_t rc = Query(layout, session, layout.firmwareCapacityWords,
                              CMD_GETFIRMWAREVERSION, SEL_ANY, reply, &replyLength);
    if (rc != SDR_OK) {
        ZT_LOGF(kLogError, rc, "SDF_GetFirmwareVersion%s->%s", layout.suffix, layout.serviceName);
        return rc;
    }

    char text[32];
    ExtractFirmwareText(layout, reply, replyLength, text);

    const auto needed = static_cast<uint32_t>(std::strlen(text) + 1);
    if (version != nullptr && *length >= needed) std::memcpy(version, text, needed);
    *length = needed;
    ZT_LOGF(kLogTrace, 0, "SDF_GetFirmwareVersion%s->return", layout.suffix);
    return SDR_OK;
}

}  // namespace

uint32_t BuildDeviceInfoRequest(const OpenCommandLayout& layout, uint8_t* buffer,
                                size_t capacity) {
    return BuildQuery(layout, layout.infoCapacityWords, CMD_GETDEVICEINFO, buffer, capacity);
}

void ExtractFirmwareText(const OpenCommandLayout& layout, const uint8_t* reply,
                         uint32_t replyLength, char text[32]) {
    // The reply's length word gives the text length; the card is not
    // trusted with it: the text never exceeds the bytes read nor 16 bytes,
    // and the zero-filled buffer keeps it terminated.
    std::memset(text, 0, 32);
    const ReplyReader r(reply, replyLength);
    uint32_t words = 0;
    if (!r.Word(layout.family, 0, &words)) return;
    const uint64_t claimed = static_cast<uint64_t>(words) * WordSize(layout.family);
    uint64_t length = claimed > layout.firmwareOffset ? claimed - layout.firmwareOffset : 0;
    const size_t present =
        replyLength > layout.firmwareOffset ? replyLength - layout.firmwareOffset : 0;
    if (length > present) length = present;
    if (length > kFirmwareTextMax) length = kFirmwareTextMax;
    r.Copy(layout.firmwareOffset, text, static_cast<size_t>(length));
}

bool ParseStatusWords(const OpenCommandLayout& layout, const uint8_t* reply, uint32_t replyLength,
                      uint32_t* words, size_t count) {
    const ReplyReader r(reply, replyLength);
    const uint32_t size = WordSize(layout.family);
    if (!r.Has(layout.statusOffset, count * size)) return false;
    for (size_t i = 0; i < count; ++i) r.Word(layout.family, layout.statusOffset + i * size, &words[i]);
    return true;
}

bool ParseDeviceInfoReply(const OpenCommandLayout& layout, const uint8_t* reply,
                          uint32_t replyLength, DEVICEINFO* info) {
    return ReplyReader(reply, replyLength).Copy(layout.infoOffset, info, sizeof *info);
}

uint32_t ReadStatusWords(const OpenCommandLayout& layout, SessionContext* session,
                         const char* function, uint32_t* words, size_t count) {
    ZT_LOGF(kLogTrace, 0, "%s%s", function, layout.suffix);
    uint8_t reply[144] = {};
    uint32_t replyLength = layout.statusReplyBytes;
    uint32_t rc = Query(layout, session, layout.statusCapacityWords, CMD_GETSTATUS, SEL_FIRST,
                        reply, &replyLength);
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

uint32_t ZTCSM_GetCurrentStatus_1113(SessionContext* session, DeviceStatus* status) {
    return ReadStatusWords(kOpenLayout1113, session, "ZTCSM_DeviceCurrentStatus", status->words,
                           20);
}

uint32_t ZTCSM_GetCurrentStatus_15(SessionContext* session, DeviceStatus* status) {
    return ReadStatusWords(kOpenLayout15, session, "ZTCSM_DeviceCurrentStatus", status->words, 20);
}

}  // namespace ztkdm
