// Platform transport to the card modules: find module i among the card
// driver's interfaces, open it, one write-then-read exchange, close.
//
// Windows: the four device-interface classes through SetupAPI, CreateFileA,
// WriteFile/ReadFile. Linux: nodes "ztpci-<class>-<member>" in /dev, or in the
// directory named by ZTKDM_DEVICE_DIR; a node is a character device or a Unix
// SOCK_SEQPACKET socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ztkdm {

// Interface classes in discovery order, each with the initial card type.
constexpr uint32_t kInterfaceTypes[] = {1, 50, 91, 121};

enum class OpenResult { Opened, NotFound, Failed };

// Opens module index (member index counted within each class, classes tried
// in order). On Opened, *handle and *type are set. *systemError receives the
// platform's error code for the log. *step names the failing step on Failed.
OpenResult TransportOpen(uint32_t index, void** handle, uint32_t* type, uint32_t* systemError,
                         const char** step);

void TransportClose(void* handle);

enum class ExchangeResult { Ok, WriteFailed, ShortWrite, ReadFailed };

// Writes the whole request in one write, then reads at most *replyLength
// bytes in one read; *replyLength becomes the count read. *detail is the
// system error, or the bytes written on a short write.
ExchangeResult TransportExchange(void* handle, const uint8_t* request, uint32_t requestLength,
                                 uint8_t* reply, uint32_t* replyLength, uint32_t* detail);

}  // namespace ztkdm
