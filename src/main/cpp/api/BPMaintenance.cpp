// The maintenance functions that reach a card service by card selector: one
// routine turns the selector into the channel's service handle (or refuses
// it), and each exported function is that routine over its service
// function. The stored-key writes, which selector 2 also takes, go through
// a table of the three key stores.
#include "api/BPMaintenance.h"

#include <iterator>

#include "api/BPContext.h"
#include "api/ESLayers.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/PMS.h"
#include "services/RandomSerial.h"
#include "soft/AES128.h"

namespace {

// The card channels in selector order: 0 the P channel, 1 the S channel.
constexpr bp::Service kChannels[] = {bp::Service::BPS, bp::Service::BSS};

bool IsChannel(uint8_t card) { return card < std::size(kChannels); }

// The service function called on the handle of the channel `card` names.
// Any other selector reaches nothing: 0x28110009 and the function's empty
// result (false, or 0 for SSS_Decode24b).
template <auto Service, class... Args>
auto OnChannel(uint8_t card, Args... args) {
    using Result = decltype(Service(uint32_t{}, args...));
    if (!IsChannel(card)) {
        DAS_SetError(bp::kApiUnknownCardSelector);
        return Result{};
    }
    return Service(bp::ServiceHandle(kChannels[card]), args...);
}

using KeyWrite = bool (*)(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length);
using KeyDelete = bool (*)(uint32_t h, uint32_t index);

// The stored-key writes of one key store.
struct KeyStore {
    KeyWrite set, add, update;
    KeyDelete del;
};

// The software store takes no handle and has no SetKey of its own.
bool SoftAdd(uint32_t, uint32_t index, const uint8_t* key, uint32_t length) {
    return AES128_AddKey(index, key, length);
}
bool SoftUpdate(uint32_t, uint32_t index, const uint8_t* key, uint32_t length) {
    return AES128_UpdateKey(index, key, length);
}
bool SoftDelete(uint32_t, uint32_t index) { return AES128_DelKey(index); }

// By card selector: the P and S channels' encryption layers, then the
// software AES-128 store.
constexpr KeyStore kKeyStores[] = {
    {BPES_SetKey, BPES_AddKey, BPES_UpdateKey, BPES_DelKey},
    {BSES_SetKey, BSES_AddKey, BSES_UpdateKey, BSES_DelKey},
    {nullptr, SoftAdd, SoftUpdate, SoftDelete},
};

// The key store's write `Entry` for `card`; 0x28110009 for a selector
// without one.
template <auto Entry, class... Args>
bool OnKeyStore(uint8_t card, Args... args) {
    const auto write = card < std::size(kKeyStores) ? kKeyStores[card].*Entry : nullptr;
    if (write == nullptr) {
        DAS_SetError(bp::kApiUnknownCardSelector);
        return false;
    }
    const uint32_t h = IsChannel(card) ? bp::ServiceHandle(kChannels[card]) : bp::kNoHandle;
    return write(h, args...);
}

}  // namespace

extern "C" {

bool BP_PMS_InitKey(uint8_t card) { return OnChannel<PMS_InitKey>(card); }
bool BP_PMS_BackupKey(uint8_t card, const uint8_t* param, uint8_t* out, uint32_t* outLength) {
    return OnChannel<PMS_BackupKey>(card, param, out, outLength);
}
bool BP_PMS_RestoreKey(uint8_t card, const uint8_t* data, uint32_t length) {
    return OnChannel<PMS_RestoreKey>(card, data, length);
}
bool BP_PMS_Suicide(uint8_t card, uint8_t flag) { return OnChannel<PMS_Suicide>(card, flag); }
bool BP_PMS_Switch(uint8_t card) { return OnChannel<PMS_Switch>(card); }
bool BP_PMS_Get(uint8_t card, uint32_t selector, void* buffer, uint32_t size) {
    return OnChannel<PMS_Get>(card, selector, buffer, size);
}
bool BP_PMS_Set(uint8_t card, uint32_t selector, const uint8_t* buffer, uint32_t size) {
    return OnChannel<PMS_Set>(card, selector, buffer, size);
}
bool BP_PMS_Read(uint8_t card, uint32_t selector, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return OnChannel<PMS_Read>(card, selector, buffer, offset, n);
}
bool BP_PMS_Write(uint8_t card, uint32_t selector, const uint8_t* data, uint32_t offset,
                  uint32_t* n) {
    return OnChannel<PMS_Write>(card, selector, data, offset, n);
}
bool BP_DO_Read(uint8_t card, uint8_t* buffer, uint32_t offset, uint32_t* n) {
    return OnChannel<PMS_Read>(card, bp::kPmsDataObject, buffer, offset, n);
}
bool BP_DO_Write(uint8_t card, const uint8_t* data, uint32_t offset, uint32_t* n) {
    return OnChannel<PMS_Write>(card, bp::kPmsDataObject, data, offset, n);
}
bool BP_ID_Get(uint8_t card, uint32_t* id) {
    return OnChannel<PMS_Get>(card, bp::kPmsCardId, static_cast<void*>(id), uint32_t{4});
}

bool BP_RGS_GenRandom(uint8_t card, uint8_t* buffer, uint32_t n) {
    return OnChannel<RGS_GenRandom>(card, buffer, n);
}
bool BP_SSS_GetSerial(uint8_t card, uint8_t a, uint8_t b, uint8_t c, uint8_t* buffer,
                      uint32_t offset, uint32_t n) {
    return OnChannel<SSS_GetSerial>(card, a, b, c, buffer, offset, n);
}
bool BP_SSS_SEDEncrypt(uint8_t card, uint8_t* block) {
    return OnChannel<SSS_SEDEncrypt>(card, block);
}
uint32_t BP_SSS_Decode24b(uint8_t card, uint32_t value) {
    return OnChannel<SSS_Decode24b>(card, value);
}
bool BP_SSS_Read(uint8_t card, uint8_t* buffer, uint32_t offset, uint32_t length) {
    return OnChannel<SSS_Read>(card, buffer, offset, length);
}
bool BP_SSS_Write(uint8_t card, const uint8_t* data, uint32_t offset, uint32_t length) {
    return OnChannel<SSS_Write>(card, data, offset, length);
}

bool BP_DAS_Reset(uint8_t card) { return OnChannel<DAS_Reset>(card); }
bool BP_DAS_Exist(uint8_t card) { return OnChannel<DAS_Exist>(card); }

bool BP_BES_SetKey(uint8_t card, uint32_t index, const uint8_t* key, uint32_t length) {
    return OnKeyStore<&KeyStore::set>(card, index, key, length);
}
bool BP_BES_AddKey(uint8_t card, uint32_t index, const uint8_t* key, uint32_t length) {
    return OnKeyStore<&KeyStore::add>(card, index, key, length);
}
bool BP_BES_UpdateKey(uint8_t card, uint32_t index, const uint8_t* key, uint32_t length) {
    return OnKeyStore<&KeyStore::update>(card, index, key, length);
}
bool BP_BES_DelKey(uint8_t card, uint32_t index) {
    return OnKeyStore<&KeyStore::del>(card, index);
}

}  // extern "C"
