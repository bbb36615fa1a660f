// A device context over the modules of a running stand-in, opened module by
// module (without SDF_OpenDevice), for tests of the channel itself.
#pragma once

#include <gtest/gtest.h>

#include "api/card_generations.h"
#include "context/contexts.h"
#include "cardsim_client.h"
#include "channel/channel.h"

namespace ztkdm::test {

struct SimDevice {
    SimDevice(const cardsim::Sim& sim, uint32_t timeoutMs = 2000) {
        sim.useAsDeviceDir();
        for (int m = 0; m < sim.moduleCount(); ++m) {
            uint32_t type = 0;
            EXPECT_EQ(OpenModule(static_cast<uint32_t>(m), &device.moduleHandle[m], &type), 0u);
            device.deviceType = type;
        }
        device.moduleCount = static_cast<uint32_t>(sim.moduleCount());
        ChooseCardGeneration(device);
        device.timeoutMs = timeoutMs;
        EXPECT_EQ(CreateServiceObjects(&device), 0u);
        session.device = &device;
    }
    ~SimDevice() {
        DeleteServiceObjects(&device);
        for (void* h : device.moduleHandle) CloseModule(h);
    }
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    DeviceContext device{};
    SessionContext session{};
};

}  // namespace ztkdm::test
