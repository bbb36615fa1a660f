// A fixture for the device-access tests: the driver stand-in reset, the
// current directory (where the trace files go) a fresh temporary one, and
// the S-channel node open.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DAS.h"
#include "fpgasim.h"
#include "temp_dir.h"

namespace bp::test {

class DasTest : public ::testing::Test {
protected:
    void SetUp() override {
        fpgasim_reset();
        ASSERT_TRUE(DAS_Open(kSChannelDevice, 0, &handle_));
        fpgasim_clear_log();
    }
    void TearDown() override {
        if (handle_ != kNoHandle) DAS_Close(handle_);
    }

    // A trace file of the current directory; "" when there is none.
    static std::string Trace(const char* name) {
        return std::filesystem::exists(name) ? ztkdm::test::TempDir::read(name) : "";
    }
    static bool NoTraces() {
        return !std::filesystem::exists("QKDRCMD.txt") && !std::filesystem::exists("QKDRERR.txt");
    }
    // "write FD " and the rest of the stand-in's line for this handle.
    std::string WriteLine(const std::string& rest) const {
        return "write " + std::to_string(handle_) + " " + rest;
    }

    ztkdm::test::WorkingDir dir_;  // the current directory, where trace files go
    uint32_t handle_ = kNoHandle;
};

// One write as the stand-in logged it: its length, the request as it came
// and the frame as the driver left it.
struct LoggedWrite {
    size_t length;
    std::string request;
    std::string reply;
    // The command code: request byte 1.
    std::string code() const { return request.substr(2, 2); }
};

inline std::vector<LoggedWrite> LoggedWrites() {
    std::vector<LoggedWrite> writes;
    std::istringstream log(fpgasim_log_text());
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream in(line);
        std::string word, fd, arrow, result;
        LoggedWrite w{};
        if (!(in >> word) || word != "write") continue;
        in >> fd >> w.length >> w.request >> arrow >> result >> w.reply;
        writes.push_back(w);
    }
    return writes;
}

// The writes the stand-in saw since its log was cleared.
inline size_t StandInWriteCount() {
    const std::string log = fpgasim_log_text();
    size_t count = 0;
    for (size_t at = log.find("write "); at != std::string::npos; at = log.find("write ", at + 1))
        ++count;
    return count;
}

// A trace line as a pattern: the mark ("{{+", "{{-", "{{*"), the date and
// time in their formats, then the rest as it stands.
inline std::string TraceLine(const std::string& mark, const std::string& rest) {
    std::string escaped;
    for (char c : mark + "\x01" + rest) {
        if (c == '\x01') {
            escaped += R"( \d\d/\d\d/\d\d [ \d]\d:[ \d]\d:[ \d]\d)";
        } else {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
            escaped += c;
        }
    }
    return escaped + "\n";
}

// True when text is exactly these lines.
inline bool MatchesLines(const std::string& text, const std::vector<std::string>& lines) {
    std::string pattern;
    for (const std::string& line : lines) pattern += line;
    return std::regex_match(text, std::regex(pattern));
}

}  // namespace bp::test
