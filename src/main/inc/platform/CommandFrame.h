// The short command frame of the FPGA card and the one exchange procedure
// every short-frame service uses.
//
//   bytes  request                 reply (written over the request)
//   0      0x00                    status, high byte
//   1      command code            status, low byte
//   2-3    data length n (BE16)    reply data length m (BE16)
//   4..    n data bytes            m data bytes
//
// The write length is 4 plus the larger of n and the reply length the
// command expects; the driver writes its reply into that room. A reply is
// good when the status is 0 and m is the expected length (for a command
// whose reply may have any length: m fits the room). Otherwise the exchange
// fails with 0x28000000 | status.
//
// The bulk frame of the block cipher, one buffer of at most 12 + 16 +
// 0x40000 bytes on the heap, one per thread:
//
//   bytes  request                           reply
//   0      0x00                              status, BE32 (bytes 0-3)
//   1      0x01 encrypt, 0x02 decrypt
//   2-3    mode (BE16; 0: no IV)
//   4-7    IV length + chunk length + 4      data length (BE32)
//   8-11   card key slot (BE32)              the data from byte 8
//   12..   16 IV bytes when mode is not 0, then the chunk
//
// The write is 12 + IV length + chunk length; a reply is good when its
// status is 0 and its length is the chunk's.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/byte_cursor.h"

namespace bp {

constexpr uint32_t kShortFrameSize = 1024;
constexpr uint32_t kShortHeaderSize = 4;
constexpr uint32_t kShortDataMax = kShortFrameSize - kShortHeaderSize;
// The expected reply length of a command whose reply may be of any length
// that fits the frame; its write is the whole frame.
constexpr uint32_t kAnyReplyLength = 0xFFFFFFFF;

// Judges the reply the driver wrote over a request of writeLength bytes
// (the frame holds at least writeLength bytes). Returns 0 for a good reply,
// with *data viewing its m data bytes; otherwise the ServiceError. *extent
// is the number of frame bytes the reply covers (header and data, at most
// writeLength), what a trace shows of it.
uint32_t CheckShortReply(const uint8_t* frame, uint32_t writeLength, uint32_t expected,
                         ztkdm::ByteReader* data, uint32_t* extent);

// The mark of a command written as the whole frame whatever its data and
// reply lengths, whose reply still has one expected length.
struct WholeFrame {};
inline constexpr WholeFrame kWholeFrame{};

// The mark of a command written as long as its request (4 + n) whose reply
// may have any length that fits that write.
struct OwnLength {};
inline constexpr OwnLength kOwnLength{};

// What of a command's frames carries secrets (PINs, responses, keys, key
// pairs, data a card key or a private key works on): the trace of a failed
// exchange shows those data bytes (from byte 4) as "**". A reply line is
// masked for either, since an unanswered buffer still holds the request.
enum class Secrets : uint8_t {
    kNone = 0,     // neither request nor reply data
    kRequest = 1,  // the request data
    kReply = 2,    // the reply data
    kBoth = 3,
};

// A command's row as the services' tables give it: its code and its
// secrets. A bare code says nothing of its frames, so all its data are
// masked: a command cannot be left out of the rule, only said to be clear.
struct Command {
    constexpr Command(uint8_t commandCode, Secrets commandSecrets = Secrets::kBoth)
        : code(commandCode), secrets(commandSecrets) {}
    uint8_t code;
    Secrets secrets;
};

// One short-frame command on the caller's stack: the request data are
// written through data(), Exchange runs the exchange, and the reply data
// are readable until the frame goes. The frame is wiped when it goes.
class CommandFrame {
public:
    // `replyLength`: the reply data length the command expects, or
    // kAnyReplyLength.
    CommandFrame(Command command, uint32_t replyLength);
    CommandFrame(Command command, uint32_t replyLength, WholeFrame);
    CommandFrame(Command command, OwnLength);
    ~CommandFrame();
    CommandFrame(const CommandFrame&) = delete;
    CommandFrame& operator=(const CommandFrame&) = delete;

    // The request data, from byte 4; refuses what does not fit the frame.
    ztkdm::ByteWriter& data() { return data_; }

    // The exchange: LogRequest, DAS_WR, the reply check, LogResponse (a
    // failure only). True with *reply viewing the reply data; false with
    // the reason in the error store (EMSGSIZE for request data that did not
    // fit, nothing sent).
    bool Exchange(uint32_t handle, ztkdm::ByteReader* reply);

    // Bytes written to the device: 4 + max(n, reply length), or the whole
    // frame for a reply of any length or a kWholeFrame command; 4 + n for
    // a kOwnLength command.
    uint32_t WriteLength() const;

    // A reply of any length must hold at least n bytes (the record it
    // carries); a shorter one fails the exchange with 0x28000000.
    void RequireAtLeast(uint32_t n) { minimumReply_ = n; }

private:
    uint8_t frame_[kShortFrameSize];
    ztkdm::ByteWriter data_;
    uint8_t code_;
    Secrets secrets_;
    uint32_t replyLength_;
    bool wholeFrame_ = false;
    bool ownLength_ = false;
    uint32_t minimumReply_ = 0;
};

constexpr uint32_t kBulkHeaderSize = 12;
constexpr uint32_t kBulkIvSize = 16;
constexpr uint32_t kBulkChunkMax = 0x40000;
constexpr uint8_t kBulkEncrypt = 0x01, kBulkDecrypt = 0x02;

// The buffer of the bulk exchanges of one call, room for chunks of up to
// `chunkCapacity` bytes (at most kBulkChunkMax). It is the calling thread's
// buffer, on the heap (a frame does not fit a JVM thread's stack), made at
// the thread's first bulk call and reused by the later ones; the bytes a
// call used are wiped when its frame goes. A frame made while the thread's
// buffer is in use gets one of its own.
class BulkFrame {
public:
    explicit BulkFrame(uint32_t chunkCapacity);
    ~BulkFrame();
    BulkFrame(const BulkFrame&) = delete;
    BulkFrame& operator=(const BulkFrame&) = delete;

    // One chunk of n bytes (n <= the capacity), transformed in place: op is
    // kBulkEncrypt or kBulkDecrypt, iv the 16 IV bytes sent when mode is not
    // 0. The trace shows a failure. False for a bad reply, without storing
    // an error code (ENOMEM when the buffer could not be had, EMSGSIZE for
    // a chunk beyond the capacity).
    bool Exchange(uint32_t handle, uint8_t op, uint16_t mode, uint32_t slot, const uint8_t* iv,
                  uint8_t* chunk, uint32_t n);

private:
    uint8_t* buffer_ = nullptr;        // the thread's buffer, or own_
    std::unique_ptr<uint8_t[]> own_;   // while the thread's buffer is taken
    uint32_t capacity_;
    uint32_t used_ = 0;  // the bytes written, wiped when the frame goes
};

}  // namespace bp
