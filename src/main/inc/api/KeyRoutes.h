// What the key routing (api/BPKeys.h) tells the provider's other BP
// functions about the family of a key tag.
#pragma once

#include <cstdint>

namespace bp {

// The IV of a key function's IV form is read by the card channels' key
// objects (tags 3 and 4) only; the AES-128 store and the host key store
// (tags 2 and 6) do not read it. False with 0x28110002 when the family of
// `tag` reads the IV and it is null with a nonzero length; true otherwise,
// for an unknown tag too (its refusal is the routing's).
bool KeyIvGiven(uint32_t tag, const uint8_t* iv, uint32_t ivLength);

}  // namespace bp
