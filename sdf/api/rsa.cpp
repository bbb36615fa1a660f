/*
 * Routes RSA requests to the back-end functions that fit the card's request layout. Two tables
 * hold the back-ends, one for generating and exporting key pairs and one for public and private
 * key operations, and each has its own trait in the session's device, so a card may use different
 * layouts for the two. Every public function picks its row, takes one member from it and passes
 * its arguments on through CallFront without checking or changing them. The tables are constant,
 * so no state is kept between calls.
 */
#include "api/rsa.h"

#include <iterator>

#include "api/front_dispatch.h"
#include "backends/rsa_commands.h"
#include "context/card_generation.h"

namespace ztkdm {
namespace {

// The back-ends of one request family, with their names for the log.
struct RsaKeyPairFamily {
    // The _11 functions lend their types to the members, so the other layouts must have the same
    // signatures. exportSign and exportEnc are called with the same kinds of argument: keep their
    // order equal to that in ZT_KEYPAIR_FAMILY, since the initialisers go by position.
    Named<decltype(&SDF_GenerateKeyPair_RSA_11)> generate;
    Named<decltype(&SDF_ExportSignPublicKey_RSA_11)> exportSign;
    Named<decltype(&SDF_ExportEncPublicKey_RSA_11)> exportEnc;
};
// Kept apart from the key-pair family because the operations come in five layouts and the key-pair
// requests in three.
struct RsaOperationFamily {
    Named<decltype(&SDF_ExternalPublicKeyOperation_RSA_11)> externalPublic;
    Named<decltype(&SDF_ExternalPrivateKeyOperation_RSA_11)> externalPrivate;
    Named<decltype(&SDF_InternalPublicKeyOperation_RSA_11)> internalPublic;
    Named<decltype(&SDF_InternalPrivateKeyOperation_RSA_11)> internalPrivate;
};

#define ZT_KEYPAIR_FAMILY(suffix)                                                              \
    {ZT_NAMED(SDF_GenerateKeyPair_RSA, suffix), ZT_NAMED(SDF_ExportSignPublicKey_RSA, suffix), \
     ZT_NAMED(SDF_ExportEncPublicKey_RSA, suffix)},
// The order external public, external private, internal public, internal private must follow the
// struct. The suffix picks the layout, and the trailing comma separates the rows when the
// generation list expands.
#define ZT_OPERATION_FAMILY(suffix)                         \
    {ZT_NAMED(SDF_ExternalPublicKeyOperation_RSA, suffix),  \
     ZT_NAMED(SDF_ExternalPrivateKeyOperation_RSA, suffix), \
     ZT_NAMED(SDF_InternalPublicKeyOperation_RSA, suffix),  \
     ZT_NAMED(SDF_InternalPrivateKeyOperation_RSA, suffix)},

// In the order of ZT_RSA_GENERATIONS and ZT_RSA_OPERATION_GENERATIONS.
constexpr RsaKeyPairFamily kKeyPairFamilies[] = {ZT_RSA_GENERATIONS(ZT_KEYPAIR_FAMILY)};
// OperationFamily indexes this table with literal numbers, so a new generation belongs at the end,
// or the numbers there must change with it.
constexpr RsaOperationFamily kOperationFamilies[] = {
    ZT_RSA_OPERATION_GENERATIONS(ZT_OPERATION_FAMILY)};

#undef ZT_KEYPAIR_FAMILY
#undef ZT_OPERATION_FAMILY

// The families by layout: the key-pair ones in the order of
// ZT_RSA_GENERATIONS, the operations in that of ZT_RSA_OPERATION_GENERATIONS.
static_assert(std::size(kKeyPairFamilies) == 3 && std::size(kOperationFamilies) == 5);

// L11 and L13 have their own rows. Any other value, L19 and L26 included, falls to row 2, because
// key-pair requests have no separate row for those layouts.
const RsaKeyPairFamily& KeyPairFamily(const SessionContext* session) {
    switch (session->device->traits.rsaKeyPairs) {
        case RsaLayout::L11: return kKeyPairFamilies[0];
        case RsaLayout::L13: return kKeyPairFamilies[1];
        default: return kKeyPairFamilies[2];
    }
}
// Here L19 and L26 do have rows, 3 and 4. The default is the middle row 2 and not the last one, so
// the case order does not mirror the table order.
const RsaOperationFamily& OperationFamily(const SessionContext* session) {
    switch (session->device->traits.rsaOperations) {
        case RsaLayout::L11: return kOperationFamilies[0];
        case RsaLayout::L13: return kOperationFamilies[1];
        case RsaLayout::L19: return kOperationFamilies[3];
        case RsaLayout::L26: return kOperationFamilies[4];
        default: return kOperationFamilies[2];
    }
}

}  // namespace

// Both records are outputs, filled by the back-end; bits goes through as given, so a size is
// accepted or refused further down.
uint32_t GenerateKeyPairRsa(SessionContext* session, uint32_t bits, RSArefPublicKey* publicKey,
                            RSArefPrivateKey* privateKey) {
    return CallFront("SDF_GenerateKeyPair_RSA", KeyPairFamily(session).generate, session, bits,
                     publicKey, privateKey);
}

uint32_t ExportSignPublicKeyRsa(SessionContext* session, uint32_t keyIndex,
                                RSArefPublicKey* publicKey) {
    return CallFront("SDF_ExportSignPublicKey_RSA", KeyPairFamily(session).exportSign, session,
                     keyIndex, publicKey);
}

uint32_t ExportEncPublicKeyRsa(SessionContext* session, uint32_t keyIndex,
                               RSArefPublicKey* publicKey) {
    return CallFront("SDF_ExportEncPublicKey_RSA", KeyPairFamily(session).exportEnc, session,
                     keyIndex, publicKey);
}

// The external operations take the whole key record from the caller, so no key index is involved.
uint32_t ExternalPublicKeyOperationRsa(SessionContext* session, const RSArefPublicKey* key,
                                       const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                       uint32_t* outputLength) {
    return CallFront("SDF_ExternalPublicKeyOperation_RSA", OperationFamily(session).externalPublic,
                     session, key, input, inputLength, output, outputLength);
}

uint32_t ExternalPrivateKeyOperationRsa(SessionContext* session, const RSArefPrivateKey* key,
                                        const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                        uint32_t* outputLength) {
    return CallFront("SDF_ExternalPrivateKeyOperation_RSA",
                     OperationFamily(session).externalPrivate, session, key, input, inputLength,
                     output, outputLength);
}

// The internal operations name a key by index and usage instead of passing a record. keyUsage goes
// to the back-end as it is, and this layer does not interpret it.
uint32_t InternalPublicKeyOperationRsa(SessionContext* session, uint32_t keyIndex,
                                       uint32_t keyUsage, const uint8_t* input,
                                       uint32_t inputLength, uint8_t* output,
                                       uint32_t* outputLength) {
    return CallFront("SDF_InternalPublicKeyOperation_RSA", OperationFamily(session).internalPublic,
                     session, keyIndex, keyUsage, input, inputLength, output, outputLength);
}

uint32_t InternalPrivateKeyOperationRsa(SessionContext* session, uint32_t keyIndex,
                                        uint32_t keyUsage, const uint8_t* input,
                                        uint32_t inputLength, uint8_t* output,
                                        uint32_t* outputLength) {
    // CallFront gets the name without a layout suffix, while the Named member carries the name of
    // the back-end that was chosen.
    return CallFront("SDF_InternalPrivateKeyOperation_RSA",
                     OperationFamily(session).internalPrivate, session, keyIndex, keyUsage, input,
                     inputLength, output, outputLength);
}

}  // namespace ztkdm
