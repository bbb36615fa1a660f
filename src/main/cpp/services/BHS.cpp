// The hash provider: its table of card-MAC contexts, the card MAC on the
// block cipher, the keyed finish of the software hashes, and the dispatch
// of provider handles by their type.
#include "services/BHS.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/NamedLocks.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"
#include "services/BES.h"
#include "soft/EDS.h"
#include "soft/KeyBlob.h"
#include "soft/SlotTable.h"
#include "soft/SoftHashes.h"

namespace bp {
namespace {

// One card MAC: its session key (a block-cipher key object, chained, which
// carries the chaining value from call to call), the bytes waiting for a
// whole block, and, once finished, the value in `buffer`.
struct BhsContext {
    uint8_t finished;
    uint32_t sessionKey;
    uint32_t count;  // bytes waiting in buffer, 0..15 (16 once finished)
    uint8_t buffer[16];
};

SlotTable<BhsContext> BHS_All(kBHSMutex);

constexpr uint32_t kMacSize = 16;
constexpr uint32_t kMacBlobWord[2] = {0x03000001, 0x04000001};  // S, P
constexpr uint32_t kFinishBlobWord[2] = {0x03000000, 0x04000000};
// The most data one encryption of a MAC's whole blocks copies at a time.
constexpr uint32_t kWorkChunk = 0x10000;

// A fixed value of n bytes, byte i being start + step * i (mod 256).
void Constant(uint8_t* out, uint32_t n, uint8_t start, uint8_t step) {
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + step * i);
}

// Restores a key object on the channel's node from the KeyBlobEx of the
// word, stored index 0 and the 16 key bytes; modeIv null keeps the
// driver's mode (unchained).
struct ModeIv {
    uint32_t mode;
    const uint8_t* iv;
    uint32_t ivLength;
};
bool RestoreFixedKey(uint32_t h, uint32_t word, void (*fixedKey)(uint8_t*), const ModeIv* modeIv,
                     uint32_t* sessionKey) {
    uint8_t key[16], blob[kKeyBlobExSize];
    fixedKey(key);
    bool ok = WriteKeyBlobEx(word, 0, key, sizeof key, blob, sizeof blob);
    if (ok) {
        ok = modeIv == nullptr ? BES_RestoreKeyEx(h, blob, sizeof blob, sessionKey)
                               : BES_RestoreKeyExIV(h, blob, sizeof blob, modeIv->mode,
                                                    modeIv->iv, modeIv->ivLength, sessionKey);
    }
    ztkdm::SecureWipe(key, sizeof key);
    ztkdm::SecureWipe(blob, sizeof blob);
    return ok;
}

BhsContext* Mac(uint32_t slot) { return BHS_All.Find(slot); }

// Encrypts whole blocks of data on the session key through a bounded work
// copy (the ciphertext is dropped: only the chaining value matters).
bool AbsorbBlocks(uint32_t h, uint32_t key, const uint8_t* data, uint32_t length) {
    if (length == 0) return true;
    const uint32_t size = std::min(length, kWorkChunk);
    uint8_t* work = new (std::nothrow) uint8_t[size];
    if (work == nullptr) return false;
    bool ok = true;
    for (uint32_t done = 0; ok && done < length;) {
        const uint32_t n = std::min(size, length - done);
        std::memcpy(work, data + done, n);
        ok = BES_Encrypt(h, key, work, n);
        done += n;
    }
    ztkdm::SecureWipe(work, size);
    delete[] work;
    return ok;
}

// The provider's handle of a type and slot, and back.
constexpr uint32_t Handle(uint8_t type, uint32_t slot) { return uint32_t{type} << 16 | slot; }
constexpr uint8_t TypeOf(uint32_t hash) { return static_cast<uint8_t>(hash >> 16); }
constexpr uint32_t SlotOf(uint32_t hash) { return hash & 0xFFFF; }
constexpr uint8_t TypeOfAlgorithm(uint32_t algorithm) {
    return static_cast<uint8_t>((algorithm >> 24 & 0x0F) << 4 | (algorithm & 0x0F));
}

// The families, by the high nibble of a type (the low nibble of a tag).
enum class Family { CardMacS, CardMacP, KeyedSha1S, KeyedSha1P, KeyedSm3S };

struct FamilyRow {
    uint8_t nibble;
    Family family;
};
constexpr FamilyRow kFamilies[] = {
    {0x2, Family::CardMacS},   {0x3, Family::KeyedSha1S}, {0x4, Family::CardMacP},
    {0x5, Family::KeyedSha1P}, {0x7, Family::KeyedSm3S},
};

const FamilyRow* FamilyOf(uint8_t nibble) {
    for (const FamilyRow& row : kFamilies)
        if (row.nibble == nibble) return &row;
    return nullptr;
}

// The family an algorithm identifier's tag (0x8N) names, or null.
const FamilyRow* FamilyOfAlgorithm(uint32_t algorithm) {
    return (algorithm >> 28) == 0x8 ? FamilyOf(static_cast<uint8_t>(algorithm >> 24 & 0x0F))
                                    : nullptr;
}

bool IsMac(Family f) { return f == Family::CardMacS || f == Family::CardMacP; }
HashChannel ChannelOf(Family f) {
    return f == Family::CardMacP || f == Family::KeyedSha1P ? HashChannel::P : HashChannel::S;
}

// The software table of a keyed family.
struct SoftOps {
    bool (*create)(uint32_t*);
    bool (*duplicate)(uint32_t, uint32_t*);
    bool (*destroy)(uint32_t);
    bool (*data)(uint32_t, const uint8_t*, uint32_t);
    bool (*value)(uint32_t, uint8_t*, uint32_t*);
    uint32_t digestSize;
};
constexpr SoftOps kSha1Ops = {SHA1_CreateHash, SHA1_DuplicateHash, SHA1_DestroyHash,
                              SHA1_HashData, SHA1_GetHashValue, 20};
constexpr SoftOps kSm3Ops = {SM3_CreateHash, SM3_DuplicateHash, SM3_DestroyHash, SM3_HashData,
                             SM3_GetHashValue, 32};
const SoftOps& SoftOf(Family f) { return f == Family::KeyedSm3S ? kSm3Ops : kSha1Ops; }

// A handle's family, or 0x280A0003.
const FamilyRow* Dispatch(uint32_t hash) {
    const FamilyRow* row = FamilyOf(static_cast<uint8_t>(TypeOf(hash) >> 4));
    if (row == nullptr) DAS_SetError(kBhsUnknownHandle);
    return row;
}

// The keyed finish: the digest, padded and encrypted with the fixed finish
// key on the channel, folded; 32 bytes for SHA-1, 48 for SM3. The caller's
// buffer is written only when every step succeeded.
bool KeyedValue(Family f, uint8_t lowNibble, uint32_t h, uint32_t slot, uint8_t* out,
                uint32_t* length) {
    const SoftOps& ops = SoftOf(f);
    if (length == nullptr) return false;
    uint32_t digestLength = 0;
    if (!ops.value(slot, nullptr, &digestLength)) return false;  // no such hash
    const uint32_t size = (ops.digestSize / 16 + 1) * 16;
    if (out == nullptr) {
        *length = size;
        return true;
    }
    if (*length < size) {
        *length = size;
        DAS_SetError(kBhsBufferTooSmall);
        return false;
    }
    uint32_t sessionKey = 0;
    if (!RestoreFixedKey(h, kFinishBlobWord[ChannelOf(f) == HashChannel::P] | lowNibble,
                         BhsFinishKey, nullptr, &sessionKey))
        return false;

    uint8_t work[48];
    uint32_t n = sizeof work;
    bool ok = ops.value(slot, work, &n);
    if (ok) {
        uint32_t padded = sizeof work;
        ok = PADEncode(16, work, n, work, &padded) && padded == size &&
             BES_Encrypt(h, sessionKey, work, size);
    }
    if (ok) {
        for (uint32_t i = 16; i < size; ++i) work[i - 16] ^= work[i];
        for (uint32_t i = 16; i < size; ++i) work[i] ^= work[i - 16];
        std::memcpy(out, work, size);
        *length = size;
    }
    ztkdm::SecureWipe(work, sizeof work);
    BES_DestroyKey(h, sessionKey);
    return ok;
}

}  // namespace

void BhsMacKey(uint8_t out[16]) { Constant(out, 16, 0x3C, 0x1D); }
void BhsMacIv(uint8_t out[16]) { Constant(out, 16, 0xC3, 0x2B); }
void BhsFinishKey(uint8_t out[16]) { Constant(out, 16, 0x96, 0x35); }

const HSProvTable BHS_ = {
    .Open = BHS_Open,
    .Close = BHS_Close,
    .CreateHash = BHS_CreateHash,
    .CreateHashIV = BHS_CreateHashIV,
    .DuplicateHash = BHS_DuplicateHash,
    .DestroyHash = BHS_DestroyHash,
    .HashData = BHS_HashData,
    .GetHashValue = BHS_GetHashValue,
};

}  // namespace bp

using bp::BHS_All;
using bp::HashChannel;

bool _BHS_CreateHashIV(HashChannel channel, uint32_t h, uint32_t mode, const uint8_t* iv,
                       uint32_t ivLength, uint32_t* slot) {
    if (slot == nullptr) return false;
    const bp::ModeIv modeIv = {mode, iv, ivLength};
    uint32_t sessionKey = 0;
    if (!bp::RestoreFixedKey(h, bp::kMacBlobWord[channel == HashChannel::P], bp::BhsMacKey,
                             &modeIv, &sessionKey))
        return false;
    if (BHS_All.Allocate(slot, [&](bp::BhsContext& c) {
            c.sessionKey = sessionKey;
            return true;
        }))
        return true;
    BES_DestroyKey(h, sessionKey);
    return false;
}

bool _BHS_DuplicateHash(HashChannel, uint32_t h, uint32_t slot, uint32_t* newSlot) {
    const bp::BhsContext* source = bp::Mac(slot);
    if (source == nullptr || newSlot == nullptr) return false;
    uint32_t copy = 0;
    if (!BES_DuplicateKey(h, source->sessionKey, &copy)) return false;
    if (BHS_All.Allocate(
            newSlot,
            [&](bp::BhsContext& c) {
                const bp::BhsContext* from = bp::Mac(slot);
                if (from == nullptr) return false;  // destroyed meanwhile
                c = *from;
                c.sessionKey = copy;
                return true;
            },
            slot))
        return true;
    BES_DestroyKey(h, copy);
    return false;
}

bool _BHS_DestroyHash(HashChannel, uint32_t h, uint32_t slot) {
    const bp::BhsContext* c = bp::Mac(slot);
    if (c == nullptr) return false;
    BES_DestroyKey(h, c->sessionKey);
    return BHS_All.Free(slot);
}

bool _BHS_HashData(HashChannel, uint32_t h, uint32_t slot, const uint8_t* data,
                   uint32_t length) {
    bp::BhsContext* c = bp::Mac(slot);
    if (c == nullptr || c->finished || (data == nullptr && length != 0)) return false;
    if (length == 0) return true;
    if (c->count != 0) {
        const uint32_t take = std::min(length, bp::kMacSize - c->count);
        std::memcpy(c->buffer + c->count, data, take);
        c->count += take;
        data += take;
        length -= take;
        if (c->count < bp::kMacSize) return true;  // still waiting, nothing more to take
        if (!BES_Encrypt(h, c->sessionKey, c->buffer, bp::kMacSize)) return false;
        c->count = 0;
    }
    const uint32_t whole = length / bp::kMacSize * bp::kMacSize;
    if (!bp::AbsorbBlocks(h, c->sessionKey, data, whole)) return false;
    std::memcpy(c->buffer, data + whole, length - whole);
    c->count = length - whole;
    return true;
}

bool _BHS_GetHashValue(HashChannel, uint32_t h, uint32_t slot, uint8_t* out, uint32_t* length) {
    bp::BhsContext* c = bp::Mac(slot);
    if (c == nullptr || length == nullptr) return false;
    if (out == nullptr) {
        *length = bp::kMacSize;
        return true;
    }
    if (*length < bp::kMacSize) {
        *length = bp::kMacSize;
        DAS_SetError(bp::kBhsBufferTooSmall);
        return false;
    }
    if (!c->finished) {
        uint8_t block[16];
        uint32_t padded = sizeof block;
        const bool ok = PADEncode(16, c->buffer, c->count, block, &padded) &&
                        BES_Encrypt(h, c->sessionKey, block, sizeof block);
        if (ok) {
            std::memcpy(c->buffer, block, sizeof block);
            c->count = bp::kMacSize;
            c->finished = 1;
        }
        ztkdm::SecureWipe(block, sizeof block);
        if (!ok) return false;
    }
    std::memcpy(out, c->buffer, bp::kMacSize);
    *length = bp::kMacSize;
    return true;
}

extern "C" {

bool BHS_Init() { return BHS_All.Init(); }

bool BHS_Open(int type, int index, uint32_t* h) {
    SHA1_Init_();
    SM3_Init();
    BHS_Init();
    return DAS_Open(type, index, h);
}

bool BHS_Close(uint32_t h) { return DAS_Close(h); }

// Only the card MAC reads the IV; the keyed families take a null one as none.
bool BHS_CreateHashIV(uint32_t h, uint32_t algorithm, uint32_t mode, const uint8_t* iv,
                      uint32_t ivLength, uint32_t* hash) {
    const bp::FamilyRow* row = bp::FamilyOfAlgorithm(algorithm);
    const bool readsIv = row != nullptr && bp::IsMac(row->family);
    if (!bp::PointersGiven(EINVAL, {bp::SizedWhereRead(readsIv, iv, ivLength), bp::Needed(hash)}))
        return false;
    if (row == nullptr) {
        DAS_SetError(bp::kBhsUnsupportedAlgorithm);
        return false;
    }
    uint32_t slot = 0;
    const bool ok = bp::IsMac(row->family)
                        ? _BHS_CreateHashIV(bp::ChannelOf(row->family), h, mode, iv, ivLength,
                                            &slot)
                        : bp::SoftOf(row->family).create(&slot);
    if (ok) *hash = bp::Handle(bp::TypeOfAlgorithm(algorithm), slot);
    return ok;
}

// A card MAC chained from the fixed IV; the software families take no IV.
bool BHS_CreateHash(uint32_t h, uint32_t algorithm, uint32_t* hash) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(hash)})) return false;
    const bp::FamilyRow* row = bp::FamilyOfAlgorithm(algorithm);
    if (row != nullptr && bp::IsMac(row->family)) {
        uint8_t iv[16];
        bp::BhsMacIv(iv);
        return BHS_CreateHashIV(h, algorithm, 1, iv, sizeof iv, hash);
    }
    return BHS_CreateHashIV(h, algorithm, 0, nullptr, 0, hash);
}

bool BHS_DuplicateHash(uint32_t h, uint32_t hash, uint32_t* newHash) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(newHash)})) return false;
    const bp::FamilyRow* row = bp::Dispatch(hash);
    if (row == nullptr) return false;
    uint32_t slot = 0;
    const bool ok = bp::IsMac(row->family)
                        ? _BHS_DuplicateHash(bp::ChannelOf(row->family), h, bp::SlotOf(hash),
                                             &slot)
                        : bp::SoftOf(row->family).duplicate(bp::SlotOf(hash), &slot);
    if (ok) *newHash = bp::Handle(bp::TypeOf(hash), slot);
    return ok;
}

bool BHS_DestroyHash(uint32_t h, uint32_t hash) {
    const bp::FamilyRow* row = bp::Dispatch(hash);
    if (row == nullptr) return false;
    return bp::IsMac(row->family)
               ? _BHS_DestroyHash(bp::ChannelOf(row->family), h, bp::SlotOf(hash))
               : bp::SoftOf(row->family).destroy(bp::SlotOf(hash));
}

bool BHS_HashData(uint32_t h, uint32_t hash, const uint8_t* data, uint32_t length) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(data, length)})) return false;
    const bp::FamilyRow* row = bp::Dispatch(hash);
    if (row == nullptr) return false;
    return bp::IsMac(row->family)
               ? _BHS_HashData(bp::ChannelOf(row->family), h, bp::SlotOf(hash), data, length)
               : bp::SoftOf(row->family).data(bp::SlotOf(hash), data, length);
}

bool BHS_GetHashValue(uint32_t h, uint32_t hash, uint8_t* out, uint32_t* length) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(length)})) return false;
    const bp::FamilyRow* row = bp::Dispatch(hash);
    if (row == nullptr) return false;
    if (bp::IsMac(row->family))
        return _BHS_GetHashValue(bp::ChannelOf(row->family), h, bp::SlotOf(hash), out, length);
    return bp::KeyedValue(row->family, static_cast<uint8_t>(bp::TypeOf(hash) & 0x0F), h,
                          bp::SlotOf(hash), out, length);
}

}  // extern "C"
