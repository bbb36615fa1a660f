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
// The bulk frame of the block cipher (12-byte header, 16 IV bytes, chunks
// of at most 0x40000 bytes) and its exchange go beside this one.
#pragma once

#include <cstdint>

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

// One short-frame command on the caller's stack: the request data are
// written through data(), Exchange runs the exchange, and the reply data
// are readable until the frame goes. The frame is wiped when it goes.
class CommandFrame {
public:
    // `replyLength`: the reply data length the command expects, or
    // kAnyReplyLength.
    CommandFrame(uint8_t code, uint32_t replyLength);
    CommandFrame(uint8_t code, uint32_t replyLength, WholeFrame);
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
    // frame for a reply of any length or a kWholeFrame command.
    uint32_t WriteLength() const;

private:
    uint8_t frame_[kShortFrameSize];
    ztkdm::ByteWriter data_;
    uint8_t code_;
    uint32_t replyLength_;
    bool wholeFrame_ = false;
};

}  // namespace bp
