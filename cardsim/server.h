// The daemon's shared state and its socket servers: the module sockets
// (SOCK_SEQPACKET, one request packet answered by one reply packet) and the
// threads that serve their connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module.h"
#include "profile.h"

namespace cardsim {

// Largest request packet taken whole; a longer one is answered as malformed.
constexpr std::size_t kMaxRequest = 256 * 1024;

class Simulator {
public:
    explicit Simulator(const std::vector<ModuleProfile>& profile);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::size_t moduleCount() const { return modules_.size(); }
    Module& module(std::size_t i) { return *modules_[i]; }
    std::uint64_t nextConnectionId() { return ++connections_; }

    // An eventfd that becomes readable (and stays so) once the daemon stops;
    // every blocking wait of a serving thread also waits on it.
    int stopFd() const { return stopFd_; }
    bool valid() const { return stopFd_ >= 0; }
    void requestStop();

private:
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> connections_{0};
    std::vector<std::unique_ptr<Module>> modules_;
    int stopFd_ = -1;
};

// Threads of the served connections, joined at shutdown; finished ones are
// reaped whenever a new one starts.
class ThreadSet {
public:
    void spawn(std::function<void()> fn);
    void joinAll();

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

// Creates a listening Unix socket at path (a stale socket there, whose server
// is gone, is replaced; a socket that answers, or any other file, is
// refused). Returns the descriptor or -1 with error set.
int listenUnix(const std::string& path, int type, std::string& error);

// Serves one module connection until the peer closes, a fault drops it or the
// daemon stops; closes fd.
void serveModuleConnection(Simulator& sim, Module& module, std::uint64_t connection, int fd);

}  // namespace cardsim
