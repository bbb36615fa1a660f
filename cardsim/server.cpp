#include "server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "commands.h"
#include "ecc_commands.h"
#include "frame_sizes.h"
#include "rsa.h"

namespace cardsim {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a request on fd; false when the daemon stops first.
bool waitRequest(int fd, int stopFd) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents != 0) return false;
        if (p[0].revents != 0) return true;
    }
}

// Sleeps ms milliseconds. Returns false early when the peer hangs up (the
// request is abandoned: no effect, no reply) or the daemon stops.
bool delayRequest(int fd, int stopFd, std::uint32_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        if (left.count() <= 0) return true;
        pollfd p[2] = {{fd, POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
        const int r = poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[0].revents != 0 || p[1].revents != 0) return false;
    }
}

void applySizeFault(std::vector<std::uint8_t>& reply, const Fault& f) {
    if (f.kind == FaultKind::Truncate) {
        if (f.value < reply.size()) reply.resize(f.value);
    } else if (f.value > reply.size()) {
        reply.resize(f.value, f.fill);
    }
}

// True when the request's words are not its layout's: the refusal is
// recorded and told on standard error, so a failing test's output names the
// words. A command without a layout is left to be answered as not served.
bool refuseLayout(Module& m, std::uint64_t seq, const Request& rq) {
    const auto size = m.withCard([&](const CardData& card) { return layoutFrameSize(card, rq); });
    if (!size) return false;
    const std::uint64_t words = rq.size() / wordSize(rq.family());
    if (words == size->requestWords && rq.capacityWords() == size->capacityWords) return false;
    const LayoutRefusal r{seq, rq.command(), words, rq.capacityWords(), size->requestWords,
                          size->capacityWords};
    m.recordRefusal(r);
    std::fprintf(stderr,
                 "cardsim: %s (generation %u) request %llu, command 0x%X: %llu words, capacity "
                 "%llu; its layout: %llu words, capacity %llu\n",
                 m.nodeName().c_str(), generationNumber(m.generation()),
                 static_cast<unsigned long long>(seq), r.command,
                 static_cast<unsigned long long>(r.requestWords),
                 static_cast<unsigned long long>(r.capacityWords),
                 static_cast<unsigned long long>(r.layoutWords),
                 static_cast<unsigned long long>(r.layoutCapacity));
    return true;
}

// A request in the module's family; on a 16-bit module also a 32-bit frame
// of an SM2 command, which the library sends in 32-bit frames to every
// module. No packet is a frame of both families: a 16-bit frame's length
// word read as a u32 (with the capacity word as its upper half) is always
// more than its size in u32 words.
std::optional<Request> parseRequest(Family f, std::span<const std::uint8_t> packet) {
    auto rq = Request::parse(f, packet);
    if (rq || f == Family::Word32) return rq;
    rq = Request::parse(Family::Word32, packet);
    if (rq && isEccCommand(rq->command())) return rq;
    return std::nullopt;
}

std::vector<std::uint8_t> buildReply(Module& m, std::uint64_t seq,
                                     const std::optional<Request>& request,
                                     std::optional<std::uint32_t> command) {
    // Checked before the faults, so a wrong frame is recorded even when an
    // injected status answers it.
    const bool notTheLayout = request && refuseLayout(m, seq, *request);
    const ReplyFaults faults = m.takeReplyFaults(command);
    // A reply is in the request's family (an SM2 frame is 32-bit everywhere).
    const Family f = request ? request->family() : m.family();
    std::vector<std::uint8_t> reply;
    if (faults.status) {
        // An injected status replaces the command: the card data stays as it is.
        reply = statusReply(f, *faults.status);
    } else if (!request) {
        reply = statusReply(f, kStatusMalformed);
    } else if (notTheLayout) {
        reply = statusReply(f, kStatusNotTheLayout);
    } else {
        reply = m.withCard([&](CardData& card) { return executeCommand(card, *request); });
    }
    if (faults.lengthWord) overrideLengthWord(f, reply, *faults.lengthWord);
    if (faults.word) overrideWord(f, reply, faults.word->index, faults.word->value);
    if (faults.size) applySizeFault(reply, *faults.size);
    return reply;
}

// Fills the pairs a profile lists: one generated pair per key number, the
// same on every module that lists the number; false when generating fails.
template <class Pair, class Generate>
bool fillPairs(std::vector<std::unique_ptr<Module>>& modules,
               const std::vector<ModuleProfile>& profile,
               std::vector<std::uint32_t> ModuleProfile::*numbers,
               std::map<std::uint32_t, Pair> KeyStore::*store, Generate generate) {
    std::map<std::uint32_t, Pair> pairs;
    for (std::size_t i = 0; i < profile.size(); ++i) {
        for (std::uint32_t number : profile[i].*numbers) {
            if (pairs.count(number) == 0) {
                const auto pair = generate();
                if (!pair) return false;
                pairs[number] = *pair;
            }
            modules[i]->withCard([&](CardData& c) { (c.keys.*store)[number] = pairs[number]; });
        }
    }
    return true;
}

}  // namespace

Simulator::Simulator(const std::vector<ModuleProfile>& profile) {
    for (const ModuleProfile& p : profile) modules_.push_back(std::make_unique<Module>(p, sequence_));
    // The profile's SM2 and RSA pairs. A failure leaves the simulator
    // invalid, so the daemon exits instead of serving without them.
    if (!fillPairs(modules_, profile, &ModuleProfile::sm2Keys, &KeyStore::ecc, sm2Generate) ||
        !fillPairs(modules_, profile, &ModuleProfile::rsaKeys, &KeyStore::rsa,
                   [] { return rsaGenerate(2048); })) {
        return;
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Simulator::~Simulator() {
    if (stopFd_ >= 0) close(stopFd_);
}

void Simulator::requestStop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
    for (auto& m : modules_) m->stopWaiters();
}

void ThreadSet::spawn(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([fn = std::move(fn), done] {
        fn();
        done->store(true);
    });
    threads_.push_back({std::move(t), std::move(done)});
}

void ThreadSet::joinAll() {
    std::list<Entry> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(threads_);
    }
    for (Entry& e : all) e.thread.join();
}

int listenUnix(const std::string& path, int type, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = path + ": path too long for a Unix socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return -1;
        }
        // Only a socket whose server is gone (the connection is refused) is
        // replaced: one that answers belongs to a running server.
        const int probe = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0) {
            error = "socket: " + std::string(std::strerror(errno));
            return -1;
        }
        const int connected = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        const int why = errno;
        close(probe);
        if (connected == 0 || why == EAGAIN) {
            const std::string dir = path.substr(0, path.find_last_of('/'));
            error = dir + " is served by another running server (" + path +
                    " answers): stop it or choose another --dir";
            return -1;
        }
        if (why != ECONNREFUSED && why != ENOENT) {
            error = path + ": cannot tell whether a server answers there: " + std::strerror(why);
            return -1;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + std::string(std::strerror(errno));
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void serveModuleConnection(Simulator& sim, Module& m, std::uint64_t connection, int fd) {
    std::vector<std::uint8_t> buf(kMaxRequest);
    while (waitRequest(fd, sim.stopFd())) {
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // peer closed (an empty packet reads the same way)
        const std::span<const std::uint8_t> packet(buf.data(), static_cast<std::size_t>(n));
        const std::uint64_t seq = m.record(connection, packet);
        m.beginRequest();

        std::optional<Request> request;
        if ((msg.msg_flags & MSG_TRUNC) == 0) request = parseRequest(m.family(), packet);
        const std::optional<std::uint32_t> command =
            request ? std::optional<std::uint32_t>(request->command()) : std::nullopt;

        bool answer = true;
        if (const auto ms = m.takeDelay(command)) answer = delayRequest(fd, sim.stopFd(), *ms);
        if (answer && m.takeDrop(command)) answer = false;
        if (!answer) {
            m.endRequest();
            break;
        }
        const std::vector<std::uint8_t> reply = buildReply(m, seq, request, command);
        // Not busy any more before the reply leaves: once the peer has read it,
        // a next request from anyone is no overlap.
        m.endRequest();
        const ssize_t sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(reply.size())) break;
    }
    close(fd);
    m.connectionClosed();
}

}  // namespace cardsim
