// The card-generation descriptor: one per device, chosen when it opens from
// the card type (and, for the card's SM3, the firmware text). It names the
// frame family, the chunk sizes, the back-end of each operation with its
// name for the log, and the capabilities; the fronts dispatch through it
// and test no card type themselves. The instances live with the fronts
// (api/card_generations.cpp), which see every back-end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/card_family.h"
#include "context/contexts.h"

namespace ztkdm {

struct OpenCommandLayout;

// A back-end and its name, for the log.
template <typename Function>
struct Named {
    Function call;
    const char* name;
};

// The Named<> of a back-end function, its name spelled once:
// ZT_NAMED(SDF_GetDeviceInfo_15) and ZT_NAMED(ZTCSM_InitDevice, _15) (the
// family suffix apart, for the tables that build rows per family).
#define ZT_NAMED(function, ...) {function##__VA_ARGS__, #function #__VA_ARGS__}

struct DeviceBackends {
    Named<uint32_t (*)(SessionContext*, DEVICEINFO*)> deviceInfo;
    // The size-query rule: *length is the needed size out.
    Named<uint32_t (*)(SessionContext*, char* version, uint32_t* length)> firmwareVersion;
    Named<uint32_t (*)(SessionContext*, DeviceStatus*)> currentStatus;
};

struct KeyBackends {
    Named<uint32_t (*)(SessionContext*, const uint8_t* key, uint32_t keyLength,
                       KeyHandle** handle, uint32_t requestedSlot)>
        putKey;
    Named<uint32_t (*)(SessionContext*, uint32_t kekIndex, KeyHandle* key)> storeKey;
    // Deletes the card key the handle names; the handle stays the caller's.
    Named<uint32_t (*)(SessionContext*, KeyHandle* key)> delKey;
    Named<uint32_t (*)(SessionContext*, uint32_t keyType, void* status, size_t capacity)>
        keyStatus;
    Named<uint32_t (*)(SessionContext*, uint32_t keyType, void* status, size_t capacity,
                       uint32_t* count)>
        keyStatusEx;
    Named<uint32_t (*)(SessionContext*, uint32_t length, uint8_t* out)> random;
};

class ModuleHold;

// Room for the request and reply frames of the symmetric requests of one
// call, lent to each of them in turn and wiped by the lender once at the end;
// hold, when not null, keeps one module between the requests.
struct CipherWork {
    uint8_t* bytes;
    size_t size;
    ModuleHold* hold = nullptr;
};

// One symmetric cipher request (see backends/cipher_requests.h); work may be
// null (the request then uses buffers of its own).
using CipherRequest = uint32_t (*)(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                                   const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                                   const uint8_t* in, uint32_t inLength, uint8_t* out,
                                   uint32_t* outLength, CipherWork* work);

struct CipherBackends {
    Named<CipherRequest> encrypt;
    Named<CipherRequest> decrypt;
};

// Session keys under a key-encryption key.
struct KekBackends {
    Named<uint32_t (*)(SessionContext*, uint32_t keyBits, uint32_t algorithm, uint32_t kekIndex,
                       uint8_t* wrapped, uint32_t* wrappedLength, KeyHandle** handle)>
        generate;
    Named<uint32_t (*)(SessionContext*, uint32_t keyBits, uint32_t algorithm, const uint8_t* iv,
                       uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                       KeyHandle** handle)>
        generateEx;
    Named<uint32_t (*)(SessionContext*, uint32_t algorithm, uint32_t kekIndex,
                       const uint8_t* wrapped, uint32_t wrappedLength, KeyHandle** handle)>
        importKey;
    Named<uint32_t (*)(SessionContext*, uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                       const uint8_t* wrapped, uint32_t wrappedLength, KeyHandle** handle)>
        importKeyEx;
};

// Capability bits.
constexpr uint32_t kCapCardSm3 = 1u << 0;  // SM3 runs on the card (commands 0x534..0x536)

struct CardGeneration {
    const char* name;  // the back-end suffix family: "_15", "_1113", "_22"
    CardFamily family;
    uint32_t cipherChunk;  // bytes of one cipher request of the card's own modes
    uint32_t ssf33Chunk;   // the same for SSF33 (0x201, 0x202)
    uint32_t randomChunk;  // random bytes of one request
    const OpenCommandLayout* openLayout;  // the open-time requests and replies
    DeviceBackends device;
    KeyBackends keys;
    CipherBackends cipher;
    KekBackends kek;
    uint32_t capabilities;

    bool Has(uint32_t capability) const { return (capabilities & capability) != 0; }
};

// The card speaks 16-bit frames (card types 50 and 53).
inline bool Speaks16(const SessionContext& session) {
    return session.device->generation->family == CardFamily::Word16;
}

}  // namespace ztkdm
