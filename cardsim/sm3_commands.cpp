#include "sm3_commands.h"

#include "sm3.h"

namespace cardsim {

namespace {

// Request and reply layout (32-bit words):
//   0x534 {3, 30, 0x534}                               -> {30, 0, 0, 0} + state
//   0x535 {n, 30, 0x535, L} + state + L bytes (to 4)   -> {30, 0, 0, 0} + state
//   0x536 {30, 12, 0x536, 0} + state                   -> {12, 0, 0, 0} + digest
constexpr std::size_t kStateAt = 16;
constexpr std::size_t kDataAt = kStateAt + kSm3StateSize;  // 120
constexpr std::size_t kReplyDataAt = 16;

std::optional<Sm3State> requestState(const Request& rq) {
    const auto bytes = rq.bytes(kStateAt, kSm3StateSize);
    if (!bytes) return std::nullopt;
    return sm3Decode(std::span<const std::uint8_t, kSm3StateSize>(bytes->data(), kSm3StateSize));
}

void putState(ReplyWriter& reply, const Sm3State& state) {
    const auto bytes = sm3Encode(state);
    reply.resize(kReplyDataAt + bytes.size());
    reply.putBytes(kReplyDataAt, bytes);
}

}  // namespace

std::uint32_t sm3Init(CardData&, const Request& rq, ReplyWriter& reply) {
    if (rq.family() != Family::Word32) return kStatusUnknownCommand;
    putState(reply, sm3Start());
    return 0;
}

// L must be 1 to 1024 and the request exactly 120 + L bytes rounded up to
// whole words.
std::uint32_t sm3Update(CardData&, const Request& rq, ReplyWriter& reply) {
    if (rq.family() != Family::Word32) return kStatusUnknownCommand;
    const auto length = rq.word(3);
    if (!length || *length == 0 || *length > kSm3PieceMax) return kStatusBadParameter;
    if (rq.size() != kDataAt + (*length + 3) / 4 * 4) return kStatusBadParameter;
    auto state = requestState(rq);
    const auto data = rq.bytes(kDataAt, *length);
    if (!state || !data) return kStatusBadParameter;
    sm3Absorb(*state, *data);
    putState(reply, *state);
    return 0;
}

std::uint32_t sm3Final(CardData&, const Request& rq, ReplyWriter& reply) {
    if (rq.family() != Family::Word32) return kStatusUnknownCommand;
    const auto state = requestState(rq);
    if (!state) return kStatusBadParameter;
    const auto digest = sm3Finish(*state);
    reply.resize(kReplyDataAt + digest.size());
    reply.putBytes(kReplyDataAt, digest);
    return 0;
}

}  // namespace cardsim
