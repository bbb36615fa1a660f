// The card-management commands of both card families (_15: 16-bit frames,
// _1113: 32-bit frames): work mode, device information, extended status,
// managers, operators and passwords, login, the IC card of key components,
// private-key access passwords and the internal RSA key pairs (_11 and _13
// for the 32-bit generations of card type 3 and the others, _15 for 16-bit
// frames). Three commands exist only in 32-bit frames: _19 and _26.
//
// A parameter wider than the family's word (in 16-bit frames a mode, index,
// user id or key index above 0xFFFF) is refused with SDR_LIB_INVALIDARG
// before any request: it is never sent cut to name another key or user.
//
// Passwords and PINs are zero-terminated texts of at most 8 characters
// (longer: SDR_FILESIZEERR, nothing sent; null: SDR_LIB_INVALIDARG), sent
// without their terminator in a zero-filled field. Every request buffer that
// carried a password, PIN or private record is wiped before the call
// returns. Outputs are written only on success, and only from replies that
// hold them (else SDR_COMMFAIL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/contexts.h"

namespace ztkdm {

// The longest password or PIN, and the longest IC card command.
constexpr uint32_t kMaxPasswordLength = 8;
constexpr uint32_t kMaxIcCommandLength = 252;
// The IC data and IC reply buffers of the callers.
constexpr uint32_t kMaxIcData = 64;
constexpr uint32_t kIcReplyBuffer = 256;

#define ZT_MANAGEMENT_FAMILIES(X) X(_15) X(_1113)
#define ZT_RSA_STORE_FAMILIES(X) X(_11) X(_13) X(_15)

#define ZT_MANAGEMENT_BACKENDS(suffix)                                                             \
    uint32_t ZTCSM_InitDevice##suffix(SessionContext* session, uint32_t mode);                     \
    uint32_t ZTCSM_SetDeviceInfo##suffix(SessionContext* session, const DEVICEINFO* info);         \
    uint32_t ZTCSM_GetCurrentStatus_Ex##suffix(SessionContext* session, DeviceStatusEx* status);   \
    uint32_t ZTCSM_AddOneManager##suffix(SessionContext* session, uint32_t index,                  \
                                         const char* password);                                    \
    uint32_t ZTCSM_DelOneManager##suffix(SessionContext* session, uint32_t index);                 \
    uint32_t ZTCSM_InitOperatorPassword##suffix(SessionContext* session);                          \
    uint32_t ZTCSM_InitLoginPassword##suffix(SessionContext* session, const char* password);       \
    uint32_t ZTCSM_AddOneOperator##suffix(SessionContext* session, const char* password);          \
    uint32_t ZTCSM_Login##suffix(SessionContext* session, const char* password, uint32_t* userId); \
    uint32_t ZTCSM_Logout##suffix(SessionContext* session, uint32_t userId);                       \
    uint32_t ZTCSM_InitIC##suffix(SessionContext* session, const char* pin);                       \
    uint32_t ZTCSM_ChangeICPin##suffix(SessionContext* session, const char* oldPin,                \
                                       const char* newPin);                                        \
    uint32_t ZTCSM_SetPrivateKeyAccessPwd##suffix(SessionContext* session, uint32_t keyIndex,      \
                                                  const uint8_t* password, uint32_t length);       \
    uint32_t ZTCSM_DestroyRSAKeyPair##suffix(SessionContext* session, uint32_t keyIndex);

// The pair is checked (the private record starts with the public one, 1024
// or 2048 bits; _11 with 1024 bits: both primes exactly 512 bits, which its
// reduction constants assume), else SDR_KEYERR, nothing sent. Generation
// with work mode 0 or one module keeps the card's pair at the index; in work
// mode on several modules one pair is generated and imported on every module.
#define ZT_RSA_STORE_BACKENDS(suffix)                                                     \
    uint32_t ZTCSM_InputRSAKeyPair##suffix(SessionContext* session, uint32_t keyIndex,    \
                                           const RSArefPublicKey* publicKey,              \
                                           const RSArefPrivateKey* privateKey);           \
    uint32_t ZTCSM_GenerateRSAKeyPair##suffix(SessionContext* session, uint32_t keyIndex, \
                                              uint32_t bits);                             \
    /* Whether the family's frames carry the key index (no request). */                   \
    bool RsaStoreCarriesIndex##suffix(uint32_t keyIndex);

ZT_MANAGEMENT_FAMILIES(ZT_MANAGEMENT_BACKENDS)
ZT_RSA_STORE_FAMILIES(ZT_RSA_STORE_BACKENDS)

#undef ZT_MANAGEMENT_BACKENDS
#undef ZT_RSA_STORE_BACKENDS

// The IC card data: n = 4L - 16 bytes from reply byte 16 (L: reply word 0).
// L below 4, n above 64 or beyond the bytes read give SDR_COMMFAIL with
// nothing written. Else *length becomes n, and the bytes are copied when
// data is not null and *length was at least n.
uint32_t ZTCSM_ReadICData_19(SessionContext* session, uint8_t* data, uint32_t* length);
uint32_t ZTCSM_BackupDisable_19(SessionContext* session);
// One command (at most 252 bytes, else SDR_FILESIZEERR before anything is
// built) to the IC card; the reply's length (word 3) is at most 256 and
// within the bytes read past byte 16, else SDR_COMMFAIL with nothing
// written. reply holds 256 bytes.
uint32_t ZTCSM_IC_COS_OPT_26(SessionContext* session, const uint8_t* command, uint32_t length,
                             uint8_t* reply, uint32_t* replyLength);

// The readers of the two IC replies (32-bit frames); false, nothing written,
// when the reply does not hold what it claims.
bool ReadIcDataReply(const uint8_t* reply, uint32_t replyLength, uint8_t* data, uint32_t* length);
bool ReadIcCosReply(const uint8_t* reply, uint32_t replyLength, uint8_t* out, uint32_t* outLength);

}  // namespace ztkdm
