// Every exported *_Open of the provider with a null handle pointer: refused
// with its service's code for a bad argument, nothing written through the
// pointer. The table must name exactly the *_Open functions of the Linux
// export list (BP_SERVICE_OPEN_EXPORTS, read from src/main/exports.txt).
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>

#include "api/ESLayers.h"
#include "api/HSLayers.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "services/AMS.h"
#include "services/AXS.h"
#include "services/BES.h"
#include "services/BHS.h"
#include "services/BXS.h"
#include "services/PMS.h"
#include "services/RandomSerial.h"

namespace bp::test {
namespace {

struct OpenRow {
    const char* name;
    bool (*open)(int, int, uint32_t*);
    uint32_t code;
};

// The services with a code of their own for a bad argument give it; device
// access and the services that refuse null pointers with the system's
// EINVAL (access, card management, random and serial numbers) give EINVAL,
// and so do those without such a code (host key store, hash provider and
// its layers), through device access.
constexpr uint32_t kEinval = EINVAL;
const OpenRow kOpens[] = {
    {"DAS_Open", DAS_Open, kEinval},
    {"AMS_Open", AMS_Open, kEinval},
    {"ACS_Open", ACS_Open, kAcsBadLength},
    {"AXS_Open", AXS_Open, kAxsBadLength},
    {"BES_Open", BES_Open, kBesBadLength},
    {"BXS_Open", BXS_Open, kEinval},
    {"PMS_Open", PMS_Open, kEinval},
    {"RGS_Open", RGS_Open, kEinval},
    {"SSS_Open", SSS_Open, kEinval},
    {"BHS_Open", BHS_Open, kEinval},
    {"BPES_Open", BPES_Open, MakeServiceError(Service::kPCipherLayer, kCipherLayerNotBlocks)},
    {"BSES_Open", BSES_Open, MakeServiceError(Service::kSCipherLayer, kCipherLayerNotBlocks)},
    {"BXES_Open", BXES_Open, MakeServiceError(Service::kHostCipherLayer, kCipherLayerNotBlocks)},
    {"BSHS_Open", BSHS_Open, kEinval},
    {"BPHS_Open", BPHS_Open, kEinval},
};

TEST(ServiceOpenTest, TableNamesEveryExportedOpen) {
    std::set<std::string> exported, table;
    std::istringstream names(BP_SERVICE_OPEN_EXPORTS);
    for (std::string name; std::getline(names, name, ',');)
        if (!name.empty()) exported.insert(name);
    for (const OpenRow& row : kOpens) table.insert(row.name);
    EXPECT_EQ(table, exported);
}

TEST(ServiceOpenTest, NullHandlePointerIsRefusedWithTheServiceCode) {
    for (const OpenRow& row : kOpens) {
        SCOPED_TRACE(row.name);
        for (int type : {kSChannelDevice, kPChannelDevice}) {
            DAS_SetError(0x5A5A5A5A);
            EXPECT_FALSE(row.open(type, 0, nullptr));
            EXPECT_EQ(DAS_GetError(), row.code) << std::hex << DAS_GetError();
        }
    }
}

}  // namespace
}  // namespace bp::test
