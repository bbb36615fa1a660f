// A stand-in of the PIN-dialog library "Trelumo.dll" for the Windows tests.
// Instead of asking anyone, its "ULogon" calls the entry of the provider's
// table that the environment names and returns that entry's result:
//   TRELUMO_STANDIN_ENTRY    1-7, the entry (AMS_GetAC ... AMS_Logoff)
//   TRELUMO_STANDIN_PIN      the PIN, or the old one of a change
//   TRELUMO_STANDIN_NEW_PIN  the new PIN of a change
//   TRELUMO_STANDIN_OWNER    the owner code of entry 6, decimal
// It records the handle it got in TRELUMO_STANDIN_HANDLE (8 hexadecimal
// digits) and entry 1's access state in TRELUMO_STANDIN_STATE, in the
// process's environment, where the test reads them. No entry named: false.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "AMSDialogTable.h"

namespace {

// The variable's value; empty when unset or longer than the buffer.
template <size_t N>
const char* Setting(const char* name, char (&value)[N]) {
    const DWORD n = ::GetEnvironmentVariableA(name, value, N);
    if (n == 0 || n >= N) value[0] = '\0';
    return value;
}

void Record(const char* name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
    ::SetEnvironmentVariableA(name, text);
}

}  // namespace

extern "C" __declspec(dllexport) bool AMS_UI_CALL ULogon(uint32_t handle,
                                                         const AMS_UI_Functions* table) {
    Record("TRELUMO_STANDIN_HANDLE", handle);
    char entry[4], pin[64], newPin[64], owner[16];
    Setting("TRELUMO_STANDIN_ENTRY", entry);
    Setting("TRELUMO_STANDIN_PIN", pin);
    Setting("TRELUMO_STANDIN_NEW_PIN", newPin);
    Setting("TRELUMO_STANDIN_OWNER", owner);
    switch (std::atoi(entry)) {
        case 1: {
            uint32_t state = 0xFFFFFFFF;
            const bool ok = table->getAccessState(handle, &state);
            Record("TRELUMO_STANDIN_STATE", state);
            return ok;
        }
        case 2: return table->userLogon(handle, pin);
        case 3: return table->securityOfficerLogon(handle, pin);
        case 4: return table->changeUserPin(handle, pin, newPin);
        case 5: return table->changeSecurityOfficerPin(handle, pin, newPin);
        case 6:
            return table->setPin(handle, static_cast<uint32_t>(std::strtoul(owner, nullptr, 10)),
                                 pin);
        case 7: return table->logoff(handle);
        default: return false;
    }
}
