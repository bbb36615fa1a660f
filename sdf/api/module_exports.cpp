// The exported module functions: a module opened by ZTCSM_OpenModule is a
// registered handle, so closing it twice, or closing a handle of another
// kind, is refused instead of followed.
#include <memory>

#include "api/front_dispatch.h"
#include "api/handles.h"
#include "channel/channel.h"

using namespace ztkdm;

extern "C" {

SDF_API unsigned int ZTCSM_OpenModule(void** phModule, unsigned int uiIndex,
                                      unsigned int* puiType) {
    if (puiType != nullptr) *puiType = 0;
    if (phModule == nullptr || puiType == nullptr) return RefuseArguments("ZTCSM_OpenModule");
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
    if (!PublishHandle(HandleKind::Module, std::move(module), nullptr, phModule))
        return FrontFail("ZTCSM_OpenModule", SDR_UNKNOWERR, "calloc error");
    *puiType = type;
    return SDR_OK;
}

SDF_API unsigned int ZTCSM_CloseModule(void* hModule) {
    if (hModule == nullptr) return SDR_OK;
    if (TakeHandle(HandleKind::Module, hModule) == nullptr)
        return RefuseArguments("ZTCSM_CloseModule", "Invalid module handle");
    return SDR_OK;
}

}  // extern "C"
