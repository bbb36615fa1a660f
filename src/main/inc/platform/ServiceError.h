// The provider's error codes (ServiceError): 0x28SSRRRR, SS the service
// and RRRR the reason; for SS 00 the reason is the card's status word. A
// function that returns false leaves one of these, or a system error
// number, in the calling thread's error store (DAS_SetError).
#pragma once

#include <cstdint>

namespace bp {

// The services (SS).
enum class Service : uint8_t {
    kCardStatus = 0x00,
    kDeviceAccess = 0x01,
    kAccess = 0x02,
    kContainer = 0x04,
    kCardManagement = 0x05,
    kSerialNumber = 0x06,
    kSHashLayer = 0x08,
    kPHashLayer = 0x09,
    kHashProvider = 0x0A,
    kSCipherLayer = 0x0C,
    kPCipherLayer = 0x0D,
    kBlockCipher = 0x0E,
    kApi = 0x11,
    kExternalKey = 0x12,
    kHostCipherLayer = 0x13,
    kHostKeyStore = 0x14,
    // The process's card-service handles (api/BPContext.h) are named by the
    // service each one opens: the access, container and external-key
    // services, the S- and P-channel encryption layers and the host key
    // store's layer. One enumeration, so that a file may include both headers.
    AMS = kAccess,
    ACS = kContainer,
    AXS = kExternalKey,
    BSS = kSCipherLayer,
    BPS = kPCipherLayer,
    BXS = kHostCipherLayer,
};

constexpr uint32_t MakeServiceError(Service service, uint16_t reason) {
    return 0x28000000u | static_cast<uint32_t>(service) << 16 | reason;
}

// A short frame refused by the card: its status word (0 for a good status
// with an unexpected reply length).
constexpr uint32_t CardStatusError(uint16_t status) {
    return MakeServiceError(Service::kCardStatus, status);
}

// Device access.
constexpr uint32_t kDasNotOpen = MakeServiceError(Service::kDeviceAccess, 0x0001);
constexpr uint32_t kDasWriteFailed = MakeServiceError(Service::kDeviceAccess, 0x0004);
constexpr uint32_t kDasNoAnswer = MakeServiceError(Service::kDeviceAccess, 0x0005);

// Access service.
constexpr uint32_t kAmsBufferTooSmall = MakeServiceError(Service::kAccess, 0x0001);
constexpr uint32_t kAmsApduTooLong = MakeServiceError(Service::kAccess, 0x0002);
constexpr uint32_t kAmsDialogMissing = MakeServiceError(Service::kAccess, 0x0003);
constexpr uint32_t kAmsDialogEntryMissing = MakeServiceError(Service::kAccess, 0x0004);

// Container service.
constexpr uint32_t kAcsBufferTooSmall = MakeServiceError(Service::kContainer, 0x0001);
constexpr uint32_t kAcsBadLength = MakeServiceError(Service::kContainer, 0x0002);
constexpr uint32_t kAcsShortTransfer = MakeServiceError(Service::kContainer, 0x0003);
constexpr uint32_t kAcsStoredLengthOutOfRange = MakeServiceError(Service::kContainer, 0x0004);
constexpr uint32_t kAcsContainerNotFound = MakeServiceError(Service::kContainer, 0x0008);

// Card management service.
constexpr uint32_t kPmsBufferTooSmall = MakeServiceError(Service::kCardManagement, 0x0001);
// A transfer past the end of its area (65536 bytes of a file or JBMY area,
// 2^32 of the KBK area, the pages of files 1 to 0xFFFF of flash).
constexpr uint32_t kPmsBeyondArea = MakeServiceError(Service::kCardManagement, 0x0002);
constexpr uint32_t kPmsUnknownSelector = MakeServiceError(Service::kCardManagement, 0x0003);

// Serial-number service.
constexpr uint32_t kSssBeyondBlock = MakeServiceError(Service::kSerialNumber, 0x0002);

// The S- and P-channel hash layers share their reasons.
constexpr uint16_t kHashLayerNoTable = 0x0003;
constexpr uint16_t kHashLayerOtherTag = 0x0004;

// Hash provider.
constexpr uint32_t kBhsBufferTooSmall = MakeServiceError(Service::kHashProvider, 0x0001);
constexpr uint32_t kBhsUnknownHandle = MakeServiceError(Service::kHashProvider, 0x0003);
constexpr uint32_t kBhsUnsupportedAlgorithm = MakeServiceError(Service::kHashProvider, 0x0004);

// The S-channel, P-channel and host-key-store encryption layers share
// their reasons.
constexpr uint16_t kCipherLayerOutputTooSmall = 0x0001;
constexpr uint16_t kCipherLayerNotBlocks = 0x0002;
constexpr uint16_t kCipherLayerNoTable = 0x0003;
constexpr uint16_t kCipherLayerOtherTag = 0x0004;
constexpr uint16_t kCipherLayerBadPadding = 0x0005;

// Block-encryption provider.
constexpr uint32_t kBesBufferTooSmall = MakeServiceError(Service::kBlockCipher, 0x0001);
constexpr uint32_t kBesBadLength = MakeServiceError(Service::kBlockCipher, 0x0002);
constexpr uint32_t kBesCheckMismatch = MakeServiceError(Service::kBlockCipher, 0x0003);
constexpr uint32_t kBesNotExportable = MakeServiceError(Service::kBlockCipher, 0x0004);

// BP API.
constexpr uint32_t kApiCapacityTooSmall = MakeServiceError(Service::kApi, 0x0001);
constexpr uint32_t kApiBadLength = MakeServiceError(Service::kApi, 0x0002);
constexpr uint32_t kApiUnknownBlobTag = MakeServiceError(Service::kApi, 0x0003);
constexpr uint32_t kApiBadContext = MakeServiceError(Service::kApi, 0x0004);
constexpr uint32_t kApiUnknownHashTag = MakeServiceError(Service::kApi, 0x0005);
constexpr uint32_t kApiUnknownKeyTag = MakeServiceError(Service::kApi, 0x0006);
constexpr uint32_t kApiUnknownAlgorithmTag = MakeServiceError(Service::kApi, 0x0007);
constexpr uint32_t kApiBadKeyPairIndex = MakeServiceError(Service::kApi, 0x0008);
constexpr uint32_t kApiUnknownCardSelector = MakeServiceError(Service::kApi, 0x0009);

// External-key service.
constexpr uint32_t kAxsBufferTooSmall = MakeServiceError(Service::kExternalKey, 0x0001);
constexpr uint32_t kAxsBadLength = MakeServiceError(Service::kExternalKey, 0x0002);
constexpr uint32_t kAxsContainerOutOfRange = MakeServiceError(Service::kExternalKey, 0x0003);

// Host key store.
constexpr uint32_t kBxsNotSupported = MakeServiceError(Service::kHostKeyStore, 0x0001);
constexpr uint32_t kBxsNotBlocks = MakeServiceError(Service::kHostKeyStore, 0x0003);
constexpr uint32_t kBxsCheckMismatch = MakeServiceError(Service::kHostKeyStore, 0x0004);

}  // namespace bp
