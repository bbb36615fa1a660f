/*
 * Turns plain C calls into command exchanges on a handle from DAS_Open: random bytes, serial data,
 * a 15-byte transform and one 512-byte user block. A data call fills a CommandFrame, exchanges it
 * and copies the answer out of the reply, and long random or serial reads go piece by piece
 * through InChunks. The user block travels only as a whole, so SSS_Read cuts its range from a full
 * copy and SSS_Write changes a full copy and sends it back under a lock.
 */
#include "services/RandomSerial.h"

#include <cerrno>
#include <cstring>

#include "services/Chunks.h"
#include "platform/Arguments.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "platform/NamedLocks.h"
#include "platform/ServiceError.h"
#include "platform/TableLock.h"
#include "runtime/wipe.h"

namespace {

using bp::Secrets;
// The commands and what of them the traces mask: random bytes (they may
// become keys) and the card's transformation both ways.
constexpr bp::Command kRandom{0x20, Secrets::kReply}, kDecode{0x72, Secrets::kNone},
    kSerial{0x74, Secrets::kNone}, kTransform{0x73, Secrets::kBoth},
    kReadBlock{0x70, Secrets::kNone}, kWriteBlock{0x71, Secrets::kNone};
constexpr uint32_t kChunk = 1020, kUserBlock = 512, kTransformSize = 15;

// Records the error and gives false, so that a range check can refuse in one return statement.
bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// Fetches all 512 bytes whatever range the caller wants. The frame's second argument equals the
// number of reply bytes taken, as in the other reading commands here.
bool ReadUserBlock(uint32_t h, uint8_t* block) {
    bp::CommandFrame frame(kReadBlock, kUserBlock);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply) && reply.Copy(block, kUserBlock);
}

// Subtracting instead of adding keeps a huge length from wrapping past the limit: offset 500
// allows length 12 but not 13, and offset 512 allows only length 0.
bool InUserBlock(uint32_t offset, uint32_t length) {
    return offset <= kUserBlock && length <= kUserBlock - offset;
}

// Serial data are addressed by 16-bit offsets: a read may reach offset
// 65536, no further (cut to 16 bits it would start over at 0).
constexpr uint64_t kSerialSpan = 0x10000;

}  // namespace

extern "C" {

bool RGS_Open(int type, int index, uint32_t* h) { return DAS_Open(type, index, h); }
bool RGS_Close(uint32_t h) { return DAS_Close(h); }

bool RGS_GenRandom(uint32_t h, uint8_t* buffer, uint32_t n) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(buffer, n)})) return false;
    return bp::InChunks(n, kChunk, [&](uint32_t done, uint32_t k) {
        bp::CommandFrame frame(kRandom, k);
        frame.data().U32Be(k);
        ztkdm::ByteReader reply;
        return frame.Exchange(h, &reply) && reply.Copy(buffer + done, k);
    });
}

bool SSS_Open(int type, int index, uint32_t* h) { return DAS_Open(type, index, h); }
bool SSS_Close(uint32_t h) { return DAS_Close(h); }

// A failed exchange or a short reply also gives 0, so the result alone does not tell a failure
// from a decoded 0.
uint32_t SSS_Decode24b(uint32_t h, uint32_t value) {
    bp::CommandFrame frame(kDecode, 4);
    frame.data().U32Be(value);
    ztkdm::ByteReader reply;
    uint32_t result = 0;
    if (!frame.Exchange(h, &reply) || !reply.U32Be(&result)) return 0;
    return result;
}

bool SSS_GetSerial(uint32_t h, uint8_t a, uint8_t b, uint8_t c, uint8_t* buffer, uint32_t offset,
                   uint32_t n) {
    if (!bp::PointersGiven(EINVAL, {bp::Sized(buffer, n)})) return false;
    // The sum is made in 64 bits because offset 0xFFFFFFFF plus 1 would wrap to 0 in 32. Offset
    // 65535 with n = 1 passes, with n = 2 it is refused.
    if (static_cast<uint64_t>(offset) + n > kSerialSpan) return Refuse(bp::kSssBeyondBlock);
    return bp::InChunks(n, kChunk, [&](uint32_t done, uint32_t k) {
        bp::CommandFrame frame(kSerial, k);
        // Each selector goes out as two bytes, high byte 0. The check above keeps the start of a
        // non-empty piece at or below 65535, so the cast loses nothing.
        frame.data().U8(0).U8(a).U8(0).U8(b).U8(0).U8(c).U16Be(
            static_cast<uint16_t>(offset + done)).U32Be(k);
        ztkdm::ByteReader reply;
        return frame.Exchange(h, &reply) && reply.Copy(buffer + done, k);
    });
}

// Works in place: the 15 bytes sent are replaced by the 15 bytes of the reply.
bool SSS_SEDEncrypt(uint32_t h, uint8_t* block) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(block)})) return false;
    bp::CommandFrame frame(kTransform, kTransformSize);
    frame.data().Bytes(block, kTransformSize);
    ztkdm::ByteReader reply;
    return frame.Exchange(h, &reply) && reply.Copy(block, kTransformSize);
}

bool SSS_Read(uint32_t h, uint8_t* buffer, uint32_t offset, uint32_t length) {
    if (!InUserBlock(offset, length)) return Refuse(bp::kSssBeyondBlock);
    if (!bp::PointersGiven(EINVAL, {bp::Sized(buffer, length)})) return false;
    uint8_t block[kUserBlock];
    const bool ok = ReadUserBlock(h, block);
    // With length 0 the buffer may be null, which memcpy does not allow even for zero bytes.
    if (ok && length != 0) std::memcpy(buffer, block + offset, length);
    ztkdm::SecureWipeObject(block);
    return ok;
}

bool SSS_Write(uint32_t h, const uint8_t* data, uint32_t offset, uint32_t length) {
    if (!InUserBlock(offset, length)) return Refuse(bp::kSssBeyondBlock);
    if (!bp::PointersGiven(EINVAL, {bp::Sized(data, length)})) return false;
    // The block is one card's, shared by every writer: read, change and
    // write back under its lock (not taken within 1000 ms: false, nothing
    // sent, no error code).
    const bp::TableLock lock(bp::kSSSMutex);
    if (!lock.held()) return false;
    uint8_t block[kUserBlock];
    bool ok = ReadUserBlock(h, block);
    // Bytes outside the range must go back as they were read, so a failed read ends the call
    // before anything is written.
    if (ok) {
        if (length != 0) std::memcpy(block + offset, data, length);
        bp::CommandFrame frame(kWriteBlock, 0);
        frame.data().Bytes(block, kUserBlock);
        ztkdm::ByteReader reply;
        ok = frame.Exchange(h, &reply);
    }
    ztkdm::SecureWipeObject(block);
    return ok;
}

}  // extern "C"
