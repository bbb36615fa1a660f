// The BP_AMS_* functions: the access service's functions on the process's
// access-service handle (kNoHandle before BP_OnLoad: the device layer then
// refuses with 0x28010001 and nothing is written anywhere).
#include "api/BP.h"
#include "api/BPContext.h"
#include "services/AMS.h"

namespace {

uint32_t Ams() { return bp::ServiceHandle(bp::Service::AMS); }

}  // namespace

extern "C" {

bool BP_AMS_GetAC(uint32_t* state) { return AMS_GetAC(Ams(), state); }
bool BP_AMS_ULogon(const char* pin) { return AMS_ULogon(Ams(), pin); }
bool BP_AMS_SOLogon(const char* pin) { return AMS_SOLogon(Ams(), pin); }
bool BP_AMS_UUpdatePIN(const char* oldPin, const char* newPin) {
    return AMS_UUpdatePIN(Ams(), oldPin, newPin);
}
bool BP_AMS_SOUpdatePIN(const char* oldPin, const char* newPin) {
    return AMS_SOUpdatePIN(Ams(), oldPin, newPin);
}
bool BP_AMS_SetPIN(uint32_t owner, const char* pin) { return AMS_SetPIN(Ams(), owner, pin); }
bool BP_AMS_Logoff() { return AMS_Logoff(Ams()); }
bool BP_AMS_APDU(uint8_t* buffer, uint32_t* length, uint32_t capacity) {
    return AMS_APDU(Ams(), buffer, length, capacity);
}
bool BP_AMS_Reset(uint8_t* out, uint32_t* length, uint32_t capacity) {
    return AMS_Reset(Ams(), out, length, capacity);
}
bool BP_AMS_UI_ULogon() { return AMS_UI_ULogon(Ams()); }
bool BP_AMS_UI_SOLogon() { return AMS_UI_SOLogon(Ams()); }
bool BP_AMS_UI_ChangeUPIN() { return AMS_UI_ChangeUPIN(Ams()); }
bool BP_AMS_UI_ChangeSOPIN() { return AMS_UI_ChangeSOPIN(Ams()); }
bool BP_AMS_UI_SetPIN() { return AMS_UI_SetPIN(Ams()); }
bool BP_AMS_UI_Logoff() { return AMS_UI_Logoff(Ams()); }

}  // extern "C"
