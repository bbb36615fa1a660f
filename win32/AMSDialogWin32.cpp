// The PIN dialog on Windows: the user's logon through "Trelumo.dll", loaded
// by full path from the provider's own directory, else from the system
// directory, never from the current directory or PATH, where anyone could
// put a library of that name. The library is loaded at every call and never
// freed: the system's reference count keeps one copy in the process. The
// other dialogs have no library entry and do nothing (services/AMS.cpp).
#include <windows.h>

#include <cstring>

#include "AMSDialogTable.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/AMS.h"

namespace {

constexpr char kLibrary[] = "\\Trelumo.dll";

// On x86 the provider's functions are __cdecl, as the table's entries.
constexpr AMS_UI_Functions AMS_UI_FuncTable = {
    AMS_GetAC,       AMS_ULogon, AMS_SOLogon, AMS_UUpdatePIN,
    AMS_SOUpdatePIN, AMS_SetPIN, AMS_Logoff,
};

// The directory, without its final backslash, of the module that holds this
// code (the provider's DLL, or the program it is linked into).
bool ProviderDirectory(char (&path)[MAX_PATH], size_t* length) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&AMS_UI_ULogon), &module)) {
        return false;
    }
    // A name that fills the buffer was cut short.
    const DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const char* slash = std::strrchr(path, '\\');
    if (slash == nullptr) return false;
    *length = static_cast<size_t>(slash - path);
    return true;
}

bool SystemDirectory(char (&path)[MAX_PATH], size_t* length) {
    // The length without the terminator when it fits, the size it needs when not.
    const UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    *length = n;
    return true;
}

using Directory = bool (*)(char (&path)[MAX_PATH], size_t* length);
constexpr Directory kPlaces[] = {ProviderDirectory, SystemDirectory};

// The library from the first place that has it (a place whose path does
// not fit MAX_PATH has none); nullptr with the error stored when neither has.
HMODULE LoadDialogLibrary() {
    for (Directory place : kPlaces) {
        char path[MAX_PATH];
        size_t length = 0;
        if (!place(path, &length) || length + sizeof kLibrary > MAX_PATH) continue;
        std::memcpy(path + length, kLibrary, sizeof kLibrary);
        // The search flags keep the library's own imports to its directory
        // and the system's.
        const HMODULE library = ::LoadLibraryExA(
            path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library != nullptr) return library;
    }
    DAS_SetError(bp::kAmsDialogMissing);
    return nullptr;
}

}  // namespace

extern "C" {

bool AMS_UI_ULogon(uint32_t handle) {
    const HMODULE library = LoadDialogLibrary();
    if (library == nullptr) return false;
    // Through void (*)(), the cast between function types that draws no warning.
    const auto entry = reinterpret_cast<AMS_UI_ULogonEntry>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "ULogon")));
    if (entry == nullptr) {
        DAS_SetError(bp::kAmsDialogEntryMissing);
        return false;
    }
    return entry(handle, &AMS_UI_FuncTable);
}

}  // extern "C"
