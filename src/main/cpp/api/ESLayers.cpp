// The encryption-service layers: one routine over a provider table, its key
// tag and its service code; the exported entries of each layer are one-line
// calls of it.
#include "api/ESLayers.h"

#include "platform/Arguments.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/BES.h"
#include "services/BXS.h"
#include "soft/EDS.h"

extern "C" {
// These are variables, not constants: a layer reads its pointer again at each call, so a table
// assigned here takes effect from the next call on. The first two start at the same table, and
// their layers then differ only in key tag and service code.
const bp::ESProvTable* pBPESProvTable = &BES_Prov;
const bp::ESProvTable* pBSESProvTable = &BES_Prov;
const bp::ESProvTable* pBXESProvTable = &BXS_Prov;
}

namespace {

using bp::ESProvTable;

// In bytes. It is both the padding unit and the multiple that unpadded lengths must keep to.
constexpr uint32_t kBlock = 16;

// The reason a call is refused before it reaches its slot; 0 for none.
using Refusal = uint16_t;
constexpr Refusal kNoRefusal = 0;

// A pointer that must be there for its length: a bad length or argument.
constexpr Refusal Present(const void* pointer, uint32_t length) {
    // Null with length 0 is an empty input and passes; null with length 5 is refused. A pointer
    // that is given passes with whatever length comes with it.
    return pointer == nullptr && length != 0 ? bp::kCipherLayerNotBlocks : kNoRefusal;
}

// An out-pointer that must be there.
constexpr Refusal Given(const void* pointer) {
    return pointer == nullptr ? bp::kCipherLayerNotBlocks : kNoRefusal;
}

// The first of several refusals.
template <class... More>
constexpr Refusal First(Refusal first, More... more) {
    // Ends the recursion: with no arguments left, First(more...) would have no overload to call.
    // The earliest refusal wins, so First(0, a, b) gives a when a is not 0, whatever b is. The
    // order of the arguments therefore decides which error the caller sees.
    if constexpr (sizeof...(More) == 0) {
        return first;
    } else {
        return first != kNoRefusal ? first : First(more...);
    }
}

// Holds only a layer's fixed traits and no state of a call, so one constant object serves all
// calls of its layer. Handles and keys are passed through to the provider's slots. Call covers the
// operations that need no more than argument checks; Encrypt and Decrypt stand apart because they
// also handle padding and lengths.
class EncryptionLayer {
public:
    constexpr EncryptionLayer(const ESProvTable* const* table, uint8_t keyTag, bool readsIv,
                              bp::Service service)
        : table_(table), keyTag_(keyTag), readsIv_(readsIv), service_(service) {}

    // An algorithm identifier of another layer's key tag.
    constexpr Refusal Tagged(uint32_t alg) const {
        // The tag is the top byte: 0x04000001 >> 24 is 4, which kPLayer accepts and kSLayer
        // refuses. The lower 24 bits are left to the slot.
        return alg >> 24 != keyTag_ ? bp::kCipherLayerOtherTag : kNoRefusal;
    }

    // The IV length an IV form hands to its slot. A family that never reads
    // the IV (the host key store) takes a null one as none; the card
    // channels get the length as given, so a null IV with one is refused.
    constexpr uint32_t IvLength(const uint8_t* iv, uint32_t ivLength) const {
        return bp::LengthWhereRead(readsIv_, iv, ivLength);
    }

    // The slot called with the arguments, unless the table or the slot is
    // not set or the arguments were refused.
    template <auto Slot, class... Args>
    bool Call(Refusal refusal, Args... args) const {
        // Read once into a local, so the null test and the call below use the same table.
        const ESProvTable* table = *table_;
        // A missing table or slot is reported ahead of a refused argument, although the refusal
        // was worked out before this call. The table must be tested first, since looking up the
        // slot dereferences it.
        if (table == nullptr || table->*Slot == nullptr) return Fail(bp::kCipherLayerNoTable);
        if (refusal != kNoRefusal) return Fail(refusal);
        // The slot's result is returned as it is; no layer error is put over one the provider may
        // have set.
        return (table->*Slot)(args...);
    }

    // Encrypts in place. With final set, the data is padded first and *length grows to the padded
    // size; otherwise the data must be whole blocks and *length stays. A null data pointer asks
    // only for the output size and does not reach the slot, though the table must still be set.
    // capacity is the size of the buffer behind data, which for a final call has to hold the
    // padding too.
    bool Encrypt(uint32_t h, uint32_t hKey, bool final, uint8_t* data, uint32_t* length,
                 uint32_t capacity) const {
        const ESProvTable* table = *table_;
        if (table == nullptr || table->Encrypt == nullptr) return Fail(bp::kCipherLayerNoTable);
        // Must come before the read of *length below; both modes need the length, the size query
        // included.
        if (length == nullptr) return Fail(bp::kCipherLayerNotBlocks);
        uint32_t n = *length;
        if (final) {
            // The padded length of the last 16 values would wrap.
            if (n > UINT32_MAX - kBlock) return Fail(bp::kCipherLayerOutputTooSmall);
            // Padding adds 1 to 16 bytes: n = 20 gives (1 + 1) * 16 = 32, and n = 32 gives 48,
            // since a whole number of blocks still gets a full block of padding. The largest n let
            // through, 0xFFFFFFEF, gives 0xFFFFFFF0; one more would wrap to 0.
            const uint32_t padded = (n / kBlock + 1) * kBlock;
            if (data == nullptr) {
                *length = padded;
                return true;
            }
            // PADEncode takes the room by pointer, so it gets a copy. capacity is compared first,
            // so a buffer that is too small is refused before a byte of it is changed. Source and
            // target are the same buffer: the padding goes behind the n bytes already there.
            uint32_t room = capacity;
            if (capacity < padded || !PADEncode(kBlock, data, n, data, &room))
                return Fail(bp::kCipherLayerOutputTooSmall);
            *length = n = padded;
        } else {
            // Zero passes this test, as 0 % 16 is 0.
            if (n % kBlock != 0) return Fail(bp::kCipherLayerNotBlocks);
            // Without padding the output is as long as the input, so *length already is the answer
            // to the size query.
            if (data == nullptr) return true;
            if (n > capacity) return Fail(bp::kCipherLayerOutputTooSmall);
        }
        // n is a whole number of blocks in both modes. On a final call the buffer and *length are
        // already padded here, so they stay so even if the slot fails; a caller that repeats the
        // call has to set its original length again.
        return table->Encrypt(h, hKey, data, n);
    }

    // Decrypts in place. No capacity is asked for, because the plain data is never longer than the
    // input. With final set, the padding is taken off afterwards and *length shrinks to what is
    // left; otherwise *length is not written.
    bool Decrypt(uint32_t h, uint32_t hKey, bool final, uint8_t* data, uint32_t* length) const {
        const ESProvTable* table = *table_;
        if (table == nullptr || table->Decrypt == nullptr) return Fail(bp::kCipherLayerNoTable);
        // The order matters: length is tested before it is read. Whole blocks are required for the
        // final part as well, because Encrypt pads to them. Null data is accepted only with length
        // 0.
        if (length == nullptr || *length % kBlock != 0 || Present(data, *length) != kNoRefusal)
            return Fail(bp::kCipherLayerNotBlocks);
        const uint32_t n = *length;
        // The provider's failure is passed on without a layer error over it.
        if (!table->Decrypt(h, hKey, data, n)) return false;
        if (!final) return true;
        uint32_t plain = n;
        // The block is already decrypted here, so with bad padding the buffer holds the decrypted
        // bytes while *length keeps the value the caller gave. PADDecode works on the local plain,
        // and *length is set only once it has succeeded.
        if (!PADDecode(kBlock, data, n, data, &plain)) return Fail(bp::kCipherLayerBadPadding);
        *length = plain;
        return true;
    }

private:
    // Joins the reason with the layer's service code, so the same reason gives a different error
    // in each layer. Returns false so that callers can fail in one statement.
    bool Fail(uint16_t reason) const {
        DAS_SetError(bp::MakeServiceError(service_, reason));
        return false;
    }

    // The address of the exported pointer, not the table itself. Storing the table here would fix
    // the choice when the layer is built and ignore later assignments.
    const ESProvTable* const* table_;
    uint8_t keyTag_;
    // Handed to LengthWhereRead by IvLength; false only for the host layer.
    bool readsIv_;
    bp::Service service_;
};

// The objects can be constexpr because they hold only the addresses of the table pointers, which
// are read at call time. The tags 4, 3 and 6 differ, so an algorithm identifier accepted by one
// layer is refused by the other two.
constexpr EncryptionLayer kPLayer(&pBPESProvTable, 4, true, bp::Service::kPCipherLayer);
constexpr EncryptionLayer kSLayer(&pBSESProvTable, 3, true, bp::Service::kSCipherLayer);
constexpr EncryptionLayer kXLayer(&pBXESProvTable, 6, false, bp::Service::kHostCipherLayer);

}  // namespace

// Makes one layer's exported entries. Each names its slot by member pointer and passes the slot's
// arguments in order, so a changed slot signature has to be followed here. Inputs with a length go
// through Present, required outputs through Given, and algorithm identifiers through Tagged; the
// backup forms require only the length pointer and forward out as given. The IV forms compute n
// once and use it for both the check and the slot, so the two agree. The restore forms take no
// algorithm and so have no tag to test.
#define BP_ES_LAYER_ENTRIES(prefix, layer)                                                        \
    bool prefix##Open(int type, int index, uint32_t* h) {                                         \
        return layer.Call<&ESProvTable::Open>(Given(h), type, index, h);                          \
    }                                                                                             \
    bool prefix##Close(uint32_t h) { return layer.Call<&ESProvTable::Close>(kNoRefusal, h); }     \
    bool prefix##SetKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {        \
        return layer.Call<&ESProvTable::SetKey>(Present(key, length), h, index, key, length);     \
    }                                                                                             \
    bool prefix##AddKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {        \
        return layer.Call<&ESProvTable::AddKey>(Present(key, length), h, index, key, length);     \
    }                                                                                             \
    bool prefix##DelKey(uint32_t h, uint32_t index) {                                             \
        return layer.Call<&ESProvTable::DelKey>(kNoRefusal, h, index);                            \
    }                                                                                             \
    bool prefix##UpdateKey(uint32_t h, uint32_t index, const uint8_t* key, uint32_t length) {     \
        return layer.Call<&ESProvTable::UpdateKey>(Present(key, length), h, index, key, length);  \
    }                                                                                             \
    bool prefix##GetKey(uint32_t h, uint32_t index, uint32_t alg, uint32_t* hKey) {               \
        return layer.Call<&ESProvTable::GetKey>(First(Given(hKey), layer.Tagged(alg)), h, index,  \
                                                alg, hKey);                                       \
    }                                                                                             \
    bool prefix##GetKeyIV(uint32_t h, uint32_t index, uint32_t alg, uint32_t mode,                \
                          const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {                 \
        const uint32_t n = layer.IvLength(iv, ivLength);                                          \
        return layer.Call<&ESProvTable::GetKeyIV>(                                                \
            First(Present(iv, n), Given(hKey), layer.Tagged(alg)), h, index, alg, mode, iv, n,    \
            hKey);                                                                                \
    }                                                                                             \
    bool prefix##GenKey(uint32_t h, uint32_t alg, uint32_t* hKey) {                               \
        return layer.Call<&ESProvTable::GenKey>(First(Given(hKey), layer.Tagged(alg)), h, alg,    \
                                                hKey);                                            \
    }                                                                                             \
    bool prefix##GenKeyIV(uint32_t h, uint32_t alg, uint32_t mode, const uint8_t* iv,             \
                          uint32_t ivLength, uint32_t* hKey) {                                    \
        const uint32_t n = layer.IvLength(iv, ivLength);                                          \
        return layer.Call<&ESProvTable::GenKeyIV>(                                                \
            First(Present(iv, n), Given(hKey), layer.Tagged(alg)), h, alg, mode, iv, n, hKey);    \
    }                                                                                             \
    bool prefix##DuplicateKey(uint32_t h, uint32_t hKey, uint32_t* hNew) {                        \
        return layer.Call<&ESProvTable::DuplicateKey>(Given(hNew), h, hKey, hNew);                \
    }                                                                                             \
    bool prefix##DestroyKey(uint32_t h, uint32_t hKey) {                                          \
        return layer.Call<&ESProvTable::DestroyKey>(kNoRefusal, h, hKey);                         \
    }                                                                                             \
    bool prefix##BackupKey(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {           \
        return layer.Call<&ESProvTable::BackupKey>(Given(length), h, hKey, out, length);          \
    }                                                                                             \
    bool prefix##BackupKeyEx(uint32_t h, uint32_t hKey, uint8_t* out, uint32_t* length) {         \
        return layer.Call<&ESProvTable::BackupKeyEx>(Given(length), h, hKey, out, length);        \
    }                                                                                             \
    bool prefix##RestoreKey(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey) {   \
        return layer.Call<&ESProvTable::RestoreKey>(First(Present(blob, length), Given(hKey)), h, \
                                                    blob, length, hKey);                          \
    }                                                                                             \
    bool prefix##RestoreKeyIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,    \
                              const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {             \
        const uint32_t n = layer.IvLength(iv, ivLength);                                          \
        return layer.Call<&ESProvTable::RestoreKeyIV>(                                            \
            First(Present(blob, length), Present(iv, n), Given(hKey)), h, blob, length, mode, iv, \
            n, hKey);                                                                             \
    }                                                                                             \
    bool prefix##RestoreKeyEx(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t* hKey) { \
        return layer.Call<&ESProvTable::RestoreKeyEx>(First(Present(blob, length), Given(hKey)),  \
                                                      h, blob, length, hKey);                     \
    }                                                                                             \
    bool prefix##RestoreKeyExIV(uint32_t h, const uint8_t* blob, uint32_t length, uint32_t mode,  \
                                const uint8_t* iv, uint32_t ivLength, uint32_t* hKey) {           \
        const uint32_t n = layer.IvLength(iv, ivLength);                                          \
        return layer.Call<&ESProvTable::RestoreKeyExIV>(                                          \
            First(Present(blob, length), Present(iv, n), Given(hKey)), h, blob, length, mode, iv, \
            n, hKey);                                                                             \
    }                                                                                             \
    bool prefix##Encrypt(uint32_t h, uint32_t hKey, bool final, uint8_t* data, uint32_t* length,  \
                         uint32_t capacity) {                                                     \
        return layer.Encrypt(h, hKey, final, data, length, capacity);                             \
    }                                                                                             \
    bool prefix##Decrypt(uint32_t h, uint32_t hKey, bool final, uint8_t* data, uint32_t* length) { \
        return layer.Decrypt(h, hKey, final, data, length);                                       \
    }

extern "C" {

// Expanded inside extern "C", so names such as BPES_Open and BXES_Open are exported unmangled. An
// entry added to the macro appears in all three layers, and its slot must then exist in
// ESProvTable.
BP_ES_LAYER_ENTRIES(BPES_, kPLayer)
BP_ES_LAYER_ENTRIES(BSES_, kSLayer)
BP_ES_LAYER_ENTRIES(BXES_, kXLayer)

bool BSES_KeyAgreementEx(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                         const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                         uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint8_t* out,
                         uint32_t* outLength) {
    // Key agreement has entries for this layer only, written out rather than made by the macro.
    // The three inputs are checked against their lengths; out and outLength reach the slot as
    // given.
    return kSLayer.Call<&ESProvTable::KeyAgreementEx>(
        First(Present(data1, length1), Present(keys, keysLength), Present(data2, length2)), h,
        container, initiator, keyIndex, data1, length1, keys, keysLength, data2, length2, out,
        outLength);
}

bool BSES_KeyAgreement(uint32_t h, uint32_t container, bool initiator, uint32_t keyIndex,
                       const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                       uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint32_t alg,
                       uint32_t* hKey) {
    // Takes the same inputs as the Ex form, but ends in a key handle under alg instead of output
    // bytes. alg and hKey are passed on as given.
    return kSLayer.Call<&ESProvTable::KeyAgreement>(
        First(Present(data1, length1), Present(keys, keysLength), Present(data2, length2)), h,
        container, initiator, keyIndex, data1, length1, keys, keysLength, data2, length2, alg,
        hKey);
}

bool BSES_KeyAgreementExI(uint32_t h, bool initiator, const uint8_t* keyPair,
                          uint32_t keyPairLength, const uint8_t* data1, uint32_t length1,
                          const uint8_t* keys, uint32_t keysLength, const uint8_t* data2,
                          uint32_t length2, uint8_t* out, uint32_t* outLength) {
    // The key pair comes as bytes here, in place of a container and a key index, so it is a fourth
    // input to check and is named first in the order of refusals.
    return kSLayer.Call<&ESProvTable::KeyAgreementExI>(
        First(Present(keyPair, keyPairLength), Present(data1, length1), Present(keys, keysLength),
              Present(data2, length2)),
        h, initiator, keyPair, keyPairLength, data1, length1, keys, keysLength, data2, length2, out,
        outLength);
}

bool BSES_KeyAgreementI(uint32_t h, bool initiator, const uint8_t* keyPair, uint32_t keyPairLength,
                        const uint8_t* data1, uint32_t length1, const uint8_t* keys,
                        uint32_t keysLength, const uint8_t* data2, uint32_t length2, uint32_t alg,
                        uint32_t* hKey) {
    // Combines the two variations: the key pair as bytes, and the result as a key handle under
    // alg.
    return kSLayer.Call<&ESProvTable::KeyAgreementI>(
        First(Present(keyPair, keyPairLength), Present(data1, length1), Present(keys, keysLength),
              Present(data2, length2)),
        h, initiator, keyPair, keyPairLength, data1, length1, keys, keysLength, data2, length2, alg,
        hKey);
}

}  // extern "C"

#undef BP_ES_LAYER_ENTRIES
