// The surroundings SDF_OpenDevice reads: a working directory with its own
// ztkdm.ini (logging to a file in it) and the stand-in's module directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cardsim_client.h"
#include "runtime/log.h"
#include "temp_dir.h"

namespace ztkdm::test {

class SdfEnvironment {
public:
    // iniLines are added after the logfile entry (which must come first). The
    // lock timeout is 2 s unless iniLines set one: a broken lock fails a test
    // in seconds instead of the 500 s a card installation waits.
    explicit SdfEnvironment(const cardsim::Sim& sim, const std::string& iniLines = "",
                            int logLevel = 4) {
        log_ = dir().file("ztkdm.log");
        dir().write("ztkdm.ini",
                   "logfile=" + log_ + "\nloglevel=" + std::to_string(logLevel) + "\n" + iniLines +
                       (iniLines.find("timeout") == std::string::npos ? "timeout=2\n" : ""));
        sim.useAsDeviceDir();
    }
    ~SdfEnvironment() {
        SetLogLevel(kDefaultLogLevel);
        SetLogFileName("");
    }
    SdfEnvironment(const SdfEnvironment&) = delete;
    SdfEnvironment& operator=(const SdfEnvironment&) = delete;

    std::string Log() const { return TempDir::read(log_); }
    const TempDir& dir() const { return dir_.dir(); }

private:
    WorkingDir dir_;
    std::string log_;
};

}  // namespace ztkdm::test
