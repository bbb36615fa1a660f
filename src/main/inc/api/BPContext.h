// The BP context table and the process's card-service handles, as the rest
// of the BP API reaches them (the exported functions are in BP.h).
//
// The table holds kContextCount entries; a context handle names an entry by
// its index (ContextIndex). Entry 0 is reserved while the library is loaded
// and is never handed out, so acquired contexts are 1..19. An entry is one
// atomic word: a look-up that takes no lock sees an entry either wholly in
// use or not at all, also while another thread acquires or releases one.
//
// Above the index, a handle carries the entry's generation: how many times
// an unload ended the entry while it was reserved or in use. A handle of an
// ended context is refused (0x28110004) by every call, also once the entry
// serves a newer acquisition. An entry that no unload ended has generation
// 0, and its handles are its index.
//
// The service handles are atomics too, read without a lock by every BP
// function. They are 0xFFFFFFFF (kNoHandle, DAS.h) until BP_OnLoad or
// BP_AcquireContext opens them, and again after the last BP_OnUnload: never
// descriptor 0. A handle found dead by BP_AcquireContext keeps its value:
// the node is opened afresh onto the same descriptor number.
#pragma once

#include <cstdint>

#include "platform/DAS.h"           // kNoHandle
#include "platform/ServiceError.h"  // Service: AMS, ACS, AXS, BSS, BPS, BXS

namespace bp {

constexpr uint32_t kContextCount = 20;

// The table index a context handle names (not checked).
constexpr uint32_t ContextIndex(uint32_t handle) { return handle & 0xFF; }

// The current handle of a service (Service::AMS, ACS, AXS, BSS, BPS, BXS);
// kNoHandle while it is not open, and for a service the process keeps no
// handle of.
uint32_t ServiceHandle(Service service);

// An acquired context (1..19, in use): its container handle and its two key
// pairs (kNoHandle where there is none); either pointer may be null. False,
// with 0x28110004 in the error store, for any other value (context 0
// included).
bool ContextOf(uint32_t context, uint32_t* container, uint32_t keyPair[2]);

// Stores key pair kp's handle (0 or 1) of an acquired context, which is
// always the container's (AcsKeyHandle of its container and kp); false, with
// 0x28110004, as ContextOf, and for any other handle.
bool SetContextKeyPair(uint32_t context, uint32_t kp, uint32_t handle);

}  // namespace bp
