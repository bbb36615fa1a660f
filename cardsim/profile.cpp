/*
 * Turns the text of a simulator profile into a checked list of card module records. parseProfile
 * walks the text line by line and gives key = value pairs to applyKey, which fills the Section
 * opened by the latest [module] header. After the last line, resolve turns a Section into a
 * ModuleProfile, with defaults in place of absent keys; parseProfile then settles member numbers
 * and refuses contradictions. The two passes are needed because a default can depend on a key
 * written further down, and a free member number on a later section. The first error ends the
 * parse with a line number and no modules.
 */
#include "profile.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "keystore.h"
#include "text.h"

namespace cardsim {

namespace {

// One [module] section as written; absent keys take defaults when resolved.
struct Section {
    // Line of the [module] header, kept so that errors found after the text is read can still name
    // a place.
    int line = 0;
    // An empty optional means the key was not written, which is different from a written 0; an
    // absent member asks for automatic numbering.
    std::optional<std::uint32_t> interfaceClass, member;
    std::optional<Family> family;
    std::optional<Generation> generation;
    std::optional<std::vector<std::uint8_t>> issuer, name, serial, firmware;
    std::optional<std::uint32_t> deviceVersion, standardVersion, sym, hash, bufferSize;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> asym;
    // There is no absent state here: status words not written stay 0, and key lists not written
    // stay empty.
    std::array<std::uint32_t, kStatusWords> status{};
    std::vector<std::uint32_t> sm2Keys, rsaKeys;
    std::optional<std::uint32_t> cardType;
    bool refuseRevForm = false;
};

// The card types of the library, and those whose RSA requests are 16-bit frames.
constexpr std::uint32_t kCardTypes[] = {1, 3, 50, 53, 90, 91, 93, 120, 121, 123, 160, 163};
bool sixteenBitType(std::uint32_t type) { return type == 50 || type == 53; }

std::string lineError(int line, const std::string& what) {
    return "profile line " + std::to_string(line) + ": " + what;
}

bool knownClass(std::uint32_t c) {
    return std::find(std::begin(kInterfaceClasses), std::end(kInterfaceClasses), c) !=
           std::end(kInterfaceClasses);
}

// A byte field: "hex:..." for raw bytes, else text (surrounding double quotes
// removed, so leading or trailing spaces can be kept).
std::optional<std::vector<std::uint8_t>> parseBytesValue(std::string_view v) {
    // Quotes switch the prefix off: "hex:41" in double quotes begins with the quote character, so
    // it stays six characters of text.
    if (v.substr(0, 4) == "hex:") return parseHex(v.substr(4));
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // which would make size() - 2 wrap around.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Names a module that gives no name, from its class and its place in the profile: class 50 in
// third place becomes KV15-03. With two digits the longest prefixes give 10 bytes, within the 16
// of the name field.
std::string defaultName(std::uint32_t interfaceClass, std::size_t position) {
    const char* prefix = "KV22-XP-";
    switch (interfaceClass) {
    case 1: prefix = "KV11-"; break;
    case 50: prefix = "KV15-"; break;
    case 91: prefix = "KV19-XP-"; break;
    default: break;
    }
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", position);
    return prefix + std::string(number);
}

// Copies without a bounds check, so v must fit the field at offset. applyKey caps the written
// values with the same info lengths, and the built-in defaults are short enough. A shorter value
// leaves the rest of the field at the zeros deviceInfo starts with.
void putField(DeviceInfoBytes& info, std::size_t offset, const std::vector<std::uint8_t>& v) {
    std::copy(v.begin(), v.end(), info.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Applies one "key = value" to a section; returns an error text or "".
std::string applyKey(Section& s, std::string_view key, std::string_view value) {
    auto number = [&](std::optional<std::uint32_t>& out) -> std::string {
        out = parseU32(value);
        return out ? "" : "bad number '" + std::string(value) + "'";
    };
    // The limit is tested on the decoded bytes, so neither the hex: prefix nor the removed quotes
    // count towards it.
    auto bytes = [&](std::optional<std::vector<std::uint8_t>>& out,
                     std::size_t max) -> std::string {
        out = parseBytesValue(value);
        if (!out) return "bad hex in '" + std::string(value) + "'";
        if (out->size() > max) return std::string(key) + " longer than " + std::to_string(max) + " bytes";
        return "";
    };
    if (key == "class") {
        // number must succeed before the class is looked up, since a bad number leaves the
        // optional empty and it could not be dereferenced.
        if (auto e = number(s.interfaceClass); !e.empty()) return e;
        return knownClass(*s.interfaceClass) ? "" : "class must be 1, 50, 91 or 121";
    }
    if (key == "member") return number(s.member);
    if (key == "family") {
        if (value == "32") s.family = Family::Word32;
        else if (value == "16") s.family = Family::Word16;
        else return "family must be 32 or 16";
        return "";
    }
    if (key == "generation") {
        if (value == "1113") s.generation = Generation::G1113;
        else if (value == "15") s.generation = Generation::G15;
        else if (value == "22") s.generation = Generation::G22;
        else return "generation must be 1113, 15 or 22";
        return "";
    }
    if (key == "issuer") return bytes(s.issuer, info::kIssuerLen);
    if (key == "name") return bytes(s.name, info::kNameLen);
    if (key == "serial") return bytes(s.serial, info::kSerialLen);
    if (key == "firmware") return bytes(s.firmware, kFirmwareMax);
    if (key == "device_version") return number(s.deviceVersion);
    if (key == "standard_version") return number(s.standardVersion);
    if (key == "sym_ability") return number(s.sym);
    if (key == "hash_ability") return number(s.hash);
    if (key == "buffer_size") return number(s.bufferSize);
    if (key == "asym_ability") {
        const auto words = splitWords(value);
        if (words.empty() || words.size() > 2) return "asym_ability takes one or two numbers";
        const auto a0 = parseU32(words[0]);
        // A single number is the first ability word; the second then becomes 0, not an error.
        const auto a1 = words.size() == 2 ? parseU32(words[1]) : std::optional<std::uint32_t>(0);
        if (!a0 || !a1) return "bad number in asym_ability";
        s.asym = std::make_pair(*a0, *a1);
        return "";
    }
    if (key == "sm2_keys" || key == "rsa_keys") {
        auto& numbers = key == "sm2_keys" ? s.sm2Keys : s.rsaKeys;
        // A repeated key replaces the earlier list and does not add to it.
        numbers.clear();
        for (std::string_view w : splitWords(value)) {
            const auto v = parseU32(w);
            if (!v || *v == 0 || *v > kEccKeyNumberMax) {
                return std::string(key) + " takes card key numbers 1 to " +
                       std::to_string(kEccKeyNumberMax);
            }
            numbers.push_back(*v);
        }
        return "";
    }
    if (key == "type") {
        if (auto e = number(s.cardType); !e.empty()) return e;
        const bool known = std::find(std::begin(kCardTypes), std::end(kCardTypes), *s.cardType) !=
                           std::end(kCardTypes);
        return known ? "" : "type must be 1, 3, 50, 53, 90, 91, 93, 120, 121, 123, 160 or 163";
    }
    if (key == "rsa_revform") {
        if (value != "serve" && value != "refuse") return "rsa_revform must be serve or refuse";
        s.refuseRevForm = value == "refuse";
        return "";
    }
    if (key == "status") {
        const auto words = splitWords(value);
        if (words.size() > kStatusWords) return "status takes at most 32 numbers";
        // Starts from zeros, so "status = 1 2" sets words 0 and 1 and clears the other 30. It also
        // drops any status.N line written before it; single words must come after the full list.
        s.status = {};
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto v = parseU32(words[i]);
            if (!v) return "bad number '" + std::string(words[i]) + "' in status";
            s.status[i] = *v;
        }
        return "";
    }
    // Sets one word and leaves the others alone: "status.3 = 7" changes only status[3]. The bare
    // key "status" is handled above and cannot get here.
    if (key.substr(0, 7) == "status.") {
        const auto index = parseU32(key.substr(7));
        if (!index || *index >= kStatusWords) return "status index must be 0 to 31";
        const auto v = parseU32(value);
        if (!v) return "bad number '" + std::string(value) + "'";
        s.status[*index] = *v;
        return "";
    }
    return "unknown key '" + std::string(key) + "'";
}

// Fills in defaults, with position counted from 1 over all sections. The member number is left at
// 0 for parseProfile to set, and the result may still hold a contradictory family, generation or
// card type, which parseProfile must check.
ModuleProfile resolve(const Section& s, std::size_t position) {
    ModuleProfile m;
    m.interfaceClass = s.interfaceClass.value_or(121);
    // The family follows the class, or an explicit generation; the generation
    // follows the family, then the class. A contradiction is refused later.
    const bool sixteen = m.interfaceClass == 50 || s.generation == Generation::G15;
    m.family = s.family.value_or(sixteen ? Family::Word16 : Family::Word32);
    if (s.generation) {
        m.generation = *s.generation;
    } else if (m.family == Family::Word16) {
        m.generation = Generation::G15;
    } else {
        m.generation = m.interfaceClass == 121 ? Generation::G22 : Generation::G1113;
    }
    char serial[32];
    // The prefix and eight digits make exactly the 16 bytes of the serial field; position 1 gives
    // CARDSIM-00000001. The terminating zero is not copied.
    std::snprintf(serial, sizeof serial, "CARDSIM-%08zu", position);
    putField(m.deviceInfo, info::kIssuer, s.issuer.value_or(bytesOf("Velora Card Stand-in")));
    putField(m.deviceInfo, info::kName,
             s.name.value_or(bytesOf(defaultName(m.interfaceClass, position))));
    putField(m.deviceInfo, info::kSerial, s.serial.value_or(bytesOf(serial)));
    storeU32le(m.deviceInfo, info::kDeviceVersion, s.deviceVersion.value_or(0x00020001));
    storeU32le(m.deviceInfo, info::kStandardVersion, s.standardVersion.value_or(1));
    const auto asym = s.asym.value_or(std::make_pair(0x30000u, 0u));
    storeU32le(m.deviceInfo, info::kAsymAbility0, asym.first);
    storeU32le(m.deviceInfo, info::kAsymAbility1, asym.second);
    // 0x6F13 keeps every symmetric family bit (0x100, 0x200, 0x400, 0x800,
    // 0x2000, 0x4000), so the library's ability test lets every cipher through.
    storeU32le(m.deviceInfo, info::kSymAbility, s.sym.value_or(0x6F13));
    storeU32le(m.deviceInfo, info::kHashAbility, s.hash.value_or(0xBF));
    storeU32le(m.deviceInfo, info::kBufferSize, s.bufferSize.value_or(8192));
    m.firmware = s.firmware.value_or(bytesOf("FW42.6.1"));
    m.status = s.status;
    m.sm2Keys = s.sm2Keys;
    m.rsaKeys = s.rsaKeys;
    m.cardType = s.cardType;
    m.refuseRevForm = s.refuseRevForm;
    return m;
}

}  // namespace

unsigned generationNumber(Generation g) {
    switch (g) {
    case Generation::G1113: return 1113;
    case Generation::G15: return 15;
    case Generation::G22: return 22;
    }
    // Reached only by a value outside the named enumerators.
    return 0;
}

// Shifts out the lowest byte first: 0x00020001 is stored as 01 00 02 00. The caller must leave
// four bytes after offset, as there is no check.
void storeU32le(DeviceInfoBytes& info, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) info[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string ModuleProfile::nodeName() const {
    return "ztpci-" + std::to_string(interfaceClass) + "-" + std::to_string(member);
}

// Text without any [module] section is not an error: it gives an empty list. On success, error is
// left as the caller passed it.
std::optional<std::vector<ModuleProfile>> parseProfile(std::string_view text, std::string& error) {
    std::vector<Section> sections;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const std::size_t eol = text.find('\n');
        // On a last line without a newline eol is npos, and substr then takes all that is left.
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // Comment marks count only at the start of a line; a # or ; inside a value belongs to the
        // value.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line != "[module]") {
                error = lineError(lineNo, "unknown section " + std::string(line));
                return std::nullopt;
            }
            if (sections.size() == kMaxModules) {
                // Built piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict)
                // about a literal joined to a temporary string.
                std::string message = "more than ";
                message += std::to_string(kMaxModules);
                message += " modules";
                error = lineError(lineNo, message);
                return std::nullopt;
            }
            sections.emplace_back().line = lineNo;
            continue;
        }
        // The first = splits the line, so a value may itself contain one.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            error = lineError(lineNo, "expected key = value");
            return std::nullopt;
        }
        if (sections.empty()) {
            error = lineError(lineNo, "key outside a [module] section");
            return std::nullopt;
        }
        const std::string e = applyKey(sections.back(), trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        if (!e.empty()) {
            error = lineError(lineNo, e);
            return std::nullopt;
        }
    }

    std::vector<ModuleProfile> modules;
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
    // Explicit members are reserved before any automatic one is chosen. If the first section gives
    // no member and the second asks for 0 in the same class, the first gets 1 and does not take
    // the 0.
    for (const Section& s : sections) {
        if (!s.member) continue;
        // The fallback class must be the same as in resolve, or the reserved pairs would not match
        // the classes looked up below.
        if (!taken.insert({s.interfaceClass.value_or(121), *s.member}).second) {
            error = lineError(s.line, "a module of this class already has member " +
                                          std::to_string(*s.member));
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        ModuleProfile m = resolve(sections[i], i + 1);
        if (sections[i].member) {
            m.member = *sections[i].member;
        } else {
            // The lowest member index not yet used in this class.
            std::uint32_t next = 0;
            while (taken.count({m.interfaceClass, next}) != 0) ++next;
            m.member = next;
            taken.insert({m.interfaceClass, next});
        }
        // Checked here and not in applyKey because the family may come from a default or from a
        // key after the status words. 0xFFFF passes, 0x10000 is refused.
        if (m.family == Family::Word16 &&
            std::any_of(m.status.begin(), m.status.end(), [](std::uint32_t w) { return w > 0xFFFF; })) {
            error = lineError(sections[i].line, "a 16-bit module's status words are 16-bit");
            return std::nullopt;
        }
        // Both sides must agree: generation 15 with family 32 fails, and so does generation 22
        // with family 16.
        if ((m.generation == Generation::G15) != (m.family == Family::Word16)) {
            error = lineError(sections[i].line,
                              "generation 15 goes with family 16, generations 1113 and 22 with 32");
            return std::nullopt;
        }
        if (m.cardType && sixteenBitType(*m.cardType) != (m.family == Family::Word16)) {
            error =
                lineError(sections[i].line, "type 50 and 53 go with family 16, the others with 32");
            return std::nullopt;
        }
        modules.push_back(std::move(m));
    }
    return modules;
}

std::vector<ModuleProfile> defaultProfile() {
    std::string unused;
    // Dereferenced without a test because this fixed text has no keys that could fail. The two
    // modules get members 0 and 1 of class 121, so their nodes are ztpci-121-0 and ztpci-121-1.
    return *parseProfile("[module]\n[module]\n", unused);
}

}  // namespace cardsim
