// The encryption-service layers: BPES_ (P channel, key tag 4), BSES_ (S
// channel, key tag 3) and BXES_ (host key store, key tag 6), each over its
// provider table.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"

extern "C" {
BP_API bool BPES_Open(int type, int index, uint32_t* h);
BP_API bool BPES_Close(uint32_t h);
BP_API bool BSES_Open(int type, int index, uint32_t* h);
BP_API bool BSES_Close(uint32_t h);
BP_API bool BXES_Open(int type, int index, uint32_t* h);
BP_API bool BXES_Close(uint32_t h);
}
