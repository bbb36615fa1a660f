// Card SM3 replies of any content and length to 0x534 (init), 0x535 (update)
// and 0x536 (final): the reader stays within the bytes read, cut to the
// length the reply's first word declares, writes no more
// than the state (104 bytes) or the digest (32 bytes), writes nothing when it
// fails, and fails exactly when the reply is too short for what it carries.
// Reply, state and digest are exact-size heap copies, so that any access past
// them is caught.
#include <cstring>
#include <vector>

#include "backends/sm3_commands.h"
#include "channel/channel.h"

namespace {

constexpr size_t kDataOffset = 16;  // state or digest from reply byte 16
constexpr uint8_t kUntouched = 0xA5;

// The bytes fields may come from: those read, cut to the declared length.
size_t Usable(const std::vector<uint8_t>& reply) {
    if (reply.size() < 4) return 0;
    const uint64_t declared = uint64_t{reply[0] | reply[1] << 8 | reply[2] << 16 |
                                       static_cast<uint32_t>(reply[3]) << 24} * 4;
    return declared < reply.size() ? static_cast<size_t>(declared) : reply.size();
}

void CheckReply(const std::vector<uint8_t>& reply, size_t outLength) {
    std::vector<uint8_t> out(outLength, kUntouched);
    const bool ok = ztkdm::ReadSm3Reply(reply.data(), static_cast<uint32_t>(reply.size()),
                                        out.data(), out.size());
    if (ok != (Usable(reply) >= kDataOffset + outLength)) __builtin_trap();
    if (ok) {
        if (outLength != 0 && std::memcmp(out.data(), reply.data() + kDataOffset, outLength) != 0)
            __builtin_trap();
    } else {
        // A failed read leaves the running state as it was.
        for (const uint8_t b : out)
            if (b != kUntouched) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> reply(data, data + size);

    // The channel reads the status before the data; it stays within the reply too.
    uint32_t status = 0;
    const bool hasStatus = ztkdm::ReplyStatus(ztkdm::CardFamily::Word32, reply.data(),
                                              static_cast<uint32_t>(reply.size()), &status);
    if (hasStatus != (Usable(reply) >= 8)) __builtin_trap();

    // Init and update carry the state, final the digest.
    CheckReply(reply, ztkdm::kCardSm3StateSize);
    CheckReply(reply, ztkdm::kSm3DigestBytes);

    // What the card path sees: at most the reply buffer's capacity is read
    // (120 bytes for the state, 48 for the digest).
    for (const size_t outLength : {size_t{ztkdm::kCardSm3StateSize},
                                   size_t{ztkdm::kSm3DigestBytes}}) {
        const size_t capacity = kDataOffset + outLength;
        const std::vector<uint8_t> bounded(data, data + (size < capacity ? size : capacity));
        CheckReply(bounded, outLength);
    }
    return 0;
}
