// The device types of the FPGA card's nodes: their tags, model names and
// node paths.
#include <cerrno>
#include <cstdio>

#include "platform/Arguments.h"
#include "platform/DAS.h"

namespace {

struct DeviceType {
    const char* tag;
    const char* name;
};

// Indexed by device type. The model names are this provider's own labels;
// nothing depends on them.
constexpr DeviceType kDeviceTypes[] = {
    {"P001", "XCV4470-P001"}, {"S001", "XCV4470-S001"}, {"P002", "XCV4470-P002"},
    {"S002", "XCV4470-S002"}, {"P003", "XCV4470-P003"}, {"S003", "XCV4470-S003"},
    {"P004", "XCV4470-P004"}, {"S004", "XCV4470-S004"}, {"P005", "XCV4470-P005"},
    {"S005", "XCV4470-S005"}, {"P006", "XCV4470-P006"},
};
constexpr int kDeviceTypeCount = static_cast<int>(sizeof kDeviceTypes / sizeof kDeviceTypes[0]);

const DeviceType* Find(int type) {
    return type >= 0 && type < kDeviceTypeCount ? &kDeviceTypes[type] : nullptr;
}

}  // namespace

bool bp::DeviceNodePath(const char* prefix, int type, int index, char* out, size_t capacity) {
    const DeviceType* device = Find(type);
    const int n = std::snprintf(out, capacity, "%s%s%d", prefix, device ? device->tag : "", index);
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

extern "C" {

void DAS_Init() {}

void DAS_Done() {}

bool DAS_GetTag(int type, const char** tag) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(tag)})) return false;
    const DeviceType* device = Find(type);
    *tag = device ? device->tag : "";
    return device != nullptr;
}

bool DAS_GetName(int type, const char** name) {
    if (!bp::PointersGiven(EINVAL, {bp::Needed(name)})) return false;
    const DeviceType* device = Find(type);
    *name = device ? device->name : "";
    return device != nullptr;
}

}  // extern "C"
