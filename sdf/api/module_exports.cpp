// The exported module functions: a module opened by ZTCSM_OpenModule is a
// registered handle, so closing it twice, or closing a handle of another
// kind, is refused instead of followed.
#include <memory>

#include "api/front_log.h"
#include "api/handles.h"
#include "channel/channel.h"

using namespace ztkdm;

extern "C" {

SDF_API unsigned int ZTCSM_OpenModule(void** phModule, unsigned int uiIndex,
                                      unsigned int* puiType) {
    if (puiType != nullptr) *puiType = 0;
    if (phModule == nullptr || puiType == nullptr) {
        ZT_FRONT_FAIL("ZTCSM_OpenModule", SDR_LIB_INVALIDARG, "Invalid argument");
        return SDR_LIB_INVALIDARG;
    }
    void* transport = nullptr;
    uint32_t type = 0;
    const uint32_t rc = OpenModule(uiIndex, &transport, &type);
    if (rc != SDR_OK) {
        *phModule = nullptr;
        return rc;
    }
    std::shared_ptr<void> module;
    try {
        module = std::shared_ptr<void>(transport, CloseModule);
    } catch (...) {
        return SDR_UNKNOWERR;  // the constructor has closed the module
    }
    if (!PublishHandle(HandleKind::Module, std::move(module), nullptr, phModule)) {
        ZT_FRONT_FAIL("ZTCSM_OpenModule", SDR_UNKNOWERR, "calloc error");
        return SDR_UNKNOWERR;
    }
    *puiType = type;
    return SDR_OK;
}

SDF_API unsigned int ZTCSM_CloseModule(void* hModule) {
    if (hModule == nullptr) return SDR_OK;
    if (TakeHandle(HandleKind::Module, hModule) == nullptr) {
        ZT_FRONT_FAIL("ZTCSM_CloseModule", SDR_LIB_INVALIDARG, "Invalid module handle");
        return SDR_LIB_INVALIDARG;
    }
    return SDR_OK;
}

}  // extern "C"
