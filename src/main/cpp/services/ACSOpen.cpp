// The container service's handle: a node opened by device access.
#include "services/ACS.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"

extern "C" {

bool ACS_Open(int type, int index, uint32_t* h) {
    return bp::OpenServiceNode(type, index, h, bp::kAcsBadLength);
}

bool ACS_Close(uint32_t h) { return DAS_Close(h); }

}  // extern "C"
