// backup and recovery: the whole-card image through the process-wide image
// buffer, one at a time per process.
#include "backup_image.h"
#include "binding_common.h"

namespace device {
namespace {

// Holds the image mutex and wipes the image buffer when the call ends: it
// holds the card's protected key items.
class ImageBufferUse {
public:
    ImageBufferUse() : lock_(ImageMutex()) {}
    ~ImageBufferUse() { ztkdm::SecureWipe(ImageBuffer(), kImageBufferSize); }
    ImageBufferUse(const ImageBufferUse&) = delete;
    ImageBufferUse& operator=(const ImageBufferUse&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace

Reply Backup(Arg password) {
    if (!password.present) return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        ImageBufferUse use;
        uint32_t length = 0;
        const uint32_t rc = DeviceBackup_NoIC(s, password.data, password.size, &length);
        if (rc != SDR_OK) return Reply::Code(rc);
        if (length > kImageBufferSize) return Reply::Code(SDR_UNKNOWERR);
        return Reply::Data(ImageBuffer(), length);
    });
}

Reply Recovery(Arg image, Arg password) {
    if (!image.present || !password.present || image.size > kImageBufferSize)
        return Reply::Code(kInvalidArgument);
    return OnSession([&](SGD_HANDLE s) {
        ImageBufferUse use;
        if (image.size > 0) std::memcpy(ImageBuffer(), image.data, image.size);
        return Reply::Code(DeviceRestore_NoIC(s, password.data, password.size, image.size));
    });
}

}  // namespace device
