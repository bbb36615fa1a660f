#include "services/AMS.h"

#include <cerrno>
#include <cstring>

#include "platform/Arguments.h"
#include "platform/CommandFrame.h"
#include "platform/DAS.h"
#include "soft/DES.h"
#include "soft/EDS.h"
#include "platform/ServiceError.h"
#include "runtime/wipe.h"

namespace {

using bp::Secrets;
// The commands and what of them the traces mask: PINs and the response in
// the requests; an APDU's bytes both ways (it may carry a PIN or a key).
constexpr bp::Command kGetAccessState{0x40, Secrets::kNone}, kUserLogon{0x41, Secrets::kRequest},
    kChangeUserPin{0x42, Secrets::kRequest}, kSoResponse{0x43, Secrets::kRequest},
    kChangeSoPin{0x44, Secrets::kRequest}, kSetPin{0x45, Secrets::kRequest},
    kLogoff{0x46, Secrets::kNone}, kGetChallenge{0x60, Secrets::kNone},
    kApdu{0x63, Secrets::kBoth}, kReset{0x66, Secrets::kNone};
constexpr uint32_t kPinField = 8, kChallenge = 8, kAnswerToReset = 16, kApduMax = 255;

// The card's 8-byte field of a PIN: its bytes up to the terminator, at most 8.
struct PinField {
    uint8_t bytes[kPinField] = {};
    explicit PinField(const char* pin) {
        for (uint32_t i = 0; i < kPinField && pin[i] != '\0'; ++i)
            bytes[i] = static_cast<uint8_t>(pin[i]);
    }
    ~PinField() { ztkdm::SecureWipeObject(bytes); }
    PinField(const PinField&) = delete;
    PinField& operator=(const PinField&) = delete;
};

bool Refuse(uint32_t error) {
    DAS_SetError(error);
    return false;
}

// A command without reply data, its request data written by `fill`.
template <typename Fill>
bool Command(uint32_t handle, bp::Command code, Fill&& fill) {
    bp::CommandFrame frame(code, 0);
    fill(frame.data());
    ztkdm::ByteReader reply;
    return frame.Exchange(handle, &reply);
}

bool NoData(uint32_t handle, bp::Command code) {
    return Command(handle, code, [](ztkdm::ByteWriter&) {});
}

bool OnePin(uint32_t handle, bp::Command code, const char* pin) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(pin)})) return false;
    const PinField field(pin);
    return Command(handle, code, [&](ztkdm::ByteWriter& w) { w.Bytes(field.bytes, kPinField); });
}

// The old and the new PIN field as the request data.
bool TwoPins(uint32_t handle, bp::Command code, const char* oldPin, const char* newPin) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(oldPin), bp::Needed(newPin)})) return false;
    const PinField a(oldPin), b(newPin);
    return Command(handle, code, [&](ztkdm::ByteWriter& w) {
        w.Bytes(a.bytes, kPinField).Bytes(b.bytes, kPinField);
    });
}

// The security officer's response to a challenge: two-key triple DES in ECB
// under six digits of the PIN field and ten zero bytes. The key schedule of
// the thread is wiped afterwards.
void SoResponse(const PinField& pin, const uint8_t* challenge, uint8_t* response) {
    uint8_t key[16] = {};
    MBytes_To_NBytes(kPinField, 6, pin.bytes, key);
    TriDesEncryptInit_128(key, 0);
    TriDesEncrypt(kChallenge, challenge, response);
    DesWipeSchedule();
    ztkdm::SecureWipeObject(key);
}

}  // namespace

extern "C" {

bool AMS_Open(int type, int index, uint32_t* handle) { return DAS_Open(type, index, handle); }
bool AMS_Close(uint32_t handle) { return DAS_Close(handle); }

bool AMS_GetAC(uint32_t handle, uint32_t* state) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(state)})) return false;
    bp::CommandFrame frame(kGetAccessState, 4);
    ztkdm::ByteReader reply;
    uint32_t value = 0;
    if (!frame.Exchange(handle, &reply) || !reply.U32Be(&value)) return false;
    *state = value;
    return true;
}

bool AMS_ULogon(uint32_t handle, const char* pin) { return OnePin(handle, kUserLogon, pin); }

bool AMS_SOLogon(uint32_t handle, const char* pin) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(pin)})) return false;
    uint8_t challenge[kChallenge] = {};
    {
        bp::CommandFrame frame(kGetChallenge, kChallenge);
        frame.data().U32Be(kChallenge);
        ztkdm::ByteReader reply;
        if (!frame.Exchange(handle, &reply) || !reply.Copy(challenge, kChallenge)) return false;
    }
    const PinField field(pin);
    uint8_t response[kChallenge];
    SoResponse(field, challenge, response);
    const bool ok =
        Command(handle, kSoResponse, [&](ztkdm::ByteWriter& w) { w.Bytes(response, kChallenge); });
    ztkdm::SecureWipeObject(response);
    return ok;
}

bool AMS_UUpdatePIN(uint32_t handle, const char* oldPin, const char* newPin) {
    return TwoPins(handle, kChangeUserPin, oldPin, newPin);
}

bool AMS_SOUpdatePIN(uint32_t handle, const char* oldPin, const char* newPin) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(oldPin), bp::Needed(newPin)})) return false;
    return AMS_SOLogon(handle, oldPin) && TwoPins(handle, kChangeSoPin, oldPin, newPin);
}

bool AMS_SetPIN(uint32_t handle, uint32_t owner, const char* pin) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(pin)})) return false;
    const PinField field(pin);
    return Command(handle, kSetPin,
                   [&](ztkdm::ByteWriter& w) { w.U32Be(owner).Bytes(field.bytes, kPinField); });
}

bool AMS_Logoff(uint32_t handle) { return NoData(handle, kLogoff); }

bool AMS_APDU(uint32_t handle, uint8_t* buffer, uint32_t* length, uint32_t capacity) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(buffer), bp::Needed(length)})) return false;
    if (*length > kApduMax) return Refuse(bp::kAmsApduTooLong);
    bp::CommandFrame frame(kApdu, bp::kAnyReplyLength);
    frame.data().U8(*length).Bytes(buffer, *length);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(handle, &reply)) return false;
    *length = static_cast<uint32_t>(reply.size());
    if (reply.size() > capacity) return Refuse(bp::kAmsBufferTooSmall);
    if (!reply.Copy(buffer, reply.size())) return Refuse(bp::CardStatusError(0));
    return true;
}

bool AMS_Reset(uint32_t handle, uint8_t* out, uint32_t* length, uint32_t capacity) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(out), bp::Needed(length)})) return false;
    bp::CommandFrame frame(kReset, kAnswerToReset);
    ztkdm::ByteReader reply;
    if (!frame.Exchange(handle, &reply)) return false;
    if (capacity < kAnswerToReset) return Refuse(bp::kAmsBufferTooSmall);
    if (!reply.Copy(out, kAnswerToReset)) return Refuse(bp::CardStatusError(0));
    *length = kAnswerToReset;
    return true;
}

// The dialogs other than the user's logon have no library entry on any
// platform: they do nothing (AMS_UI_ULogon is the platform's).
bool AMS_UI_SOLogon(uint32_t) { return false; }
bool AMS_UI_ChangeUPIN(uint32_t) { return false; }
bool AMS_UI_ChangeSOPIN(uint32_t) { return false; }
bool AMS_UI_SetPIN(uint32_t) { return false; }
bool AMS_UI_Logoff(uint32_t) { return false; }

}  // extern "C"
