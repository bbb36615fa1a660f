// The BP API's key agreements over the S-channel layer, each on an
// S-channel handle of its own.
#include "api/BPKeyAgreement.h"

#include "api/BPContext.h"
#include "api/ESLayers.h"
#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"

namespace {

// Checks the arguments of four key agreements and passes them to the S-channel layer on a handle
// opened for that one call. Two forms take the key pair from the context's container by index, and
// two take it from the caller as a blob. In each pair, one form makes a key and returns its tagged
// handle, while the other hands the caller's output buffer and length to the layer. Argument
// checks come before the open, so refused input never reaches the device.
constexpr uint32_t kSChannelTag = 3;
constexpr uint32_t kIdentifierMask = 0x00FFFFFF;
constexpr uint32_t kKeyIndexMax = 1;

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// The whole top byte has to be 3: 0x03000001 passes, 0x13000001 does not.
bool SChannelAlgorithm(uint32_t alg) { return alg >> 24 == kSChannelTag; }

// The agreement's inputs and the pointer of its result: a null one refused
// with 0x28110002.
bool Given(const uint8_t* data1, uint32_t length1, const uint8_t* keys, uint32_t keysLength,
           const uint8_t* data2, uint32_t length2, const void* result) {
    // The result is the key handle pointer in the forms that make a key and the length pointer in
    // the Ex forms. The Ex forms' output buffer is not among the pointers checked here.
    return bp::PointersGiven(bp::kApiBadLength,
                             {bp::Sized(data1, length1), bp::Sized(keys, keysLength),
                              bp::Sized(data2, length2), bp::Needed(result)});
}

// Runs call(h) on an S-channel handle opened for it and closes the handle;
// the error store keeps the call's reason.
template <class Call>
bool OnOwnHandle(Call call) {
    uint32_t h = bp::kNoHandle;
    // Nothing needs closing when the open fails, and the error it left stands.
    if (!BSES_Open(bp::kSChannelDevice, 0, &h)) return false;
    const bool ok = call(h);
    // Read before the close, which could otherwise replace the call's error with its own.
    const uint32_t error = DAS_GetError();
    BSES_Close(h);
    DAS_SetError(error);
    return ok;
}

// The new key tagged for the S channel. An identifier beyond 24 bits would
// name another key once tagged: it is destroyed and refused.
bool TagNewKey(uint32_t h, uint32_t id, uint32_t* hKey) {
    // Masking 0x01000005 would give 0x03000005, the handle of key 5, so the range is checked
    // before the tag goes on.
    if (id > kIdentifierMask) {
        // The key is still known by its untagged identifier and needs the open handle, so this
        // must run inside the OnOwnHandle call. Refusing afterwards leaves the refusal's code in
        // the error store.
        BSES_DestroyKey(h, id);
        return Refuse(bp::kApiUnknownKeyTag);
    }
    *hKey = (id & kIdentifierMask) | kSChannelTag << 24;
    return true;
}

// The context's container handle, for key pair keyIndex.
bool ContainerOf(uint32_t context, uint32_t keyIndex, uint32_t* container) {
    // The context is looked up first, so a bad context is reported ahead of a bad index. Only
    // indexes 0 and 1 pass the check after it.
    if (!bp::ContextOf(context, container, nullptr)) return false;
    if (keyIndex > kKeyIndexMax) return Refuse(bp::kApiBadKeyPairIndex);
    return true;
}

}  // namespace

extern "C" {

// The algorithm's tag is tested before the device is opened because the new key will be tagged for
// the S channel whatever the algorithm says. Only TagNewKey writes *hKey, so a failure leaves the
// caller's value as it was.
bool BP_KeyAgreement(uint32_t context, bool initiator, uint32_t keyIndex, const uint8_t* data1,
                     uint32_t length1, const uint8_t* keys, uint32_t keysLength,
                     const uint8_t* data2, uint32_t length2, uint32_t alg, uint32_t* hKey) {
    uint32_t container = 0;
    if (!ContainerOf(context, keyIndex, &container)) return false;
    if (!Given(data1, length1, keys, keysLength, data2, length2, hKey)) return false;
    if (!SChannelAlgorithm(alg)) return Refuse(bp::kApiUnknownAlgorithmTag);
    return OnOwnHandle([&](uint32_t h) {
        uint32_t id = 0;
        // The identifier is tagged only if the agreement succeeded; otherwise id is still a local
        // value that nobody sees.
        return BSES_KeyAgreement(h, container, initiator, keyIndex, data1, length1, keys,
                                 keysLength, data2, length2, alg, &id) &&
               TagNewKey(h, id, hKey);
    });
}

// No key handle is made here, so there is neither an algorithm to test nor an identifier to tag.
// The layer receives out and outLength directly.
bool BP_KeyAgreementEx(uint32_t context, bool initiator, uint32_t keyIndex, const uint8_t* data1,
                       uint32_t length1, const uint8_t* keys, uint32_t keysLength,
                       const uint8_t* data2, uint32_t length2, uint8_t* out,
                       uint32_t* outLength) {
    uint32_t container = 0;
    if (!ContainerOf(context, keyIndex, &container)) return false;
    if (!Given(data1, length1, keys, keysLength, data2, length2, outLength)) return false;
    return OnOwnHandle([&](uint32_t h) {
        return BSES_KeyAgreementEx(h, container, initiator, keyIndex, data1, length1, keys,
                                   keysLength, data2, length2, out, outLength);
    });
}

// The context is not used: the key pair comes from the caller, so there is no container to find
// and no index to check.
bool BP_KeyAgreementI(uint32_t, bool initiator, const uint8_t* keyPair, uint32_t keyPairLength,
                      const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                      uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint32_t alg,
                      uint32_t* hKey) {
    // The key pair is checked first, and the short circuit keeps Given from replacing its error
    // with another.
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Sized(keyPair, keyPairLength)}) ||
        !Given(data1, length1, keys, keysLength, data2, length2, hKey))
        return false;
    if (!SChannelAlgorithm(alg)) return Refuse(bp::kApiUnknownAlgorithmTag);
    return OnOwnHandle([&](uint32_t h) {
        uint32_t id = 0;
        return BSES_KeyAgreementI(h, initiator, keyPair, keyPairLength, data1, length1, keys,
                                  keysLength, data2, length2, alg, &id) &&
               TagNewKey(h, id, hKey);
    });
}

// Joins the two variations: the pair comes from the caller, as in BP_KeyAgreementI, and the result
// goes to the caller's buffer, as in BP_KeyAgreementEx.
bool BP_KeyAgreementExI(uint32_t, bool initiator, const uint8_t* keyPair, uint32_t keyPairLength,
                        const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                        uint32_t keysLength, const uint8_t* data2, uint32_t length2,
                        uint8_t* out, uint32_t* outLength) {
    if (!bp::PointersGiven(bp::kApiBadLength, {bp::Sized(keyPair, keyPairLength)}) ||
        !Given(data1, length1, keys, keysLength, data2, length2, outLength))
        return false;
    return OnOwnHandle([&](uint32_t h) {
        return BSES_KeyAgreementExI(h, initiator, keyPair, keyPairLength, data1, length1, keys,
                                    keysLength, data2, length2, out, outLength);
    });
}

}  // extern "C"
