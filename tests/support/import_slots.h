// Replacing a Windows test program's own import slots: every call of the
// function in this executable, the library's static code included, goes
// through its slot, so a stand-in put there sees them all and no DLL needs
// a test hook.
#pragma once

#include <windows.h>

#include <type_traits>

// The slot's symbol: __imp_X on x86-64; __imp__X@N on x86, where the
// __stdcall name carries its argument bytes. Use as
//   extern "C" decltype(&CreateFileA) slotCreateFile ZT_IMPORT_SLOT(CreateFileA, 28);
#if defined(_M_IX86) || defined(__i386__)
#define ZT_IMPORT_SLOT(function, bytes) __asm__("__imp__" #function "@" #bytes)
#else
#define ZT_IMPORT_SLOT(function, bytes) __asm__("__imp_" #function)
#endif

namespace ztkdm::test {

// Puts `standin` in the slot; the function it held goes to *original when
// one is given. Call once per slot, before the calls to be seen.
template <typename Fn>
void ReplaceImportSlot(Fn* slot, std::type_identity_t<Fn> standin,
                       std::type_identity_t<Fn>* original = nullptr) {
    DWORD protection = 0;
    ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    if (original != nullptr) *original = *slot;
    *slot = standin;
    ::VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace ztkdm::test
