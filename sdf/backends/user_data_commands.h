// The user-data area of the card in both frame families (_15: 16-bit
// frames, card types 50 and 53; _1113: 32-bit frames, every other type):
// read (0x108) and write (0x109) of a flat byte area, 8192 bytes of file
// directory followed by the data area. Addresses are aligned to the
// family's word (2 or 4 bytes), write lengths as well; a range past the end
// of the area is refused before anything is sent (SDR_UNKNOWERR). Reads and
// writes go in chunks of 8000 bytes (16000 on card types 120, 121 and 123);
// a write reaches every module, all or nothing chunk by chunk (the bytes it
// replaces are read first and written back when a later module fails). A
// read is copied only from replies that hold every byte asked for (else
// SDR_COMMFAIL).
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

constexpr uint32_t kUserDirectoryBytes = 8192;
constexpr uint32_t kUserEntryBytes = 128;
constexpr uint32_t kUserEntries = kUserDirectoryBytes / kUserEntryBytes;
// The two sizes of the data area behind the directory.
constexpr uint32_t kSmallUserArea = 0x2D000;
constexpr uint32_t kLargeUserArea = 0x3C000;

// The word that aligns addresses and file extents: 2 or 4 bytes.
uint32_t UserDataWord(const SessionContext& session);
// The size of the data area behind the directory (the card's traits):
// kSmallUserArea on 16-bit cards and types 90, 91, 93, 120, 121, 123, 160,
// 163; kLargeUserArea on the others.
uint32_t UserDataAreaEnd(const SessionContext& session);

#define ZT_USER_DATA_FAMILIES(X) X(_15) X(_1113)

#define ZT_USER_DATA_BACKENDS(suffix)                                                              \
    uint32_t ZTIF_ReadUserData##suffix(SessionContext* session, uint32_t address, uint32_t length, \
                                       uint8_t* out);                                              \
    uint32_t ZTIF_WriteUserData##suffix(SessionContext* session, uint32_t address,                 \
                                        uint32_t length, const uint8_t* data);

ZT_USER_DATA_FAMILIES(ZT_USER_DATA_BACKENDS)

#undef ZT_USER_DATA_BACKENDS

}  // namespace ztkdm
