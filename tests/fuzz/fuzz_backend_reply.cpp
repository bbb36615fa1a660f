// Replies of any content and length to the key commands and the cipher
// requests: the readers stay within the bytes read and write no more than
// the caller's buffers hold (each an exact-size heap copy). The first input
// byte chooses the lengths asked for; the rest is the reply.
#include <cstring>
#include <vector>

#include "backends/cipher_layouts.h"
#include "backends/key_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    const std::vector<uint8_t> reply(data + 1, data + size);
    const auto length = static_cast<uint32_t>(reply.size());

    for (const ztkdm::KeyCommandLayout* layout : {&ztkdm::kKeyLayout1113, &ztkdm::kKeyLayout15}) {
        uint32_t slot = 0;
        ztkdm::ReadPutKeySlot(*layout, reply.data(), length, &slot);
        for (uint32_t keyType = 1; keyType <= 5; ++keyType) {
            std::vector<uint8_t> status(choice % 2 ? 400 : choice);
            uint32_t count = 0;
            ztkdm::ReadKeyStatusReply(*layout, keyType, reply.data(), length, status.data(),
                                      status.size(), &count);
            ztkdm::ReadKeyStatusReply(*layout, keyType, reply.data(), length, nullptr, 0, &count);
        }
        std::vector<uint8_t> random(choice);
        ztkdm::ReadRandomReply(*layout, reply.data(), length, choice, random.data());
    }

    const uint8_t iv[16] = {};
    for (const ztkdm::CipherBuilderSpec* spec :
         {&ztkdm::kEncrypt1113, &ztkdm::kDecrypt1113, &ztkdm::kEncrypt15, &ztkdm::kDecrypt15,
          &ztkdm::kEncrypt22, &ztkdm::kDecrypt22}) {
        for (size_t i = 0; i < spec->rowCount; ++i) {
            const ztkdm::CipherLayout& row = spec->rows[i];
            const uint32_t n = row.onlyLength != 0 ? row.onlyLength : (choice % 8) * row.block;
            std::vector<uint8_t> copy = reply;
            std::vector<uint8_t> in(n, 0x5A);
            std::vector<uint8_t> out(n);
            ztkdm::DecodeCipherReply(*spec, row, copy.data(), length, in.data(), iv, n,
                                     out.data());
            ztkdm::DecodeCipherReply(*spec, row, copy.data(), length, in.data(), iv, n,
                                     in.data());
        }
    }
    return 0;
}
