// The card's key agreements: with a container's key pair (0xB5-0xB8) or a
// key pair the caller supplies (0xC5-0xC8), the agreed value handed out or
// the agreed key put into the card slot of a new key object.
#include <cstring>

#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"
#include "services/BES.h"

namespace {

using bp::KeyObject;

constexpr uint32_t kData1Size = 64;      // the first data field, zero-padded
constexpr uint32_t kPublicRecord = 68;   // bit length, x, y
constexpr uint32_t kPointSize = 32;
constexpr uint32_t kKeysMin = 2 * kPublicRecord;
constexpr uint32_t kKeyPairRecord = 104;  // bit length, x, y, bit length, d
constexpr uint32_t kContainers = 20;      // container handles 1..20
constexpr uint32_t kKeyIndexMax = 1;
constexpr uint32_t kValueMax = bp::kShortDataMax;
// The request besides the second data field: the container part (4 bytes)
// or the key pair's x, y and d (96), then the two x values, the first
// field's bit length, the first field and the last word.
constexpr uint32_t kContainerPart = 4;
constexpr uint32_t kPairPart = 2 * kPointSize + kPointSize;
constexpr uint32_t kCommonSize = 2 * kPointSize + 4 + kData1Size + 4;
constexpr uint32_t kData2MaxContainer = bp::kShortDataMax - kContainerPart - kCommonSize;  // 880
constexpr uint32_t kData2MaxPair = bp::kShortDataMax - kPairPart - kCommonSize;            // 788
static_assert(kData2MaxContainer == 880 && kData2MaxPair == 788, "the request fills the frame");

// The commands of each form, initiator and responder. Every frame carries
// secrets: a supplied private key or the parties' data in the request, the
// agreed value in the reply.
using bp::Secrets;
struct Commands {
    bp::Command initiator, responder;
    bp::Command Of(bool isInitiator) const { return isInitiator ? initiator : responder; }
};
constexpr Commands kValueByContainer{{0xB7, Secrets::kBoth}, {0xB8, Secrets::kBoth}};
constexpr Commands kKeyByContainer{{0xB5, Secrets::kBoth}, {0xB6, Secrets::kBoth}};
constexpr Commands kValueByPair{{0xC7, Secrets::kBoth}, {0xC8, Secrets::kBoth}};
constexpr Commands kKeyByPair{{0xC5, Secrets::kBoth}, {0xC6, Secrets::kBoth}};

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// Appends the n bytes at `offset` of a caller's record of `length` bytes.
bool AppendPart(ztkdm::ByteWriter& out, const uint8_t* record, uint32_t length, size_t offset,
                size_t n) {
    ztkdm::ByteReader part;
    if (!ztkdm::ByteReader(record, length).View(offset, n, &part)) return false;
    out.Bytes(part.data(), n);
    return true;
}

// The caller's inputs of one agreement: a container and key index, or a
// supplied key pair, and the three data fields.
struct Inputs {
    bool withPair;
    uint32_t container;
    uint32_t keyIndex;
    const uint8_t* keyPair;
    uint32_t keyPairLength;
    const uint8_t* data1;
    uint32_t length1;
    const uint8_t* keys;
    uint32_t keysLength;
    const uint8_t* data2;
    uint32_t length2;

    // Everything the request needs is present and fits the frame.
    bool Valid() const {
        const bool head = withPair ? keyPair != nullptr && keyPairLength >= kKeyPairRecord
                                     : container >= 1 && container <= kContainers &&
                                           keyIndex <= kKeyIndexMax;
        const uint32_t data2Max = withPair ? kData2MaxPair : kData2MaxContainer;
        return head && length1 <= kData1Size && (data1 != nullptr || length1 == 0) &&
               keys != nullptr && keysLength >= kKeysMin && length2 <= data2Max &&
               (data2 != nullptr || length2 == 0);
    }

    // The request data up to the last word; false when a record is short.
    bool Write(ztkdm::ByteWriter& out) const {
        bool ok = true;
        if (withPair) {
            ok = AppendPart(out, keyPair, keyPairLength, 4, 2 * kPointSize) &&
                 AppendPart(out, keyPair, keyPairLength, 72, kPointSize);
        } else {
            out.U8(container - 1).U8(keyIndex).U16Be(0);
        }
        ok = ok && AppendPart(out, keys, keysLength, 4, kPointSize) &&
             AppendPart(out, keys, keysLength, kPublicRecord + 4, kPointSize);
        out.U32Be(length1 * 8);
        ok = ok && AppendPart(out, data1, length1, 0, length1);
        out.Zeros(kData1Size - length1);
        return ok && AppendPart(out, data2, length2, 0, length2);
    }
};

// The agreed value out: *outLength is the capacity and the length asked for
// on entry; a null out reports the length the card answered.
bool AgreeValue(uint32_t h, Commands commands, bool initiator, const Inputs& in, uint8_t* out,
                uint32_t* outLength) {
    if (!in.Valid() || outLength == nullptr || *outLength > kValueMax)
        return Refuse(bp::kBesBadLength);
    bp::CommandFrame frame(commands.Of(initiator), bp::kOwnLength);
    if (!in.Write(frame.data())) return Refuse(bp::kBesBadLength);
    frame.data().U32Be(*outLength * 8);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    const uint32_t m = static_cast<uint32_t>(reply.size());
    if (out == nullptr) {
        *outLength = m;
        return true;
    }
    if (*outLength < m) {
        *outLength = m;
        return Refuse(bp::kBesBufferTooSmall);
    }
    if (!reply.Copy(out, m)) return Refuse(bp::CardStatusError(0));
    *outLength = m;
    return true;
}

// The agreed key into the card slot of a new key object. The object holds
// no key of its own (stored index 0, key length 0): it cannot be reloaded,
// duplicated or backed up. It is written back whether or not the card
// agreed, then unlocked, or freed on failure; *hKey changes only on success.
bool AgreeKey(uint32_t h, Commands commands, bool initiator, const Inputs& in, uint32_t* hKey) {
    if (!in.Valid() || hKey == nullptr) return Refuse(bp::kBesBadLength);
    uint32_t id = 0;
    if (!__BES_AllocKeyObject(h, &id)) return false;
    KeyObject o{};
    bool ok = __BES_GetKeyObject(h, id, &o);
    if (ok) {
        bp::CommandFrame frame(commands.Of(initiator), 0);
        ok = in.Write(frame.data()) || Refuse(bp::kBesBadLength);
        frame.data().U32Be(o.slot);
        ztkdm::ByteReader reply;
        ok = ok && frame.Exchange(h, &reply);
        o.storedIndex = 0;
        o.keyLength = 0;
        std::memset(o.key, 0, sizeof o.key);
        const uint32_t error = DAS_GetError();
        const bool stored = __BES_SetKeyObject(h, id, &o);
        if (!ok) DAS_SetError(error);
        ok = ok && stored && __BES_UnLockKeyObject(h, id);
    }
    ztkdm::SecureWipeObject(o);
    return __BES_HandOutKeyObject(h, id, ok, hKey);
}

Inputs ByContainer(uint32_t container, uint32_t keyIndex, const uint8_t* data1, uint32_t length1,
                   const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                   uint32_t length2) {
    return {false, container, keyIndex, nullptr, 0, data1, length1, keys, keysLength, data2,
            length2};
}

Inputs ByPair(const uint8_t* keyPair, uint32_t keyPairLength, const uint8_t* data1,
              uint32_t length1, const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
              uint32_t length2) {
    return {true, 0, 0, keyPair, keyPairLength, data1, length1, keys, keysLength, data2, length2};
}

}  // namespace

extern "C" {

bool BES_KeyAgreementEx(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                        const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                        uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint8_t* out,
                        uint32_t* outLength) {
    return AgreeValue(
        h, kValueByContainer, initiator,
        ByContainer(container, keyIndex, data1, length1, keys, keysLength, data2, length2), out,
        outLength);
}

bool BES_KeyAgreement(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                      const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                      uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint32_t,
                      uint32_t* hKey) {
    return AgreeKey(
        h, kKeyByContainer, initiator,
        ByContainer(container, keyIndex, data1, length1, keys, keysLength, data2, length2), hKey);
}

bool BES_KeyAgreementExI(uint32_t h, bool initiator, const uint8_t* keyPair,
                         uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                         const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                         uint32_t length2, uint8_t* out, uint32_t* outLength) {
    return AgreeValue(h, kValueByPair, initiator,
                      ByPair(keyPair, keyPairLength, data1, length1, keys, keysLength, data2,
                             length2),
                      out, outLength);
}

bool BES_KeyAgreementI(uint32_t h, bool initiator, const uint8_t* keyPair, uint32_t keyPairLength,
                       const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                       uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint32_t,
                       uint32_t* hKey) {
    return AgreeKey(h, kKeyByPair, initiator,
                    ByPair(keyPair, keyPairLength, data1, length1, keys, keysLength, data2,
                           length2),
                    hKey);
}

}  // extern "C"
