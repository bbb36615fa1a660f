// Raw RSA public and private blocks in software, over the GM/T 0018 key
// records (big-endian numbers right-aligned in their fields). Nothing here
// pads, hashes or talks to a card.
#pragma once

#include <cstdint>

#include "sdf.h"

namespace ztkdm {

// The one failure of the RSA blocks.
inline constexpr uint32_t RSA_DATA_ERROR = 0x0000FFFFu;

// out = input^e mod n as (bits + 7) / 8 bytes, stored with that length in
// *outLen; out must hold that many bytes. RSA_DATA_ERROR, with nothing
// written, for a null pointer, a bit count of 0 or above 2048, a modulus
// longer than the bit count, an input longer than the modulus ((bits + 7) / 8
// bytes) or an input whose value is not below the modulus.
uint32_t RsaPublicBlock(uint8_t* out, uint32_t* outLen, const uint8_t* input,
                        uint32_t inputLength, const RSArefPublicKey* key);

// The private operation by the Chinese remainder theorem, from p, q, dP, dQ
// and qInv = q^-1 mod p (either prime may be the larger); d is not read.
// Output and failures as RsaPublicBlock, and RSA_DATA_ERROR, with nothing
// written, for a malformed record (a prime zero, even or 1, p = q, dP, dQ
// or qInv not below its prime, an even modulus) and for a result that the
// public exponent does not take back to the input (a record whose numbers do
// not belong together, or a fault in the computation, which would otherwise
// give a prime away). In constant time: no branch and no memory address
// depends on the private numbers beyond the digit counts of the primes and
// the tests of a prime for zero, evenness and 1.
uint32_t RsaPrivateBlock(uint8_t* out, uint32_t* outLen, const uint8_t* input,
                         uint32_t inputLength, const RSArefPrivateKey* key);

// The software operations of the key-pair import test. The handle is not
// used (callers pass null). On success *outLen receives the output length
// and the result is 0; otherwise the block's code, *outLen untouched.
uint32_t RSAPublicKeyEncrypt(SGD_HANDLE handle, const RSArefPublicKey* key, const uint8_t* input,
                             uint32_t inputLength, uint8_t* out, uint32_t* outLen);
uint32_t RSAPrivateKeyEncrypt(SGD_HANDLE handle, const RSArefPrivateKey* key,
                              const uint8_t* input, uint32_t inputLength, uint8_t* out,
                              uint32_t* outLen);

}  // namespace ztkdm
