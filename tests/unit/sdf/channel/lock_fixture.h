// A device context with n modules' locks and no modules, for lock tests.
#pragma once

#include <gtest/gtest.h>

#include "context/contexts.h"
#include "channel/channel.h"

namespace ztkdm::test {

struct LockedDevice {
    explicit LockedDevice(uint32_t modules) {
        device.moduleCount = modules;
        EXPECT_EQ(CreateServiceObjects(&device), static_cast<uint32_t>(SDR_OK));
        session.device = &device;
    }
    ~LockedDevice() { DeleteServiceObjects(&device); }
    LockedDevice(const LockedDevice&) = delete;
    LockedDevice& operator=(const LockedDevice&) = delete;

    // Takes the locks a selector names; returns the code and the module index.
    uint32_t Take(uint32_t selector, uint32_t timeoutMs, uint32_t* index = nullptr) {
        uint32_t k = 0xFFFF;
        const uint32_t rc = GetServiceObject(&session, &k, timeoutMs, selector);
        if (index != nullptr) *index = k;
        return rc;
    }
    uint32_t Release(uint32_t index, uint32_t selector) {
        return ReleaseServiceObject(&session, index, selector);
    }
    // True when the lock of module m can be taken at once (and gives it back).
    bool Free(uint32_t m) {
        if (Take(m + 1, 0) != SDR_OK) return false;
        Release(m, m + 1);
        return true;
    }

    DeviceContext device{};
    SessionContext session{};
};

}  // namespace ztkdm::test
