/* The BP API's key agreements: the card's agreement (the S-channel layer's
 * BSES_KeyAgreement* over the block-encryption provider) on an S-channel
 * handle opened for the call and closed after it; a handle that does not
 * open fails the call. The arguments are the provider's (services/BES.h).
 *
 * BP_KeyAgreement and BP_KeyAgreementEx agree with the key pair keyIndex
 * (0x28110008 unless 0 or 1) of the context's container (the context must
 * be acquired: 0x28110004); the I forms with a supplied key pair, the
 * context not used. BP_KeyAgreement and BP_KeyAgreementI need an algorithm
 * of the S channel (top byte 3, else 0x28110007) and hand out the new key
 * with top byte 3; an object identifier beyond 24 bits is destroyed and
 * refused with 0x28110006, *hKey unchanged. The Ex forms hand out the agreed
 * value. Every refusal comes before a node is opened. */
#ifndef BP_API_BPKEYAGREEMENT_H
#define BP_API_BPKEYAGREEMENT_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "platform/BPExport.h"

#ifdef __cplusplus
extern "C" {
#endif

BP_API bool BP_KeyAgreement(uint32_t context, bool initiator, uint32_t keyIndex,
                            const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                            uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                            uint32_t alg, uint32_t* hKey);
BP_API bool BP_KeyAgreementEx(uint32_t context, bool initiator, uint32_t keyIndex,
                              const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                              uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                              uint8_t* out, uint32_t* outLength);
BP_API bool BP_KeyAgreementI(uint32_t context, bool initiator, const uint8_t* keyPair,
                             uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                             const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                             uint32_t length2, uint32_t alg, uint32_t* hKey);
BP_API bool BP_KeyAgreementExI(uint32_t context, bool initiator, const uint8_t* keyPair,
                               uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                               const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                               uint32_t length2, uint8_t* out, uint32_t* outLength);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* BP_API_BPKEYAGREEMENT_H */
