/*
 * Runs a cardsim daemon as a child process in a private temporary directory and drives it from
 * this process. Construction forks and execs the daemon, waits for its "ready" line, then asks it
 * for its modules and builds one node path for each. After that, a control method formats one text
 * line, request() sends it over a fresh stream socket in that directory, ok() strips the success
 * prefix or throws, and small parsers turn the words of the answer into numbers, bytes and
 * structs. Connection is separate: it carries raw binary requests over a sequenced-packet socket.
 * stop() and the destructor act only in the process that started the daemon.
 */
#include "cardsim_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef CARDSIM_BINARY
#error "CARDSIM_BINARY must name the cardsim executable"
#endif

namespace cardsim {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the whole wait for the "ready" line, not each read of it.
constexpr int kReadyTimeoutMs = 30000;
// How long the daemon has to exit after SIGTERM before stop() sends SIGKILL.
constexpr int kStopTimeoutMs = 10000;
// Covers one complete control answer, so it also caps commands that make the daemon wait, such as
// wait-open.
constexpr int kControlTimeoutMs = 180000;

// Reads errno when called, so call it before anything else that may change errno, including
// close().
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero must fit too; the copy below takes size()
    // + 1 bytes.
    if (path.size() >= sizeof addr.sun_path) throw Error(path + ": path too long for a socket");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Returns a connected descriptor that the caller owns and must close. SOCK_CLOEXEC keeps it out of
// programs this process later executes.
int connectUnix(const std::string& path, int type) {
    const sockaddr_un addr = unixAddress(path);
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(errnoText("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The message is built before the close, which could overwrite errno.
        const std::string e = errnoText("connect " + path);
        ::close(fd);
        throw Error(e);
    }
    return fd;
}

// Waits for fd to become readable within the deadline; false on timeout.
bool waitReadable(int fd, Clock::time_point deadline) {
    // The remaining time is worked out again on each pass, so repeated signals cannot stretch the
    // wait past the deadline.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // Also taken when poll fails for a reason other than a signal: the caller's next read then
        // meets the error and handles it in one place.
        if (r != 0) return true;
    }
}

// Two lowercase digits per byte, high half first: 0x3f gives "3f". Empty data becomes "-" because
// an empty word would vanish between the spaces of a control line and shift the words after it.
std::string hex(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return "-";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[data[i] >> 4]);
        s.push_back(kDigits[data[i] & 15]);
    }
    return s;
}

// Inverse of hex(): "-" and the empty string both give no bytes, and "3f" gives 3 * 16 + 15 = 63.
// Uppercase digits are refused.
std::vector<std::uint8_t> unhex(std::string_view s) {
    std::vector<std::uint8_t> out;
    if (s == "-") return out;
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw Error("cardsim: bad hex in answer");
    };
    // Checked before the loop, which reads s[i + 1] without a bounds test of its own.
    if (s.size() % 2 != 0) throw Error("cardsim: odd hex in answer");
    for (std::size_t i = 0; i < s.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(digit(s[i]) * 16 + digit(s[i + 1])));
    }
    return out;
}

// Splits at spaces and treats a run of them as one separator. The results are views into s, so the
// string behind it must outlive them; this is why callers keep the answer in a local variable
// before splitting it.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        // With trailing spaces the inner loops stop at the end with start == i, and no empty word
        // is added.
        if (i > start) w.push_back(s.substr(start, i - start));
    }
    return w;
}

// Accepts plain decimal digits only: no sign, no space, no 0x prefix. An empty word is an error
// rather than zero, so a missing field cannot pass for a value.
std::uint64_t number(std::string_view s) {
    if (s.empty()) throw Error("cardsim: missing number in answer");
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') throw Error("cardsim: bad number in answer");
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Commands go out in hex, such as 0x1f, while other numbers in control lines are decimal. The
// wildcard value becomes "*".
std::string cmdToken(std::uint32_t cmd) {
    if (cmd == kAnyCommand) return "*";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", cmd);
    return buf;
}

// Text for error messages; codeOf() gives the same wait status as a number.
std::string exitCode(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Follows the shell convention: exit 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. 255
// stands for a status that is neither.
int codeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

std::string tempBase() {
    // Socket paths must stay short; a long TMPDIR is not used.
    const char* t = std::getenv("TMPDIR");
    // The path must be absolute and at most 47 characters. With "/cardsim-XXXXXX" (15) and
    // "/cardsim.ctl" (12) added, the control socket path is then at most 74 characters. Anything
    // else falls back to /tmp.
    if (t != nullptr && *t == '/' && std::strlen(t) < 48) return t;
    return "/tmp";
}

}  // namespace

// ---- Connection

Connection::Connection(const std::string& socketPath)
    : fd_(connectUnix(socketPath, SOCK_SEQPACKET)) {}

Connection::~Connection() { close(); }

// The source is left at -1, so exactly one object closes the descriptor.
Connection::Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and then lose
    // it.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// May be called repeatedly, since fd_ is -1 after the first call. A later exchange() then throws
// instead of using a descriptor number that may have been given to something else.
void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Sends one request and blocks for one reply. The sequenced-packet socket keeps message
// boundaries, so one send and one read make a full exchange; a reply longer than capacity is cut
// to capacity. An empty result means the peer closed or reset the connection, while other failures
// throw. There is no timeout here.
std::vector<std::uint8_t> Connection::exchange(std::span<const std::uint8_t> request,
                                               std::size_t capacity) {
    if (fd_ < 0) throw Error("cardsim: exchange on a closed connection");
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which is handled below, instead of a
    // SIGPIPE that would by default end the process.
    const ssize_t sent = send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(request.size())) {
        // The stand-in may have closed this connection (a dropped request).
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return {};
        throw Error(errnoText("cardsim: write"));
    }
    std::vector<std::uint8_t> reply(capacity);
    ssize_t n;
    // Only the read is repeated after a signal; the request has already gone out and must not be
    // sent twice.
    do {
        n = read(fd_, reply.data(), reply.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == ECONNRESET) return {};
        throw Error(errnoText("cardsim: read"));
    }
    // Shrinks the buffer to the bytes received; n is 0 when the peer has closed, which yields the
    // empty result.
    reply.resize(static_cast<std::size_t>(n));
    return reply;
}

// ---- Sim: daemon lifetime

Sim::Sim() { start(nullptr); }

Sim::Sim(std::string_view profileText) {
    const std::string text(profileText);
    start(&text);
}

// Brings the daemon up in a fixed order: directory, optional profile file, pipes, fork, ready
// line, module list. A null profileText leaves out the --profile argument, while an empty text
// still writes a file and passes it.
void Sim::start(const std::string* profileText) {
    // Remembered so that a forked copy of this object neither stops the daemon nor deletes its
    // directory.
    owner_ = getpid();
    std::string pattern = tempBase() + "/cardsim-XXXXXX";
    // mkdtemp replaces the X characters in place, hence the writable buffer. A failure throws
    // directly, because there is nothing yet for fail() to undo.
    if (mkdtemp(pattern.data()) == nullptr) throw Error(errnoText("cardsim: mkdtemp"));
    dir_ = pattern;

    // Undoes whatever has been set up so far, then throws, so it never returns to its caller. It
    // is needed because the destructor does not run when a constructor throws.
    auto fail = [&](const std::string& why) {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (stdinFd_ >= 0) ::close(stdinFd_);
        stdinFd_ = -1;
        // The error code overload keeps a failed removal from replacing the real reason with
        // another exception.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw Error(why);
    };

    std::string profilePath;
    if (profileText != nullptr) {
        profilePath = dir_ + "/profile.txt";
        // Binary mode keeps the text byte for byte. The stream is closed at the end of this block,
        // before the daemon is started.
        std::ofstream out(profilePath, std::ios::binary);
        out << *profileText;
        if (!out) fail("cardsim: cannot write " + profilePath);
    }

    // The daemon's stdin is a pipe held only by this process: when it ends,
    // however it ends, the daemon sees end of input and stops (--watch-stdin).
    int in[2], out[2];
    // Close-on-exec matters for the write end: a copy inherited by some other program would keep
    // the daemon's stdin open after this process has ended.
    if (pipe2(in, O_CLOEXEC) != 0) fail(errnoText("cardsim: pipe"));
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        fail(errnoText("cardsim: pipe"));
    }
    std::vector<std::string> args = {CARDSIM_BINARY, "--dir", dir_, "--watch-stdin"};
    if (!profilePath.empty()) {
        args.push_back("--profile");
        args.push_back(profilePath);
    }
    // The pointers refer into args, which must not change from here on. Both vectors are built
    // before the fork because allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Drops every other inherited descriptor, including those the caller opened without
        // close-on-exec.
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent; the parent sees exit code 127.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Stored before the fork result is checked, so that fail() closes it if the fork failed.
    stdinFd_ = in[1];
    if (pid_ < 0) {
        ::close(out[0]);
        fail(errnoText("cardsim: fork"));
    }

    // Wait for the "ready" line.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    bool ready = false;
    // Reads byte by byte and compares whole lines. Other output before "ready" is discarded, and a
    // line is stored only up to 256 characters, so a very long one cannot grow the string.
    while (!ready) {
        if (!waitReadable(out[0], deadline)) break;
        char c;
        const ssize_t n = read(out[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of output means the daemon has closed its stdout, usually by exiting. This is seen
        // at once because the parent has closed its own copy of the write end; otherwise the loop
        // would run to the deadline.
        if (n <= 0) break;
        if (c == '\n') {
            ready = line == "ready";
            if (!ready) line.clear();
        } else if (line.size() < 256) {
            line.push_back(c);
        }
    }
    ::close(out[0]);
    if (!ready) {
        int status = 0;
        // WNOHANG tells a daemon that has already exited from one that is only silent. Once it is
        // reaped, pid_ is cleared so that fail() does not signal or wait for a process id that may
        // have been reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            fail("cardsim did not start (" + exitCode(status) + "); see its messages above");
        }
        fail("cardsim did not report ready in time");
    }

    // The first control request; it comes after "ready" because it needs the daemon's control
    // socket.
    const std::string answer = ok("modules");
    const auto w = words(answer);
    // The first word counts the entries after it: "2 A B" has three words, and 2 == 3 - 1. This
    // catches a short or overlong list.
    if (w.empty() || number(w[0]) != w.size() - 1) fail("cardsim: bad answer to modules");
    for (std::size_t i = 1; i < w.size(); ++i) {
        ModuleNode n{};
        unsigned c = 0, m = 0, f = 0, g = 0;
        // The word is copied into a string because sscanf needs a terminating zero and the view
        // runs on into the following words. An entry "10-0-3-8" yields four numbers, and its node
        // path ends in /ztpci-10-0.
        if (std::sscanf(std::string(w[i]).c_str(), "%u-%u-%u-%u", &c, &m, &f, &g) != 4) {
            fail("cardsim: bad answer to modules");
        }
        n.interfaceClass = c;
        n.member = m;
        n.familyBits = f;
        n.generation = g;
        n.path = dir_ + "/ztpci-" + std::to_string(c) + "-" + std::to_string(m);
        nodes_.push_back(n);
    }
}

// Ends the daemon and returns its code. Later calls, and calls from a forked child, return the
// stored code without touching the process. The directory stays until the destructor runs.
int Sim::stop() {
    if (pid_ <= 0 || getpid() != owner_) return exitCode_;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    pid_t r;
    // waitpid has no timeout, so the child is polled every 5 ms until it exits or the deadline
    // passes.
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running after the deadline. SIGKILL cannot be ignored, so the blocking wait that reaps
    // the child is expected to end.
    if (r == 0) {
        kill(pid_, SIGKILL);
        r = waitpid(pid_, &status, 0);
    }
    exitCode_ = r == pid_ ? codeOf(status) : 255;
    pid_ = -1;
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    return exitCode_;
}

Sim::~Sim() {
    if (getpid() != owner_) return;  // a forked child: the daemon is its parent's
    // Noted before stop() clears pid_. A bad code is printed only when the destructor itself ended
    // the daemon; after an explicit stop() the caller already has it.
    const bool wasRunning = pid_ > 0;
    const int code = stop();
    if (wasRunning && code != 0) std::fprintf(stderr, "cardsim: daemon ended with code %d\n", code);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Changes the environment of the whole process, replacing an earlier value, so the last Sim to
// call this wins. Programs started afterwards inherit it.
void Sim::useAsDeviceDir() const { setenv("ZTKDM_DEVICE_DIR", dir_.c_str(), 1); }

// Module numbers are positions in the daemon's answer to "modules", counted from 0. The reference
// points into nodes_ and is valid only while this Sim lives.
const ModuleNode& Sim::node(int module) const {
    if (module < 0 || module >= moduleCount()) {
        throw Error("cardsim: no module " + std::to_string(module));
    }
    return nodes_[static_cast<std::size_t>(module)];
}

// ---- Sim: control requests

std::string Sim::request(std::string_view line) {
    const int fd = connectUnix(dir_ + "/cardsim.ctl", SOCK_STREAM);
    std::string out(line);
    out.push_back('\n');
    std::size_t done = 0;
    // A stream socket may take only part of the data, so done tracks how much has gone out.
    while (done < out.size()) {
        const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw Error(errnoText("cardsim: control write"));
        }
        done += static_cast<std::size_t>(n);
    }
    std::string answer;
    // One deadline for the complete answer; data arriving slowly does not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
    char buf[65536];
    for (;;) {
        if (!waitReadable(fd, deadline)) {
            ::close(fd);
            throw Error("cardsim: no answer to " + std::string(line));
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw Error("cardsim: control connection closed");
        }
        answer.append(buf, static_cast<std::size_t>(n));
        // An answer longer than the buffer arrives in pieces, so the newline is looked for in all
        // that has been collected.
        const std::size_t eol = answer.find('\n');
        if (eol != std::string::npos) {
            answer.resize(eol);
            break;
        }
    }
    ::close(fd);
    return answer;
}

// Returns what follows "ok ", or an empty string for a bare "ok". Any other answer throws, with
// the daemon's text in the message.
std::string Sim::ok(const std::string& line) {
    const std::string answer = request(line);
    if (answer == "ok") return "";
    if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
    // Only the first 80 characters of the request are quoted, since lines that carry hex data can
    // be very long.
    throw Error("cardsim: " + line.substr(0, 80) + ": " + answer);
}

std::string Sim::moduleArg(int module) const {
    // Called only for its range check: a bad module number throws here, before anything is sent.
    node(module);
    return std::to_string(module);
}

std::vector<Frame> Sim::transcript(int module) {
    const std::string answer = ok("transcript " + moduleArg(module));
    const auto w = words(answer);
    // Two leading words, the entry count and the number of lost requests, hence the - 2. For "2 0
    // 5:7:0a 6:7:-" there are four words, and 2 == 4 - 2.
    if (w.size() < 2 || number(w[0]) != w.size() - 2) throw Error("cardsim: bad transcript answer");
    // An incomplete transcript is refused outright, so a caller never mistakes a partial list for
    // the full one.
    if (number(w[1]) != 0) {
        throw Error("cardsim: transcript of module " + std::to_string(module) + " lost " +
                    std::string(w[1]) + " requests beyond its limit");
    }
    std::vector<Frame> frames;
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::size_t a = w[i].find(':');
        // If the first colon is missing, b becomes npos as well, so the one test below covers
        // both.
        const std::size_t b = a == std::string_view::npos ? a : w[i].find(':', a + 1);
        if (b == std::string_view::npos) throw Error("cardsim: bad transcript entry");
        frames.push_back({number(w[i].substr(0, a)), number(w[i].substr(a + 1, b - a - 1)),
                          unhex(w[i].substr(b + 1))});
    }
    return frames;
}

std::vector<LayoutRefusal> Sim::layoutRefusals(int module) {
    const std::string answer = ok("layout-refusals " + moduleArg(module));
    const auto w = words(answer);
    if (w.empty() || number(w[0]) != w.size() - 1) {
        throw Error("cardsim: bad layout-refusals answer");
    }
    std::vector<LayoutRefusal> out;
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::uint64_t v[6];
        std::string_view rest = w[i];
        for (std::size_t k = 0; k < 6; ++k) {
            const std::size_t colon = rest.find(':');
            // A colon must follow each of the first five numbers and must not follow the sixth, so
            // both too few and too many fields are rejected.
            if ((colon == std::string_view::npos) != (k == 5)) {
                throw Error("cardsim: bad layout-refusals entry");
            }
            v[k] = number(rest.substr(0, colon));
            if (colon != std::string_view::npos) rest = rest.substr(colon + 1);
        }
        out.push_back({v[0], static_cast<std::uint32_t>(v[1]), v[2], v[3], v[4], v[5]});
    }
    return out;
}

void Sim::clearTranscript() { ok("clear-transcript"); }
void Sim::setTranscriptLimit(std::size_t n) { ok("transcript-limit " + std::to_string(n)); }
std::uint64_t Sim::overlaps(int module) { return number(ok("overlaps " + moduleArg(module))); }
void Sim::clearOverlaps() { ok("clear-overlaps"); }

// Like the other inject methods, puts the count before the fault kind on the wire, although it is
// the last or a later parameter here: command 0x1f, status 5, count 2 on module 0 gives "fault 0
// 0x1f 2 status 5".
void Sim::injectStatus(int module, std::uint32_t cmd, std::uint32_t status, std::uint32_t count) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " status " + std::to_string(status));
}

void Sim::injectStatusAfter(int module, std::uint32_t cmd, std::uint32_t skip,
                            std::uint32_t status, std::uint32_t count) {
    // The skip value goes between the count and the status: "fault 0 0x1f 2 after 3 status 5".
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " after " + std::to_string(skip) + " status " + std::to_string(status));
}

void Sim::injectReplyWord(int module, std::uint32_t cmd, std::uint32_t index, std::uint32_t value,
                          std::uint32_t count) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " word " + std::to_string(index) + " " + std::to_string(value));
}

void Sim::injectReplyLength(int module, std::uint32_t cmd, std::uint32_t lengthWord,
                            std::uint32_t count) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " length " + std::to_string(lengthWord));
}

void Sim::injectTruncate(int module, std::uint32_t cmd, std::uint32_t bytes, std::uint32_t count) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " truncate " + std::to_string(bytes));
}

void Sim::injectExtend(int module, std::uint32_t cmd, std::uint32_t bytes, std::uint32_t count,
                       std::uint8_t fill) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " extend " + std::to_string(bytes) + " " + std::to_string(fill));
}

void Sim::injectDelay(int module, std::uint32_t cmd, std::uint32_t ms, std::uint32_t count) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) +
       " delay " + std::to_string(ms));
}

void Sim::injectDrop(int module, std::uint32_t cmd, std::uint32_t count) {
    ok("fault " + moduleArg(module) + " " + cmdToken(cmd) + " " + std::to_string(count) + " drop");
}

void Sim::clearFaults() { ok("clear-faults"); }
void Sim::clearFaults(int module) { ok("clear-faults " + moduleArg(module)); }

void Sim::setDeviceName(int module, const std::vector<std::uint8_t>& bytes) {
    ok("set-name " + moduleArg(module) + " " + hex(bytes.data(), bytes.size()));
}

void Sim::setDeviceName(int module, std::string_view text) {
    // The characters are sent as they are, with no terminating zero added. An empty text goes out
    // as "-".
    setDeviceName(module, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void Sim::setFirmware(int module, const std::vector<std::uint8_t>& bytes) {
    ok("set-firmware " + moduleArg(module) + " " + hex(bytes.data(), bytes.size()));
}

void Sim::setFirmware(int module, std::string_view text) {
    setFirmware(module, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void Sim::setStatusWord(int module, int index, std::uint32_t value) {
    ok("set-status " + moduleArg(module) + " " + std::to_string(index) + " " + std::to_string(value));
}

void Sim::setDeviceInfo(int module, const DeviceInfo& info) {
    ok("set-info " + moduleArg(module) + " " + hex(info.data(), info.size()));
}

DeviceInfo Sim::deviceInfo(int module) {
    const auto bytes = unhex(ok("info " + moduleArg(module)));
    // The size must match exactly, because the copy below fills a fixed array without checking
    // bounds.
    if (bytes.size() != kDeviceInfoSize) throw Error("cardsim: bad device information answer");
    DeviceInfo d{};
    std::copy(bytes.begin(), bytes.end(), d.begin());
    return d;
}

std::vector<std::uint8_t> Sim::firmware(int module) { return unhex(ok("firmware " + moduleArg(module))); }

std::array<std::uint32_t, kStatusWords> Sim::statusWords(int module) {
    const std::string answer = ok("status " + moduleArg(module));
    const auto w = words(answer);
    // Unlike the list answers, this one has no leading count; its word count is fixed.
    if (w.size() != kStatusWords) throw Error("cardsim: bad status answer");
    std::array<std::uint32_t, kStatusWords> s{};
    for (std::size_t i = 0; i < kStatusWords; ++i) s[i] = static_cast<std::uint32_t>(number(w[i]));
    return s;
}

std::optional<std::vector<std::uint8_t>> Sim::slotKey(int module, std::uint32_t slot) {
    auto bytes = unhex(ok("slot " + moduleArg(module) + " " + std::to_string(slot)));
    // The daemon's "-" decodes to no bytes, which is reported as no key. Any other length than
    // kKeyBytes is a malformed answer and throws.
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() != kKeyBytes) throw Error("cardsim: bad slot answer");
    return bytes;
}

std::optional<std::vector<std::uint8_t>> Sim::kek(int module, std::uint32_t index) {
    auto bytes = unhex(ok("kek " + moduleArg(module) + " " + std::to_string(index)));
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() != kKeyBytes) throw Error("cardsim: bad KEK answer");
    return bytes;
}

namespace {

// Parses "N id id ...": "3 1 4 9" gives 1, 4 and 9. The numbers are copied out, so passing a
// temporary answer is fine.
std::vector<std::uint32_t> idList(const std::string& answer) {
    const auto w = words(answer);
    if (w.empty() || number(w[0]) != w.size() - 1) throw Error("cardsim: bad key list answer");
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 1; i < w.size(); ++i) ids.push_back(static_cast<std::uint32_t>(number(w[i])));
    return ids;
}

}  // namespace

std::vector<std::uint32_t> Sim::slots(int module) { return idList(ok("slots " + moduleArg(module))); }
std::vector<std::uint32_t> Sim::keks(int module) { return idList(ok("keks " + moduleArg(module))); }

void Sim::setSlot(int module, std::uint32_t slot, const std::vector<std::uint8_t>& key) {
    ok("set-slot " + moduleArg(module) + " " + std::to_string(slot) + " " + hex(key.data(), key.size()));
}

void Sim::setKek(int module, std::uint32_t index, const std::vector<std::uint8_t>& key) {
    ok("set-kek " + moduleArg(module) + " " + std::to_string(index) + " " + hex(key.data(), key.size()));
}

void Sim::clearKeys() { ok("clear-keys"); }
void Sim::clearKeys(int module) { ok("clear-keys " + moduleArg(module)); }

// count is sent as given and is not derived from elements.size(), so the two may differ.
void Sim::setKeyStatus(int module, std::uint32_t cardClass, std::uint32_t count,
                       const std::vector<std::uint32_t>& elements) {
    std::string line = "set-key-status " + moduleArg(module) + " " + std::to_string(cardClass) +
                       " " + std::to_string(count);
    for (std::uint32_t e : elements) {
        line.push_back(' ');
        line.append(std::to_string(e));
    }
    ok(line);
}

namespace {

// Demands exactly 32 bytes, that is 64 hex digits, before copying into the fixed array.
std::array<std::uint8_t, 32> value32(std::string_view text) {
    const auto b = unhex(text);
    if (b.size() != 32) throw Error("cardsim: bad SM2 value in an answer");
    std::array<std::uint8_t, 32> v{};
    std::copy(b.begin(), b.end(), v.begin());
    return v;
}

}  // namespace

std::optional<EccKeyPair> Sim::eccKey(int module, std::uint32_t keyNumber) {
    const std::string answer = ok("ecc-key " + moduleArg(module) + " " + std::to_string(keyNumber));
    const auto w = words(answer);
    // A single "-" means there is no such key; otherwise the words are the bit length, d, x and y.
    if (w.size() == 1 && w[0] == "-") return std::nullopt;
    if (w.size() != 4) throw Error("cardsim: bad ecc-key answer");
    EccKeyPair p;
    p.bits = static_cast<std::uint32_t>(number(w[0]));
    p.d = value32(w[1]);
    p.x = value32(w[2]);
    p.y = value32(w[3]);
    return p;
}

std::vector<std::uint32_t> Sim::eccKeys(int module) { return idList(ok("ecc-keys " + moduleArg(module))); }

void Sim::setEccKey(int module, std::uint32_t keyNumber, const EccKeyPair& pair) {
    std::string line = "set-ecc-key " + moduleArg(module) + " " + std::to_string(keyNumber) + " " +
                       hex(pair.d.data(), pair.d.size());
    const auto zero = [](const std::array<std::uint8_t, 32>& v) {
        return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
    };
    // x and y are both sent or both left out; they are omitted only when all bytes of both are
    // zero. pair.bits is not sent at all.
    if (!zero(pair.x) || !zero(pair.y)) {
        line += " " + hex(pair.x.data(), pair.x.size()) + " " + hex(pair.y.data(), pair.y.size());
    }
    ok(line);
}

std::optional<RsaKeyPair> Sim::rsaKey(int module, std::uint32_t keyNumber) {
    const std::string answer = ok("rsa-key " + moduleArg(module) + " " + std::to_string(keyNumber));
    const auto w = words(answer);
    if (w.size() == 1 && w[0] == "-") return std::nullopt;
    if (w.size() != 9) throw Error("cardsim: bad rsa-key answer");
    RsaKeyPair p;
    p.bits = static_cast<std::uint32_t>(number(w[0]));
    // This order is the wire order and must stay the same as the list in setRsaKey(). The bit
    // length comes first in the answer, which makes nine words.
    std::vector<std::uint8_t>* fields[] = {&p.n, &p.e, &p.d, &p.p, &p.q, &p.dp, &p.dq, &p.qinv};
    for (std::size_t i = 0; i < 8; ++i) *fields[i] = unhex(w[1 + i]);
    return p;
}

std::vector<std::uint32_t> Sim::rsaKeys(int module) {
    return idList(ok("rsa-keys " + moduleArg(module)));
}

void Sim::setRsaKey(int module, std::uint32_t keyNumber, const RsaKeyPair& pair) {
    std::string line = "set-rsa-key " + moduleArg(module) + " " + std::to_string(keyNumber);
    // Empty fields go out as "-", so there are always eight words after the key number. pair.bits
    // is not sent.
    for (const auto* f :
         {&pair.n, &pair.e, &pair.d, &pair.p, &pair.q, &pair.dp, &pair.dq, &pair.qinv}) {
        line += ' ';
        line += hex(f->data(), f->size());
    }
    ok(line);
}

std::optional<ChosenCurve> Sim::chosenCurve(int module) {
    const std::string answer = ok("curve " + moduleArg(module));
    const auto w = words(answer);
    if (w.size() == 1 && w[0] == "none") return std::nullopt;
    if (w.size() != 2) throw Error("cardsim: bad curve answer");
    ChosenCurve c;
    c.index = static_cast<std::uint32_t>(number(w[0]));
    // With "-" the curve has an index but no record, and c.record keeps its initial state.
    if (w[1] != "-") c.record = unhex(w[1]);
    return c;
}

std::optional<std::vector<std::uint8_t>> Sim::curveSlot(int module, std::uint32_t slot) {
    auto bytes = unhex(ok("curve-slot " + moduleArg(module) + " " + std::to_string(slot)));
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() != kCurveRecordSize) throw Error("cardsim: bad curve-slot answer");
    return bytes;
}

std::vector<std::uint32_t> Sim::curveSlots(int module) {
    return idList(ok("curve-slots " + moduleArg(module)));
}

namespace {

// ID:HEX tokens.
PasswordList passwordList(const std::vector<std::string_view>& tokens) {
    PasswordList out;
    for (const std::string_view t : tokens) {
        const std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) throw Error("cardsim: bad password entry in answer");
        out[static_cast<std::uint32_t>(number(t.substr(0, colon)))] = unhex(t.substr(colon + 1));
    }
    return out;
}

// An answer "N ID:HEX ..." from its first word.
PasswordList countedList(const std::vector<std::string_view>& w, std::size_t from) {
    // from is the position of the count word. For "- 2 1:0a 2:0b" with from = 1, there are four
    // words and 4 - 1 - 1 = 2 entries. The size is tested first so that w[from] exists.
    if (w.size() <= from || number(w[from]) != w.size() - from - 1)
        throw Error("cardsim: bad password list in answer");
    return passwordList({w.begin() + static_cast<std::ptrdiff_t>(from) + 1, w.end()});
}

}  // namespace

WorkMode Sim::workMode(int module) {
    const std::string answer = ok("work-mode " + moduleArg(module));
    const auto w = words(answer);
    if (w.size() != 3) throw Error("cardsim: bad work-mode answer");
    WorkMode m;
    // "-" means no parameter is set, so the field keeps its initial state rather than becoming
    // zero.
    if (w[0] != "-") m.parameter = static_cast<std::uint32_t>(number(w[0]));
    m.status0 = static_cast<std::uint32_t>(number(w[1]));
    m.backupDisabled = w[2] == "1";
    return m;
}

PasswordList Sim::managers(int module) {
    // The temporary answer string lives until the end of this full expression, so the views from
    // words() stay valid while countedList() copies out of them.
    return countedList(words(ok("managers " + moduleArg(module))), 0);
}

PasswordList Sim::operators(int module) {
    return countedList(words(ok("operators " + moduleArg(module))), 0);
}

std::vector<std::uint32_t> Sim::logins(int module) {
    return idList(ok("logins " + moduleArg(module)));
}

Passwords Sim::passwords(int module) {
    const std::string answer = ok("passwords " + moduleArg(module));
    const auto w = words(answer);
    if (w.empty()) throw Error("cardsim: bad passwords answer");
    Passwords p;
    // The login password comes first and may be absent ("-"); the counted access list starts at
    // the second word.
    if (w[0] != "-") p.login = unhex(w[0]);
    p.access = countedList(w, 1);
    return p;
}

IcCard Sim::icCard(int module) {
    const std::string answer = ok("ic " + moduleArg(module));
    const auto w = words(answer);
    if (w.size() != 3) throw Error("cardsim: bad ic answer");
    return {w[0] == "1", unhex(w[1]), unhex(w[2])};
}

void Sim::setIcData(int module, const std::vector<std::uint8_t>& data) {
    ok("set-ic-data " + moduleArg(module) + " " + (data.empty() ? "-" : hex(data.data(), data.size())));
}

std::map<std::uint32_t, std::vector<std::uint8_t>> Sim::icComponents(int module) {
    const std::string answer = ok("ic-components " + moduleArg(module));
    const auto w = words(answer);
    // Components come as separate ID and hex words, so N of them take 1 + 2N words: "2 1 aa 3 bb"
    // has five.
    if (w.empty() || w.size() != 1 + 2 * static_cast<std::size_t>(number(w[0])))
        throw Error("cardsim: bad ic-components answer");
    std::map<std::uint32_t, std::vector<std::uint8_t>> out;
    for (std::size_t i = 1; i + 1 < w.size(); i += 2) out[static_cast<std::uint32_t>(number(w[i]))] = unhex(w[i + 1]);
    return out;
}

void Sim::setIcComponent(int module, std::uint32_t n, const std::vector<std::uint8_t>& component) {
    ok("set-ic-component " + moduleArg(module) + " " + std::to_string(n) + " " +
       hex(component.data(), component.size()));
}

std::size_t Sim::userDataSize(int module) {
    return static_cast<std::size_t>(number(ok("user-data-size " + moduleArg(module))));
}

// The length of the result is not compared with the length asked for; callers should go by the
// size of the returned vector.
std::vector<std::uint8_t> Sim::userData(int module, std::uint32_t offset, std::uint32_t length) {
    const std::string answer = ok("user-data " + moduleArg(module) + " " +
                                  std::to_string(offset) + " " + std::to_string(length));
    return answer == "-" ? std::vector<std::uint8_t>{} : unhex(answer);
}

// The length is not sent separately, as it follows from the hex: three bytes at offset 16 on
// module 0 give "set-user-data 0 16 0a0b0c".
void Sim::setUserData(int module, std::uint32_t offset, const std::vector<std::uint8_t>& data) {
    ok("set-user-data " + moduleArg(module) + " " + std::to_string(offset) + " " +
       (data.empty() ? "-" : hex(data.data(), data.size())));
}

Connections Sim::connections(int module) {
    const std::string answer = ok("connections " + moduleArg(module));
    const auto w = words(answer);
    if (w.size() != 2) throw Error("cardsim: bad connections answer");
    return {number(w[0]), number(w[1])};
}

bool Sim::waitOpenConnections(int module, std::uint64_t count, std::uint32_t timeoutMs) {
    const std::string line = "wait-open " + moduleArg(module) + " " + std::to_string(count) + " " +
                             std::to_string(timeoutMs);
    // Uses request() instead of ok() because a timeout reported by the daemon is a normal result
    // here, returned as false. Other errors still throw, and so does a wait that outlasts
    // kControlTimeoutMs, whatever timeoutMs says.
    const std::string answer = request(line);
    if (answer.rfind("ok", 0) == 0) return true;
    if (answer.rfind("err timeout", 0) == 0) return false;
    throw Error("cardsim: " + line + ": " + answer);
}

void Sim::reset() { ok("reset"); }

}  // namespace cardsim
