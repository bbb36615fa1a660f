// The parameter block of an SM2 key agreement: the own public key's point,
// a fresh temporary key pair's point, the bit length of the caller's data
// and the data. The temporary pair's blob goes to the caller whole.
#include <cstring>

#include "api/AsymKeys.h"
#include "api/BPAsym.h"
#include "api/BPContext.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AXS.h"

namespace {

using bp::asym::kBlobRoom;
using bp::asym::Key;
using bp::asym::kSm2Point;
using bp::asym::kSm2PublicBlob;
using bp::asym::Missing;
using bp::asym::Refuse;
using bp::asym::Room;
using bp::asym::Side;

constexpr uint32_t kPointAt = 4;  // x and y follow the blob's bit count
constexpr uint32_t kBlockHead = 2 * kSm2Point + 4;
// 8 * n must fit the block's u32.
constexpr uint32_t kDataMax = 0xFFFFFFFFu / 8;

// A blob as the card answers it.
using BlobBuffer = bp::asym::WipedBytes<kBlobRoom>;

bool Arguments(const uint8_t* data, uint32_t n, const uint8_t* tmp, const uint32_t* tmpLength,
               const uint8_t* block, uint32_t* blockLength) {
    if (Missing(data, n) || tmp == nullptr || tmpLength == nullptr || block == nullptr ||
        blockLength == nullptr || n > kDataMax)
        return Refuse(bp::kApiBadLength);
    // The block's room first, so that nothing is made for a block that
    // cannot be written.
    return Room(kBlockHead + n, block, blockLength);
}

// The temporary pair and the block, with the own public key's blob given.
bool Build(const Key& key, const uint8_t* own, uint32_t ownLength, const uint8_t* data,
           uint32_t n, uint8_t* tmp, uint32_t* tmpLength, uint8_t* block,
           uint32_t* blockLength) {
    if (ownLength < kSm2PublicBlob) return Refuse(bp::CardStatusError(0));
    BlobBuffer pair;
    if (!AXS_GenKPEx(bp::ServiceHandle(bp::Service::AXS), key.container, pair.bytes,
                     &pair.length))
        return false;
    if (pair.length < kSm2PublicBlob) return Refuse(bp::CardStatusError(0));
    // The temporary pair's room fails as the external-key service fails it
    // when it makes a pair straight into a caller's buffer.
    if (*tmpLength < pair.length) {
        *tmpLength = pair.length;
        return Refuse(bp::kAxsBufferTooSmall);
    }
    std::memcpy(block, own + kPointAt, kSm2Point);
    std::memcpy(block + kSm2Point, pair.bytes + kPointAt, kSm2Point);
    const uint32_t bits = 8 * n;
    uint8_t* at = block + 2 * kSm2Point;
    at[0] = static_cast<uint8_t>(bits >> 24);
    at[1] = static_cast<uint8_t>(bits >> 16);
    at[2] = static_cast<uint8_t>(bits >> 8);
    at[3] = static_cast<uint8_t>(bits);
    if (n != 0) std::memcpy(at + 4, data, n);
    *blockLength = kBlockHead + n;
    std::memcpy(tmp, pair.bytes, pair.length);
    *tmpLength = pair.length;
    return true;
}

}  // namespace

extern "C" {

bool BP_GenAP(uint32_t context, uint32_t keyPair, const uint8_t* data, uint32_t n, uint8_t* tmp,
              uint32_t* tmpLength, uint8_t* block, uint32_t* blockLength) {
    Key key;
    if (!bp::asym::CheckKeyPair(context, Side::kEccOnly, keyPair, &key) ||
        !Arguments(data, n, tmp, tmpLength, block, blockLength))
        return false;
    BlobBuffer own;
    if (!ACS_GetPK(bp::ServiceHandle(bp::Service::ACS), key.handle, own.bytes, &own.length))
        return false;
    return Build(key, own.bytes, own.length, data, n, tmp, tmpLength, block, blockLength);
}

bool BP_GenAPEx(uint32_t context, const uint8_t* publicKey, uint32_t publicKeyLength,
                const uint8_t* data, uint32_t n, uint8_t* tmp, uint32_t* tmpLength,
                uint8_t* block, uint32_t* blockLength) {
    Key key;
    if (!bp::asym::CheckContext(context, Side::kEccOnly, &key)) return false;
    if (publicKey == nullptr || publicKeyLength < kSm2PublicBlob) return Refuse(bp::kApiBadLength);
    if (!Arguments(data, n, tmp, tmpLength, block, blockLength)) return false;
    return Build(key, publicKey, publicKeyLength, data, n, tmp, tmpLength, block, blockLength);
}

}  // extern "C"
