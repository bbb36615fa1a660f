// What a card type does differently from the others of its generation:
// which request layout each RSA family uses, whether it has RSA session keys,
// envelopes and the SM2 agreement, its user-data area and request size. One
// row per type, adjusted by the firmware text, chosen once when the device
// opens (api/card_generations.cpp) and read by fronts and back-ends alike.
#pragma once

#include <cstdint>

namespace ztkdm {

// The request layouts of the RSA back-ends, by back-end suffix; None: the
// card has no such function (SDR_NOTSUPPORT with nothing sent).
enum class RsaLayout : uint8_t { L11, L13, L15, L19, L26, None };

struct CardTraits {
    RsaLayout rsaKeyPairs;     // key-pair generation, public-key export
    RsaLayout rsaOperations;   // the four public- and private-key operations
    RsaLayout rsaStore;        // the stored pairs of card management
    RsaLayout rsaSessionKeys;  // session keys under RSA pairs
    RsaLayout rsaEnvelopes;    // digital envelopes on RSA pairs
    bool rsaSmallFirstTry;     // 1024-bit operations first tried in the type-50 shape
    bool sm2Agreement;         // the SM2 key agreement functions
    uint32_t userDataEnd;      // bytes of user data after the directory
    uint32_t userDataChunk;    // bytes of one user-data write request
};

}  // namespace ztkdm
