// The status values the runtime's readers and writers return. Their numbers
// are the SDF library's own error codes, so the library passes them on
// unchanged (api/device.cpp checks that they match); the runtime itself
// stays free of the SDF interface.
#pragma once

#include <cstdint>

namespace ztkdm::status {

constexpr uint32_t kOk = 0;
constexpr uint32_t kUnknown = 0x01000001;         // a read error
constexpr uint32_t kFileNotFound = 0x01000012;    // the file cannot be opened
constexpr uint32_t kEndOfFile = 0x01000013;
constexpr uint32_t kInvalidArgument = 0x01010005;
constexpr uint32_t kKeyNotFound = 0x01010301;     // no configuration entry matches

}  // namespace ztkdm::status
