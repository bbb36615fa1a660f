// getVerision, getDeviceInfo, login, initDevice, initPassword, and the
// RetVal layout every native answers with.
#include <cstring>

#include "binding_common.h"

namespace device {
namespace {

constexpr char kVersionText[] =
    "\njni implement info\n\nversion: v0.0.0.1\ncompany: velora\n   time: 2012-8-3\n     by: XX";
// GetVersion sends sizeof the array, so the zero travels too: 84 characters plus the zero make 85
// data bytes. An edit that changes the length stops the build here.
static_assert(sizeof kVersionText == 85, "the version text and its terminating zero");

// The password as a zero-terminated PIN text of at most 20 characters,
// wiped when done.
class PinText {
public:
    // A null array or one over 20 bytes is refused, not cut short, and leaves the text empty. An
    // empty password is accepted as the empty string; the copy is skipped for it because its
    // pointer may be null.
    explicit PinText(const Arg& password) : ok_(password.present && password.size <= kMaxPassword) {
        if (ok_ && password.size > 0) std::memcpy(text_, password.data, password.size);
    }
    ~PinText() { ztkdm::SecureWipeObject(text_); }
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;

    bool ok() const { return ok_; }
    char* get() { return text_; }

private:
    // The extra zero byte ends the text even when a password fills all 20 characters.
    char text_[kMaxPassword + 1] = {};
    bool ok_;
};

}  // namespace

Reply Reply::Data(const void* bytes, size_t length) {
    Reply r;
    const auto* p = static_cast<const uint8_t*>(bytes);
    r.data.assign(p, p + length);
    return r;
}

// The parts point into the reply's own bytes, so the reply must outlive them. Shifting fixes the
// byte order on any host: code 0x01020304 gives 04 03 02 01.
RetValParts RetValOf(const Reply& reply) {
    const bool withData = reply.code == SDR_OK;
    RetValParts parts{{}, reply.data.data(), withData ? reply.data.size() : 0};
    for (int i = 0; i < 4; ++i) parts.code[i] = static_cast<uint8_t>(reply.code >> (8 * i));
    return parts;
}

Reply GetVersion() { return Reply::Data(kVersionText, sizeof kVersionText); }

Reply GetDeviceInfo() {
    return OnSession([](SGD_HANDLE s) {
        DEVICEINFO info{};
        const uint32_t rc = SDF_GetDeviceInfo(s, &info);
        return rc != SDR_OK ? Reply::Code(rc) : Reply::Data(&info, sizeof info);
    });
}

Reply Login(Arg password) {
    // Declared outside the lambda, so the text outlives the library call and is wiped on every
    // return.
    PinText pin(password);
    if (!pin.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        unsigned int userId = 0;
        const uint32_t rc = ZTCSM_Login(s, pin.get(), &userId);
        return rc != SDR_OK ? Reply::Code(rc) : Reply::Data(&userId, sizeof userId);
    });
}

Reply InitDevice(int32_t flag) {
    return OnSession([&](SGD_HANDLE s) {
        return Reply::Code(ZTCSM_InitDevice(s, static_cast<uint32_t>(flag)));
    });
}

Reply InitPassword(Arg password) {
    PinText pin(password);
    if (!pin.ok()) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) { return Reply::Code(ZTCSM_InitLoginPassword(s, pin.get())); });
}

}  // namespace device
