// Device and session lifecycle behind the exported SDF functions.
#pragma once

#include <cstdint>

#include "api/handles.h"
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

// A new registered session of the device (owned by deviceHandle) into *out.
uint32_t OpenSession(const DeviceRef& device, SGD_HANDLE deviceHandle, SGD_HANDLE* out);
// Ends a session taken out of the registry: its keys are destroyed (card
// slots deleted, best effort), its running hash and backup state freed once
// no call is working on them. The context itself goes with its last user.
void CloseSession(const SessionRef& session, SGD_HANDLE handle);
// Closes every session of a device taken out of the registry; its modules
// and locks close once the last call using the device has returned.
void CloseDevice(SGD_HANDLE handle);

uint32_t GetDeviceInfoEx(SessionContext* session, DEVICEINFO* infos, uint32_t* count);
// Fronts that pick the back-end by device type.
uint32_t GetDeviceInfo(SessionContext* session, DEVICEINFO* info);
uint32_t GetFirmwareVersion(SessionContext* session, char* version, uint32_t* length);
uint32_t GetCurrentStatus(SessionContext* session, DeviceStatus* status);

}  // namespace ztkdm
