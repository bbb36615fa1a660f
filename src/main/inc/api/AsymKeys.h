// The shared steps of the BP API's public-key functions (api/BPAsym.h): the
// checks in their one order, the key a call works with (a container key
// pair or a supplied blob), the block geometry the card's raw commands
// carry, and the padded operations that the signature, agreement and
// key-wrapping functions build on.
#pragma once

#include <cstdint>

#include "runtime/wipe.h"
#include "services/ContainerFamily.h"

namespace bp::asym {

// The block the card's raw commands take: RSA-1024 values and the SM2
// 32-byte plaintext, both 128 bytes on the card's side.
constexpr uint32_t kRawBlock = 128;
constexpr uint32_t kEccPlainBlock = 32;
constexpr uint32_t kSm2PublicBlob = 68;
constexpr uint32_t kSm2Point = 64;      // x and y, bytes 4-67 of an SM2 public blob
constexpr uint32_t kSignature = 64;     // SM2 r || s
constexpr uint32_t kHashValueRoom = 64;
constexpr uint32_t kWork = 256;         // the largest value a work buffer takes
constexpr uint32_t kBlobRoom = 1024;    // a key blob as the card answers it

// What a function needs of the context's family.
enum class Side : uint8_t { kEither, kRsaOnly, kEccOnly };

// The key of one call: the context's container key pair (blob null) or a
// blob the caller supplies.
struct Key {
    uint32_t container = kNoContainer;
    KeyFamily family = KeyFamily::kEcc;
    uint32_t pairs[2] = {0xFFFFFFFF, 0xFFFFFFFF};  // the context's key pairs
    uint32_t handle = 0xFFFFFFFF;                  // the one the call names
    const uint8_t* blob = nullptr;
    uint32_t blobLength = 0;
    bool supplied() const { return blob != nullptr; }
};

// N bytes of keys, blocks or values: zeroed when made, wiped when they go;
// length starts as the room, for the calls that report what they wrote.
template <uint32_t N>
struct WipedBytes {
    uint8_t bytes[N] = {};
    uint32_t length = N;
    ~WipedBytes() { ztkdm::SecureWipeObject(bytes); }
};

bool Refuse(uint32_t error);
// A buffer that cannot hold what its count says.
inline bool Missing(const void* p, uint32_t n) { return p == nullptr && n != 0; }
// True when out is there and the room *length names holds `need` bytes;
// otherwise *length becomes need (0x28110001).
bool Room(uint32_t need, const void* out, uint32_t* length);
// Copies the n result bytes out when the room holds them; *length becomes n.
bool CopyOut(const uint8_t* result, uint32_t n, uint8_t* out, uint32_t* length);

// The context check (0x28110004: not acquired, or of the other side):
// container and family into *key.
bool CheckContext(uint32_t context, Side side, Key* key);
// The same, then the key-pair index (0x28110008 unless 0 or 1): the key
// pair's handle into key->handle.
bool CheckKeyPair(uint32_t context, Side side, uint32_t kp, Key* key);
// CheckContext, then the supplied blob (null with a length: 0x28110002).
bool CheckSupplied(uint32_t context, Side side, const uint8_t* blob, uint32_t length, Key* key);

// The raw operations of the key, in place on a buffer of at least 128 bytes.
bool RawPrivate(const Key& key, uint8_t* data);
bool RawPublic(const Key& key, uint8_t* data);

// The padded operations (lengths already checked against null):
// type-1 block + private transform; type-2 block + public transform;
// private transform + type-2 removal; public transform + type-1 value.
bool SignBlock(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);
bool EncryptBlock(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);
bool DecryptBlock(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);
bool ExtractValue(const Key& key, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* length);

// The null checks of a padded call: input, length pointer, output.
bool PaddedArguments(const uint8_t* in, uint32_t n, const uint8_t* out, const uint32_t* length);

}  // namespace bp::asym
