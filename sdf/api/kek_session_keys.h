// Session keys under a key-encryption key (KEK) stored in the card: a random
// session key generated, loaded into a card session-key slot and handed back
// wrapped (padded and encrypted) under the KEK, or a wrapped key unwrapped and
// loaded. The plain forms take the generation's ECB identifiers and call its
// cipher request builder; the _Ex forms take an IV and wrap or unwrap through
// SDF_Encrypt / SDF_Decrypt. One back-end per card generation (_15: types 50,
// 53; _22: types 120, 121, 123; _1113: every other type), all thin entries of
// one generate and one import procedure.
//
// Every back-end writes *handle (a new key handle with onCard 1, the caller
// frees it with SDF_DestroyKey) and the wrapped key with its length only on
// success; a failure after the key was loaded deletes it again. The wrapped
// key is the key padded to whole blocks (always 1 to block bytes of padding),
// so wrapped holds at least the key bytes rounded up to the next whole block,
// one block more when already whole: at most 48 bytes. Key bits are at most
// 256 and a multiple of 8 (0 passes); KEK indexes are 1..100; a wrapped key
// to import is at most 64 bytes.
#pragma once

#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

// The most bytes of a wrapped key that an import decrypts.
constexpr uint32_t kMaxWrappedKey = 64;

uint32_t SDF_GenerateKeyWithKEK_15(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                                   uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                                   KeyHandle** handle);
uint32_t SDF_GenerateKeyWithKEK_1113(SessionContext* session, uint32_t keyBits,
                                     uint32_t algorithm, uint32_t kekIndex, uint8_t* wrapped,
                                     uint32_t* wrappedLength, KeyHandle** handle);
uint32_t SDF_GenerateKeyWithKEK_22(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                                   uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                                   KeyHandle** handle);

uint32_t SDF_GenerateKeyWithKEK_Ex_15(SessionContext* session, uint32_t keyBits,
                                      uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                                      uint8_t* wrapped, uint32_t* wrappedLength,
                                      KeyHandle** handle);
uint32_t SDF_GenerateKeyWithKEK_Ex_1113(SessionContext* session, uint32_t keyBits,
                                        uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                                        uint8_t* wrapped, uint32_t* wrappedLength,
                                        KeyHandle** handle);
uint32_t SDF_GenerateKeyWithKEK_Ex_22(SessionContext* session, uint32_t keyBits,
                                      uint32_t algorithm, const uint8_t* iv, uint32_t kekIndex,
                                      uint8_t* wrapped, uint32_t* wrappedLength,
                                      KeyHandle** handle);

uint32_t SDF_ImportKeyWithKEK_15(SessionContext* session, uint32_t algorithm, uint32_t kekIndex,
                                 const uint8_t* wrapped, uint32_t wrappedLength,
                                 KeyHandle** handle);
uint32_t SDF_ImportKeyWithKEK_1113(SessionContext* session, uint32_t algorithm,
                                   uint32_t kekIndex, const uint8_t* wrapped,
                                   uint32_t wrappedLength, KeyHandle** handle);
uint32_t SDF_ImportKeyWithKEK_22(SessionContext* session, uint32_t algorithm, uint32_t kekIndex,
                                 const uint8_t* wrapped, uint32_t wrappedLength,
                                 KeyHandle** handle);

uint32_t SDF_ImportKeyWithKEK_Ex_15(SessionContext* session, uint32_t algorithm,
                                    const uint8_t* iv, uint32_t kekIndex, const uint8_t* wrapped,
                                    uint32_t wrappedLength, KeyHandle** handle);
uint32_t SDF_ImportKeyWithKEK_Ex_1113(SessionContext* session, uint32_t algorithm,
                                      const uint8_t* iv, uint32_t kekIndex,
                                      const uint8_t* wrapped, uint32_t wrappedLength,
                                      KeyHandle** handle);
uint32_t SDF_ImportKeyWithKEK_Ex_22(SessionContext* session, uint32_t algorithm,
                                    const uint8_t* iv, uint32_t kekIndex, const uint8_t* wrapped,
                                    uint32_t wrappedLength, KeyHandle** handle);

// The fronts of the four exported functions: the back-end of the session's
// card type, its failure logged as "front->back-end". iv may be null for
// identifiers that read none.
uint32_t GenerateKeyWithKek(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                            uint32_t kekIndex, uint8_t* wrapped, uint32_t* wrappedLength,
                            KeyHandle** handle);
uint32_t GenerateKeyWithKekEx(SessionContext* session, uint32_t keyBits, uint32_t algorithm,
                              const uint8_t* iv, uint32_t kekIndex, uint8_t* wrapped,
                              uint32_t* wrappedLength, KeyHandle** handle);
uint32_t ImportKeyWithKek(SessionContext* session, uint32_t algorithm, uint32_t kekIndex,
                          const uint8_t* wrapped, uint32_t wrappedLength, KeyHandle** handle);
uint32_t ImportKeyWithKekEx(SessionContext* session, uint32_t algorithm, const uint8_t* iv,
                            uint32_t kekIndex, const uint8_t* wrapped, uint32_t wrappedLength,
                            KeyHandle** handle);

}  // namespace ztkdm
