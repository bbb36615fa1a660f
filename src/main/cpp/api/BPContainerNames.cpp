// The container names through the process's container-service handle, and
// the library tag that reads one of them.
#include <cstring>

#include "api/BP.h"
#include "api/BPContext.h"
#include "platform/Arguments.h"
#include "services/ACS.h"
#include "services/ContainerFamily.h"

namespace {

uint32_t Acs() { return bp::ServiceHandle(bp::Service::ACS); }

}  // namespace

extern "C" {

bool BP_SetContainerName(const char* name, uint32_t number) {
    return ACS_ContainerSetName(Acs(), name, number);
}

bool BP_GetContainerName(char* name, uint32_t number) {
    return ACS_ContainerGetName(Acs(), name, number);
}

bool BP_GetLibTag(const char* tag) {
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Needed(tag)})) return false;
    uint32_t container;
    if (std::strcmp(tag, "RSA") == 0) {
        container = 0;
    } else if (std::strcmp(tag, "ECC") == 0) {
        container = bp::kFirstEccContainer;
    } else {
        return false;
    }
    char name[bp::kAcsNameBuffer];
    return ACS_ContainerGetName(Acs(), name, container);
}

}  // extern "C"
