#include "api/rsa.h"

#include <iterator>

#include "api/front_log.h"
#include "backends/rsa_commands.h"
#include "context/card_generation.h"

namespace ztkdm {
namespace {

// The back-ends of one request family, with their names for the log.
struct RsaKeyPairFamily {
    Named<decltype(&SDF_GenerateKeyPair_RSA_11)> generate;
    Named<decltype(&SDF_ExportSignPublicKey_RSA_11)> exportSign;
    Named<decltype(&SDF_ExportEncPublicKey_RSA_11)> exportEnc;
};
struct RsaOperationFamily {
    Named<decltype(&SDF_ExternalPublicKeyOperation_RSA_11)> externalPublic;
    Named<decltype(&SDF_ExternalPrivateKeyOperation_RSA_11)> externalPrivate;
    Named<decltype(&SDF_InternalPublicKeyOperation_RSA_11)> internalPublic;
    Named<decltype(&SDF_InternalPrivateKeyOperation_RSA_11)> internalPrivate;
};

#define ZT_NAMED(function, suffix) \
    { function##suffix, #function #suffix }
#define ZT_KEYPAIR_FAMILY(suffix)                                                              \
    {ZT_NAMED(SDF_GenerateKeyPair_RSA, suffix), ZT_NAMED(SDF_ExportSignPublicKey_RSA, suffix), \
     ZT_NAMED(SDF_ExportEncPublicKey_RSA, suffix)},
#define ZT_OPERATION_FAMILY(suffix)                         \
    {ZT_NAMED(SDF_ExternalPublicKeyOperation_RSA, suffix),  \
     ZT_NAMED(SDF_ExternalPrivateKeyOperation_RSA, suffix), \
     ZT_NAMED(SDF_InternalPublicKeyOperation_RSA, suffix),  \
     ZT_NAMED(SDF_InternalPrivateKeyOperation_RSA, suffix)},

// In the order of ZT_RSA_GENERATIONS and ZT_RSA_OPERATION_GENERATIONS.
constexpr RsaKeyPairFamily kKeyPairFamilies[] = {ZT_RSA_GENERATIONS(ZT_KEYPAIR_FAMILY)};
constexpr RsaOperationFamily kOperationFamilies[] = {
    ZT_RSA_OPERATION_GENERATIONS(ZT_OPERATION_FAMILY)};

#undef ZT_NAMED
#undef ZT_KEYPAIR_FAMILY
#undef ZT_OPERATION_FAMILY

enum KeyPairIndex : uint8_t { kKp11, kKp13, kKp15 };
enum OperationIndex : uint8_t { kOp11, kOp13, kOp15, kOp19, kOp26 };
static_assert(std::size(kKeyPairFamilies) == kKp15 + 1);
static_assert(std::size(kOperationFamilies) == kOp26 + 1);

struct TypeRow {
    uint32_t deviceType;
    uint8_t family;
};

// Key-pair generation and export: card type -> family; any other type _15.
constexpr TypeRow kKeyPairRows[] = {
    {DEVTYPE_KV11, kKp11},    {DEVTYPE_KV19_XPD, kKp11}, {DEVTYPE_KV19_XP, kKp11},
    {DEVTYPE_KV19_XD, kKp11}, {DEVTYPE_KV22_XPD, kKp11}, {DEVTYPE_KV22_XP, kKp11},
    {DEVTYPE_KV22_XD, kKp11}, {DEVTYPE_KV26_XPD, kKp11}, {DEVTYPE_KV26_XD, kKp11},
    {DEVTYPE_KV13, kKp13},
};
constexpr uint8_t kKeyPairDefault = kKp15;

// The four operations: card type -> family; any other type _15.
constexpr TypeRow kOperationRows[] = {
    {DEVTYPE_KV11, kOp11},     {DEVTYPE_KV19_XP, kOp11},  {DEVTYPE_KV22_XP, kOp11},
    {DEVTYPE_KV26_XPD, kOp11}, {DEVTYPE_KV13, kOp13},     {DEVTYPE_KV19_XD, kOp13},
    {DEVTYPE_KV22_XD, kOp13},  {DEVTYPE_KV19_XPD, kOp19}, {DEVTYPE_KV22_XPD, kOp19},
    {DEVTYPE_KV26_XD, kOp26},
};
constexpr uint8_t kOperationDefault = kOp15;

template <size_t N>
uint8_t FamilyOf(const TypeRow (&rows)[N], uint8_t fallback, const SessionContext* session) {
    for (const TypeRow& row : rows)
        if (row.deviceType == session->device->deviceType) return row.family;
    return fallback;
}

const RsaKeyPairFamily& KeyPairFamily(const SessionContext* session) {
    return kKeyPairFamilies[FamilyOf(kKeyPairRows, kKeyPairDefault, session)];
}
const RsaOperationFamily& OperationFamily(const SessionContext* session) {
    return kOperationFamilies[FamilyOf(kOperationRows, kOperationDefault, session)];
}

// Logs the front, calls the back-end with the arguments unchanged and
// returns its code.
template <typename Function, typename... Args>
uint32_t Run(const char* front, const Named<Function>& backend, Args... args) {
    ZT_FRONT_ENTRY(front);
    const uint32_t rc = backend.call(args...);
    if (rc != SDR_OK) {
        ZT_FRONT_FAIL(front, rc, backend.name);
        return rc;
    }
    ZT_FRONT_RETURN(front);
    return SDR_OK;
}

}  // namespace

uint32_t GenerateKeyPairRsa(SessionContext* session, uint32_t bits, RSArefPublicKey* publicKey,
                            RSArefPrivateKey* privateKey) {
    return Run("SDF_GenerateKeyPair_RSA", KeyPairFamily(session).generate, session, bits, publicKey,
               privateKey);
}

uint32_t ExportSignPublicKeyRsa(SessionContext* session, uint32_t keyIndex,
                                RSArefPublicKey* publicKey) {
    return Run("SDF_ExportSignPublicKey_RSA", KeyPairFamily(session).exportSign, session, keyIndex,
               publicKey);
}

uint32_t ExportEncPublicKeyRsa(SessionContext* session, uint32_t keyIndex,
                               RSArefPublicKey* publicKey) {
    return Run("SDF_ExportEncPublicKey_RSA", KeyPairFamily(session).exportEnc, session, keyIndex,
               publicKey);
}

uint32_t ExternalPublicKeyOperationRsa(SessionContext* session, const RSArefPublicKey* key,
                                       const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                       uint32_t* outputLength) {
    return Run("SDF_ExternalPublicKeyOperation_RSA", OperationFamily(session).externalPublic,
               session, key, input, inputLength, output, outputLength);
}

uint32_t ExternalPrivateKeyOperationRsa(SessionContext* session, const RSArefPrivateKey* key,
                                        const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                        uint32_t* outputLength) {
    return Run("SDF_ExternalPrivateKeyOperation_RSA", OperationFamily(session).externalPrivate,
               session, key, input, inputLength, output, outputLength);
}

uint32_t InternalPublicKeyOperationRsa(SessionContext* session, uint32_t keyIndex,
                                       uint32_t keyUsage, const uint8_t* input,
                                       uint32_t inputLength, uint8_t* output,
                                       uint32_t* outputLength) {
    return Run("SDF_InternalPublicKeyOperation_RSA", OperationFamily(session).internalPublic,
               session, keyIndex, keyUsage, input, inputLength, output, outputLength);
}

uint32_t InternalPrivateKeyOperationRsa(SessionContext* session, uint32_t keyIndex,
                                        uint32_t keyUsage, const uint8_t* input,
                                        uint32_t inputLength, uint8_t* output,
                                        uint32_t* outputLength) {
    return Run("SDF_InternalPrivateKeyOperation_RSA", OperationFamily(session).internalPrivate,
               session, keyIndex, keyUsage, input, inputLength, output, outputLength);
}

}  // namespace ztkdm
