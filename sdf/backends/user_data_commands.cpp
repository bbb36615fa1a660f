// The user-data commands: one procedure per direction builds the chunk
// requests of either family from a row (frame family, the service's name
// for the log, the names of the two back-ends).
#include "backends/user_data_commands.h"

#include <vector>

#include "backends/backend_call.h"
#include "backends/card_commands.h"
#include "channel/channel.h"
#include "context/card_generation.h"

namespace ztkdm {
namespace {

struct UserDataFamily {
    CardFamily frame;
    const char* serviceName;
    const char* readName;
    const char* writeName;
    // How the write words its failed request and its return (the _15 one
    // as "ZTIF_WriteUserData->ProcessingService"; log readers match it).
    const char* writeLogName;
    const char* writeServiceName;
};
constexpr UserDataFamily kFamily_15 = {CardFamily::Word16,     "ZTCSM_ProcessingService_KV15",
                                       "ZTIF_ReadUserData_15", "ZTIF_WriteUserData_15",
                                       "ZTIF_WriteUserData",   "ProcessingService"};
constexpr UserDataFamily kFamily_1113 = {
    CardFamily::Word32,        "ZTCSM_ProcessingService", "ZTIF_ReadUserData_1113",
    "ZTIF_WriteUserData_1113", "ZTIF_WriteUserData_1113", "ZTCSM_ProcessingService"};


// The request header before the data or the read's length: the address as
// one word (32-bit) or as 0, high and low 16 bits (16-bit).
constexpr size_t HeaderWords(CardFamily f) { return f == CardFamily::Word32 ? 4 : 6; }
// Where a read reply's data start: four words of the family.
constexpr size_t ReplyData(CardFamily f) { return 4 * WordSize(f); }

void Address(FrameWriter& w, CardFamily f, uint32_t address) {
    if (f == CardFamily::Word32) {
        w.Word(address);
    } else {
        w.Word(0).Word(address >> 16).Word(address & 0xFFFFu);
    }
}

// The read request of n bytes at address (5 words of 4 bytes or 7 of 2);
// *capacity is its reply's size. 0 when it does not fit.
constexpr size_t kReadRequestMax = 20;
size_t BuildRead(CardFamily f, uint32_t address, uint32_t n, uint8_t (&request)[kReadRequestMax],
                 uint32_t* capacity) {
    const uint32_t w = WordSize(f);
    const uint32_t words = (n + w - 1) / w;
    *capacity = (words + 4) * w;
    FrameWriter frame(request, sizeof request, f, CMD_READUSERDATA, *capacity);
    Address(frame, f, address);
    frame.Word(words);
    return frame.Finish();
}

// The n bytes of a read reply; false unless its length word and the bytes
// read both hold them.
bool ReadReplyData(CardFamily f, const uint8_t* reply, uint32_t replyLength, uint8_t* out,
                   uint32_t n) {
    const ReplyReader r(f, reply, replyLength);
    uint64_t claimed = 0;
    return r.ClaimedBytes(&claimed) && claimed >= ReplyData(f) + n &&
           r.Copy(ReplyData(f), out, n);
}

// The write request of n bytes at address into request; its length, 0 when
// it does not fit.
size_t BuildWrite(CardFamily f, uint32_t address, const uint8_t* data, uint32_t n,
                  std::vector<uint8_t>& request) {
    FrameWriter frame(request.data(), request.size(), f, CMD_WRITEUSERDATA, 2 * WordSize(f));
    Address(frame, f, address);
    frame.Bytes(data, n);
    return frame.Finish();
}

uint32_t ChunkOf(const SessionContext& session) { return session.device->traits.userDataChunk; }

// The entry both directions share: the trace line, then the checks of a
// session, an aligned address and a range within the area, computed in 64
// bits.
uint32_t CheckRange(const char* name, const UserDataFamily& f, const SessionContext* session,
                    uint32_t address, uint32_t length, const void* buffer) {
    if (!ZT_BACKEND_ENTER(name, session) || (buffer == nullptr && length != 0))
        return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
    if (address % WordSize(f.frame) != 0)
        return ZT_BACKEND_FAIL(name, "offset error", SDR_UNKNOWERR);
    const uint64_t end = uint64_t{kUserDirectoryBytes} + UserDataAreaEnd(*session);
    if (address > end || length > end - address)
        return ZT_BACKEND_FAIL(name, "offset error", SDR_UNKNOWERR);
    return SDR_OK;
}

uint32_t Read(const UserDataFamily& f, SessionContext* session, uint32_t address, uint32_t length,
              uint8_t* out) {
    const char* name = f.readName;
    uint32_t rc = CheckRange(name, f, session, address, length, out);
    if (rc != SDR_OK) return rc;
    const uint32_t chunk = ChunkOf(*session);
    std::vector<uint8_t> reply(ReplyData(f.frame) + chunk);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < chunk ? length - done : chunk;
        uint8_t request[kReadRequestMax];
        uint32_t capacity = 0;
        const size_t requestLength = BuildRead(f.frame, address + done, n, request, &capacity);
        if (requestLength == 0)
            return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
        uint32_t replyLength = capacity;
        rc = ProcessingService(f.frame, session, request, static_cast<uint32_t>(requestLength),
                               reply.data(), &replyLength, session->device->timeoutMs, SEL_ANY);
        if (rc != SDR_OK) return ZT_BACKEND_FAIL(name, f.serviceName, rc);
        if (!ReadReplyData(f.frame, reply.data(), replyLength, out + done, n))
            return ZT_BACKEND_FAIL(name, "Reply too short", SDR_COMMFAIL);
        done += n;
    }
    return ZT_BACKEND_DONE(name);
}

uint32_t Write(const UserDataFamily& f, SessionContext* session, uint32_t address, uint32_t length,
               const uint8_t* data) {
    const char* name = f.writeName;
    uint32_t rc = CheckRange(name, f, session, address, length, data);
    if (rc != SDR_OK) return rc;
    const uint32_t w = WordSize(f.frame);
    if (length % w != 0) return ZT_BACKEND_FAIL(name, "invalid input length error", SDR_UNKNOWERR);
    const uint32_t chunk = ChunkOf(*session);
    const size_t frameBytes = HeaderWords(f.frame) * w + chunk;
    std::vector<uint8_t> request(frameBytes);
    // Each chunk is all or nothing over the modules: before it reaches a
    // module, the bytes it replaces there are read and kept as that module's
    // write-back request, sent when a later module fails.
    DeviceContext* device = session->device;
    std::vector<uint8_t> reply(ReplyData(f.frame) + chunk);
    std::vector<std::vector<uint8_t>> restore(device->moduleCount);
    uint32_t chunkAddress = 0;
    uint32_t chunkLength = 0;
    ReplicaSteps steps;
    std::vector<uint8_t> old(chunk);
    steps.before = [&](uint32_t m) -> uint32_t {
        uint8_t read[kReadRequestMax];
        uint32_t capacity = 0;
        const size_t readLength = BuildRead(f.frame, chunkAddress, chunkLength, read, &capacity);
        if (readLength == 0) return SDR_LIB_INVALIDARG;
        uint32_t replyLength = capacity;
        const uint32_t result =
            ExchangeWithStatus(f.frame, device, m, read, static_cast<uint32_t>(readLength),
                               reply.data(), &replyLength, name);
        if (result != SDR_OK) return result;
        if (!ReadReplyData(f.frame, reply.data(), replyLength, old.data(), chunkLength))
            return ZT_BACKEND_FAIL(name, "Reply too short", SDR_COMMFAIL);
        restore[m].assign(frameBytes, 0);
        restore[m].resize(BuildWrite(f.frame, chunkAddress, old.data(), chunkLength, restore[m]));
        return restore[m].empty() ? SDR_LIB_INVALIDARG : SDR_OK;
    };
    steps.undo = [&](uint32_t m) {
        uint8_t answer[8];
        uint32_t answerLength = 2 * w;
        ExchangeWithStatus(f.frame, device, m, restore[m].data(),
                           static_cast<uint32_t>(restore[m].size()), answer, &answerLength, name);
    };
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < chunk ? length - done : chunk;
        const size_t requestLength = BuildWrite(f.frame, address + done, data + done, n, request);
        if (requestLength == 0)
            return ZT_BACKEND_FAIL(name, "Invalid argument", SDR_LIB_INVALIDARG);
        chunkAddress = address + done;
        chunkLength = n;
        uint8_t answer[8];
        uint32_t answerLength = 2 * w;
        rc = ReplicatedService(f.frame, session, request.data(),
                               static_cast<uint32_t>(requestLength), answer, &answerLength,
                               device->timeoutMs, SEL_ALL, &steps);
        if (rc != SDR_OK) return ZT_BACKEND_FAIL(f.writeLogName, f.writeServiceName, rc);
        done += n;
    }
    return ZT_BACKEND_DONE(f.writeLogName);
}

}  // namespace

uint32_t UserDataWord(const SessionContext& session) { return Speaks16(session) ? 2 : 4; }

uint32_t UserDataAreaEnd(const SessionContext& session) {
    return session.device->traits.userDataEnd;
}

#define ZT_USER_DATA_DEFINE(suffix)                                                                \
    uint32_t ZTIF_ReadUserData##suffix(SessionContext* session, uint32_t address, uint32_t length, \
                                       uint8_t* out) {                                             \
        return Read(kFamily##suffix, session, address, length, out);                               \
    }                                                                                              \
    uint32_t ZTIF_WriteUserData##suffix(SessionContext* session, uint32_t address,                 \
                                        uint32_t length, const uint8_t* data) {                    \
        return Write(kFamily##suffix, session, address, length, data);                             \
    }

ZT_USER_DATA_FAMILIES(ZT_USER_DATA_DEFINE)

#undef ZT_USER_DATA_DEFINE

}  // namespace ztkdm
