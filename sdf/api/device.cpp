#include "api/device.h"

#include <cstdlib>
#include <cstring>

#include "api/device_type.h"
#include "api/handles.h"
#include "backends/device_commands.h"
#include "channel/channel.h"
#include "runtime/ini.h"
#include "api/front_log.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

// A decimal configuration value; blanks around the digits are allowed.
bool ParseDecimal(const char* text, uint32_t* out) {
    while (*text == ' ' || *text == '\t') ++text;
    uint64_t value = 0;
    const char* digits = text;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > 0xFFFFFFFFu) return false;
        ++text;
    }
    if (text == digits) return false;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text != '\0') return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ReadDecimal(const char* file, const char* key, uint32_t* out) {
    char value[128];
    return IniGetValue(file, nullptr, key, value, sizeof value) == SDR_OK &&
           ParseDecimal(value, out);
}

void CloseModules(DeviceContext* device, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (device->moduleHandle[i] != nullptr &&
            ZTCSM_CloseModule(device->moduleHandle[i]) != SDR_OK)
            ZT_FRONT_LOG(::ztkdm::kLogWarning, 0, "SDF_CloseDevice->ZTCSM_CloseModule");
        device->moduleHandle[i] = nullptr;
    }
}

void FreeDevice(DeviceContext* device) {
    SecureWipe(device, sizeof *device);
    std::free(device);
}

// Opens the configured modules, or probes indexes 0..3 when none is
// configured. deviceType becomes the last opened module's interface type.
uint32_t OpenModules(DeviceContext* device, uint32_t configured) {
    const uint32_t wanted = configured == 0 ? kMaxModules : configured;
    for (uint32_t i = 0; i < wanted; ++i) {
        uint32_t type = 0;
        const uint32_t rc = ZTCSM_OpenModule(&device->moduleHandle[i], i, &type);
        if (rc != SDR_OK) {
            if (configured == 0 && i > 0) {
                ZT_FRONT_LOG(::ztkdm::kLogInfo, i, "SDF_OpenDevice->DeviceCount");
                break;
            }
            CloseModules(device, i);
            ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->ZTCSM_OpenModule");
            return rc;
        }
        device->deviceType = type;
        device->moduleCount = i + 1;
    }
    return SDR_OK;
}

// Makes the first module whose name does not end in N or P module 0; module
// handles move, locks stay by index.
void MovePrimaryFirst(DeviceContext* device, DEVICEINFO* infos, uint32_t count) {
    if (count >= 2) {
        const size_t p = ChoosePrimaryModule(infos, count);
        if (p > 0) {
            const DEVICEINFO info = infos[0];
            infos[0] = infos[p];
            infos[p] = info;
            void* handle = device->moduleHandle[0];
            device->moduleHandle[0] = device->moduleHandle[p];
            device->moduleHandle[p] = handle;
        }
    }
    device->primaryInfo = infos[0];
}

// Steps after the temporary session exists; on failure the caller closes
// the session and the device.
uint32_t IdentifyDevice(DeviceContext* device, SessionContext* session) {
    DEVICEINFO infos[kMaxModules] = {};
    uint32_t count = kMaxModules;
    uint32_t rc = GetDeviceInfoEx(session, infos, &count);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->SDF_GetDeviceInfoEx");
        return rc;
    }
    MovePrimaryFirst(device, infos, count);
    device->deviceType = RefineDeviceType(device->deviceType, device->primaryInfo);

    // A card that cannot report its firmware still opens, with an empty text.
    char firmware[32] = {};
    uint32_t length = sizeof firmware;
    GetFirmwareVersion(session, firmware, &length);
    std::memcpy(device->firmwareVersion, firmware, sizeof firmware);

    DeviceStatus status = {};
    rc = GetCurrentStatus(session, &status);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->ZTCSM_GetCurrentStatus");
        return rc;
    }
    device->workMode = status.words[0] == 4 ? 1 : status.words[0] == 8 ? 2 : 0;
    return SDR_OK;
}

}  // namespace

OpenSettings ReadOpenSettings(const char* configFile) {
    char value[128];
    if (IniGetValue(configFile, nullptr, "logfile", value, sizeof value) == SDR_OK)
        SetLogFileName(value);
    uint32_t level = 0;
    if (ReadDecimal(configFile, "loglevel", &level)) SetLogLevel(level);

    OpenSettings settings{0, kDefaultTimeoutSeconds * 1000};
    uint32_t modules = 0;
    if (ReadDecimal(configFile, "modulescount", &modules)) {
        if (modules > kMaxModules) {
            ZT_FRONT_LOG(::ztkdm::kLogWarning, modules, "SDF_OpenDevice->modulescount above 4, using 4");
            modules = kMaxModules;
        }
        settings.moduleCount = modules;
    }
    uint32_t seconds = 0;
    if (ReadDecimal(configFile, "timeout", &seconds) && seconds != 0) {
        const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
        settings.timeoutMs = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    }
    return settings;
}

uint32_t OpenSession(DeviceContext* device, SessionContext** out) {
    ZT_FRONT_ENTRY("SDF_OpenSession");
    auto* session = static_cast<SessionContext*>(std::calloc(1, sizeof(SessionContext)));
    if (session == nullptr || !RegisterSession(session)) {
        std::free(session);
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_UNKNOWERR, "SDF_OpenSession->calloc memory error");
        return SDR_UNKNOWERR;
    }
    session->device = device;
    *out = session;
    ZT_FRONT_RETURN("SDF_OpenSession");
    return SDR_OK;
}

void CloseSession(SessionContext* session) {
    ZT_FRONT_ENTRY("SDF_CloseSession");
    TakeSession(session);
    DestroyHashContext(session->hash);
    DestroyBackupState(session->backup);
    SecureWipe(session, sizeof *session);
    std::free(session);
    ZT_FRONT_RETURN("SDF_CloseSession");
}

void CloseDevice(DeviceContext* device) {
    ZT_FRONT_ENTRY("SDF_CloseDevice");
    TakeDevice(device);
    CloseModules(device, kMaxModules);
    if (DeleteServiceObjects(device) != SDR_OK)
        ZT_FRONT_LOG(::ztkdm::kLogWarning, 0, "SDF_CloseDevice->DeleteServiceObjects");
    FreeDevice(device);
    ZT_FRONT_RETURN("SDF_CloseDevice");
}

uint32_t GetDeviceInfoEx(SessionContext* session, DEVICEINFO* infos, uint32_t* count) {
    ZT_FRONT_ENTRY("SDF_GetDeviceInfoEx");
    DeviceContext* device = session->device;
    if (infos == nullptr || *count < device->moduleCount) {
        *count = device->moduleCount;
        return SDR_OK;
    }
    uint32_t index = 0;
    uint32_t rc = GetServiceObject(session, &index, device->timeoutMs, SEL_ALL);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_GetDeviceInfoEx->GetServiceObject.");
        return rc;
    }
    const OpenCommandLayout& layout = OpenLayoutFor(device->deviceType);
    for (uint32_t m = 0; m < device->moduleCount && rc == SDR_OK; ++m) {
        uint8_t request[12];
        uint8_t reply[272] = {};
        uint32_t replyLength = layout.infoReplyBytes;
        const uint32_t requestLength = BuildDeviceInfoRequest(layout, request, sizeof request);
        rc = Commnunication(layout.family, device->moduleHandle[m], request, requestLength, reply,
                            &replyLength);
        uint32_t status = 0;
        if (rc == SDR_OK && (!ReplyStatus(layout.family, reply, replyLength, &status) ||
                             (status == 0 &&
                              !ParseDeviceInfoReply(layout, reply, replyLength, &infos[m]))))
            rc = SDR_COMMFAIL;
        if (rc != SDR_OK) {
            ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_GetDeviceInfoEx->Commnunication.");
        } else if (status != 0) {
            rc = SDR_CARDBASE + status;
            ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_GetDeviceInfoEx->return error.");
        }
    }
    const uint32_t released = ReleaseServiceObject(session, 0, SEL_ALL);
    if (rc != SDR_OK) return rc;
    if (released != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, released, "SDF_GetDeviceInfoEx->ReleaseServiceObject.");
        return released;
    }
    *count = device->moduleCount;
    ZT_FRONT_RETURN("SDF_GetDeviceInfoEx");
    return SDR_OK;
}

uint32_t GetDeviceInfo(SessionContext* session, DEVICEINFO* info) {
    const bool word16 = IsWord16Type(session->device->deviceType);
    const uint32_t rc = word16 ? SDF_GetDeviceInfo_15(session, info)
                               : SDF_GetDeviceInfo_1113(session, info);
    if (rc != SDR_OK)
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, word16 ? "SDF_GetDeviceInfo->SDF_GetDeviceInfo_15"
                                : "SDF_GetDeviceInfo->SDF_GetDeviceInfo_1113");
    return rc;
}

uint32_t GetFirmwareVersion(SessionContext* session, char* version, uint32_t* length) {
    const bool word16 = IsWord16Type(session->device->deviceType);
    const uint32_t rc = word16 ? SDF_GetFirmwareVersion_15(session, version, length)
                               : SDF_GetFirmwareVersion_1113(session, version, length);
    // A card that cannot report its firmware is not an error of this call.
    if (rc != SDR_OK)
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, word16 ? "SDF_GetFirmwareVersion->SDF_GetFirmwareVersion_15"
                                : "SDF_GetFirmwareVersion->SDF_GetFirmwareVersion_1113");
    return SDR_OK;
}

uint32_t GetCurrentStatus(SessionContext* session, DeviceStatus* status) {
    const bool word16 = IsWord16Type(session->device->deviceType);
    const uint32_t rc = word16 ? ZTCSM_GetCurrentStatus_15(session, status)
                               : ZTCSM_GetCurrentStatus_1113(session, status);
    if (rc != SDR_OK)
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, word16 ? "ZTCSM_GetCurrentStatus->ZTCSM_GetCurrentStatus_15"
                                : "ZTCSM_GetCurrentStatus->ZTCSM_GetCurrentStatus_1113");
    return rc;
}

}  // namespace ztkdm

using namespace ztkdm;

namespace {

uint32_t InvalidArgument(const char* message) {
    ZT_FRONT_LOG(::ztkdm::kLogError, SDR_LIB_INVALIDARG, message);
    return SDR_LIB_INVALIDARG;
}

}  // namespace

extern "C" {

SDF_API unsigned int SDF_OpenDevice(SGD_HANDLE* phDeviceHandle) {
    if (phDeviceHandle == nullptr) return InvalidArgument("SDF_OpenDevice->Invalid argument");
    auto* device = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
    if (device == nullptr) return SDR_UNKNOWERR;

    char configFile[300];
    OpenSettings settings{0, kDefaultTimeoutSeconds * 1000};
    if (LocateConfigFile(configFile, sizeof configFile)) settings = ReadOpenSettings(configFile);
    device->timeoutMs = settings.timeoutMs;
    ZT_FRONT_ENTRY("SDF_OpenDevice");

    uint32_t rc = OpenModules(device, settings.moduleCount);
    if (rc != SDR_OK) {
        FreeDevice(device);
        return rc;
    }
    if (AllowedModels(device->deviceType) == nullptr) {
        CloseModules(device, kMaxModules);
        FreeDevice(device);
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_OPENDEVICE, "SDF_OpenDevice->Invalid device type");
        return SDR_OPENDEVICE;
    }
    rc = CreateServiceObjects(device);
    if (rc != SDR_OK) {
        CloseModules(device, kMaxModules);
        FreeDevice(device);
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->CreateServiceObjects");
        return rc;
    }

    SessionContext* session = nullptr;
    rc = OpenSession(device, &session);
    if (rc != SDR_OK) {
        CloseDevice(device);
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->OpenSession");
        return rc;
    }
    rc = IdentifyDevice(device, session);
    CloseSession(session);
    if (rc != SDR_OK || !RegisterDevice(device)) {
        CloseDevice(device);
        return rc != SDR_OK ? rc : SDR_UNKNOWERR;
    }
    *phDeviceHandle = device;
    ZT_FRONT_RETURN("SDF_OpenDevice");
    return SDR_OK;
}

SDF_API unsigned int SDF_CloseDevice(SGD_HANDLE hDeviceHandle) {
    DeviceContext* device = TakeDevice(hDeviceHandle);
    if (device == nullptr) return InvalidArgument("SDF_CloseDevice->Invalid device handle");
    CloseDevice(device);
    return SDR_OK;
}

SDF_API unsigned int SDF_OpenSession(SGD_HANDLE hDeviceHandle, SGD_HANDLE* phSessionHandle) {
    DeviceContext* device = DeviceFromHandle(hDeviceHandle);
    if (device == nullptr || phSessionHandle == nullptr)
        return InvalidArgument("SDF_OpenSession->Invalid argument");
    SessionContext* session = nullptr;
    const uint32_t rc = OpenSession(device, &session);
    if (rc == SDR_OK) *phSessionHandle = session;
    return rc;
}

SDF_API unsigned int SDF_CloseSession(SGD_HANDLE hSessionHandle) {
    SessionContext* session = TakeSession(hSessionHandle);
    if (session == nullptr) return InvalidArgument("SDF_CloseSession->Invalid session handle");
    CloseSession(session);
    return SDR_OK;
}

SDF_API unsigned int SDF_GetDeviceInfo(SGD_HANDLE hSessionHandle, DEVICEINFO* pstDeviceInfo) {
    ZT_FRONT_ENTRY("SDF_GetDeviceInfo");
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pstDeviceInfo == nullptr)
        return InvalidArgument("SDF_GetDeviceInfo->Invalid argument");
    const uint32_t rc = GetDeviceInfo(session, pstDeviceInfo);
    if (rc == SDR_OK) ZT_FRONT_RETURN("SDF_GetDeviceInfo");
    return rc;
}

SDF_API unsigned int SDF_GetDeviceInfoEx(SGD_HANDLE hSessionHandle, DEVICEINFO* pstDeviceInfo,
                                         unsigned int* puiCount) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || puiCount == nullptr)
        return InvalidArgument("SDF_GetDeviceInfoEx->Invalid argument");
    return GetDeviceInfoEx(session, pstDeviceInfo, puiCount);
}

SDF_API unsigned int SDF_GetFirmwareVersion(SGD_HANDLE hSessionHandle, char* pcVersion,
                                            unsigned int* puiLength) {
    ZT_FRONT_ENTRY("SDF_GetFirmwareVersion");
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || puiLength == nullptr)
        return InvalidArgument("SDF_GetFirmwareVersion->Invalid argument");
    return GetFirmwareVersion(session, pcVersion, puiLength);
}

SDF_API unsigned int SDF_GetLibraryVersion(SGD_HANDLE /*hSessionHandle*/, char* pcVersion,
                                           unsigned int* puiLength) {
    if (puiLength == nullptr) return InvalidArgument("SDF_GetLibraryVersion->Invalid argument");
    if (pcVersion != nullptr && *puiLength >= sizeof kLibraryVersion)
        std::memcpy(pcVersion, kLibraryVersion, sizeof kLibraryVersion);
    *puiLength = sizeof kLibraryVersion;
    return SDR_OK;
}

SDF_API unsigned int ZTCSM_GetCurrentStatus(SGD_HANDLE hSessionHandle, DeviceStatus* pstStatus) {
    SessionContext* session = SessionFromHandle(hSessionHandle);
    if (session == nullptr || pstStatus == nullptr)
        return InvalidArgument("ZTCSM_GetCurrentStatus->Invalid argument");
    return GetCurrentStatus(session, pstStatus);
}

}  // extern "C"
