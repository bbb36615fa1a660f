// A fixture for the container-service tests: the driver stand-in reset (all
// containers free), the current directory (where the trace files go) a fresh
// temporary one, the service handle open, and the stand-in's log read back
// as the frames the service wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "services/ACS.h"
#include "services/ContainerFamily.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "das_fixture.h"
#include "fpgasim.h"
#include "temp_dir.h"

namespace bp::test {

using Bytes = std::vector<uint8_t>;

// Lower-case hex, as the stand-in logs frames.
inline std::string Hex(const Bytes& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

// A frame written out by hand as hex with spaces between its fields, in the
// log's form (the spaces dropped).
inline std::string Golden(const std::string& spaced) {
    std::string hex;
    for (char c : spaced)
        if (c != ' ') hex += c;
    return hex;
}

class AcsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fpgasim_reset();
        ASSERT_TRUE(ACS_Open(kSChannelDevice, 0, &h_));
        fpgasim_clear_log();
    }
    void TearDown() override {
        if (h_ != kNoHandle) ACS_Close(h_);
    }

    // Nothing reached the card since the log was cleared.
    static bool NothingSent() { return LoggedWrites().empty(); }
    static std::string CardName(unsigned container) {
        char name[1024];
        return fpgasim_container_name(container, name, sizeof name) < 0 ? "?" : name;
    }
    static Bytes CardKey(unsigned container, unsigned key) {
        Bytes blob(1024);
        const int n = fpgasim_container_key(container, key, blob.data(), blob.size());
        blob.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return blob;
    }

    ztkdm::test::WorkingDir dir_;  // the current directory, where trace files go
    uint32_t h_ = kNoHandle;
};

}  // namespace bp::test
