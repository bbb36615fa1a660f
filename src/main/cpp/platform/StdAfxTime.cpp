// The trace lines' date and time. Each field is reduced to two digits before
// it is formatted, so no clock value can make the text longer than 8
// characters.
#include <cstdio>
#include <ctime>

#include "platform/StdAfx.h"
#include "runtime/platform.h"

namespace {

int TwoDigits(int value) {
    const int v = value % 100;
    return v < 0 ? -v : v;
}

}  // namespace

void bp::FormatDate(const std::tm& time, char* out) {
    std::snprintf(out, 9, "%02d/%02d/%02d", TwoDigits(time.tm_mon + 1), TwoDigits(time.tm_mday),
                  TwoDigits(time.tm_year + 1900));
}

void bp::FormatTime(const std::tm& time, char* out) {
    std::snprintf(out, 9, "%2d:%2d:%2d", TwoDigits(time.tm_hour), TwoDigits(time.tm_min),
                  TwoDigits(time.tm_sec));
}

namespace {

std::tm Now() {
    std::tm now{};
    if (!ztkdm::LocalTimeNow(&now)) now = std::tm{};
    return now;
}

}  // namespace

char* _strdate(char* out) {
    bp::FormatDate(Now(), out);
    return out;
}

char* _strtime(char* out) {
    bp::FormatTime(Now(), out);
    return out;
}
