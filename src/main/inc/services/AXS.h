// External-key service (AXS): key pairs the card does not keep. It
// generates free-standing key pairs and hands them out as the card's blobs,
// and makes raw RSA and SM2 operations, SM2 signatures and verifications
// with a key blob the caller supplies in each request. Each operation is
// one short frame on the service handle (the S-channel node).
//
// The container handle (container number + 1) of the caller's context
// picks the family of generation and of the raw operations: containers
// 0-9 RSA, 10-19 SM2; it is not sent to the card. The frames carry the key
// material right after the header. RSA values are 128 bytes, held by the
// caller in normal order and sent as 32-bit groups in reverse order.
//
// Every function returns false with a ServiceError in the error store
// (DAS_GetError) on failure; its checks fail before anything is sent.
#pragma once

#include <cstdint>

#include "platform/BPExport.h"

namespace bp {

// The blob lengths the signature commands take.
constexpr uint32_t kAxsSm2PrivateBlob = 36;
constexpr uint32_t kAxsSm2PublicBlob = 68;
constexpr uint32_t kAxsHashLength = 32;
constexpr uint32_t kAxsSignatureLength = 64;

}  // namespace bp

extern "C" {

// DAS_Open and DAS_Close of the service's node; a null h is refused with
// 0x28120002.
BP_API bool AXS_Open(int type, int index, uint32_t* h);
BP_API bool AXS_Close(uint32_t h);

// A new key pair of the container's family as the card's blob. With no
// `out` only *length (the blob's length) is reported; with *length below
// it, *length is set and 0x28120001 returned; otherwise the blob is copied
// and *length set to its length. A container handle that names no
// container gives 0x28120003.
BP_API bool AXS_GenKPEx(uint32_t h, uint32_t container, uint8_t* out, uint32_t* length);

// Raw operations in place with a supplied blob of n bytes: RSA 128 bytes
// in and out; SM2 public (encryption) 32 in, 128 out; SM2 private
// (decryption) 128 in, 32 out. `data` holds the larger of the two. The
// private operation clears the input's bytes before it writes the output
// (an SM2 decryption leaves 96 zero bytes behind the 32). 0x28120002 when
// the blob and the input do not fit one frame (input + n + 4 > 1024).
BP_API bool AXS_IPK(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n, uint8_t* data);
BP_API bool AXS_ISK(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n, uint8_t* data);

// SM2 signature of a 32-byte hash value with a 36-byte private-key blob:
// 64 bytes r || s into `signature`, *signatureLength = 64. SM2 verification
// with a 68-byte public-key blob, true when the card accepts the 64-byte
// signature; a signature that does not verify is the card's status
// (0x28000000 | status). Other lengths give 0x28120002. The key family is
// the blob's: the container handle is not looked at.
BP_API bool AXS_SignHashEx(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n,
                           const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                           uint32_t* signatureLength);
BP_API bool AXS_VerifySignEx(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n,
                             const uint8_t* hash, uint32_t hashLength, const uint8_t* signature,
                             uint32_t signatureLength);

}  // extern "C"
