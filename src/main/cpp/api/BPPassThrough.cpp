// Raw driver access on the process's service handles, and the random bytes
// of the Java bridge. A DAS_WR4 frame is the caller's own command: it goes
// to the driver as it stands (no frame of this library is built around it,
// nothing is traced), and the driver's answer is left in it.
#include <cerrno>

#include "api/BPContext.h"
#include "api/BPMaintenance.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/RandomSerial.h"

namespace {

template <bp::Service Service>
bool ControlOn(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
               uint32_t* returned, void* overlapped) {
    uint32_t ignored = 0;
    return DAS_IO(bp::ServiceHandle(Service), code, in, inLength, out, outLength,
                  returned != nullptr ? returned : &ignored, overlapped);
}

// A frame that is not there is refused (EINVAL) rather than handed to the
// driver; a null `written` is allowed.
template <bp::Service Service>
bool WriteOn(void* frame, uint32_t length, uint32_t* written, void* overlapped) {
    if (frame == nullptr && length != 0) {
        DAS_SetError(EINVAL);
        return false;
    }
    uint32_t ignored = 0;
    return DAS_WR(bp::ServiceHandle(Service), frame, length,
                  written != nullptr ? written : &ignored, overlapped);
}

}  // namespace

extern "C" {

bool BP_DAS_IO4BPS(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* returned, void* overlapped) {
    return ControlOn<bp::Service::BPS>(code, in, inLength, out, outLength, returned, overlapped);
}
bool BP_DAS_IO4BSS(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* returned, void* overlapped) {
    return ControlOn<bp::Service::BSS>(code, in, inLength, out, outLength, returned, overlapped);
}
bool BP_DAS_IO4ACS(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* returned, void* overlapped) {
    return ControlOn<bp::Service::ACS>(code, in, inLength, out, outLength, returned, overlapped);
}
bool BP_DAS_IO4AMS(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* returned, void* overlapped) {
    return ControlOn<bp::Service::AMS>(code, in, inLength, out, outLength, returned, overlapped);
}

bool BP_DAS_WR4BPS(void* frame, uint32_t length, uint32_t* written, void* overlapped) {
    return WriteOn<bp::Service::BPS>(frame, length, written, overlapped);
}
bool BP_DAS_WR4BSS(void* frame, uint32_t length, uint32_t* written, void* overlapped) {
    return WriteOn<bp::Service::BSS>(frame, length, written, overlapped);
}
bool BP_DAS_WR4ACS(void* frame, uint32_t length, uint32_t* written, void* overlapped) {
    return WriteOn<bp::Service::ACS>(frame, length, written, overlapped);
}
bool BP_DAS_WR4AMS(void* frame, uint32_t length, uint32_t* written, void* overlapped) {
    return WriteOn<bp::Service::AMS>(frame, length, written, overlapped);
}

bool BP_GenRandom(uint32_t, uint8_t* buffer, uint32_t n) {
    const uint32_t p = bp::ServiceHandle(bp::Service::BPS);
    return RGS_GenRandom(p != bp::kNoHandle ? p : bp::ServiceHandle(bp::Service::BSS), buffer, n);
}

}  // extern "C"
