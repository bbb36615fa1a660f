#include "commands.h"

#include <algorithm>

#include "sm3_commands.h"

namespace cardsim {

namespace {

constexpr std::uint32_t kCmdGetStatus = 0x80A;
constexpr std::uint32_t kCmdGetFirmwareVersion = 0x80F;
constexpr std::uint32_t kCmdSetDeviceInfo = 0x810;
constexpr std::uint32_t kCmdGetDeviceInfo = 0x811;

// The device information travels in a 256-byte field at the family's data
// offset (byte 16 of a 32-bit frame, byte 8 of a 16-bit one).
constexpr std::size_t kDeviceInfoField = 256;

// 0x811: reply {L, 0, 0, 0} + 256-byte field (32-bit, 272 bytes) or
// {L, 0, 0, 0} in u16 + the field (16-bit, 264 bytes).
std::uint32_t getDeviceInfo(CardData& card, const Request& rq, ReplyWriter& reply) {
    const std::size_t at = dataOffset(rq.family());
    reply.resize(at + kDeviceInfoField);
    reply.putBytes(at, card.deviceInfo);
    return 0;
}

// 0x810: the device information is the first 100 bytes of the field at the
// data offset. Parameter word 3 is not looked at.
std::uint32_t setDeviceInfo(CardData& card, const Request& rq, ReplyWriter&) {
    const auto field = rq.bytes(dataOffset(rq.family()), kDeviceInfoSize);
    if (!field) return kStatusBadParameter;
    std::copy(field->begin(), field->end(), card.deviceInfo.begin());
    return 0;
}

// 0x80F: the firmware text right after the status word (byte 8 of a 32-bit
// reply, byte 4 of a 16-bit one), zero-padded to whole words, so the reply
// length word L gives 4L - 8 or 2L - 4 text bytes.
std::uint32_t getFirmwareVersion(CardData& card, const Request& rq, ReplyWriter& reply) {
    const std::size_t at = 2 * wordSize(rq.family());
    reply.resize(at + card.firmware.size());
    reply.putBytes(at, card.firmware);
    return 0;
}

// 0x80A: the 32 status words from the data offset, as u32 (32-bit, 144-byte
// reply) or as u16 (16-bit, 72 bytes; each word's low 16 bits).
std::uint32_t getStatus(CardData& card, const Request& rq, ReplyWriter& reply) {
    const std::size_t w = wordSize(rq.family());
    const std::size_t first = dataOffset(rq.family()) / w;
    reply.resize((first + kStatusWords) * w);
    for (std::size_t i = 0; i < kStatusWords; ++i) reply.putWord(first + i, card.status[i]);
    return 0;
}

constexpr CommandEntry kCommands[] = {
    {kCmdGetStatus, "CMD_GETSTATUS", getStatus},
    {kCmdGetFirmwareVersion, "CMD_GETFIRMWAREVERSION", getFirmwareVersion},
    {kCmdSetDeviceInfo, "CMD_SETDEVICEINFO", setDeviceInfo},
    {kCmdGetDeviceInfo, "CMD_GETDEVICEINFO", getDeviceInfo},
    {kCmdSm3Init, "CMD_SM3_INIT", sm3Init},
    {kCmdSm3Update, "CMD_SM3_UPDATE", sm3Update},
    {kCmdSm3Final, "CMD_SM3_FINAL", sm3Final},
};

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

const CommandEntry* findCommand(std::uint32_t code) {
    for (const CommandEntry& e : kCommands) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

std::vector<std::uint8_t> executeCommand(CardData& card, const Request& request) {
    const CommandEntry* entry = findCommand(request.command());
    if (entry == nullptr) return statusReply(request.family(), kStatusUnknownCommand);
    // The handler works on a copy that is kept only when the request
    // succeeds, so a refused request leaves the card as it was.
    CardData next = card;
    ReplyWriter reply(request.family());
    const std::uint32_t status = entry->handler(next, request, reply);
    if (status != 0) return statusReply(request.family(), status);
    const std::size_t capacity =
        static_cast<std::size_t>(request.capacityWords()) * wordSize(request.family());
    if (reply.size() > capacity) return statusReply(request.family(), kStatusCapacity);
    card = std::move(next);
    return std::move(reply).finish(0);
}

}  // namespace cardsim
