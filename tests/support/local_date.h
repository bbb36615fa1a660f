// The local date of a time as the Device writer's dated log names show it.
#pragma once

#include <ctime>
#include <string>

namespace ztkdm::test {

// YYYYMMDD, in the local time zone (the writer's "<module>_<date>.log").
inline std::string LocalDate(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

}  // namespace ztkdm::test
