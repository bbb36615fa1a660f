// The two hash layers: one routine over a layer's row (its table pointer,
// service code and the tags its creations accept); the exported functions
// are one-line entries over it.
#include "api/HSLayers.h"

#include <cerrno>
#include <initializer_list>

#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/BHS.h"

extern "C" {
// Both layers start on the same table, so their differences come from the rows below. The rows
// hold the addresses of these pointers, and a new assignment is seen by the next call.
const bp::HSProvTable* pBSHSProvTable = &bp::BHS_;
const bp::HSProvTable* pBPHSProvTable = &bp::BHS_;
}

namespace bp {
namespace {

// What tells one hash layer from the other. The functions below take a row and hold no state of
// their own, so a change of a layer's behaviour belongs in its row.
struct HashLayer {
    const HSProvTable* const* table;
    Service service;
    uint8_t createTags[3];    // 0 ends the list
    uint8_t createIvTags[3];
    uint8_t macTag;           // the card MAC, the one creation that reads the IV
    // Whether Duplicate presets the caller's handle before it calls the table.
    bool duplicateClearsOutput;
};

// This layer accepts the same three tags with and without an IV.
constexpr HashLayer kS = {&pBSHSProvTable, Service::kSHashLayer, {0x82, 0x83, 0x87},
                          {0x82, 0x83, 0x87}, 0x82, true};
// The IV form drops 0x86: such a hash can be created here only through CreateHash.
constexpr HashLayer kP = {&pBPHSProvTable, Service::kPHashLayer, {0x84, 0x85, 0x86},
                          {0x84, 0x85, 0}, 0x84, false};

// The layer's table, or null with 0x28SS0003.
const HSProvTable* TableOf(const HashLayer& layer) {
    // Callers keep the returned pointer for the whole call, so the table they tested is the one
    // they use.
    const HSProvTable* t = *layer.table;
    if (t == nullptr) DAS_SetError(MakeServiceError(layer.service, kHashLayerNoTable));
    return t;
}

// Compares the top byte: 0x86000000 >> 24 is 0x86, which kP accepts for CreateHash but not for
// CreateHashIV. Zero entries are skipped, so an algorithm with a zero top byte never matches the
// filler. A refusal sets the error here, and callers only pass on the false.
bool Accepts(const HashLayer& layer, const uint8_t (&tags)[3], uint32_t algorithm) {
    for (uint8_t tag : tags)
        if (tag != 0 && tag == algorithm >> 24) return true;
    DAS_SetError(MakeServiceError(layer.service, kHashLayerOtherTag));
    return false;
}

// Forwards a call to the layer's table entry; false when there is no table.
template <auto Entry, typename... Args>
bool Forward(const HashLayer& layer, Args... args) {
    const HSProvTable* t = TableOf(layer);
    // Arguments go to the entry unchecked, null pointers included; only the creations test theirs
    // first.
    return t != nullptr && (t->*Entry)(args...);
}

bool Create(const HashLayer& layer, uint32_t h, uint32_t algorithm, uint32_t* hash) {
    const HSProvTable* t = TableOf(layer);
    // The chain stops at the first failure: table, then pointer, then tag. The provider is reached
    // only when all three pass.
    return t != nullptr && PointersGiven(EINVAL, {Needed(hash)}) &&
           Accepts(layer, layer.createTags, algorithm) && t->CreateHash(h, algorithm, hash);
}

// The keyed hashes never read the IV: a null one is taken as none there.
bool CreateIv(const HashLayer& layer, uint32_t h, uint32_t algorithm, uint32_t mode,
              const uint8_t* iv, uint32_t ivLength, uint32_t* hash) {
    const HSProvTable* t = TableOf(layer);
    // With kS, a null IV and ivLength 16, tag 0x83 takes the IV as none, while tag 0x82 keeps the
    // 16 and the Sized check refuses the null. The same n goes to the check and to the table. It
    // needs no table, so it can be worked out before t is tested.
    const uint32_t n = LengthWhereRead(algorithm >> 24 == layer.macTag, iv, ivLength);
    return t != nullptr && PointersGiven(EINVAL, {Sized(iv, n), Needed(hash)}) &&
           Accepts(layer, layer.createIvTags, algorithm) &&
           t->CreateHashIV(h, algorithm, mode, iv, n, hash);
}

bool Duplicate(const HashLayer& layer, uint32_t h, uint32_t hash, uint32_t* newHash) {
    const HSProvTable* t = TableOf(layer);
    if (t == nullptr) return false;
    // Preset before the call, so that a failed duplication does not leave an old handle in the
    // caller's variable. Without a table the variable stays untouched, and a null pointer is
    // passed on without being written.
    if (layer.duplicateClearsOutput && newHash != nullptr) *newHash = 0xFFFFFFFF;
    return t->DuplicateHash(h, hash, newHash);
}

}  // namespace
}  // namespace bp

using bp::HSProvTable;

// Only creation and duplication go through functions of their own; the other entries forward
// straight to the table.
#define BP_HASH_LAYER(prefix, layer)                                                            \
    bool prefix##Open(int type, int index, uint32_t* h) {                                       \
        return bp::Forward<&HSProvTable::Open>(layer, type, index, h);                          \
    }                                                                                           \
    bool prefix##Close(uint32_t h) { return bp::Forward<&HSProvTable::Close>(layer, h); }       \
    bool prefix##CreateHash(uint32_t h, uint32_t algorithm, uint32_t* hash) {                   \
        return bp::Create(layer, h, algorithm, hash);                                           \
    }                                                                                           \
    bool prefix##CreateHashIV(uint32_t h, uint32_t algorithm, uint32_t mode, const uint8_t* iv, \
                              uint32_t ivLength, uint32_t* hash) {                              \
        return bp::CreateIv(layer, h, algorithm, mode, iv, ivLength, hash);                     \
    }                                                                                           \
    bool prefix##DuplicateHash(uint32_t h, uint32_t hash, uint32_t* newHash) {                  \
        return bp::Duplicate(layer, h, hash, newHash);                                          \
    }                                                                                           \
    bool prefix##DestroyHash(uint32_t h, uint32_t hash) {                                       \
        return bp::Forward<&HSProvTable::DestroyHash>(layer, h, hash);                          \
    }                                                                                           \
    bool prefix##HashData(uint32_t h, uint32_t hash, const uint8_t* data, uint32_t length) {    \
        return bp::Forward<&HSProvTable::HashData>(layer, h, hash, data, length);               \
    }                                                                                           \
    bool prefix##GetHashValue(uint32_t h, uint32_t hash, uint8_t* out, uint32_t* length) {      \
        return bp::Forward<&HSProvTable::GetHashValue>(layer, h, hash, out, length);            \
    }

extern "C" {
// The row is named with its namespace because the expansion lies outside bp.
BP_HASH_LAYER(BSHS_, bp::kS)
BP_HASH_LAYER(BPHS_, bp::kP)
}

#undef BP_HASH_LAYER
