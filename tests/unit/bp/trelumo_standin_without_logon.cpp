// A "Trelumo.dll" that lacks the user's logon: it exports another dialog only.
#include <cstdint>

#include "AMSDialogTable.h"

extern "C" __declspec(dllexport) bool AMS_UI_CALL SOLogon(uint32_t,
                                                          const AMS_UI_Functions*) {
    return false;
}
