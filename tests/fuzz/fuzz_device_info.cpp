// The device-information replies (0x811) of an open, one per module, of any
// content and length, in either frame family: each through
// ParseDeviceInfoReply as GetDeviceInfoEx does; then, for the DEVICEINFOs
// parsed, the primary module (ChoosePrimaryModule) and the card type
// (RefineDeviceType, interface types 1, 50, 91 and 121) as the open chooses
// them; and the firmware text and status words read from the same bytes.
// The readers stay within the bytes read, cut to the length the reply
// declares, and within the buffers given, fail writing
// nothing when a reply is short, and the name readers look at the 16 name
// bytes only.
//
// Input: byte 0 chooses the family (bit 0: 16-bit) and the module count
// (bits 1-2: 1..4); then per module a little-endian u16 length and that many
// reply bytes (the rest when fewer are left). Every reply and every output
// buffer is an exact-size heap copy.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "api/device_type.h"
#include "backends/device_commands.h"
#include "channel/channel.h"
#include "context/contexts.h"
#include "runtime/bytes.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool AllBytes(const void* p, size_t n, uint8_t value) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

// The bytes a reader may take fields from: those read, cut to the length the
// reply's first word declares (none without that word).
size_t Usable(ztkdm::CardFamily family, const std::vector<uint8_t>& reply) {
    const size_t word = ztkdm::WordSize(family);
    if (reply.size() < word) return 0;
    const uint64_t declared =
        uint64_t{word == 4 ? ztkdm::LoadLe32(reply.data()) : ztkdm::LoadLe16(reply.data())} * word;
    return declared < reply.size() ? static_cast<size_t>(declared) : reply.size();
}

std::string_view Name(const DEVICEINFO& info) {
    const auto* name = reinterpret_cast<const char*>(info.DeviceName);
    const void* end = std::memchr(name, '\0', sizeof info.DeviceName);
    return {name, end ? static_cast<size_t>(static_cast<const char*>(end) - name)
                      : sizeof info.DeviceName};
}

// The same device name with every other field changed, in text that would
// change the outcome if a reader looked past the name.
DEVICEINFO OtherFields(const DEVICEINFO& info) {
    static const char kNoise[] = "KV22XPDKV19XDKV15XDN";
    DEVICEINFO other;
    auto* bytes = reinterpret_cast<uint8_t*>(&other);
    for (size_t i = 0; i < sizeof other; ++i) bytes[i] = kNoise[i % (sizeof kNoise - 1)];
    std::memcpy(other.DeviceName, info.DeviceName, sizeof other.DeviceName);
    return other;
}

void CheckFirmwareAndStatus(const ztkdm::OpenCommandLayout& layout,
                            const std::vector<uint8_t>& reply) {
    const auto length = static_cast<uint32_t>(reply.size());
    const size_t word = ztkdm::WordSize(layout.family);
    const size_t usable = Usable(layout.family, reply);

    // The text: the length word's count less the offset, refused when it goes
    // beyond the bytes after the offset or past 16; the buffer zero beyond it.
    auto text = std::make_unique<char[]>(32);
    std::memset(text.get(), kUntouched, 32);
    const bool textOk = ztkdm::ExtractFirmwareText(layout, reply.data(), length, text.get());
    char expected[32] = {};
    bool expectOk = false;
    if (reply.size() >= word && usable >= layout.firmwareOffset) {
        const uint64_t claimed =
            uint64_t{word == 4 ? ztkdm::LoadLe32(reply.data()) : ztkdm::LoadLe16(reply.data())} *
            word;
        const uint64_t n = claimed > layout.firmwareOffset ? claimed - layout.firmwareOffset : 0;
        // A text beyond the bytes read, or longer than 16, is a cut text.
        expectOk = n <= usable - layout.firmwareOffset && n <= ztkdm::kFirmwareTextMax;
        if (expectOk && n != 0) std::memcpy(expected, reply.data() + layout.firmwareOffset, n);
    }
    Require(textOk == expectOk);
    Require(std::memcmp(text.get(), expected, 32) == 0);

    for (const size_t count : {size_t{20}, size_t{32}}) {
        std::vector<uint32_t> words(count, 0xA5A5A5A5u);
        const bool ok =
            ztkdm::ParseStatusWords(layout, reply.data(), length, words.data(), words.size());
        Require(ok == (usable >= layout.statusOffset + count * word));
        for (size_t i = 0; i < count; ++i) {
            if (!ok) {
                Require(words[i] == 0xA5A5A5A5u);
                continue;
            }
            const uint8_t* p = reply.data() + layout.statusOffset + i * word;
            Require(words[i] == (word == 4 ? ztkdm::LoadLe32(p) : ztkdm::LoadLe16(p)));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const ztkdm::OpenCommandLayout& layout =
        data[0] & 1 ? ztkdm::kOpenLayout15 : ztkdm::kOpenLayout1113;
    const size_t modules = ((data[0] >> 1) & 3) + 1;
    size_t at = 1;

    // The open's DEVICEINFOs, as many as parsed before the first failure
    // (where GetDeviceInfoEx stops).
    std::vector<DEVICEINFO> infos(modules);
    size_t parsed = 0;
    bool failed = false;
    for (size_t m = 0; m < modules; ++m) {
        size_t n = 0;
        if (size - at >= 2) {
            n = ztkdm::LoadLe16(data + at);
            at += 2;
        } else {
            at = size;
        }
        if (n > size - at) n = size - at;
        const std::vector<uint8_t> reply(data + at, data + at + n);
        at += n;
        const auto length = static_cast<uint32_t>(reply.size());

        uint32_t status = 0;
        const size_t usable = Usable(layout.family, reply);
        Require(ztkdm::ReplyStatus(layout.family, reply.data(), length, &status) ==
                (usable >= ztkdm::StatusEnd(layout.family)));

        auto info = std::make_unique<DEVICEINFO>();
        std::memset(info.get(), kUntouched, sizeof *info);
        const bool ok = ztkdm::ParseDeviceInfoReply(layout, reply.data(), length, info.get());
        Require(ok == (usable >= layout.infoOffset + sizeof(DEVICEINFO)));
        if (ok)
            Require(std::memcmp(info.get(), reply.data() + layout.infoOffset, sizeof *info) == 0);
        else
            Require(AllBytes(info.get(), sizeof *info, kUntouched));
        if (ok && !failed) infos[parsed++] = *info;
        failed = failed || !ok;

        CheckFirmwareAndStatus(layout, reply);
    }

    // The primary module: the first whose name does not end in N or P, else 0;
    // over the parsed prefix too, as a count below the modules opened.
    for (const size_t count : {parsed, modules}) {
        if (count > parsed) break;
        const std::vector<DEVICEINFO> some(infos.begin(), infos.begin() + count);
        const size_t p = ztkdm::ChoosePrimaryModule(some.data(), some.size());
        Require(count == 0 ? p == 0 : p < count);
        for (size_t i = 0; i < p; ++i) {
            const std::string_view name = Name(some[i]);
            Require(!name.empty() && (name.back() == 'N' || name.back() == 'P'));
        }
        if (count != 0) {
            std::vector<DEVICEINFO> others;
            for (const DEVICEINFO& info : some) others.push_back(OtherFields(info));
            Require(ztkdm::ChoosePrimaryModule(others.data(), others.size()) == p);
        }
    }
    if (parsed != modules) return 0;

    // The card type from the primary module's name (module 0 when only one),
    // decided by the name alone.
    const size_t primary = modules >= 2 ? ztkdm::ChoosePrimaryModule(infos.data(), modules) : 0;
    const auto chosen = std::make_unique<DEVICEINFO>(infos[primary]);
    const DEVICEINFO other = OtherFields(*chosen);
    // A type that is no interface class is kept.
    Require(ztkdm::RefineDeviceType(0, *chosen) == 0);
    for (const uint32_t type : {1u, 50u, 91u, 121u}) {
        const uint32_t refined = ztkdm::RefineDeviceType(type, *chosen);
        Require(ztkdm::RefineDeviceType(type, other) == refined);
        // Refinement stays within the interface type's generation.
        switch (type) {
            case 1: Require(refined == 1 || refined == 3); break;
            case 50: Require(refined == 50 || refined == 53); break;
            case 91: Require(refined == 90 || refined == 91 || refined == 93 || refined == 160 ||
                             refined == 163); break;
            case 121: Require(refined == 120 || refined == 121 || refined == 123); break;
        }
    }
    return 0;
}
