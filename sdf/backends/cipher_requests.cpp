// The one procedure behind the six cipher request builders: ability check,
// table lookup, request by the row's layout, one exchange, output by the
// row's reply offset with the swaps and CBC chaining undone.
#include "backends/cipher_requests.h"

#include <cstring>
#include <optional>

#include "backends/backend_log.h"
#include "backends/cipher_layouts.h"
#include "channel/channel.h"
#include "crypto/convert.h"
#include "runtime/log.h"
#include "runtime/secure_buffer.h"
#include "runtime/wipe.h"

namespace ztkdm {
namespace {

constexpr uint32_t kIvSize = 16;
constexpr uint32_t kKeyFieldMax = 32;

bool UsesIv(const CipherLayout& row) { return row.iv != IvPlacement::None || row.chain; }

// The key field's bytes as the row arranges them, into field[row.keySize].
void ArrangeKey(const CipherLayout& row, const uint8_t* key, uint32_t keyLength,
                uint8_t* field) {
    // A zero-filled copy of at most 32 key bytes: every arrangement reads a
    // whole 16- or 32-byte block, whatever the caller's key length.
    uint8_t padded[kKeyFieldMax] = {};
    if (keyLength != 0)
        std::memcpy(padded, key, keyLength < kKeyFieldMax ? keyLength : kKeyFieldMax);
    switch (row.key) {
        case KeyArrangement::AsIs:
            std::memcpy(field, padded, row.keySize);
            break;
        case KeyArrangement::Swapped:
            SwapBytes16(field, padded, row.keySize);
            break;
        case KeyArrangement::WordsReversed:
            ReverseWords128(field, padded, keyLength);
            break;
        case KeyArrangement::SecondHalf:
            if (keyLength == 32)
                std::memcpy(field, padded, 32);
            else
                std::memcpy(field + 16, padded, 16);
            break;
    }
    SecureWipeObject(padded);
}

// The input as the row places it: the IV folded into the first block and
// the 16-bit pairs exchanged where the row says, a block at a time through
// a local copy (the input itself is never changed).
void WriteData(FrameWriter& w, const CipherLayout& row, const uint8_t* iv, const uint8_t* in,
               uint32_t n) {
    if (row.iv != IvPlacement::FoldedIntoFirstBlock && !row.swapData) {
        w.Bytes(in, n);
        return;
    }
    uint8_t block[16];
    for (uint32_t offset = 0; offset < n; offset += sizeof block) {
        const uint32_t length = n - offset < sizeof block ? n - offset : sizeof block;
        std::memcpy(block, in + offset, length);
        if (offset == 0 && row.iv == IvPlacement::FoldedIntoFirstBlock) {
            for (uint32_t i = 0; i < length; ++i) block[i] ^= iv[i];
        }
        if (row.swapData) SwapBytes16InPlace(block, length);
        w.Bytes(block, length);
    }
    SecureWipeObject(block);
}

// Writes the request of the row into buffer (zero-filled by the writer);
// returns its length, 0 if it could not be built (too small a buffer, a key
// id wider than the family's word).
size_t BuildRequest(const CipherBuilderSpec& spec, const CipherLayout& row, uint32_t keyId,
                    const uint8_t* key, uint32_t keyLength, const uint8_t* iv, const uint8_t* in,
                    uint32_t n, uint8_t* buffer, size_t capacity) {
    FrameWriter w(buffer, capacity, spec.family, row.command, size_t{n} + row.replyExtra);
    w.Word(keyId);
    for (const ParamWord& p : row.params) {
        if (p.offset != 0) w.MoveTo(p.offset).Word(p.value);
    }

    uint8_t field[kKeyFieldMax] = {};
    if (keyId == 0) ArrangeKey(row, key, keyLength, field);
    w.MoveTo(row.keyOffset).Bytes(field, row.keySize);
    SecureWipeObject(field);

    if (row.iv == IvPlacement::AsIs) {
        w.MoveTo(row.ivOffset).Bytes(iv, kIvSize);
    } else if (row.iv == IvPlacement::Swapped) {
        uint8_t swapped[kIvSize];
        SwapBytes16(swapped, iv, kIvSize);
        w.MoveTo(row.ivOffset).Bytes(swapped, kIvSize);
    }
    w.MoveTo(row.dataOffset);
    WriteData(w, row, iv, in, n);
    return w.Finish(size_t{n} + row.requestExtra);
}

// CBC decryption after the card's ECB: out block i = decrypted block i XOR
// ciphertext block i - 1 (the IV for block 0), each decrypted block read from
// the reply and swapped back where the row says. Each ciphertext block is
// saved before its output block is written, so out may be the input itself.
// False when the reply holds no whole block for an output block.
bool ChainCbc(uint8_t* out, ByteReader decrypted, bool swapBack, const uint8_t* in,
              const uint8_t* iv, uint32_t n, uint32_t block) {
    uint8_t previous[16];
    uint8_t current[16];
    uint8_t plain[16];
    std::memcpy(previous, iv, block);
    bool ok = true;
    for (uint32_t offset = 0; offset < n; offset += block) {
        if (!decrypted.Copy(plain, block)) {
            ok = false;
            break;
        }
        if (swapBack) SwapBytes16InPlace(plain, block);
        std::memcpy(current, in + offset, block);
        for (uint32_t i = 0; i < block; ++i)
            out[offset + i] = static_cast<uint8_t>(plain[i] ^ previous[i]);
        std::memcpy(previous, current, block);
    }
    SecureWipeObject(previous);
    SecureWipeObject(current);
    SecureWipeObject(plain);
    return ok;
}

}  // namespace

bool DecodeCipherReply(const CipherBuilderSpec& spec, const CipherLayout& row,
                       const uint8_t* reply, uint32_t replyLength, const uint8_t* in,
                       const uint8_t* iv, uint32_t n, uint8_t* out) {
    // The length word gives the output length: it must be the input length
    // and lie within the bytes read.
    const ReplyReader r(spec.family, reply, replyLength);
    uint64_t claimed = 0;
    ByteReader result;
    if (!r.ClaimedBytes(&claimed) || claimed != uint64_t{row.outputOffset} + n ||
        !r.View(row.outputOffset, n, &result))
        return false;
    if (row.chain) return ChainCbc(out, result, row.swapBack, in, iv, n, row.block);
    if (!result.Copy(out, n)) return false;
    if (row.swapBack) SwapBytes16InPlace(out, n);
    return true;
}

namespace {

uint32_t RunCipherBuilder(const CipherBuilderSpec& spec, SessionContext* session,
                          uint32_t algorithm, uint32_t keyId, const uint8_t* key,
                          uint32_t keyLength, const uint8_t* iv, const uint8_t* in, uint32_t n,
                          uint8_t* out, uint32_t* outLength, CipherWork* work) {
    if (session == nullptr || session->device == nullptr)
        return ZT_BACKEND_FAIL(spec.name, "Invalid argument", SDR_LIB_INVALIDARG);
    const DeviceContext* device = session->device;

    // 1. Ability: the identifier must keep a bit above bit 7.
    if ((device->primaryInfo.SymAlgAbility & algorithm & ~0xFFu) == 0)
        return ZT_BACKEND_FAIL(spec.name, "Unsupported algorithm", spec.abilityError);

    // 2. The input length bounds the buffers, before it is used.
    if (n > kMaxCipherInput) return ZT_BACKEND_FAIL(spec.name, "Invalid in length", SDR_NOTSUPPORT);

    // 3. Identifier and input length. 0x202 folds the IV into the first
    // block, so it needs one.
    const CipherLayout* row = FindCipherLayout(spec, algorithm, n);
    if (row == nullptr) return ZT_BACKEND_FAIL(spec.name, "Unsupport algorithm", SDR_ALGNOTSUPPORT);
    if (n % row->block != 0 || (row->iv == IvPlacement::FoldedIntoFirstBlock && n == 0))
        return ZT_BACKEND_FAIL(spec.name, "Invalid in length", SDR_NOTSUPPORT);
    if (row->key == KeyArrangement::SecondHalf && keyId == 0 && keyLength != 16 &&
        keyLength != 32)
        return ZT_BACKEND_FAIL(spec.name, "Invalid in key length", SDR_NOTSUPPORT);
    if ((n != 0 && (in == nullptr || out == nullptr)) || outLength == nullptr ||
        (keyId == 0 && keyLength != 0 && key == nullptr) || (UsesIv(*row) && iv == nullptr))
        return ZT_BACKEND_FAIL(spec.name, "Invalid argument", SDR_LIB_INVALIDARG);

    // 4, 5. Header, key, IV and data by the row, into a request of the
    // row's size: in the caller's work room when it lends one that holds
    // both frames, else in a buffer of this call's own.
    const size_t requestCapacity = size_t{n} + row->requestExtra;
    const uint32_t replyCapacity = n + row->replyExtra;
    const bool lent = work != nullptr && work->bytes != nullptr &&
                      work->size >= requestCapacity + replyCapacity;
    std::optional<SecureBuffer> own;
    if (!lent) {
        own.emplace(requestCapacity + replyCapacity);
        if (!own->ok()) return ZT_BACKEND_FAIL(spec.name, "mem alloc", SDR_UNKNOWERR);
    }
    uint8_t* const request = lent ? work->bytes : own->data();
    uint8_t* const reply = request + requestCapacity;
    const size_t requestLength =
        BuildRequest(spec, *row, keyId, key, keyLength, iv, in, n, request, requestCapacity);
    if (requestLength == 0) return ZT_BACKEND_FAIL(spec.name, "Invalid argument", SDR_LIB_INVALIDARG);

    // 6, 7. Any free module in work mode; outside it a card key lives on the
    // first module.
    const uint32_t selector = device->workMode != 0 ? SEL_ANY : keyId != 0 ? SEL_FIRST : SEL_ANY;
    uint32_t replyLength = replyCapacity;
    const auto length = static_cast<uint32_t>(requestLength);
    const uint32_t rc =
        work != nullptr && work->hold != nullptr
            ? work->hold->Service(spec.family, request, length, reply, &replyLength,
                                  device->timeoutMs, selector)
            : ProcessingService(spec.family, session, request, length, reply, &replyLength,
                                device->timeoutMs, selector);
    if (rc != SDR_OK) return ZT_BACKEND_FAIL(spec.name, spec.serviceName, rc);

    // 8. The output, by the reply's length word.
    if (!DecodeCipherReply(spec, *row, reply, replyLength, in, iv, n, out))
        return ZT_BACKEND_FAIL(spec.name, "Invalid out length", SDR_COMMFAIL);
    *outLength = n;
    return SDR_OK;  // 9. an own buffer is wiped and freed on the way out
}

}  // namespace

uint32_t ZTIF_Encrypt_1113(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                           const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                           const uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t* outLength, CipherWork* work) {
    return RunCipherBuilder(kEncrypt1113, session, algorithm, keyId, key, keyLength, iv, in,
                            inLength, out, outLength, work);
}

uint32_t ZTIF_Decrypt_1113(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                           const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                           const uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t* outLength, CipherWork* work) {
    return RunCipherBuilder(kDecrypt1113, session, algorithm, keyId, key, keyLength, iv, in,
                            inLength, out, outLength, work);
}

uint32_t ZTIF_Encrypt_15(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work) {
    return RunCipherBuilder(kEncrypt15, session, algorithm, keyId, key, keyLength, iv, in,
                            inLength, out, outLength, work);
}

uint32_t ZTIF_Decrypt_15(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work) {
    return RunCipherBuilder(kDecrypt15, session, algorithm, keyId, key, keyLength, iv, in,
                            inLength, out, outLength, work);
}

uint32_t ZTIF_Encrypt_22(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work) {
    return RunCipherBuilder(kEncrypt22, session, algorithm, keyId, key, keyLength, iv, in,
                            inLength, out, outLength, work);
}

uint32_t ZTIF_Decrypt_22(SessionContext* session, uint32_t algorithm, uint32_t keyId,
                         const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                         const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength,
                         CipherWork* work) {
    return RunCipherBuilder(kDecrypt22, session, algorithm, keyId, key, keyLength, iv, in,
                            inLength, out, outLength, work);
}

}  // namespace ztkdm
