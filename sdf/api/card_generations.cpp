// The card generations: their back-ends, sizes and capabilities, and which
// card types have which. A new generation is one entry here.
#include "api/card_generations.h"

#include <cstring>
#include <string_view>

#include "api/kek_session_keys.h"
#include "backends/cipher_requests.h"
#include "backends/device_commands.h"
#include "backends/key_commands.h"
#include "runtime/text.h"

namespace ztkdm {
namespace {

#define ZT_NAMED(function) \
    { function, #function }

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

#undef ZT_NAMED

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

struct TypeRow {
    uint32_t type;
    GenerationPair generation;
    bool cardSm3;  // SM3 on the card whatever the firmware
};

// Types not listed have the _1113 generation.
constexpr TypeRow kTypes[] = {
    {.type = DEVTYPE_KV15, .generation = k15, .cardSm3 = false},
    {.type = DEVTYPE_KV15_XD, .generation = k15, .cardSm3 = false},
    {.type = DEVTYPE_KV22_XPD, .generation = k22, .cardSm3 = true},
    {.type = DEVTYPE_KV22_XP, .generation = k22, .cardSm3 = false},
    {.type = DEVTYPE_KV22_XD, .generation = k22, .cardSm3 = true},
    {.type = DEVTYPE_KV26_XPD, .generation = k1113, .cardSm3 = true},
    {.type = DEVTYPE_KV26_XD, .generation = k1113, .cardSm3 = true},
};

bool FirmwareRunsSm3(const char* firmware, size_t size) {
    static constexpr char kReference[9] = "FW42.6.1";
    if (firmware == nullptr || size < sizeof kReference) return false;
    const std::string_view text(firmware, BoundedLength(firmware, size));
    return text.find("FW42") != std::string_view::npos &&
           std::memcmp(firmware, kReference, sizeof kReference) >= 0;
}

}  // namespace

const CardGeneration& SelectCardGeneration(uint32_t deviceType, const char* firmware,
                                           size_t firmwareSize) {
    GenerationPair generation = k1113;
    bool cardSm3 = false;
    for (const TypeRow& row : kTypes) {
        if (row.type == deviceType) {
            generation = row.generation;
            cardSm3 = row.cardSm3;
            break;
        }
    }
    cardSm3 = cardSm3 || FirmwareRunsSm3(firmware, firmwareSize);
    return cardSm3 ? *generation.cardSm3 : *generation.plain;
}

}  // namespace ztkdm
