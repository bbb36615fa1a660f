// External-key service: its handle, free-standing key pairs and the raw
// operations with a supplied key blob.
#include "services/AXS.h"

#include <cstring>

#include "platform/CommandFrame.h"
#include "services/ContainerFamily.h"
#include "platform/DAS.h"
#include "soft/EDS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace bp {
namespace {

constexpr uint32_t kRsaValue = 128;  // the largest input of a raw operation
constexpr uint32_t kRsaGroup = 4;

// A raw operation: its command, the input taken from the caller's buffer
// and the output written back, and whether the values travel as RSA values
// (32-bit groups in reverse order).
struct RawOperation {
    Command code;
    uint32_t in;
    uint32_t out;
    bool groups;
};

// The commands of a key family, by KeyFamily, and what of them the traces
// mask: a generated pair in the reply; a private key in the request and the
// result in the reply of the private operations; the plain value of the
// public operations (a key being wrapped).
struct FamilyCommands {
    Command generate;
    uint32_t pairBlob;  // the key pair's blob that generation answers
    RawOperation publicKey;
    RawOperation privateKey;
};

constexpr FamilyCommands kFamilies[] = {
    // KeyFamily::kRsa
    {.generate = {0xA2, Secrets::kReply},
     .pairBlob = 588,
     .publicKey = {.code = {0xA0, Secrets::kRequest}, .in = kRsaValue, .out = kRsaValue,
                   .groups = true},
     .privateKey = {.code = {0xA1, Secrets::kBoth}, .in = kRsaValue, .out = kRsaValue,
                    .groups = true}},
    // KeyFamily::kEcc: an SM2 encryption of 32 bytes is 128 bytes
    {.generate = {0xC0, Secrets::kReply},
     .pairBlob = 104,
     .publicKey = {.code = {0xC1, Secrets::kRequest}, .in = 32, .out = 128, .groups = false},
     .privateKey = {.code = {0xC2, Secrets::kBoth}, .in = 128, .out = 32, .groups = false}},
};
static_assert(static_cast<size_t>(KeyFamily::kRsa) == 0 &&
              static_cast<size_t>(KeyFamily::kEcc) == 1);

bool Fail(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// The commands of the container handle's family; null, with the error
// stored, for a handle that names no container.
const FamilyCommands* CommandsOf(uint32_t container) {
    const auto family = FamilyOfHandle(container);
    if (!family) {
        DAS_SetError(kAxsContainerOutOfRange);
        return nullptr;
    }
    return &kFamilies[static_cast<size_t>(*family)];
}

bool Raw(uint32_t h, uint32_t container, bool usePrivate, const uint8_t* blob, uint32_t n,
         uint8_t* data) {
    const FamilyCommands* family = CommandsOf(container);
    if (family == nullptr) return false;
    const RawOperation& op = usePrivate ? family->privateKey : family->publicKey;
    if (uint64_t{op.in} + n + kShortHeaderSize > kShortFrameSize || data == nullptr ||
        (blob == nullptr && n != 0))
        return Fail(kAxsBadLength);

    uint8_t value[kRsaValue];
    std::memcpy(value, data, op.in);
    if (op.groups) Reverse(value, op.in, kRsaGroup);
    CommandFrame frame(op.code, op.out, kWholeFrame);
    frame.data().Bytes(blob, n).Bytes(value, op.in);
    ztkdm::SecureWipeObject(value);

    // The exchange checked the reply's length: it is op.out.
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    if (usePrivate) std::memset(data, 0, op.in);
    reply.Copy(data, op.out);
    if (op.groups) Reverse(data, op.out, kRsaGroup);
    return true;
}

}  // namespace
}  // namespace bp

using namespace bp;

bool AXS_Open(int type, int index, uint32_t* h) {
    return bp::OpenServiceNode(type, index, h, kAxsBadLength);
}

bool AXS_Close(uint32_t h) { return DAS_Close(h); }

bool AXS_GenKPEx(uint32_t h, uint32_t container, uint8_t* out, uint32_t* length) {
    const FamilyCommands* family = CommandsOf(container);
    if (family == nullptr) return false;
    if (length == nullptr) return Fail(kAxsBadLength);

    // The reply is a whole key pair; the frame is wiped when it goes.
    CommandFrame frame(family->generate, kAnyReplyLength);
    frame.RequireAtLeast(family->pairBlob);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(h, &reply)) return false;
    const auto needed = static_cast<uint32_t>(reply.size());
    if (out != nullptr && *length < needed) {
        *length = needed;
        return Fail(kAxsBufferTooSmall);
    }
    *length = needed;
    if (out != nullptr) reply.Copy(out, needed);
    return true;
}

bool AXS_IPK(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n, uint8_t* data) {
    return Raw(h, container, false, blob, n, data);
}

bool AXS_ISK(uint32_t h, uint32_t container, const uint8_t* blob, uint32_t n, uint8_t* data) {
    return Raw(h, container, true, blob, n, data);
}
