// Device and session lifecycle behind the exported SDF functions.
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

constexpr char kLibraryVersion[] = "3.0.1.0";
constexpr uint32_t kDefaultTimeoutSeconds = 500;

// The settings SDF_OpenDevice takes from the configuration file.
struct OpenSettings {
    uint32_t moduleCount;  // 0: probe indexes 0..3
    uint32_t timeoutMs;
};

// Reads "logfile" and "loglevel" into the process-wide log settings and
// returns the module count and lock timeout ("timeout" seconds, default 500,
// capped so that the milliseconds fit 32 bits).
OpenSettings ReadOpenSettings(const char* configFile);

uint32_t OpenSession(DeviceContext* device, SessionContext** session);
void CloseSession(SessionContext* session);
void CloseDevice(DeviceContext* device);

uint32_t GetDeviceInfoEx(SessionContext* session, DEVICEINFO* infos, uint32_t* count);
// Fronts that pick the back-end by device type.
uint32_t GetDeviceInfo(SessionContext* session, DEVICEINFO* info);
uint32_t GetFirmwareVersion(SessionContext* session, char* version, uint32_t* length);
uint32_t GetCurrentStatus(SessionContext* session, DeviceStatus* status);

}  // namespace ztkdm
