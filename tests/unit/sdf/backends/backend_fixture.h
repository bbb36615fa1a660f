// A card of the stand-in opened module by module for the back-end tests,
// with the device information of module 0 as the primary one (its
// SymAlgAbility drives the builders), the work mode set by the test, a log
// file, and frames written out word by word for the golden comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "context/contexts.h"
#include "backends/device_commands.h"
#include "cardsim_client.h"
#include "frame_words.h"
#include "runtime/log.h"
#include "sim_device.h"
#include "temp_dir.h"

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;

// start, start + step, ... (n bytes).
inline Bytes Ramp(size_t n, uint8_t start, uint8_t step = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * step);
    return b;
}
inline Bytes Hex(const std::string& text) {
    Bytes b;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            b.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return b;
}

inline std::string Modules(std::initializer_list<const char*> bodies) {
    std::string profile;
    for (const char* body : bodies) profile += std::string("[module]\n") + body + "\n";
    return profile;
}

class Card {
public:
    explicit Card(const std::string& profile, uint32_t workMode = 0, uint32_t timeoutMs = 2000)
        : sim_(profile), device_(sim_, timeoutMs) {
        const auto& layout = sim_.node(0).familyBits == 16 ? kOpenLayout15 : kOpenLayout1113;
        EXPECT_EQ(layout.family == CardFamily::Word16
                      ? SDF_GetDeviceInfo_15(session(), &device_.device.primaryInfo)
                      : SDF_GetDeviceInfo_1113(session(), &device_.device.primaryInfo),
                  0u);
        device_.device.workMode = workMode;
        log_ = dir_.file("ztkdm.log");
        SetLogFileName(log_.c_str());
        SetLogLevel(kLogTrace);
        sim_.clearTranscript();
    }
    ~Card() {
        SetLogLevel(kDefaultLogLevel);
        SetLogFileName("");
    }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    cardsim::Sim& sim() { return sim_; }
    SessionContext* session() { return &device_.session; }
    DeviceContext& device() { return device_.device; }

    std::vector<Bytes> Requests(int module) {
        std::vector<Bytes> out;
        for (const cardsim::Frame& f : sim_.transcript(module)) out.push_back(f.bytes);
        return out;
    }
    // Modules in the order they were asked, one entry per request.
    std::vector<int> Order() {
        std::vector<std::pair<uint64_t, int>> asked;
        for (int m = 0; m < sim_.moduleCount(); ++m)
            for (const cardsim::Frame& f : sim_.transcript(m)) asked.emplace_back(f.seq, m);
        std::sort(asked.begin(), asked.end());
        std::vector<int> order;
        for (const auto& a : asked) order.push_back(a.second);
        return order;
    }
    std::string Log() const { return TempDir::read(log_); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    void Reset() { sim_.reset(); }

    // A reply of the stand-in's making for the next use of cmd on module:
    // status 0, padded to `bytes` bytes of `fill`, length word `lengthWord`
    // (0: left as the stand-in sets it).
    void FakeReply(int module, uint32_t cmd, uint32_t bytes, uint8_t fill,
                   uint32_t lengthWord = 0) {
        sim_.injectStatus(module, cmd, 0);
        sim_.injectExtend(module, cmd, bytes, 1, fill);
        if (lengthWord != 0) sim_.injectReplyLength(module, cmd, lengthWord);
    }

private:
    cardsim::Sim sim_;
    SimDevice device_;
    TempDir dir_;
    std::string log_;
};

}  // namespace ztkdm::test
