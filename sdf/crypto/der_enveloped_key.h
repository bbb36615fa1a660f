// The reader of SM2 enveloped key pairs: an SM2 key pair whose private key
// is encrypted with a symmetric key, the symmetric key itself encrypted with
// SM2, in this one DER layout:
//
//   SEQUENCE {
//     OBJECT IDENTIFIER   the symmetric algorithm (SM1 or ALG2000, ECB)
//     SEQUENCE {          the SM2 ciphertext of the symmetric key
//       INTEGER x, INTEGER y, OCTET STRING M (32), BIT STRING C (1..136)
//     }
//     BIT STRING          the public key: 04 || x || y
//     BIT STRING          the private key D encrypted (32 bytes)
//     ...                 anything else up to the end is ignored
//   }
//
// Not a general ASN.1 decoder: tags are single bytes, lengths are short or
// 0x81 / 0x82 long forms, and every header and content must lie within the
// bytes given. Values are copied; nothing is decrypted, checked on the curve
// or kept. Every malformed or out-of-bounds element gives SDR_FILESIZEERR,
// an algorithm other than the two SDR_ALGNOTSUPPORT. The outputs may be
// partly written when an error is returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdf.h"

namespace ztkdm {

// Filled by DerGetSm2EnvelopedKey; the caller zeroes it first.
struct EnvelopedEccKeyPair {
    uint32_t symAlgId;                // SGD_SM1_ECB or SGD_ALG2000_ECB
    ECCCipher encryptedKey;           // clength, x, y, the first clength bytes of C, M
    ECCrefPublicKey publicKey;        // bits 256, x, y
    uint8_t encryptedPrivateKey[32];  // D encrypted with the symmetric key
};

// The header of the element at position, of at most available bytes: its
// tag must be expectedTag and its content must end within available. Sets
// *content and returns the content length, after two adjustments: a BIT
// STRING's first content byte (the unused-bits count) and an INTEGER's
// first content byte when it is zero are left out. 0 (and *content null)
// for a refused header or an adjusted length of 0. The element ends at
// *content plus the returned length.
uint32_t DerGetLength(const uint8_t* position, size_t available, uint8_t expectedTag,
                      const uint8_t** content);

// The SM2 ciphertext SEQUENCE at position into *cipher (x and y
// right-aligned, C from its start, clength, M). *available holds the bytes
// left from position on entry and the bytes the SEQUENCE took on success.
uint32_t DerGetSm2Cipher(const uint8_t* position, uint32_t* available, ECCCipher* cipher);

// The public key BIT STRING (04 || x || y) at position into *publicKey;
// *available as for DerGetSm2Cipher.
uint32_t DerGetSm2PublicKey(const uint8_t* position, uint32_t* available,
                            ECCrefPublicKey* publicKey);

// The whole envelope, exactly totalLength bytes, into *record.
uint32_t DerGetSm2EnvelopedKey(const uint8_t* input, const uint32_t& totalLength,
                               EnvelopedEccKeyPair* record);

}  // namespace ztkdm
