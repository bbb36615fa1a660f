// The container service's view of one key pair: the container and key-pair
// bytes its frames carry and the family that picks their command. Shared by
// the key-pair and the certificate operations.
#pragma once

#include <cstdint>

#include "services/ACS.h"
#include "services/ContainerFamily.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"

namespace bp {

struct KeyPairAddress {
    uint8_t container;
    uint8_t key;
    KeyFamily family;
};

// The key pair of a container handle and key-pair index. False, with
// 0x28040008, for anything but containers 0-19 and indexes 0 and 1 (the
// handles that mean none included), so nothing is built for them.
inline bool KeyPairOf(uint32_t containerHandle, uint32_t keyIndex, KeyPairAddress* out) {
    const auto family = FamilyOfHandle(containerHandle);
    if (!family || keyIndex >= kAcsKeyPairs) {
        DAS_SetError(kAcsContainerNotFound);
        return false;
    }
    *out = {static_cast<uint8_t>(containerHandle - 1), static_cast<uint8_t>(keyIndex), *family};
    return true;
}

// The same for a key handle; kNoKeyPair decodes to container 0xFFFE.
inline bool KeyPairOfHandle(uint32_t keyHandle, KeyPairAddress* out) {
    return KeyPairOf(AcsContainerOf(keyHandle) + 1, AcsKeyIndexOf(keyHandle), out);
}

}  // namespace bp
