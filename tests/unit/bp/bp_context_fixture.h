// A fixture for the BP context table's tests: the driver stand-in reset,
// the card's PINs set and the user logged on, preset containers (names and
// key pairs through the stand-in's back door), the current directory (where
// the trace files go) a fresh temporary one, and the library loaded once
// (unloaded again at the end, so every test starts from a reference count
// of 0). The stand-in's log is read back as the calls on each descriptor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "api/BP.h"
#include "api/BPContext.h"
#include "platform/DAS.h"
#include "platform/ServiceError.h"
#include "services/ACS.h"
#include "fpgasim.h"
#include "temp_dir.h"

namespace bp::test {

using Bytes = std::vector<uint8_t>;

inline constexpr char kUserPin[] = "user-pin";
inline constexpr char kSoPin[] = "so-pin-8";

// One write as the stand-in logged it: the descriptor, the length, the
// request as it came and the result.
struct DriverWrite {
    int fd;
    size_t length;
    std::string request;
    std::string result;
    std::string code() const { return request.size() >= 4 ? request.substr(2, 2) : ""; }
};

inline std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream log(fpgasim_log_text());
    std::string line;
    while (std::getline(log, line)) lines.push_back(line);
    return lines;
}

inline std::vector<DriverWrite> DriverWrites() {
    std::vector<DriverWrite> writes;
    for (const std::string& line : LogLines()) {
        std::istringstream in(line);
        std::string word, arrow;
        DriverWrite w{};
        if (!(in >> word) || word != "write") continue;
        in >> w.fd >> w.length >> w.request >> arrow >> w.result;
        writes.push_back(w);
    }
    return writes;
}

// The command codes of the frames written (the zero-length probes left
// out), space-separated; `skip` codes are left out too.
inline std::string Commands(const std::string& skip = "") {
    std::string out;
    for (const DriverWrite& w : DriverWrites()) {
        if (w.length == 0) continue;
        if (!skip.empty() && w.code() == skip) continue;
        if (!out.empty()) out += ' ';
        out += w.code();
    }
    return out;
}

inline size_t Probes() {
    size_t n = 0;
    for (const DriverWrite& w : DriverWrites()) n += w.length == 0;
    return n;
}

inline bool NothingWritten() { return DriverWrites().empty(); }

// The six service handles, in the order the library opens them.
inline std::vector<uint32_t> Handles() {
    std::vector<uint32_t> h;
    for (Service s : {Service::AMS, Service::ACS, Service::AXS, Service::BSS, Service::BPS,
                      Service::BXS})
        h.push_back(ServiceHandle(s));
    return h;
}

inline std::string CardName(unsigned container) {
    char name[1024];
    return fpgasim_container_name(container, name, sizeof name) < 0 ? "?" : name;
}

inline bool CardHasKey(unsigned container, unsigned key) {
    uint8_t blob[1024];
    return fpgasim_container_key(container, key, blob, sizeof blob) > 0;
}

class BpContextTest : public ::testing::Test {
protected:
    // One RSA and one SM2 key pair made by the stand-in, put into the preset
    // containers by its back door.
    static void SetUpTestSuite() {
        fpgasim_reset();
        uint32_t h = kNoHandle;
        ASSERT_TRUE(ACS_Open(kSChannelDevice, 0, &h));
        uint32_t key = 0;
        ASSERT_TRUE(ACS_GenKey(h, 1, 0, &key));   // container 0
        ASSERT_TRUE(ACS_GenKey(h, 11, 0, &key));  // container 10
        ACS_Close(h);
        rsa_ = Blob(0);
        sm2_ = Blob(10);
        ASSERT_FALSE(rsa_.empty());
        ASSERT_FALSE(sm2_.empty());
        fpgasim_reset();
    }

    void SetUp() override {
        fpgasim_reset();
        fpgasim_set_pins(kUserPin, kSoPin);
        fpgasim_set_access_state(1);
        Preset();
        if (load_) {
            ASSERT_TRUE(BP_OnLoad());
            loaded_ = true;
        }
        fpgasim_clear_log();
    }
    void TearDown() override {
        if (loaded_) {
            EXPECT_TRUE(BP_OnUnload());
        }
    }

    // The containers: 0 "Default10" with both RSA pairs, 1 "one" without
    // keys, 2 "twin" with pair 0, 3 "three" with pair 1 only, 10 "ecc" with
    // SM2 pair 0, 12 "twin" with both SM2 pairs.
    static void Preset() {
        Name(0, "Default10");
        Key(0, 0, rsa_);
        Key(0, 1, rsa_);
        Name(1, "one");
        Name(2, "twin");
        Key(2, 0, rsa_);
        Name(3, "three");
        Key(3, 1, rsa_);
        Name(10, "ecc");
        Key(10, 0, sm2_);
        Name(12, "twin");
        Key(12, 0, sm2_);
        Key(12, 1, sm2_);
    }

    // The back door: a container's name, and a key pair (a blob of the
    // container's family).
    static void Name(unsigned c, const char* name) {
        ASSERT_EQ(fpgasim_set_container_name(c, name), 0);
    }
    static void Key(unsigned c, unsigned k, const Bytes& blob) {
        ASSERT_EQ(fpgasim_set_container_key(c, k, blob.data(), blob.size()), 0);
    }
    static void KeyOfFamily(unsigned c, unsigned k) { Key(c, k, c < 10 ? rsa_ : sm2_); }

    ztkdm::test::WorkingDir dir_;  // the current directory, where trace files go
    bool load_ = true;  // a test fixture that wants the library not loaded clears it
    bool loaded_ = false;

private:
    static Bytes Blob(unsigned container) {
        Bytes blob(1024);
        const int n = fpgasim_container_key(container, 0, blob.data(), blob.size());
        blob.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return blob;
    }
    static inline Bytes rsa_;
    static inline Bytes sm2_;
};

}  // namespace bp::test
