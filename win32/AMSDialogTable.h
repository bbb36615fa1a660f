// What the PIN-dialog library "Trelumo.dll" gets from the provider: its
// entry point "ULogon" is called with the access service's handle and a
// table of the access service's own functions (services/AMS.h), which the
// dialog calls with that handle. On x86 the entry point and every function
// of the table use the C calling convention (__cdecl) and return bool, one
// byte in AL; on x86-64 there is one convention.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(_M_IX86)
#define AMS_UI_CALL __cdecl
#else
#define AMS_UI_CALL
#endif

extern "C" {

// The seven functions, in this order.
struct AMS_UI_Functions {
    bool(AMS_UI_CALL* getAccessState)(uint32_t handle, uint32_t* state);       // AMS_GetAC
    bool(AMS_UI_CALL* userLogon)(uint32_t handle, const char* pin);             // AMS_ULogon
    bool(AMS_UI_CALL* securityOfficerLogon)(uint32_t handle, const char* pin);  // AMS_SOLogon
    bool(AMS_UI_CALL* changeUserPin)(uint32_t handle, const char* oldPin,
                                     const char* newPin);  // AMS_UUpdatePIN
    bool(AMS_UI_CALL* changeSecurityOfficerPin)(uint32_t handle, const char* oldPin,
                                                const char* newPin);  // AMS_SOUpdatePIN
    bool(AMS_UI_CALL* setPin)(uint32_t handle, uint32_t owner, const char* pin);  // AMS_SetPIN
    bool(AMS_UI_CALL* logoff)(uint32_t handle);                                   // AMS_Logoff
};

// The library's "ULogon": its result is the dialog's.
using AMS_UI_ULogonEntry = bool(AMS_UI_CALL*)(uint32_t handle, const AMS_UI_Functions* table);

}  // extern "C"
