// Finding and opening card modules by index, class by class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sdf.h"
#include "temp_dir.h"

namespace ztkdm {
namespace {

// Points the module search at a directory through ZTKDM_DEVICE_DIR and checks what opening by
// index gives back. The tests fill a temporary directory with empty files named like device nodes,
// so no card is needed; the variable has to be set before ZTCSM_OpenModule runs.
void SetDeviceDir(const std::string& dir) {
#ifdef _WIN32
    _putenv_s("ZTKDM_DEVICE_DIR", dir.c_str());
#else
    setenv("ZTKDM_DEVICE_DIR", dir.c_str(), 1);
#endif
}

TEST(ModuleOpen, MissingModuleIsOpenDeviceError) {
    test::TempDir dir;
    SetDeviceDir(dir.path().string());
    void* module = reinterpret_cast<void*>(1);
    // Starts nonzero so that the check for 0 proves the failed open wrote to it.
    unsigned int type = 77;
    EXPECT_EQ(ZTCSM_OpenModule(&module, 0, &type), static_cast<unsigned>(SDR_OPENDEVICE));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(ZTCSM_OpenModule(nullptr, 0, &type), static_cast<unsigned>(SDR_LIB_INVALIDARG));
    EXPECT_EQ(ZTCSM_CloseModule(nullptr), 0u);
}

#ifndef _WIN32
TEST(ModuleOpen, MemberIndexCountsWithinEachClass) {
    // Classes 1 and 50 have one module each, class 91 three.
    test::TempDir dir;
    for (const char* node : {"ztpci-1-0", "ztpci-50-0", "ztpci-91-0", "ztpci-91-1", "ztpci-91-2",
                             "ztpci-121-3"})
        dir.write(node, "");
    SetDeviceDir(dir.path().string());
    // Index 1 passes classes 1 and 50, whose only member is 0, and lands on ztpci-91-1; index 3
    // passes class 91 as well and lands on ztpci-121-3.
    const struct {
        unsigned index, type;
    } cases[] = {{0, 1}, {1, 91}, {2, 91}, {3, 121}};
    for (const auto& c : cases) {
        void* module = nullptr;
        unsigned int type = 0;
        ASSERT_EQ(ZTCSM_OpenModule(&module, c.index, &type), 0u) << c.index;
        EXPECT_EQ(type, c.type) << c.index;
        EXPECT_NE(module, nullptr);
        EXPECT_EQ(ZTCSM_CloseModule(module), 0u);
    }
    void* module = nullptr;
    unsigned int type = 0;
    EXPECT_EQ(ZTCSM_OpenModule(&module, 4, &type), static_cast<unsigned>(SDR_OPENDEVICE));
}
#endif

}  // namespace
}  // namespace ztkdm
