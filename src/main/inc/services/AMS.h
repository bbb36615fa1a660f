// The access service: logs the user and the security officer on to the FPGA
// card and manages their PINs, over short frames on a service handle (a
// device-node descriptor). A PIN is a zero-terminated string whose first 8
// bytes, zero-padded, make the card's PIN field. The security officer logs
// on by challenge and response: the card's 8-byte challenge encrypted with
// two-key triple DES under six digits derived from the PIN field and ten
// zero bytes. Every function returns false with the reason in the error
// store (0x28000000 | status for a card refusal, 0x2802xxxx for the
// service's own checks). Null PIN and APDU arguments are refused before
// anything is sent. The PIN-dialog entry points do nothing on Linux.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"

extern "C" {

BP_API bool AMS_Open(int type, int index, uint32_t* handle);
BP_API bool AMS_Close(uint32_t handle);
// The access state: 0 nobody, 1 and 2 the two logged-on states.
BP_API bool AMS_GetAC(uint32_t handle, uint32_t* state);
BP_API bool AMS_ULogon(uint32_t handle, const char* pin);
BP_API bool AMS_SOLogon(uint32_t handle, const char* pin);
BP_API bool AMS_UUpdatePIN(uint32_t handle, const char* oldPin, const char* newPin);
// Logs the security officer on with oldPin first; nothing more is sent when that fails.
BP_API bool AMS_SOUpdatePIN(uint32_t handle, const char* oldPin, const char* newPin);
BP_API bool AMS_SetPIN(uint32_t handle, uint32_t owner, const char* pin);
BP_API bool AMS_Logoff(uint32_t handle);
// Sends the *length bytes of buffer (at most 255) as an APDU and puts the
// card's answer back, its length in *length; an answer longer than capacity
// fails with *length set.
BP_API bool AMS_APDU(uint32_t handle, uint8_t* buffer, uint32_t* length, uint32_t capacity);
// The 16-byte answer to reset.
BP_API bool AMS_Reset(uint32_t handle, uint8_t* out, uint32_t* length, uint32_t capacity);

BP_API bool AMS_UI_ULogon(uint32_t handle);
BP_API bool AMS_UI_SOLogon(uint32_t handle);
BP_API bool AMS_UI_ChangeUPIN(uint32_t handle);
BP_API bool AMS_UI_ChangeSOPIN(uint32_t handle);
BP_API bool AMS_UI_SetPIN(uint32_t handle);
BP_API bool AMS_UI_Logoff(uint32_t handle);

}  // extern "C"
