// Short-frame replies of any content: the reply check stays within the
// bytes of the write, a good reply's data lie inside its room and have the
// expected length, and the trace line of any frame fits its buffer.
//
// Input: u16 write length (little-endian, taken modulo 1025), u16 expected
// reply length (0xFFFF: any length), then the frame as the driver left it.
#include <cstring>
#include <vector>

#include "platform/CommandFrame.h"
#include "platform/DAS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t writeLength = (data[0] | data[1] << 8) % (bp::kShortFrameSize + 1);
    const uint16_t wanted = static_cast<uint16_t>(data[2] | data[3] << 8);
    const uint32_t expected = wanted == 0xFFFF ? bp::kAnyReplyLength : wanted;
    // An exact-size frame, so that any read past the write is caught.
    std::vector<uint8_t> frame(writeLength);
    const size_t given = size - 4 < writeLength ? size - 4 : writeLength;
    if (given != 0) std::memcpy(frame.data(), data + 4, given);

    ztkdm::ByteReader reply;
    uint32_t extent = 0;
    const uint32_t error =
        bp::CheckShortReply(frame.data(), writeLength, expected, &reply, &extent);
    if (extent > writeLength) __builtin_trap();
    if (error == 0) {
        if (writeLength < bp::kShortHeaderSize) __builtin_trap();
        if (reply.size() > writeLength - bp::kShortHeaderSize) __builtin_trap();
        if (expected != bp::kAnyReplyLength && reply.size() != expected) __builtin_trap();
        if (extent != bp::kShortHeaderSize + reply.size()) __builtin_trap();
        std::vector<uint8_t> out(reply.size());
        if (!reply.Copy(out.data(), out.size())) __builtin_trap();
    } else if ((error & 0xFFFF0000u) != 0x28000000u) {
        __builtin_trap();
    }

    char text[bp::kTraceLineSize + 1];
    text[bp::kTraceLineSize] = 'G';
    LogRequest(text, frame.data(), writeLength, writeLength > 1 && (frame[1] & 1) != 0);
    if (std::strlen(text) >= bp::kTraceLineSize || text[bp::kTraceLineSize] != 'G')
        __builtin_trap();
    return 0;
}
