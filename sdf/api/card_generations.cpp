// The card generations: their back-ends, sizes and capabilities, and which
// card types have which. A new generation is one entry here.
#include "api/card_generations.h"

#include <cstring>
#include <string_view>

#include "api/kek_session_keys.h"
#include "backends/cipher_requests.h"
#include "backends/device_commands.h"
#include "backends/key_commands.h"
#include "backends/user_data_commands.h"
#include "runtime/text.h"

namespace ztkdm {
namespace {

constexpr DeviceBackends kDevice15 = {
    .deviceInfo = ZT_NAMED(SDF_GetDeviceInfo_15),
    .firmwareVersion = ZT_NAMED(SDF_GetFirmwareVersion_15),
    .currentStatus = ZT_NAMED(ZTCSM_GetCurrentStatus_15),
};
constexpr DeviceBackends kDevice1113 = {
    .deviceInfo = ZT_NAMED(SDF_GetDeviceInfo_1113),
    .firmwareVersion = ZT_NAMED(SDF_GetFirmwareVersion_1113),
    .currentStatus = ZT_NAMED(ZTCSM_GetCurrentStatus_1113),
};

constexpr KeyBackends kKeys15 = {
    .putKey = ZT_NAMED(SDF_PutKey_15),
    .storeKey = ZT_NAMED(SDF_StoreKey_15),
    .delKey = ZT_NAMED(SDF_DelKey_15),
    .keyStatus = ZT_NAMED(ZTCSM_GetKeyStatus_15),
    .keyStatusEx = ZT_NAMED(ZTCSM_GetKeyStatus_Ex_15),
    .random = ZT_NAMED(SDIF_GenerateRandom_15),
};
constexpr KeyBackends kKeys1113 = {
    .putKey = ZT_NAMED(SDF_PutKey_1113),
    .storeKey = ZT_NAMED(SDF_StoreKey_1113),
    .delKey = ZT_NAMED(SDF_DelKey_1113),
    .keyStatus = ZT_NAMED(ZTCSM_GetKeyStatus_1113),
    .keyStatusEx = ZT_NAMED(ZTCSM_GetKeyStatus_Ex_1113),
    .random = ZT_NAMED(SDIF_GenerateRandom_1113),
};

constexpr KekBackends kKek15 = {
    .generate = ZT_NAMED(SDF_GenerateKeyWithKEK_15),
    .generateEx = ZT_NAMED(SDF_GenerateKeyWithKEK_Ex_15),
    .importKey = ZT_NAMED(SDF_ImportKeyWithKEK_15),
    .importKeyEx = ZT_NAMED(SDF_ImportKeyWithKEK_Ex_15),
};
constexpr KekBackends kKek1113 = {
    .generate = ZT_NAMED(SDF_GenerateKeyWithKEK_1113),
    .generateEx = ZT_NAMED(SDF_GenerateKeyWithKEK_Ex_1113),
    .importKey = ZT_NAMED(SDF_ImportKeyWithKEK_1113),
    .importKeyEx = ZT_NAMED(SDF_ImportKeyWithKEK_Ex_1113),
};
constexpr KekBackends kKek22 = {
    .generate = ZT_NAMED(SDF_GenerateKeyWithKEK_22),
    .generateEx = ZT_NAMED(SDF_GenerateKeyWithKEK_Ex_22),
    .importKey = ZT_NAMED(SDF_ImportKeyWithKEK_22),
    .importKeyEx = ZT_NAMED(SDF_ImportKeyWithKEK_Ex_22),
};

// Types 50 and 53: 16-bit frames.
constexpr CardGeneration kGeneration15 = {
    .name = "_15",
    .family = CardFamily::Word16,
    .cipherChunk = 8000,
    .ssf33Chunk = 8000,
    .randomChunk = 8000,
    .openLayout = &kOpenLayout15,
    .device = kDevice15,
    .keys = kKeys15,
    .cipher = {.encrypt = {ZTIF_Encrypt_15, "ZTIF_Encrypt_15"},
               .decrypt = {ZTIF_Decrypt_15, "ZTIF_Decrypt_15"}},
    .kek = kKek15,
    .capabilities = 0,
};

// Every type without a generation of its own: 32-bit frames.
constexpr CardGeneration kGeneration1113 = {
    .name = "_1113",
    .family = CardFamily::Word32,
    .cipherChunk = 8000,
    .ssf33Chunk = 1536,
    .randomChunk = 8000,
    .openLayout = &kOpenLayout1113,
    .device = kDevice1113,
    .keys = kKeys1113,
    .cipher = {.encrypt = {ZTIF_Encrypt_1113, "ZTIF_Encrypt_1113"},
               .decrypt = {ZTIF_Decrypt_1113, "ZTIF_Decrypt_1113"}},
    .kek = kKek1113,
    .capabilities = 0,
};

// Types 120, 121 and 123: the 32-bit key and device commands, cipher builders
// of their own and longer requests.
constexpr CardGeneration kGeneration22 = {
    .name = "_22",
    .family = CardFamily::Word32,
    .cipherChunk = 16000,
    .ssf33Chunk = 1536,
    .randomChunk = 16000,
    .openLayout = &kOpenLayout1113,
    .device = kDevice1113,
    .keys = kKeys1113,
    .cipher = {.encrypt = {ZTIF_Encrypt_22, "ZTIF_Encrypt_22"},
               .decrypt = {ZTIF_Decrypt_22, "ZTIF_Decrypt_22"}},
    .kek = kKek22,
    .capabilities = 0,
};

constexpr CardGeneration WithCapabilities(CardGeneration generation, uint32_t capabilities) {
    generation.capabilities |= capabilities;
    return generation;
}

constexpr CardGeneration kGeneration15Sm3 = WithCapabilities(kGeneration15, kCapCardSm3);
constexpr CardGeneration kGeneration1113Sm3 = WithCapabilities(kGeneration1113, kCapCardSm3);
constexpr CardGeneration kGeneration22Sm3 = WithCapabilities(kGeneration22, kCapCardSm3);

// A generation without and with the card's SM3.
struct GenerationPair {
    const CardGeneration* plain;
    const CardGeneration* cardSm3;
};

constexpr GenerationPair k15 = {&kGeneration15, &kGeneration15Sm3};
constexpr GenerationPair k1113 = {&kGeneration1113, &kGeneration1113Sm3};
constexpr GenerationPair k22 = {&kGeneration22, &kGeneration22Sm3};

// Traits of the types without a row of their own.
constexpr CardTraits kOtherTraits = {
    .rsaKeyPairs = RsaLayout::L15,
    .rsaOperations = RsaLayout::L15,
    .rsaStore = RsaLayout::L11,
    .rsaSessionKeys = RsaLayout::L19,
    .rsaEnvelopes = RsaLayout::L19,
    .rsaSmallFirstTry = false,
    .sm2Agreement = false,
    .userDataEnd = kLargeUserArea,
    .userDataChunk = 8000,
};

struct TypeRow {
    uint32_t type;
    GenerationPair generation;
    bool cardSm3;  // SM3 on the card whatever the firmware
    CardTraits traits;
    // RSA session keys and envelopes on a firmware with the marker text.
    RsaLayout withMarker;
};

constexpr CardTraits Traits(RsaLayout keyPairs, RsaLayout operations, RsaLayout store,
                            RsaLayout sessionKeys, RsaLayout envelopes, bool agreement,
                            uint32_t userDataEnd, uint32_t userDataChunk) {
    return {.rsaKeyPairs = keyPairs,
            .rsaOperations = operations,
            .rsaStore = store,
            .rsaSessionKeys = sessionKeys,
            .rsaEnvelopes = envelopes,
            .rsaSmallFirstTry = false,
            .sm2Agreement = agreement,
            .userDataEnd = userDataEnd,
            .userDataChunk = userDataChunk};
}

constexpr CardTraits WithSmallFirstTry(CardTraits traits) {
    traits.rsaSmallFirstTry = true;
    return traits;
}

using L = RsaLayout;
constexpr uint32_t kSmall = kSmallUserArea;
constexpr uint32_t kLarge = kLargeUserArea;

// Types not listed have the _1113 generation and kOtherTraits.
constexpr TypeRow kTypes[] = {
    {DEVTYPE_KV11, k1113, false, Traits(L::L11, L::L11, L::L11, L::L11, L::L11, false, kLarge, 8000),
     L::L11},
    {DEVTYPE_KV13, k1113, false, Traits(L::L13, L::L13, L::L13, L::L13, L::L13, false, kLarge, 8000),
     L::L13},
    {DEVTYPE_KV15, k15, false,
     WithSmallFirstTry(Traits(L::L15, L::L15, L::L15, L::L15, L::None, false, kSmall, 8000)),
     L::L15},
    {DEVTYPE_KV15_XD, k15, false,
     Traits(L::L15, L::L15, L::L15, L::L15, L::None, false, kSmall, 8000), L::L15},
    {DEVTYPE_KV19_XPD, k1113, false,
     Traits(L::L11, L::L19, L::L11, L::L19, L::L19, false, kSmall, 8000), L::L11},
    {DEVTYPE_KV19_XP, k1113, false,
     Traits(L::L11, L::L11, L::L11, L::L19, L::L19, false, kSmall, 8000), L::L11},
    {DEVTYPE_KV19_XD, k1113, false,
     Traits(L::L11, L::L13, L::L11, L::L19, L::L19, false, kSmall, 8000), L::None},
    {DEVTYPE_KV22_XPD, k22, true,
     Traits(L::L11, L::L19, L::L11, L::L19, L::L19, true, kSmall, 16000), L::L19},
    {DEVTYPE_KV22_XP, k22, false,
     Traits(L::L11, L::L11, L::L11, L::L19, L::L19, false, kSmall, 16000), L::L19},
    {DEVTYPE_KV22_XD, k22, true,
     Traits(L::L11, L::L13, L::L11, L::L19, L::L19, true, kSmall, 16000), L::L19},
    {DEVTYPE_KV26_XPD, k1113, true,
     Traits(L::L11, L::L11, L::L11, L::L19, L::L19, true, kSmall, 8000), L::L19},
    {DEVTYPE_KV26_XD, k1113, true,
     Traits(L::L11, L::L26, L::L11, L::L19, L::L19, true, kSmall, 8000), L::L19},
};

constexpr TypeRow kOtherType = {0, k1113, false, kOtherTraits, L::L19};

const TypeRow& RowOf(uint32_t deviceType) {
    for (const TypeRow& row : kTypes)
        if (row.type == deviceType) return row;
    return kOtherType;
}

// The firmware text: up to its zero, never past its buffer.
std::string_view FirmwareText(const char* firmware, size_t size) {
    if (firmware == nullptr) return {};
    return {firmware, BoundedLength(firmware, size)};
}

// A "FW42" firmware whose first 9 bytes, its zero and what follows it
// included, are not below the reference, compared unsigned byte by byte.
bool Fw42AtLeast(const char* firmware, size_t size, const char (&reference)[9]) {
    if (firmware == nullptr || size < sizeof reference) return false;
    return FirmwareText(firmware, size).find("FW42") != std::string_view::npos &&
           std::memcmp(firmware, reference, sizeof reference) >= 0;
}

constexpr char kCardSm3Firmware[9] = "FW42.6.1";
constexpr char kAgreementFirmware[9] = "FW42.6.2";
constexpr char kSessionKeyMarker[] = "FW2.4.07 LM_KT";

}  // namespace

const CardGeneration& SelectCardGeneration(uint32_t deviceType, const char* firmware,
                                           size_t firmwareSize) {
    const TypeRow& row = RowOf(deviceType);
    const bool cardSm3 = row.cardSm3 || Fw42AtLeast(firmware, firmwareSize, kCardSm3Firmware);
    return cardSm3 ? *row.generation.cardSm3 : *row.generation.plain;
}

CardTraits SelectCardTraits(uint32_t deviceType, const char* firmware, size_t firmwareSize) {
    const TypeRow& row = RowOf(deviceType);
    CardTraits traits = row.traits;
    if (FirmwareText(firmware, firmwareSize).find(kSessionKeyMarker) != std::string_view::npos) {
        traits.rsaSessionKeys = row.withMarker;
        if (traits.rsaEnvelopes != RsaLayout::None) traits.rsaEnvelopes = row.withMarker;
    }
    traits.sm2Agreement =
        traits.sm2Agreement || Fw42AtLeast(firmware, firmwareSize, kAgreementFirmware);
    return traits;
}

}  // namespace ztkdm
