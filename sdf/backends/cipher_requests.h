// Symmetric cipher request builders: one card request per call, for each
// card generation (_1113: 32-bit frames, every type without its own builder;
// _15: 16-bit frames, types 50 and 53; _22: 32-bit frames, types 120, 121,
// 123). The callers keep the input at most 16000 bytes.
#pragma once

#include <cstdint>

#include "context/card_generation.h"
#include "context/contexts.h"

namespace ztkdm {

// The longest input of one request.
constexpr uint32_t kMaxCipherInput = 16000;

// keyId 0: the key bytes travel in the request; otherwise the card key
// number (KEK index or session-key slot). iv is 16 bytes, read only by the
// identifiers that use it. out holds at least inLength bytes and may be the
// input itself; *outLength is written only on success, and is always
// inLength: a reply whose length word gives another output length, or that
// does not hold it, fails with SDR_COMMFAIL. An input above kMaxCipherInput,
// and an empty input to the _1113 0x202 encryption (which folds the IV into
// the first block), fail as a bad length (SDR_NOTSUPPORT); null pointers
// that the identifier needs, and a key id wider than the family's word,
// give SDR_LIB_INVALIDARG with nothing sent.
//
// work, when not null and at least CipherWorkSize(inLength) bytes, holds the
// request and reply frames, so that a caller sending many requests lends one
// buffer to all of them and wipes it once at the end; otherwise the builder
// uses buffers of its own, wiped in every outcome.
using CipherBuilder = CipherRequest;

// The most a layout adds to the input in its request or its reply.
constexpr uint32_t kMaxCipherFrameExtra = 64;

// The work room for requests of at most maxInput bytes.
constexpr size_t CipherWorkSize(uint32_t maxInput) {
    return 2 * (size_t{maxInput} + kMaxCipherFrameExtra);
}

uint32_t ZTIF_Encrypt_1113(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                           const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                           const uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t* outLength, CipherWork* work = nullptr);
uint32_t ZTIF_Decrypt_1113(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                           const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                           const uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t* outLength, CipherWork* work = nullptr);
uint32_t ZTIF_Encrypt_15(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work = nullptr);
uint32_t ZTIF_Decrypt_15(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work = nullptr);
uint32_t ZTIF_Encrypt_22(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work = nullptr);
uint32_t ZTIF_Decrypt_22(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work = nullptr);

}  // namespace ztkdm
