// Card replies of any content and length: the readers of the status, the
// device information, the firmware text and the status words stay within the
// bytes read, and the firmware text stays terminated and at most 16 bytes.
#include <cstring>
#include <vector>

#include "backends/device_commands.h"
#include "channel/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the reply is caught.
    const std::vector<uint8_t> reply(data, data + size);
    const auto length = static_cast<uint32_t>(size);
    for (const ztkdm::OpenCommandLayout* layout :
         {&ztkdm::kOpenLayout1113, &ztkdm::kOpenLayout15}) {
        uint32_t status = 0;
        ztkdm::ReplyStatus(layout->family, reply.data(), length, &status);
        DEVICEINFO info;
        ztkdm::ParseDeviceInfoReply(*layout, reply.data(), length, &info);
        char text[32];
        ztkdm::ExtractFirmwareText(*layout, reply.data(), length, text);
        if (std::strlen(text) > ztkdm::kFirmwareTextMax) __builtin_trap();
        uint32_t words[32];
        ztkdm::ParseStatusWords(*layout, reply.data(), length, words, 20);
        ztkdm::ParseStatusWords(*layout, reply.data(), length, words, 32);
    }
    return 0;
}
