/*
 * Carries commands to the card and their replies back, with one buffer serving both directions:
 * the driver writes the reply over the request. CommandFrame handles short commands, whose data is
 * collected behind the header before Exchange sends it, and BulkFrame moves cipher data in chunks
 * through a buffer kept per thread. Both size the write, trace request and response with secrets
 * masked, check the status and length that came back, and wipe their buffers at the end.
 */
#include "platform/CommandFrame.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "platform/ThreadOwned.h"
#include "runtime/wipe.h"

namespace bp {

// Returns 0 or the error to set. data is filled only when status, length and bounds all pass;
// extent tells the trace how much of the frame to show, on failure too.
uint32_t CheckShortReply(const uint8_t* frame, uint32_t writeLength, uint32_t expected,
                         ztkdm::ByteReader* data, uint32_t* extent) {
    ztkdm::ByteReader reply(frame, writeLength);
    uint16_t status = 0;
    uint16_t length = 0;
    if (!reply.U16Be(&status) || !reply.U16Be(&length)) {
        *extent = 0;
        return CardStatusError(0);
    }
    // What came back: the header and the data, never more than was written.
    const bool fits = length <= reply.size();
    *extent = fits ? kShortHeaderSize + length : writeLength;
    const bool expectedLength = expected == kAnyReplyLength ? fits : length == expected;
    // A card status is passed on in the error; a wrong length under status 0 gives
    // CardStatusError(0), which is still a failure.
    if (status != 0 || !expectedLength || !fits || !reply.Bytes(length, data))
        return CardStatusError(status);
    return 0;
}

// data_ writes straight into frame_ behind the header, so nothing is copied before sending, and
// the writer is tied to this object's own buffer.
CommandFrame::CommandFrame(Command command, uint32_t replyLength)
    : frame_{0, command.code},
      data_(frame_ + kShortHeaderSize, kShortDataMax),
      code_(command.code),
      secrets_(command.secrets),
      replyLength_(replyLength) {}

CommandFrame::CommandFrame(Command command, uint32_t replyLength, WholeFrame)
    : CommandFrame(command, replyLength) {
    wholeFrame_ = true;
}

CommandFrame::CommandFrame(Command command, OwnLength) : CommandFrame(command, kAnyReplyLength) {
    ownLength_ = true;
}

CommandFrame::~CommandFrame() { ztkdm::SecureWipeObject(frame_); }

uint32_t CommandFrame::WriteLength() const {
    if (ownLength_)
        return data_.size() <= kShortDataMax ? static_cast<uint32_t>(kShortHeaderSize + data_.size())
                                             : 0;
    if (wholeFrame_ || replyLength_ == kAnyReplyLength) return kShortFrameSize;
    // The reply comes back in the written bytes, so they must have room for the longer side: 16
    // bytes of data with a 32-byte reply write the header and 32. A result of 0 means it does not
    // fit, and Exchange refuses it.
    const uint64_t room = data_.size() > replyLength_ ? data_.size() : replyLength_;
    return room <= kShortDataMax ? static_cast<uint32_t>(kShortHeaderSize + room) : 0;
}

bool CommandFrame::Exchange(uint32_t handle, ztkdm::ByteReader* reply) {
    const uint32_t writeLength = WriteLength();
    if (!data_.ok() || writeLength == 0) {
        DAS_SetError(EMSGSIZE);
        return false;
    }
    // Set at each exchange, because an earlier reply has overwritten the header.
    frame_[0] = 0;
    frame_[1] = code_;
    ztkdm::StoreBe16(frame_ + 2, static_cast<uint16_t>(data_.size()));

    const bool secretRequest = secrets_ == Secrets::kRequest || secrets_ == Secrets::kBoth;
    char text[kTraceLineSize];
    // Traced before the write, which replaces the request in the buffer.
    LogRequest(text, frame_, writeLength, secretRequest);
    uint32_t written = 0;
    bool ok = DAS_WR(handle, frame_, writeLength, &written, nullptr);
    uint32_t extent = 0;  // nothing came back from a failed write or a silent driver
    if (ok) {
        uint32_t error = CheckShortReply(frame_, writeLength, replyLength_, reply, &extent);
        // A minimum matters where the reply length is left open; reply is read only after the
        // check has filled it.
        if (error == 0 && reply->size() < minimumReply_) error = CardStatusError(0);
        if (error != 0) {
            DAS_SetError(error);
            ok = false;
        }
    }
    // A secret on either side masks the response, since both share the buffer.
    LogResponse(text, frame_, extent, ok, secrets_ != Secrets::kNone);
    ztkdm::SecureWipeObject(text);
    return ok;
}

namespace {

constexpr uint32_t kBulkFrameMax = kBulkHeaderSize + kBulkIvSize + kBulkChunkMax;

// The calling thread's bulk buffer, freed when the thread ends (every frame
// has wiped what it used by then).
struct ThreadBulkBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    // Set while a frame holds the buffer, so a second frame alive on the same thread gets its own.
    bool taken = false;
};

}  // namespace

BulkFrame::BulkFrame(uint32_t chunkCapacity)
    : capacity_(chunkCapacity < kBulkChunkMax ? chunkCapacity : kBulkChunkMax) {
    ThreadBulkBuffer* thread = ThreadOwned<ThreadBulkBuffer>::Get();
    if (thread != nullptr && !thread->taken) {
        // Allocated at full size whatever this frame asks for, because later frames on the thread
        // reuse it.
        if (!thread->bytes) thread->bytes.reset(new (std::nothrow) uint8_t[kBulkFrameMax]);
        if (thread->bytes) {
            thread->taken = true;
            buffer_ = thread->bytes.get();
            return;
        }
    }
    // Sized for this frame alone. If this allocation fails too, buffer_ is null and Exchange
    // reports ENOMEM.
    own_.reset(new (std::nothrow) uint8_t[kBulkHeaderSize + kBulkIvSize + capacity_]);
    buffer_ = own_.get();
}

BulkFrame::~BulkFrame() {
    ztkdm::SecureWipe(buffer_, used_);
    // The flag belongs to the calling thread's buffer, so a frame must be destroyed on the thread
    // that made it.
    if (buffer_ != nullptr && !own_) ThreadOwned<ThreadBulkBuffer>::Get()->taken = false;
}

bool BulkFrame::Exchange(uint32_t handle, uint8_t op, uint16_t mode, uint32_t slot,
                         const uint8_t* iv, uint8_t* chunk, uint32_t n) {
    if (buffer_ == nullptr) {
        DAS_SetError(ENOMEM);
        return false;
    }
    if (n > capacity_) {
        DAS_SetError(EMSGSIZE);
        return false;
    }
    const uint32_t ivLength = mode != 0 ? kBulkIvSize : 0;
    const uint32_t writeLength = kBulkHeaderSize + ivLength + n;
    uint8_t* frame = buffer_;
    // Keeps the longest write so far, so the destructor wipes what each exchange touched and not
    // the whole buffer.
    if (writeLength > used_) used_ = writeLength;
    // The writer builds the header and the IV; the chunk, which fills the
    // rest of the write, is copied behind them (not zero-filled first).
    const uint32_t headerLength = kBulkHeaderSize + ivLength;
    ztkdm::ByteWriter request(frame, headerLength);
    // The length field counts the slot word as well: 32 bytes with mode 0 give 32 + 4 = 36.
    request.U8(0).U8(op).U16Be(mode).U32Be(ivLength + n + 4).U32Be(slot);
    if (ivLength != 0) request.Bytes(iv, ivLength);
    if (n != 0) std::memcpy(frame + headerLength, chunk, n);

    // The IV and the data, plain or enciphered, are the key's: always masked.
    char text[kTraceLineSize];
    LogRequest(text, frame, writeLength, true);
    uint32_t written = 0;
    bool ok = DAS_WR(handle, frame, writeLength, &written, nullptr);
    uint32_t extent = 0;
    if (ok) {
        ztkdm::ByteReader reply(frame, writeLength);
        uint32_t status = 0;
        uint32_t length = 0;
        // The reply header is 8 bytes, status and length. chunk is overwritten only when the
        // status is 0 and exactly n bytes came back.
        ok = reply.U32Be(&status) && reply.U32Be(&length) && status == 0 && length == n &&
             reply.Copy(chunk, n);
        extent = ok ? 8 + n : 8;
    }
    LogResponse(text, frame, extent, ok, true);
    ztkdm::SecureWipeObject(text);
    return ok;
}

}  // namespace bp
