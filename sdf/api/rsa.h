// The RSA fronts: each chooses the request family of the device's card type
// (backends/rsa_commands.h for key pairs and operations,
// api/rsa_session_keys.h for session keys and envelopes) from a table, calls
// it with its arguments unchanged and logs "front->back-end" when it fails.
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

uint32_t GenerateKeyPairRsa(SessionContext* session, uint32_t bits, RSArefPublicKey* publicKey,
                            RSArefPrivateKey* privateKey);
uint32_t ExportSignPublicKeyRsa(SessionContext* session, uint32_t keyIndex,
                                RSArefPublicKey* publicKey);
uint32_t ExportEncPublicKeyRsa(SessionContext* session, uint32_t keyIndex,
                               RSArefPublicKey* publicKey);
uint32_t ExternalPublicKeyOperationRsa(SessionContext* session, const RSArefPublicKey* key,
                                       const uint8_t* input, uint32_t inputLength,
                                       uint8_t* output, uint32_t* outputLength);
uint32_t ExternalPrivateKeyOperationRsa(SessionContext* session, const RSArefPrivateKey* key,
                                        const uint8_t* input, uint32_t inputLength,
                                        uint8_t* output, uint32_t* outputLength);
uint32_t InternalPublicKeyOperationRsa(SessionContext* session, uint32_t keyIndex,
                                       uint32_t keyUsage, const uint8_t* input,
                                       uint32_t inputLength, uint8_t* output,
                                       uint32_t* outputLength);
uint32_t InternalPrivateKeyOperationRsa(SessionContext* session, uint32_t keyIndex,
                                        uint32_t keyUsage, const uint8_t* input,
                                        uint32_t inputLength, uint8_t* output,
                                        uint32_t* outputLength);

}  // namespace ztkdm
