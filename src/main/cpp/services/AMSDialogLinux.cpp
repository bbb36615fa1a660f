// The PIN dialog is a Windows library (win32/AMSDialogWin32.cpp); on Linux
// the user's logon dialog does nothing.
#include "services/AMS.h"

extern "C" {

bool AMS_UI_ULogon(uint32_t) { return false; }

}  // extern "C"
