// The BP context table and the process's card-service handles, as the rest
// of the BP API reaches them (the exported functions are in BP.h).
#pragma once

#include <cstdint>

namespace bp {

constexpr uint32_t kNoHandle = 0xFFFFFFFFu;  // a service not open, a context without container

// The card services whose handles the process keeps, one each.
enum class Service { AMS, ACS, AXS, BSS, BPS, BXS };

// The current handle of a service; kNoHandle while it is not open.
uint32_t ServiceHandle(Service service);

// An acquired context (1..19, in use): its container handle and its two key
// pairs (kNoHandle where there is none). False, with 0x28110004 in the error
// store, for any other value (context 0 included).
bool ContextOf(uint32_t context, uint32_t* container, uint32_t keyPair[2]);

}  // namespace bp
