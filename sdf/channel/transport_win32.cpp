/*
 * Reaches a card module through the Windows device-interface classes. TransportOpen enumerates the
 * classes in order until one has an interface at the index, asks SetupAPI for that interface's
 * device path and opens it with CreateFileA. The resulting file handle is itself the opaque handle
 * that TransportExchange and TransportClose take. The device list must stay open until the path
 * has been fetched, so each exit before that point destroys it.
 */
#include "channel/transport.h"

#include <cstdlib>
#include <windows.h>
#include <setupapi.h>

namespace ztkdm {
namespace {

// The card driver's device-interface classes, in discovery order (the same
// order as kInterfaceTypes).
const GUID kInterfaceClasses[] = {
    {0xC0CF064B, 0x5F6E, 0x11D2, {0xB6, 0x77, 0x00, 0xC0, 0xDF, 0xE4, 0xC1, 0xF4}},
    {0xC0CF064B, 0x5F6E, 0x11D2, {0xB6, 0x77, 0x00, 0xC0, 0xDF, 0xE4, 0xD0, 0x05}},
    {0xE12CC91D, 0x2020, 0x41FE, {0x85, 0xEA, 0x3E, 0x2D, 0xA0, 0x7A, 0x83, 0xFC}},
    {0xAF02C1E1, 0x7BE9, 0x4B1C, {0x97, 0x88, 0x9F, 0x40, 0x69, 0xFB, 0x3B, 0x85}},
};
// The two arrays are read with the same subscript, so a class added to one needs its type at the
// same position in the other. This checks only the lengths, not the order.
static_assert(sizeof kInterfaceClasses / sizeof kInterfaceClasses[0] ==
              sizeof kInterfaceTypes / sizeof kInterfaceTypes[0]);

uint32_t LastError() { return static_cast<uint32_t>(::GetLastError()); }

}  // namespace

OpenResult TransportOpen(uint32_t index, void** handle, uint32_t* type, uint32_t* systemError,
                         const char** step) {
    *systemError = 0;
    HDEVINFO list = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    // SetupAPI checks cbSize to identify the structure version, so it must be set before the
    // enumeration.
    interfaceData.cbSize = sizeof interfaceData;
    uint32_t found = 0;
    uint32_t notFoundError = 0;
    // A class that cannot be listed or has no such member is passed over, and its error is kept;
    // if none matches, the caller gets the error of the last class tried. A match at c = 2 sets
    // found to 91 and leaves list open for the path query.
    for (size_t c = 0; c < sizeof kInterfaceClasses / sizeof kInterfaceClasses[0]; ++c) {
        list = ::SetupDiGetClassDevsA(&kInterfaceClasses[c], nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (list == INVALID_HANDLE_VALUE) {
            notFoundError = LastError();
            continue;
        }
        if (::SetupDiEnumDeviceInterfaces(list, nullptr, &kInterfaceClasses[c], index,
                                          &interfaceData)) {
            found = kInterfaceTypes[c];
            break;
        }
        // Taken before the destroy, which may change the last error.
        notFoundError = LastError();
        ::SetupDiDestroyDeviceInfoList(list);
        list = INVALID_HANDLE_VALUE;
    }
    if (found == 0) {
        *systemError = notFoundError;
        return OpenResult::NotFound;
    }

    // The first detail call has no buffer and is expected to fail; it is made only for the size it
    // stores. The structure ends in a path of variable length, so the size is known only at run
    // time.
    DWORD size = 0;
    ::SetupDiGetDeviceInterfaceDetailA(list, &interfaceData, nullptr, 0, &size, nullptr);
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(
        size >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ? std::calloc(1, size) : nullptr);
    if (detail == nullptr) {
        *systemError = LastError();
        *step = "malloc memory error";
        ::SetupDiDestroyDeviceInfoList(list);
        return OpenResult::Failed;
    }
    // cbSize is the size of the fixed structure, not of the allocated buffer; the second call
    // fails with any other value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!::SetupDiGetDeviceInterfaceDetailA(list, &interfaceData, detail, size, nullptr,
                                            nullptr)) {
        *systemError = LastError();
        *step = "SetupDiGetDeviceInterfaceDetail.";
        std::free(detail);
        ::SetupDiDestroyDeviceInfoList(list);
        return OpenResult::Failed;
    }
    ::SetupDiDestroyDeviceInfoList(list);

    HANDLE h = ::CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error is saved before free, which might change it. The path lives inside detail, so
    // detail can be freed only after CreateFileA has returned.
    const uint32_t openError = h == INVALID_HANDLE_VALUE ? LastError() : 0;
    std::free(detail);
    if (h == INVALID_HANDLE_VALUE) {
        *systemError = openError;
        *step = "CreateFile.";
        *handle = nullptr;
        return OpenResult::Failed;
    }
    *handle = h;
    *type = found;
    return OpenResult::Opened;
}

// TransportOpen turns INVALID_HANDLE_VALUE into a failure and a null handle, so null is the only
// empty value to test for.
void TransportClose(void* handle) {
    if (handle != nullptr) ::CloseHandle(static_cast<HANDLE>(handle));
}

ExchangeResult TransportExchange(void* handle, const uint8_t* request, uint32_t requestLength,
                                 uint8_t* reply, uint32_t* replyLength, uint32_t* detail) {
    *detail = 0;
    DWORD written = 0;
    // Without an OVERLAPPED structure the call returns only when the write has finished, so
    // written is final and the read starts after the request is out.
    if (!::WriteFile(static_cast<HANDLE>(handle), request, requestLength, &written, nullptr)) {
        *detail = LastError();
        return ExchangeResult::WriteFailed;
    }
    if (written != requestLength) {
        *detail = written;
        return ExchangeResult::ShortWrite;
    }
    DWORD got = 0;
    // *replyLength serves as the buffer's capacity here and is replaced only on success; after a
    // failed read it still holds the capacity, not a count.
    if (!::ReadFile(static_cast<HANDLE>(handle), reply, *replyLength, &got, nullptr)) {
        *detail = LastError();
        return ExchangeResult::ReadFailed;
    }
    *replyLength = got;
    return ExchangeResult::Ok;
}

}  // namespace ztkdm
