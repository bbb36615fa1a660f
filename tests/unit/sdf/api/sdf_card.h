// A device with one open session on a stand-in of the given profile, opened
// through the exported API, and readers of the requests it sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cardsim_client.h"
#include "sdf.h"
#include "sdf_environment.h"

namespace ztkdm::test {

using Bytes = std::vector<uint8_t>;

// One module whose class gives the card type asked for (1, 50, 91 or 121;
// the stand-in's default names keep the class's own type).
inline std::string ProfileOfType(uint32_t type, const std::string& extra = "") {
    return "[module]\nclass=" + std::to_string(type) + "\n" + extra;
}

class SdfCard {
public:
    // Errors only in the log by default: the cipher tests send many requests.
    explicit SdfCard(const std::string& profile, int logLevel = 1)
        : sim_(profile), env_(sim_, "", logLevel) {
        rc_ = SDF_OpenDevice(&device_);
        if (rc_ == SDR_OK) rc_ = SDF_OpenSession(device_, &session_);
        EXPECT_EQ(rc_, 0u) << env_.Log();
        sim_.clearTranscript();
    }
    ~SdfCard() {
        if (session_ != nullptr) SDF_CloseSession(session_);
        if (device_ != nullptr) SDF_CloseDevice(device_);
    }
    SdfCard(const SdfCard&) = delete;
    SdfCard& operator=(const SdfCard&) = delete;

    bool ok() const { return rc_ == SDR_OK; }
    SGD_HANDLE session() const { return session_; }
    SGD_HANDLE device() const { return device_; }
    cardsim::Sim& sim() { return sim_; }
    std::string Log() const { return env_.Log(); }

    // The request frames module 0 received since the last call (or opening).
    std::vector<Bytes> Sent(int module = 0) {
        std::vector<Bytes> frames;
        for (cardsim::Frame& f : sim_.transcript(module)) frames.push_back(std::move(f.bytes));
        sim_.clearTranscript();
        return frames;
    }

    SGD_HANDLE Import(const Bytes& key) {
        SGD_HANDLE h = nullptr;
        EXPECT_EQ(SDF_ImportKey(session_, const_cast<uint8_t*>(key.data()),
                                static_cast<unsigned>(key.size()), &h),
                  0u);
        return h;
    }

private:
    cardsim::Sim sim_;
    SdfEnvironment env_;
    SGD_HANDLE device_ = nullptr;
    SGD_HANDLE session_ = nullptr;
    uint32_t rc_ = SDR_UNKNOWERR;
};

// Little-endian words of a request: 32-bit frames for every type but 50.
inline uint32_t Word32(const Bytes& b, size_t index) {
    const size_t at = 4 * index;
    if (at + 4 > b.size()) return 0xFFFFFFFFu;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint32_t Word16(const Bytes& b, size_t index) {
    const size_t at = 2 * index;
    if (at + 2 > b.size()) return 0xFFFFFFFFu;
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8;
}
inline uint32_t CommandOf(const Bytes& frame, bool word16 = false) {
    return word16 ? Word16(frame, 2) : Word32(frame, 2);
}
inline uint32_t ParameterOf(const Bytes& frame, bool word16 = false) {
    return word16 ? Word16(frame, 3) : Word32(frame, 3);
}
inline std::vector<uint32_t> CommandsOf(const std::vector<Bytes>& frames, bool word16 = false) {
    std::vector<uint32_t> commands;
    for (const Bytes& f : frames) commands.push_back(CommandOf(f, word16));
    return commands;
}

inline Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

}  // namespace ztkdm::test
