// cardsim: serves stood-in card modules as Unix SOCK_SEQPACKET sockets in a
// directory, with a control socket for the tests, until SIGTERM or SIGINT.
//
//   cardsim --dir DIR [--profile FILE] [--watch-stdin]
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control.h"
#include "profile.h"
#include "server.h"

namespace {

using namespace cardsim;

constexpr const char* kUsage =
    "usage: cardsim --dir DIR [--profile FILE] [--watch-stdin]\n"
    "  Serves the modules of the profile (default: two 32-bit modules of class 121)\n"
    "  as sockets DIR/ztpci-<class>-<member>, and the control socket DIR/cardsim.ctl,\n"
    "  until SIGTERM or SIGINT. Prints \"ready\" when it accepts connections.\n"
    "  --watch-stdin: also stop when standard input reaches its end.\n";

struct Options {
    std::string dir;
    std::string profile;
    bool watchStdin = false;
};

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--dir" || a == "--profile") && i + 1 < argc) {
            (a == "--dir" ? o.dir : o.profile) = argv[++i];
        } else if (a == "--watch-stdin") {
            o.watchStdin = true;
        } else {
            return false;
        }
    }
    return !o.dir.empty();
}

bool loadProfile(const Options& o, std::vector<ModuleProfile>& modules) {
    if (o.profile.empty()) {
        modules = defaultProfile();
        return true;
    }
    std::ifstream in(o.profile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cardsim: cannot read %s\n", o.profile.c_str());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    auto parsed = parseProfile(text.str(), error);
    if (!parsed) {
        std::fprintf(stderr, "cardsim: %s: %s\n", o.profile.c_str(), error.c_str());
        return false;
    }
    modules = std::move(*parsed);
    return true;
}

struct Listener {
    int fd;
    std::string path;
    int module;  // -1 for the control socket
};

int run(const Options& o) {
    std::vector<ModuleProfile> profile;
    if (!loadProfile(o, profile)) return 2;
    if (mkdir(o.dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cardsim: %s: %s\n", o.dir.c_str(), std::strerror(errno));
        return 2;
    }

    // Signals are taken through a signalfd; every thread blocks them.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int sigFd = signalfd(-1, &sigs, SFD_CLOEXEC);

    Simulator sim(profile);
    if (sigFd < 0 || !sim.valid()) {
        std::fprintf(stderr, "cardsim: %s\n", std::strerror(errno));
        return 2;
    }

    std::vector<Listener> listeners;
    auto closeListeners = [&] {
        for (const Listener& l : listeners) {
            close(l.fd);
            unlink(l.path.c_str());
        }
        listeners.clear();
    };
    auto addListener = [&](const std::string& path, int type, int module) {
        std::string error;
        const int fd = listenUnix(path, type, error);
        if (fd < 0) {
            std::fprintf(stderr, "cardsim: %s\n", error.c_str());
            return false;
        }
        listeners.push_back({fd, path, module});
        return true;
    };
    // The control socket first: where another daemon serves the folder, the
    // connection that finds it out reaches that one's control socket, not a
    // module whose connections it counts.
    bool ok = addListener(o.dir + "/cardsim.ctl", SOCK_STREAM, -1);
    for (std::size_t i = 0; ok && i < sim.moduleCount(); ++i) {
        ok = addListener(o.dir + "/" + sim.module(i).nodeName(), SOCK_SEQPACKET,
                         static_cast<int>(i));
    }
    if (!ok) {
        closeListeners();
        close(sigFd);
        return 2;
    }

    std::printf("ready\n");
    std::fflush(stdout);

    ThreadSet threads;
    std::vector<pollfd> fds;
    for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
    fds.push_back({sigFd, POLLIN, 0});
    if (o.watchStdin) fds.push_back({STDIN_FILENO, POLLIN, 0});
    const std::size_t sigIndex = listeners.size();

    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[sigIndex].revents != 0) break;
        if (o.watchStdin && fds[sigIndex + 1].revents != 0) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: let connections close before trying again.
                if (errno == EMFILE || errno == ENFILE) usleep(10000);
                continue;
            }
            if (listeners[i].module < 0) {
                threads.spawn([&sim, fd] { serveControlConnection(sim, fd); });
            } else {
                Module& m = sim.module(static_cast<std::size_t>(listeners[i].module));
                // Counted on accept, so the count never lags behind a reply.
                m.connectionOpened();
                const std::uint64_t id = sim.nextConnectionId();
                threads.spawn([&sim, &m, id, fd] { serveModuleConnection(sim, m, id, fd); });
            }
        }
    }

    closeListeners();
    sim.requestStop();
    threads.joinAll();
    close(sigFd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return run(o);
}
