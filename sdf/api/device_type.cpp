/*
 * Turns a module's interface type and device name into the card type that the rest of the library
 * works with. The interface type sets which models are possible, and the name picks one row of an
 * ordered table within that limit. A separate scan finds the module whose name is to be used. All
 * functions are stateless and only read their arguments.
 */
#include "api/device_type.h"

#include <string_view>

#include "context/contexts.h"
#include "runtime/text.h"

namespace ztkdm {
namespace {

// The device name as text: up to its first zero byte, never past 16 bytes.
std::string_view NameOf(const DEVICEINFO& info) {
    // The view points into info, so it must not outlive that record.
    const auto* name = reinterpret_cast<const char*>(info.DeviceName);
    return {name, BoundedLength(name, sizeof info.DeviceName)};
}

bool Contains(std::string_view text, const char* token) {
    return text.find(token) != std::string_view::npos;
}

bool ContainsAny(std::string_view text, const char* const (&tokens)[2]) {
    // Only the first entry marks a group as empty, so a single token must stand first, as in
    // {"XD", nullptr}.
    bool any = tokens[0] == nullptr;  // an empty group holds
    for (const char* t : tokens) any = any || (t != nullptr && Contains(text, t));
    return any;
}

// A refinement row: the name holds one of the models and one of the variants
// (when given) and not the excluded text; the models are also what the
// interface type's allowed list must name.
struct RefinementRow {
    const char* models[2];
    const char* variants[2];
    const char* excluded;
    uint32_t type;
};

// Row order matters: the KV15 row with "XD" must precede the one without a variant. "XDP" contains
// "XD", so a KV19 name with "XDP" is excluded from the XD row and reaches the XPD row.
constexpr RefinementRow kRefinement[] = {
    {{"KV11", "KV12"}, {nullptr, nullptr}, nullptr, DEVTYPE_KV11},
    {{"KV13", "KV14"}, {nullptr, nullptr}, nullptr, DEVTYPE_KV13},
    {{"KV15", "KV16"}, {"XD", nullptr}, nullptr, DEVTYPE_KV15_XD},
    {{"KV15", "KV16"}, {nullptr, nullptr}, nullptr, DEVTYPE_KV15},
    {{"KV19", "KV20"}, {"XD", nullptr}, "XDP", DEVTYPE_KV19_XD},
    {{"KV19", "KV20"}, {"XP", nullptr}, "XPD", DEVTYPE_KV19_XP},
    {{"KV19", "KV20"}, {"XPD", "XDP"}, nullptr, DEVTYPE_KV19_XPD},
    {{"KV22", nullptr}, {"XD", nullptr}, "XDP", DEVTYPE_KV22_XD},
    {{"KV22", nullptr}, {"XP", nullptr}, "XPD", DEVTYPE_KV22_XP},
    {{"KV22", nullptr}, {"XPD", "XDP"}, nullptr, DEVTYPE_KV22_XPD},
    {{"KV26", nullptr}, {"XD", nullptr}, "XDP", DEVTYPE_KV26_XD},
    {{"KV26", nullptr}, {"XPD", "XDP"}, nullptr, DEVTYPE_KV26_XPD},
};

}  // namespace

const char* AllowedModels(uint32_t interfaceType) {
    switch (interfaceType) {
        case DEVTYPE_KV11: return "KV11-KV12-KV13-KV14";
        case DEVTYPE_KV15: return "KV15-KV16";
        case DEVTYPE_KV19_XP: return "KV19-KV20-KV26";
        case DEVTYPE_KV22_XP: return "KV22";
        default: return nullptr;
    }
}

uint32_t RefineDeviceType(uint32_t interfaceType, const DEVICEINFO& primary) {
    const char* allowed = AllowedModels(interfaceType);
    if (allowed == nullptr) return interfaceType;
    const std::string_view name = NameOf(primary);
    for (const RefinementRow& row : kRefinement) {
        if (!ContainsAny(name, row.models) || !ContainsAny(name, row.variants) ||
            (row.excluded != nullptr && Contains(name, row.excluded)))
            continue;
        // The first matching row is final. If the interface type does not allow its models, as
        // with a KV15 name on a KV22 interface, the type stays unrefined.
        return ContainsAny(allowed, row.models) ? row.type : interfaceType;
    }
    return interfaceType;
}

size_t ChoosePrimaryModule(const DEVICEINFO* infos, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = NameOf(infos[i]);
        // The empty test must come first, since back() on an empty view is undefined.
        if (name.empty() || (name.back() != 'N' && name.back() != 'P')) return i;
    }
    return 0;
}

}  // namespace ztkdm
