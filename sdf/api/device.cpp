/*
 * Opens cards into reference-counted devices, opens sessions on them, and answers queries about
 * device, firmware, status and library version. SDF_OpenDevice reads the settings, opens the
 * modules, creates their locks, identifies the card through a temporary session and only then
 * publishes a handle. Each session keeps a counted reference to its device, so the modules close
 * when the last call or session lets go, not when the handle is closed. Closing takes the handle
 * out of the registry first, so later lookups fail while running calls finish. The back-end
 * queries go through device->generation, which must therefore be chosen before any of them runs.
 */
#include "api/device.h"

#include <cstring>
#include <new>
#include <utility>

#include "api/card_generations.h"
#include "api/device_type.h"
#include "api/front_dispatch.h"
#include "api/handles.h"
#include "api/hash.h"
#include "api/keys.h"
#include "backends/device_commands.h"
#include "channel/channel.h"
#include "runtime/ini.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/wipe.h"

namespace ztkdm {

// The runtime's status values reach callers as the library's error codes.
static_assert(status::kOk == SDR_OK && status::kUnknown == SDR_UNKNOWERR &&
              status::kFileNotFound == SDR_FILENOEXIST && status::kEndOfFile == SDR_FILEOFSERR &&
              status::kInvalidArgument == SDR_LIB_INVALIDARG &&
              status::kKeyNotFound == SDR_LIB_INIKEYNOTFOUND);

namespace {

// A decimal configuration value; blanks around the digits are allowed.
bool ParseDecimal(const char* text, uint32_t* out) {
    while (*text == ' ' || *text == '\t') ++text;
    // The 64-bit accumulator cannot wrap: the range check after each digit keeps it within 32 bits
    // before the next multiplication. "4294967295" is accepted and "4294967296" is refused at its
    // last digit.
    uint64_t value = 0;
    const char* digits = text;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > 0xFFFFFFFFu) return false;
        ++text;
    }
    // At least one digit is required, so an empty or blank value is refused instead of being read
    // as 0.
    if (text == digits) return false;
    while (*text == ' ' || *text == '\t') ++text;
    // Anything but blanks after the digits refuses the whole value: " 12 " gives 12, "12s" gives
    // false. *out is written only on success, so callers keep their preset value.
    if (*text != '\0') return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// False covers both a missing key and a malformed number; the settings reader treats the two alike
// and keeps its default.
bool ReadDecimal(const char* file, const char* key, uint32_t* out) {
    char value[128];
    return IniGetValue(file, nullptr, key, value, sizeof value) == SDR_OK &&
           ParseDecimal(value, out);
}

// Closes slots 0 to count-1 and nulls each handle. A failed open passes the number of modules
// opened so far; the later paths pass kMaxModules to cover every slot.
void CloseModules(DeviceContext* device, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        CloseModule(device->moduleHandle[i]);
        device->moduleHandle[i] = nullptr;
    }
}

// Ends the device's lifetime, then overwrites its storage with zeros before
// the storage is returned.
void FreeDevice(DeviceContext* device) {
    // A plain delete would return the storage before it could be wiped, so the steps are split.
    // The destructor comes first because the members must still be intact when it runs.
    device->~DeviceContext();
    SecureWipe(device, sizeof *device);
    ::operator delete(device);
}

// Closes what an opened device holds; runs when the last call using the
// device has returned.
void ReleaseDevice(DeviceContext* device) {
    // Modules, then locks, then storage: both earlier steps still read the device. A failure to
    // delete the locks is only logged, since a deleter has no caller to report to.
    CloseModules(device, kMaxModules);
    if (DeleteServiceObjects(device) != SDR_OK)
        ZT_FRONT_LOG(::ztkdm::kLogWarning, 0, "SDF_CloseDevice->DeleteServiceObjects");
    FreeDevice(device);
}

// Opens the configured modules, or probes indexes 0..3 when none is
// configured. deviceType becomes the last opened module's interface type.
uint32_t OpenModules(DeviceContext* device, uint32_t configured) {
    // A configured count is binding: if one of those modules fails, the whole open fails. When
    // probing, the first failure after index 0 just marks the end, so a machine with two modules
    // stops at i = 2 with moduleCount 2.
    const uint32_t wanted = configured == 0 ? kMaxModules : configured;
    for (uint32_t i = 0; i < wanted; ++i) {
        uint32_t type = 0;
        const uint32_t rc = OpenModule(i, &device->moduleHandle[i], &type);
        if (rc != SDR_OK) {
            if (configured == 0 && i > 0) {
                ZT_FRONT_LOG(::ztkdm::kLogInfo, i, "SDF_OpenDevice->DeviceCount");
                break;
            }
            // Only modules 0 to i-1 were opened, so only those are closed. The caller then has
            // just the device storage left to free.
            CloseModules(device, i);
            ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->ZTCSM_OpenModule");
            return rc;
        }
        device->deviceType = type;
        device->moduleCount = i + 1;
    }
    return SDR_OK;
}

// Makes the first module whose name does not end in N or P module 0. Its
// lock moves with it: lock i always guards the module found at index i, so
// processes that open the modules in other orders or numbers share one lock
// per physical module.
void MovePrimaryFirst(DeviceContext* device, DEVICEINFO* infos, uint32_t count) {
    if (count >= 2) {
        // Index 0 means either that module 0 already qualifies or that no module does; in both
        // cases the order stays. If only module 0's name ends in N, p is 1 and the first two
        // modules change places.
        const size_t p = ChoosePrimaryModule(infos, count);
        if (p > 0) {
            const DEVICEINFO info = infos[0];
            infos[0] = infos[p];
            infos[p] = info;
            std::swap(device->moduleHandle[0], device->moduleHandle[p]);
            std::swap(device->moduleMutex[0], device->moduleMutex[p]);
        }
    }
    device->primaryInfo = infos[0];
}

// Steps after the temporary session exists: the device information of every
// module, the primary module, the card type and its generation, the firmware
// text and the work mode.
uint32_t IdentifyDevice(DeviceContext* device, SessionContext* session) {
    // The generation is chosen three times because each query depends on the choice before it.
    // This first one supplies the openLayout that GetDeviceInfoEx uses to build and parse its
    // frames.
    ChooseCardGeneration(*device);  // the interface type's frame family
    DEVICEINFO infos[kMaxModules] = {};
    uint32_t count = kMaxModules;
    uint32_t rc = GetDeviceInfoEx(session, infos, &count);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->SDF_GetDeviceInfoEx");
        return rc;
    }
    MovePrimaryFirst(device, infos, count);
    // Refinement needs the primary module's name, so it follows the reordering. The generation is
    // then chosen again, so that the firmware query below uses the back-end of the refined type.
    device->deviceType = RefineDeviceType(device->deviceType, device->primaryInfo);
    ChooseCardGeneration(*device);

    // A card that cannot report its firmware still opens, with an empty text.
    char firmware[32] = {};
    uint32_t length = sizeof firmware;
    // A failed query may leave part of a text behind, so the buffer is cleared again before it is
    // copied into the device, where the last generation choice reads it.
    if (GetFirmwareVersion(session, firmware, &length) != SDR_OK)
        std::memset(firmware, 0, sizeof firmware);
    std::memcpy(device->firmwareVersion, firmware, sizeof firmware);
    ChooseCardGeneration(*device);  // the firmware may bring the card's SM3

    DeviceStatus status = {};
    rc = GetCurrentStatus(session, &status);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_OpenDevice->ZTCSM_GetCurrentStatus");
        return rc;
    }
    // Only the first status word counts: 4 gives work mode 1, 8 gives 2 and any other value gives
    // 0. Unlike a missing firmware text, a failed status query fails the open.
    device->workMode = status.words[0] == 4 ? 1 : status.words[0] == 8 ? 2 : 0;
    return SDR_OK;
}

// Wipes what the session holds; runs when the last call using it returned.
void FreeSession(SessionContext* session) {
    // Deleting the session comes last: it drops deviceRef, and if that was the last reference to
    // the device, ReleaseDevice runs at that point.
    DestroyHashContext(session->hash);
    DestroyBackupState(session->backup);
    session->hash = nullptr;
    session->backup = nullptr;
    session->device = nullptr;
    SecureWipeObject(session->pkAccess);
    delete session;
}

}  // namespace

OpenSettings ReadOpenSettings(const char* configFile) {
    char value[128];
    // The log file and level are set before the other keys are read, so the modulescount warning
    // below already falls under them.
    if (IniGetValue(configFile, nullptr, "logfile", value, sizeof value) == SDR_OK)
        SetLogFileName(value);
    uint32_t level = 0;
    if (ReadDecimal(configFile, "loglevel", &level)) SetLogLevel(level);

    OpenSettings settings{0, kDefaultTimeoutSeconds * 1000};
    uint32_t modules = 0;
    if (ReadDecimal(configFile, "modulescount", &modules)) {
        // Too large a count is reduced to the maximum with a warning. The result is still a
        // configured count, so every one of those modules must open.
        if (modules > kMaxModules) {
            ZT_FRONT_LOG(::ztkdm::kLogWarning, modules,
                         "SDF_OpenDevice->modulescount above 4, using 4");
            modules = kMaxModules;
        }
        settings.moduleCount = modules;
    }
    uint32_t seconds = 0;
    // A timeout of 0, like a missing or malformed one, keeps the default of 500 seconds. The
    // product is formed in 64 bits: 4294967 seconds give 4294967000 ms, while 4294968 would pass
    // the 32-bit limit and become 0xFFFFFFFF.
    if (ReadDecimal(configFile, "timeout", &seconds) && seconds != 0) {
        const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
        settings.timeoutMs = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    }
    return settings;
}

uint32_t OpenSession(const DeviceRef& device, SGD_HANDLE deviceHandle, SGD_HANDLE* out) {
    ZT_FRONT_ENTRY("SDF_OpenSession");
    SessionRef session;
    try {
        // Both the context and the reference's control block can fail to allocate. In the second
        // case the constructor itself runs FreeSession, so nothing leaks and session stays null
        // for the check below.
        session = SessionRef(new SessionContext{}, FreeSession);
    } catch (...) {
    }
    if (session != nullptr) {
        // The raw pointer is what the commands use; deviceRef is what keeps it valid, even after
        // the device's handle has been closed.
        session->device = device.get();
        session->deviceRef = device;
    }
    SGD_HANDLE handle = nullptr;
    if (session == nullptr || !PublishHandle(HandleKind::Session, session, deviceHandle, &handle)) {
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_UNKNOWERR, "SDF_OpenSession->calloc memory error");
        return SDR_UNKNOWERR;
    }
    // A device closed meanwhile may have missed this session: take it back.
    if (FindDevice(deviceHandle) != device) {
        // SDF_CloseDevice removes the device handle before it collects the sessions, so a session
        // published after that collection would be left without an owner. A null result here means
        // another thread has already taken the handle and closes the session itself.
        if (SessionRef taken =
                std::static_pointer_cast<SessionContext>(TakeHandle(HandleKind::Session, handle)))
            CloseSession(taken, handle);
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_LIB_INVALIDARG,
                     "SDF_OpenSession->Invalid device handle");
        return SDR_LIB_INVALIDARG;
    }
    *out = handle;
    ZT_FRONT_RETURN("SDF_OpenSession");
    return SDR_OK;
}

void CloseSession(const SessionRef& session, SGD_HANDLE handle) {
    ZT_FRONT_ENTRY("SDF_CloseSession");
    // The session's keys first: their card slots are deleted through it.
    for (OwnedHandle& owned : TakeHandlesOwnedBy(HandleKind::Key, handle)) {
        auto key = std::static_pointer_cast<KeyHandle>(owned.object);
        // Only keys that occupy a card slot need a command to the card. A failed deletion is
        // logged and the loop goes on, so one bad key does not keep the others from being
        // released.
        if (key->onCard != 0) {
            const uint32_t rc = DelKey(session.get(), key.get());
            if (rc != SDR_OK)
                ZT_FRONT_LOG(::ztkdm::kLogWarning, rc, "SDF_CloseSession->SDF_DelKey");
        }
    }
    // Agreement handles not consumed: freed (their temporary keys wiped).
    TakeHandlesOwnedBy(HandleKind::Agreement, handle);
    // Waits for a call that is working on the session's state.
    std::lock_guard<std::mutex> guard(session->stateLock);
    // The hash and backup state go now, under the lock, rather than with the last reference. The
    // caller's reference keeps the session, and so the mutex, alive until the guard is released.
    EndHash(session.get());
    DestroyBackupState(session->backup);
    session->backup = nullptr;
    ZT_FRONT_RETURN("SDF_CloseSession");
}

void CloseDevice(SGD_HANDLE handle) {
    ZT_FRONT_ENTRY("SDF_CloseDevice");
    // The device handle must already be out of the registry. Otherwise OpenSession's second lookup
    // would still succeed, and a session opened during this loop would stay behind.
    for (OwnedHandle& owned : TakeHandlesOwnedBy(HandleKind::Session, handle))
        CloseSession(std::static_pointer_cast<SessionContext>(owned.object), owned.handle);
    ZT_FRONT_RETURN("SDF_CloseDevice");
}

uint32_t GetDeviceInfoEx(SessionContext* session, DEVICEINFO* infos, uint32_t* count) {
    ZT_FRONT_ENTRY("SDF_GetDeviceInfoEx");
    DeviceContext* device = session->device;
    // Size query: with a null array, or one smaller than the module count, only the needed count
    // is returned, as a success. A null array is tested first, so *count need not be set in that
    // case.
    if (infos == nullptr || *count < device->moduleCount) {
        *count = device->moduleCount;
        return SDR_OK;
    }
    uint32_t index = 0;
    // All modules are locked together for the whole loop, so the records come from one
    // uninterrupted pass. infos[m] belongs to module m, which MovePrimaryFirst relies on when it
    // swaps both by the same index.
    uint32_t rc = GetServiceObject(session, &index, device->timeoutMs, SEL_ALL);
    if (rc != SDR_OK) {
        ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_GetDeviceInfoEx->GetServiceObject.");
        return rc;
    }
    const OpenCommandLayout& layout = *device->generation->openLayout;
    for (uint32_t m = 0; m < device->moduleCount && rc == SDR_OK; ++m) {
        uint8_t request[kQueryRequestMax];
        uint8_t reply[kInfoReplyMax] = {};
        uint32_t replyLength = layout.infoReplyBytes;
        const uint32_t requestLength = BuildDeviceInfoRequest(layout, request, sizeof request);
        rc = ExchangeWithStatus(layout.family, device, m, request, requestLength, reply,
                                &replyLength, "SDF_GetDeviceInfoEx");
        // A reply that arrives but cannot be parsed counts as a communication failure. The loop
        // condition then ends the pass, and records of earlier modules remain in the caller's
        // array.
        if (rc == SDR_OK && !ParseDeviceInfoReply(layout, reply, replyLength, &infos[m])) {
            rc = SDR_COMMFAIL;
            ZT_FRONT_LOG(::ztkdm::kLogError, rc, "SDF_GetDeviceInfoEx->Commnunication.");
        }
    }
    // The locks are released whether or not the exchange worked. An exchange error takes
    // precedence over a release error, and *count is updated only when both succeeded.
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
    // The generation's table holds the function together with its name, so the log shows which
    // back-end failed. The firmware and status queries below work the same way.
    const auto& backend = session->device->generation->device.deviceInfo;
    const uint32_t rc = backend.call(session, info);
    if (rc != SDR_OK) FrontLog(kLogError, __LINE__, rc, "SDF_GetDeviceInfo", backend.name);
    return rc;
}

uint32_t GetFirmwareVersion(SessionContext* session, char* version, uint32_t* length) {
    const auto& backend = session->device->generation->device.firmwareVersion;
    const uint32_t rc = backend.call(session, version, length);
    if (rc != SDR_OK) FrontLog(kLogError, __LINE__, rc, "SDF_GetFirmwareVersion", backend.name);
    return rc;
}

uint32_t GetCurrentStatus(SessionContext* session, DeviceStatus* status) {
    const auto& backend = session->device->generation->device.currentStatus;
    const uint32_t rc = backend.call(session, status);
    if (rc != SDR_OK) FrontLog(kLogError, __LINE__, rc, "ZTCSM_GetCurrentStatus", backend.name);
    return rc;
}

}  // namespace ztkdm

using namespace ztkdm;

extern "C" {

SDF_API unsigned int SDF_OpenDevice(SGD_HANDLE* phDeviceHandle) {
    if (phDeviceHandle == nullptr) return RefuseArguments("SDF_OpenDevice");
    auto* device = new (std::nothrow) DeviceContext{};
    if (device == nullptr) return SDR_UNKNOWERR;

    char configFile[300];
    OpenSettings settings{0, kDefaultTimeoutSeconds * 1000};
    // Without a configuration file the defaults stand: probe the modules and wait up to 500000 ms.
    // The entry trace follows the settings so that it obeys the configured log file and level.
    if (LocateConfigFile(configFile, sizeof configFile)) settings = ReadOpenSettings(configFile);
    device->timeoutMs = settings.timeoutMs;
    ZT_FRONT_ENTRY("SDF_OpenDevice");

    uint32_t rc = OpenModules(device, settings.moduleCount);
    if (rc != SDR_OK) {
        FreeDevice(device);
        return rc;
    }
    // The type must be one of the interface classes at this point, because refinement starts from
    // that class's model list. No locks exist yet, so closing the modules and freeing the storage
    // undoes everything.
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
    DeviceRef owned;
    try {
        // From here on ReleaseDevice does all the cleaning up: every later return drops this
        // reference, which closes the modules, deletes the locks and frees the device.
        owned = DeviceRef(device, ReleaseDevice);
    } catch (...) {
        return SDR_UNKNOWERR;  // the device was released by the constructor
    }

    // The temporary session of the opening: not registered, gone with the call.
    SessionContext session{};
    // Only the raw pointer is set; owned keeps the device alive for the length of this call.
    // FreeSession never runs for this stack object, so EndHash is called on it explicitly, on
    // failure too.
    session.device = device;
    rc = IdentifyDevice(device, &session);
    EndHash(&session);
    if (rc != SDR_OK) return rc;
    if (!PublishHandle(HandleKind::Device, owned, nullptr, phDeviceHandle)) {
        ZT_FRONT_LOG(::ztkdm::kLogError, SDR_UNKNOWERR, "SDF_OpenDevice->calloc memory error");
        return SDR_UNKNOWERR;
    }
    ZT_FRONT_RETURN("SDF_OpenDevice");
    return SDR_OK;
}

SDF_API unsigned int SDF_CloseDevice(SGD_HANDLE hDeviceHandle) {
    // Taking the handle makes the close happen once: a second call finds nothing and is refused.
    // The local reference keeps the device alive while its sessions are closed.
    const DeviceRef device =
        std::static_pointer_cast<DeviceContext>(TakeHandle(HandleKind::Device, hDeviceHandle));
    if (device == nullptr) return RefuseArguments("SDF_CloseDevice", "Invalid device handle");
    CloseDevice(hDeviceHandle);
    return SDR_OK;
}

SDF_API unsigned int SDF_OpenSession(SGD_HANDLE hDeviceHandle, SGD_HANDLE* phSessionHandle) {
    const DeviceRef device = FindDevice(hDeviceHandle);
    if (device == nullptr || phSessionHandle == nullptr) return RefuseArguments("SDF_OpenSession");
    return OpenSession(device, hDeviceHandle, phSessionHandle);
}

SDF_API unsigned int SDF_CloseSession(SGD_HANDLE hSessionHandle) {
    // Calls already working on the session hold references of their own, so the context outlives
    // this function until the last of them returns.
    const SessionRef session =
        std::static_pointer_cast<SessionContext>(TakeHandle(HandleKind::Session, hSessionHandle));
    if (session == nullptr) return RefuseArguments("SDF_CloseSession", "Invalid session handle");
    CloseSession(session, hSessionHandle);
    return SDR_OK;
}

SDF_API unsigned int SDF_GetDeviceInfo(SGD_HANDLE hSessionHandle, DEVICEINFO* pstDeviceInfo) {
    ZT_FRONT_ENTRY("SDF_GetDeviceInfo");
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || pstDeviceInfo == nullptr) return RefuseArguments("SDF_GetDeviceInfo");
    const uint32_t rc = GetDeviceInfo(session.get(), pstDeviceInfo);
    if (rc == SDR_OK) ZT_FRONT_RETURN("SDF_GetDeviceInfo");
    return rc;
}

SDF_API unsigned int SDF_GetDeviceInfoEx(SGD_HANDLE hSessionHandle, DEVICEINFO* pstDeviceInfo,
                                         unsigned int* puiCount) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || puiCount == nullptr) return RefuseArguments("SDF_GetDeviceInfoEx");
    return GetDeviceInfoEx(session.get(), pstDeviceInfo, puiCount);
}

SDF_API unsigned int SDF_GetFirmwareVersion(SGD_HANDLE hSessionHandle, char* pcVersion,
                                            unsigned int* puiLength) {
    ZT_FRONT_ENTRY("SDF_GetFirmwareVersion");
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || puiLength == nullptr)
        return RefuseArguments("SDF_GetFirmwareVersion");
    return GetFirmwareVersion(session.get(), pcVersion, puiLength);
}

SDF_API unsigned int SDF_GetLibraryVersion(SGD_HANDLE /*hSessionHandle*/, char* pcVersion,
                                           unsigned int* puiLength) {
    if (puiLength == nullptr) return RefuseArguments("SDF_GetLibraryVersion");
    if (pcVersion != nullptr && *puiLength >= sizeof kLibraryVersion)
        std::memcpy(pcVersion, kLibraryVersion, sizeof kLibraryVersion);
    *puiLength = sizeof kLibraryVersion;
    return SDR_OK;
}

SDF_API unsigned int ZTCSM_GetCurrentStatus(SGD_HANDLE hSessionHandle, DeviceStatus* pstStatus) {
    const SessionRef session = FindSession(hSessionHandle);
    if (session == nullptr || pstStatus == nullptr)
        return RefuseArguments("ZTCSM_GetCurrentStatus");
    return GetCurrentStatus(session.get(), pstStatus);
}

}  // extern "C"
