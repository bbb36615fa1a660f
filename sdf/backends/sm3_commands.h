// Card SM3 (commands 0x534 to 0x536) over the state of the session's running
// hash. Every request goes to any free module (SEL_ANY) with the device's
// timeout; a reply too short for the state or digest is SDR_COMMFAIL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

// The card's SM3 state: produced by the card, carried from request to
// request, never looked into.
constexpr uint32_t kCardSm3StateSize = 104;
// The most data bytes of one CMD_SM3_UPDATE request.
constexpr uint32_t kCardSm3PieceSize = 1024;
constexpr uint32_t kSm3DigestBytes = 32;

// The outLength data bytes of a card SM3 reply (the state or the digest, from
// reply byte 16) into out; false, nothing written, unless the replyLength
// bytes read hold them all.
bool ReadSm3Reply(const uint8_t* reply, uint32_t replyLength, uint8_t* out, size_t outLength);

// A fresh card state into the running hash (which must hold a state of
// kCardSm3StateSize bytes, else SDR_STEPERR).
uint32_t SM3_DSP_InitInternal(SessionContext* session);
// Pieces of at most 1024 bytes; on failure the state is the one from before
// the call. A length of 0 sends nothing.
uint32_t SM3_DSP_Update(SessionContext* session, const uint8_t* data, uint32_t length);
// The 32-byte digest of the running card state.
uint32_t SM3_DSP_Final(SessionContext* session, uint8_t* digest);

}  // namespace ztkdm
